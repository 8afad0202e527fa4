// Boot stream, autobaud, kernel packets and commands, checked as the simulated DSP received them.
#include "flashfixture.h"

using namespace lvsupply::flash;
using sim::lvsim::DspFaults;
using sim::lvsim::DspMode;

namespace {
std::uint32_t be32(const std::vector<std::uint8_t> &p, std::size_t at) {
    return (std::uint32_t(p[at]) << 24) | (std::uint32_t(p[at + 1]) << 16) | (p[at + 2] << 8) | p[at + 3];
}
std::uint16_t be16(const std::vector<std::uint8_t> &p, std::size_t at) { return std::uint16_t((p[at] << 8) | p[at + 1]); }
// Host packets carrying a command, in order.
std::vector<std::vector<std::uint8_t>> hostPackets(const sim::lvsim::Dsp &dsp) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto &p : dsp.packets())
        if (p.fromHost)
            out.push_back(p.bytes);
    return out;
}
}  // namespace

TEST_F(FlashTest, RtsHoldsResetAndItsReleaseChoosesLoaderOrApplication) {
    struct Step {
        bool rts, dtr;
        DspMode expected;
    } steps[] = {
        {true, true, DspMode::Reset},        {false, true, DspMode::RomLoader},
        {false, true, DspMode::RomLoader},   // the same levels again change nothing
        {true, false, DspMode::Reset},       {false, false, DspMode::Application},
        {false, true, DspMode::Application},  // DTR alone does not reset
    };
    int i = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(i++);
        SetRtsDtr(s.rts, s.dtr);
        EXPECT_TRUE(waitFor([&] { return controller->rts() == s.rts && controller->dtr() == s.dtr; }));
        EXPECT_EQ(dsp().mode(), s.expected);
    }
    EXPECT_EQ(dsp().resets(), 2);
}

TEST_F(FlashTest, BootLoadSendsHeaderSectionsAndEndWordThenConnects) {
    openWithBootLoad();
    EXPECT_EQ(dsp().mode(), DspMode::Kernel);
    EXPECT_EQ(controller->lineControl(), kLinkLineControl);
    EXPECT_EQ(controller->baudRate(), kLinkBaudRate);
    EXPECT_TRUE(controller->dtr());
    EXPECT_FALSE(controller->rts());

    const auto kernel = sim::lvsim::standInKernel();
    const auto stream = dsp().bootStream();
    // Key 0x08AA, eight reserved words, entry point as bits 16-23, 24-31, 0-7, 8-15.
    ASSERT_GE(stream.size(), 22u);
    const std::vector<std::uint8_t> head(stream.begin(), stream.begin() + 22);
    std::vector<std::uint8_t> expectHead = {0xAA, 0x08};
    expectHead.resize(18, 0);
    expectHead.insert(expectHead.end(), {0x00, 0x00, 0x00, 0x80});
    EXPECT_EQ(head, expectHead);
    // First block header: size in words low byte first, then the address in the same order as the entry.
    EXPECT_EQ(stream[22], 0x00);
    EXPECT_EQ(stream[23], 0x08);  // 2048 words
    EXPECT_EQ((std::vector<std::uint8_t>(stream.begin() + 24, stream.begin() + 28)),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x80}));
    // Every loadable section in order, then the end word.
    const auto blocks = dsp().bootBlocks();
    ASSERT_EQ(blocks.size(), kernel.sections.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].first, kernel.sections[i].address);
        ASSERT_EQ(blocks[i].second.size() * 2, kernel.sections[i].data.size());
        EXPECT_EQ(blocks[i].second[0], kernel.sections[i].data[0] | (kernel.sections[i].data[1] << 8));
    }
    EXPECT_EQ(stream[stream.size() - 2], 0);
    EXPECT_EQ(stream.back(), 0);
    EXPECT_EQ(dsp().entryPoint(), 0x8000u);

    const std::string log = allMessages();
    EXPECT_NE(log.find("Opened USB connection to boot loader at 115200 baud\r\n"), std::string::npos);
    EXPECT_NE(log.find("Loading boot software \"" + kernelPath + "\"\r\n"), std::string::npos);
    EXPECT_NE(log.find("    Entry point 0x00008000\r\n"), std::string::npos);
    EXPECT_NE(log.find("    Section Address = 0x00008000, Number of words = 2048 "), std::string::npos);
    EXPECT_EQ(messageCount(". "), 16 + 1);  // a dot before every 256th byte of both sections
    EXPECT_NE(log.find("\r\n    Boot code loaded\r\n"), std::string::npos);
    EXPECT_NE(log.find("Connected at 115200 baud\r\n"), std::string::npos);
    EXPECT_EQ(recordedSleeps(), (std::vector<int>{1000, 300}));
    EXPECT_TRUE(programmer().options.PrgSkipBootLoad);
    EXPECT_TRUE(programmer().connected);

    // A later open only pings; the ping is the first packet after the link reset, sequence 0.
    dsp().clearLogs();
    ASSERT_EQ(PRG_Open(handle), 0);
    const auto pings = hostPackets(dsp());
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0][3], 0);
    EXPECT_EQ(be16(pings[0], 8), CMD_PING);
}

TEST_F(FlashTest, BootLoadFailuresStopTheStream) {
    struct Case {
        const char *name;
        DspFaults faults;
        bool missingKernel;
        const char *message;
    };
    DspFaults wrongEcho;
    wrongEcho.wrongEchoAt = 40;
    DspFaults deafLoader;
    deafLoader.silentAutobaud = -1;
    DspFaults silentKernel;
    silentKernel.silentKernel = true;
    const Case cases[] = {
        {"echo mismatch in the data", wrongEcho, false, "    Error writing section data\r\n"},
        {"no autobaud echo", deafLoader, false, "Autobaud failed before loading application\r\n"},
        {"kernel never answers", silentKernel, false, "Autobaud failed after loading application\r\n"},
        {"missing kernel file", {}, true, "Unable to open file \""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        ASSERT_EQ(PRG_Init(&handle), 0);
        PRG_SetMessageCallBack(handle, flashtest::recordMessage);
        resetIntoBootLoader();
        dsp().setFaults(c.faults);
        setDialogOptions();
        if (c.missingKernel)
            PRG_SetOptions(handle, "PrgBootLoadFileName=/nonexistent/F2810SerialFlash.out");
        EXPECT_EQ(PRG_Open(handle), 1);
        EXPECT_EQ(PRG_Status(handle), 1);
        EXPECT_FALSE(programmer().connected);
        EXPECT_NE(allMessages().find(c.message), std::string::npos) << allMessages();
        if (c.missingKernel) {
            EXPECT_TRUE(dsp().bootStream().empty());
        }
        if (c.faults.wrongEchoAt >= 0) {
            EXPECT_EQ(dsp().bootStream().size(), 41u);  // nothing after the byte whose echo was wrong
        }
        dsp().setFaults({});
    }
    EXPECT_EQ(logCount("  Send 0x41"), 1 + 21 + 1 + 21 + 1);
}

TEST_F(FlashTest, AutoBaudRetriesUntilTheEchoComes) {
    resetIntoBootLoader();
    DspFaults f;
    f.silentAutobaud = 3;
    dsp().setFaults(f);
    const int flushesBefore = controller->flushCount();
    EXPECT_EQ(AutoBaud(), 0);
    EXPECT_EQ(logCount("  Send 0x41"), 4);
    EXPECT_EQ(logCount("   nBytesRead=0"), 3);
    EXPECT_EQ(logCount("  AutoBaud done!"), 1);
    EXPECT_TRUE(waitFor([&] { return controller->flushCount() - flushesBefore == 4; }));
}

TEST_F(FlashTest, SequenceNumbersWrapAndEveryPacketIsAcknowledged) {
    openWithBootLoad();
    dsp().clearLogs();
    const std::uint16_t word = 0x1234;
    for (int i = 0; i < 257; ++i)
        ASSERT_EQ(PRG_MemWrite(handle, 0x9000, 0, 2, &word), 0) << i;
    const auto packets = hostPackets(dsp());
    ASSERT_EQ(packets.size(), 257u);
    // Packet 1 after the link reset was the boot load's... none: the first packet here carries 0.
    EXPECT_EQ(packets[0][3], 0);
    EXPECT_EQ(packets[255][3], 255);
    EXPECT_EQ(packets[256][3], 0);
    // The PC's answer to the last packet reaches the simulator a moment after the call returned.
    ASSERT_TRUE(waitFor([&] { return dsp().hostAnswers().size() == 257u; }));
    const auto answers = dsp().hostAnswers();
    EXPECT_EQ(answers[256], (std::vector<std::uint8_t>{0x06, 0x99, 0x66, 0x00, 0x00, 0x08, 0x00, 0x00}));
}

TEST_F(FlashTest, KernelPacketFaultsFailTheOperation) {
    struct Case {
        const char *name;
        DspFaults faults;
        const char *message;
        int hostAnswersExpected;  // answers of the PC to the kernel's answer packet
        std::uint8_t answerCode;
    };
    DspFaults nak, lostAck, repeat, checksum;
    nak.nakPackets = 1;
    lostAck.lostAck = 1;
    repeat.repeatSequence = 1;
    checksum.badChecksum = 1;
    const Case cases[] = {
        {"NAK is a rejection", nak, "MemWrite: Send packet rejected\r\n", 0, 0},
        {"non-zero checksum word", checksum, "Write Failed, Address = 00009000, Error = -1\r\n", 1, 0x15},
        // Cases that leave unread bytes behind come last.
        // The second write's answer repeats the first answer's sequence: dropped without an answer.
        {"repeated sequence", repeat, "Write Failed, Address = 00009001, Error = -1\r\n", 1, 0x06},
        {"lost ACK", lostAck, "MemWrite: Send packet rejected\r\n", 0, 0},
    };
    openWithBootLoad();
    const std::uint16_t words[2] = {1, 2};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        dsp().clearLogs();
        SI_FlushBuffers(hUSBDevice, 1, 1);  // each case starts with empty buffers
        const bool repeatCase = c.faults.repeatSequence != 0;
        if (repeatCase) {
            ASSERT_EQ(PRG_MemWrite(handle, 0x9000, 0, 2, words), 0);
        }
        dsp().setFaults(c.faults);
        EXPECT_EQ(PRG_MemWrite(handle, repeatCase ? 0x9001 : 0x9000, 0, 2, words + 1), 1);
        EXPECT_NE(allMessages().find(c.message), std::string::npos) << allMessages();
        waitFor([&] { return static_cast<int>(dsp().hostAnswers().size()) >= c.hostAnswersExpected; }, 300);
        const auto answers = dsp().hostAnswers();
        ASSERT_EQ(static_cast<int>(answers.size()), c.hostAnswersExpected);
        if (!answers.empty()) {
            EXPECT_EQ(answers.back()[0], c.answerCode);
        }
        dsp().setFaults({});
        // After a NAK either way the link goes on; a dropped answer or a lost ACK leaves unread bytes behind.
        if (c.faults.nakPackets || c.faults.badChecksum) {
            const std::size_t before = dsp().hostAnswers().size();
            EXPECT_EQ(PRG_MemWrite(handle, 0x9002, 0, 2, words), 0) << allMessages();
            EXPECT_TRUE(waitFor([&] { return dsp().hostAnswers().size() == before + 1; }));
        }
    }
}

TEST_F(FlashTest, FlashWriteGoesInChunksOf228BytesAndEraseWaitsForIt) {
    openWithBootLoad();
    clearRecords();
    dsp().clearLogs();
    ASSERT_EQ(PRG_FlashErase(handle), 0);
    EXPECT_EQ(messageCount(". "), 60);
    const auto erased = recordedSleeps();
    EXPECT_EQ(std::accumulate(erased.begin(), erased.end(), 0), 30000);
    EXPECT_EQ(erased.size(), 60u);
    auto erase = hostPackets(dsp()).at(0);
    EXPECT_EQ(be16(erase, 8), CMD_FLASH_ERASE);
    EXPECT_EQ(be16(erase, 18), 0x001F);  // first erase option

    clearRecords();
    dsp().clearLogs();
    std::vector<std::uint16_t> data(250);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint16_t>(0x1000 + i);
    const std::uint32_t a = 0x3E8000;
    ASSERT_EQ(PRG_FlashWrite(handle, a, 0, 500, data.data()), 0) << allMessages();
    const auto packets = hostPackets(dsp());
    ASSERT_EQ(packets.size(), 3u);
    const std::uint32_t addresses[] = {a, a + 114, a + 228};
    const std::uint16_t lengths[] = {114, 114, 22};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(be16(packets[i], 8), CMD_FLASH_WRITE);
        EXPECT_EQ(be32(packets[i], 10), addresses[i]);
        EXPECT_EQ(be16(packets[i], 16), lengths[i]);
        EXPECT_EQ(packets[i].size(), 8u + 20u + 2u * lengths[i]);
        EXPECT_EQ(be16(packets[i], 26), 0xFFFF);
        EXPECT_EQ(be16(packets[i], 28), data[114 * i]);  // data words high byte first
    }
    EXPECT_EQ(recordedSleeps(), (std::vector<int>{200, 200, 200}));
    EXPECT_EQ(dsp().flashWord(a + 249), data[249]);

    // Read back through the kernel and verify with the sum of the words.
    std::vector<std::uint16_t> back(251, 0xBEEF);
    ASSERT_EQ(PRG_FlashRead(handle, a, 0, 500, back.data()), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_EQ(back[250], 0xBEEF);
    EXPECT_EQ(PRG_FlashVerify(handle, a, 0, 500, data.data()), 0);
    data[3] ^= 1;
    EXPECT_EQ(PRG_FlashVerify(handle, a, 0, 500, data.data()), 1);
    EXPECT_NE(allMessages().find("Verify Failed, Address = 003e8000\r\n"), std::string::npos);
    auto verify = hostPackets(dsp()).back();
    EXPECT_EQ(be16(verify, 8), CMD_FLASH_VERIFY);
    EXPECT_EQ(be16(verify, 18), 0x0F0F);
    EXPECT_EQ(be16(verify, 20), 0x001F);
    EXPECT_EQ(verify.size(), 28u);  // no data words
}

// The program ending during an update asks the abort between two steps: the step that starts next sends
// nothing (an erase once sent runs its 30 s on the controller) and fails; only a new session clears it.
TEST_F(FlashTest, AnAbortAskedAsAStepStartsStopsThatStep) {
    openWithBootLoad();
    clearRecords();
    dsp().clearLogs();
    programmer().abort = true;
    EXPECT_EQ(PRG_FlashErase(handle), 1);
    EXPECT_EQ(PRG_Status(handle), 1);
    const std::uint16_t words[2] = {1, 2};
    EXPECT_EQ(PRG_FlashWrite(handle, 0x3E8000, 0, 4, words), 1);
    EXPECT_EQ(PRG_FlashVerify(handle, 0x3E8000, 0, 4, words), 1);
    EXPECT_TRUE(hostPackets(dsp()).empty());
    const auto slept = recordedSleeps();
    EXPECT_LT(std::accumulate(slept.begin(), slept.end(), 0), 1000);

    // A caller's close ends its session; its next open starts a new one.
    PRG_Close(handle);
    resetIntoBootLoader();
    PRG_SetOptions(handle, "PrgSkipBootLoad=NO");
    EXPECT_EQ(PRG_Open(handle), 0) << allMessages();
    EXPECT_EQ(PRG_FlashWrite(handle, 0x3E8000, 0, 4, words), 0) << allMessages();
}

TEST_F(FlashTest, RefusedCommandsAndBadReadAnswersFail) {
    openWithBootLoad();
    const std::uint16_t words[4] = {1, 2, 3, 4};
    struct Case {
        const char *name;
        DspFaults faults;
        std::function<int()> call;
        const char *message;
    };
    DspFaults erase, write, verify, extra, empty, shortPing;
    erase.refuseErase = 1;
    write.refuseWrite = 1;
    verify.refuseVerify = 1;
    extra.extraReadWords = 3;
    empty.emptyReads = true;
    shortPing.shortPing = true;
    std::uint16_t back[5] = {0, 0, 0, 0, 0xBEEF};
    const Case cases[] = {
        {"erase refused", erase, [&] { return PRG_FlashErase(handle); }, "Erase Failed\r\n"},
        {"write refused", write, [&] { return PRG_FlashWrite(handle, 0x3E8010, 0, 8, words); },
         "Write Failed, Address = 003e8010, Error = 33\r\n"},
        {"write outside the flash", {}, [&] { return PRG_FlashWrite(handle, 0x3F7FFE, 0, 8, words); },
         "Write Failed, Address = 003f7ffe, Error = 34\r\n"},
        {"verify refused", verify, [&] { return PRG_FlashVerify(handle, 0x3E8010, 0, 8, words); },
         "Verify Failed, Address = 003e8010\r\n"},
        {"more words than asked", extra, [&] { return PRG_FlashRead(handle, 0x3E8010, 0, 8, back); },
         "Failed data receive\r\n"},
        {"no words", empty, [&] { return PRG_MemRead(handle, 0x9000, 0, 8, back); }, "Failed data receive\r\n"},
        {"ping answer too short", shortPing, [&] { return PRG_Open(handle); }, "Invalid return packet\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        dsp().setFaults(c.faults);
        EXPECT_EQ(c.call(), 1);
        EXPECT_EQ(PRG_Status(handle), 1);
        EXPECT_NE(allMessages().find(c.message), std::string::npos) << allMessages();
        EXPECT_EQ(back[4], 0xBEEF);  // never written past the words asked for
        dsp().setFaults({});
    }
}
