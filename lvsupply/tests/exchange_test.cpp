// Exchanges against the simulated controller: retries and the retry box seam, late answers, module timeouts, chunked
// area and memory transfers, measurements, switch and identity commands, refused arguments.
#include "corefixture.h"

#include "module.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>

namespace {

using ExchangeTest = CoreTest;
using Request = std::vector<std::uint8_t>;

std::uint32_t idXOf(const Request &r) { return r[2] | (r[3] << 8) | ((r[4] & 3u) << 16); }

TEST_F(ExchangeTest, OneCorruptedOrShortAnswerIsRetriedSilently) {
    auto &c = connect();
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        sim::lvsim::Faults f;
        (kind == 0 ? f.corruptChecksum : f.shortAnswer) = 1;
        c.setFaults(f);
        std::uint8_t buf[8] = {};
        EXPECT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, MEM_SYSTEM_CONFIG, buf, 8), 8);
        EXPECT_EQ(buf[0] | (buf[1] << 8), 1000);
    }
    EXPECT_EQ(lvsupply::comCounters().readRetries, 2u);
    EXPECT_EQ(logCount("*** RETRY *** "), 2);
    EXPECT_EQ(logCount("Wrong checksum(0x1)"), 1);
    EXPECT_EQ(logCount("Expected 14 bytes, got 13 bytes"), 1);
    EXPECT_EQ(beeps, 0);
    EXPECT_FALSE(lvsupply::retryDialogOpen());
    EXPECT_GE(c.flushCount(), 3);  // set-up and after each failed attempt
}

TEST_F(ExchangeTest, WorkerExchangeAsksTheGuiThreadAndNeverBlocksOnIt) {
    connectSilent();
    RecordingRetryPrompt box;
    lvsupply::setRetryPrompt(&box);
    WorkerExchange worker;
    // While the GUI thread does not turn its event loop the worker keeps retrying: it only queued its
    // questions and waits for nobody.
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 1800)
        QThread::msleep(10);
    EXPECT_TRUE(lvsupply::retryDialogOpen());
    EXPECT_EQ(box.shows, 0);
    EXPECT_GE(lvsupply::comCounters().readRetries, 13u);
    EXPECT_TRUE(waitFor([&] { return box.shows >= 2; }, 5000));
    lvsupply::abortRetries();
    EXPECT_TRUE(waitFor([&] { return worker.done.load() && box.closes > 0; }, 5000));
    worker.join();
    lvsupply::setRetryPrompt(nullptr);
    EXPECT_EQ(worker.result.load(), COM_ABORTED);
    ASSERT_FALSE(box.threads.empty());
    for (QThread *t : box.threads)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
    EXPECT_EQ(beeps, box.shows);
    EXPECT_FALSE(lvsupply::retryDialogOpen());
    EXPECT_EQ(lvsupply::retryIndex(), 0);
    EXPECT_EQ(logCount("Exchange refused"), 0);
}

TEST_F(ExchangeTest, WithoutABoxASilentControllerEndsTheExchange) {
    connectSilent();
    std::uint8_t buf[8];
    EXPECT_EQ(COM_COMMUNICATE::read(ID_CHANNEL + 0, CMDID_MEASURE0, buf, 8), COM_ABORTED);
    EXPECT_EQ(lvsupply::comCounters().readRetries, 12u);
    EXPECT_EQ(prompt.messageTexts().filter("hwndComTimeout != 0").size(), 1);
    EXPECT_FALSE(lvsupply::retryDialogOpen());
}

// A late answer must never be stored as the answer of another block, nor taken for a controller that does
// not echo idX, at any pace: answers that each come somewhat after the read time-out, and a controller that
// stalls on the first chunk and then answers every request it queued meanwhile in order, from closer
// together than the read time-out to gaps of several read time-outs between two answers. The read ends
// within seconds of the stream: attempts that wait their turn add no further answers to it.
TEST_F(ExchangeTest, LateAnswersAreNeverStoredUnderAnotherBlock) {
    struct Case {
        const char *name;
        int delayMs, stallMs, spacingMs;
    } cases[] = {{"each answer late", 130, 0, 0},
                 {"stall, then 30 ms apart", 0, 2000, 30},
                 {"stall, then 50 ms apart", 0, 2000, 50},
                 {"stall, then 80 ms apart", 0, 2000, 80},
                 {"stall, then 210 ms apart", 0, 1500, 210},
                 {"stall, then 280 ms apart", 0, 1500, 280},
                 {"stall, then 350 ms apart", 0, 1000, 350}};
    auto &c = connect("product 0010\nchannel 3");
    c.withChannels([](auto &channels) {
        for (std::size_t i = 0; i < channels[3].system.size(); ++i)
            channels[3].system[i] = static_cast<std::uint8_t>(i);
    });
    RecordingRetryPrompt box;  // so that the exchange is not ended by a missing box
    lvsupply::setRetryPrompt(&box);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        lvsupply::resetRetryState();
        {
            std::lock_guard lock(logMutex);
            debugLines.clear();
        }
        sim::lvsim::Faults f;
        f.answerDelayMs = k.delayMs;
        f.stallMs = k.stallMs;
        f.queuedAnswerSpacingMs = k.spacingMs;
        c.setFaults(f);
        std::uint8_t sys[64];
        std::memset(sys, 0xEE, sizeof sys);
        std::atomic<int> got{0};
        const auto start = std::chrono::steady_clock::now();
        std::thread reader([&] { got = MODULE::ReadArea(ID_CHANNEL + 3, AREA_SYSTEM_CONFIG, 0, sys, 64); });
        if (k.delayMs > 0) {
            // Let several chunks meet late answers, then let the controller catch up.
            waitFor([&] { return lvsupply::comCounters().readRetries >= 6; }, 10000);
            c.setFaults({});
        }
        if (!waitFor([&] { return got.load() != 0; }, 40000))
            lvsupply::abortRetries();  // a read that never ends fails here instead of holding the test
        reader.join();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GT(lvsupply::comCounters().readRetries, 0u);
        EXPECT_EQ(got.load(), 64);
        std::vector<std::uint8_t> want(64);
        std::iota(want.begin(), want.end(), 0);
        EXPECT_EQ(std::vector<std::uint8_t>(sys, sys + 64), want);
        EXPECT_TRUE(lvsupply::idXCompared());
        EXPECT_EQ(logCount("idX no longer compared"), 0);
        if (k.stallMs > 0) {
            // Late answers were met by later chunks, not just once.
            EXPECT_GE(logCount("Late answer"), 3);
            // Bounded: the stall, the stream of answers it queued and a few attempts more.
            EXPECT_LT(elapsed, std::chrono::milliseconds(k.stallMs + 20000));
        }
        // The next case starts on a line with nothing held back.
        EXPECT_TRUE(waitFor([&] { return sim.bridge().heldAnswers() == 0; }, 10000));
        c.setFaults({});
    }
    lvsupply::setRetryPrompt(nullptr);
}

// A controller that echoes idX and one that fills the bytes otherwise, also with the idX of a request it
// answered just before: the first keeps the comparison for good; the second is understood after two refused
// answers, with one warning for the session (an answer naming a request that owes none is no late answer to
// wait behind).
TEST_F(ExchangeTest, ControllersThatDoNotEchoIdXStillWork) {
    constexpr std::uint32_t kAskedBefore = 0x23456;
    struct Case {
        const char *name;
        std::int32_t answerIdX;
        unsigned retries;
        bool compared;
        int warnings;
    } cases[] = {{"echoing", -1, 0, true, 0},
                 {"another idX", 0x12345, 2, false, 1},
                 {"the idX of a request answered before", kAskedBefore, 2, false, 1}};
    auto &c = connect();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        lvsupply::resetRetryState();
        {
            std::lock_guard lock(logMutex);
            debugLines.clear();
        }
        c.setFaults({});
        std::uint8_t before[4] = {};
        ASSERT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, kAskedBefore, before, 4), 4);
        sim::lvsim::Faults f;
        f.answerIdX = k.answerIdX;
        c.setFaults(f);
        for (int i = 0; i < 4; ++i) {
            std::uint8_t buf[8] = {};
            ASSERT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, MEM_SYSTEM_CONFIG, buf, 8), 8);
            EXPECT_EQ(buf[0] | (buf[1] << 8), 1000);
        }
        EXPECT_EQ(lvsupply::comCounters().readRetries, k.retries);
        EXPECT_EQ(lvsupply::idXCompared(), k.compared);
        EXPECT_EQ(logCount("idX no longer compared"), k.warnings);
    }
    std::lock_guard lock(logMutex);
    for (const auto &l : debugLines)
        if (l.find("idX no longer compared") != std::string::npos)
            EXPECT_EQ(l[0], 'W');
}

// Late answers on a line that keeps sending after each answer, from a controller that does not echo idX:
// the exchange (under the exchange lock, on the GUI thread too) waits them out for a few hundred
// milliseconds in all, not for as long as the line talks. What it meets after that wait was cut short may
// be one more late answer: neither taken as its own nor counted against the controller, so the exchange
// ends through the retry policy (here without a box). Once the line has gone quiet, the controller that
// does not echo idX is understood.
TEST_F(ExchangeTest, WaitingOutLateAnswersIsBoundedInAll) {
    auto &c = connect();
    sim::lvsim::Faults f;
    f.answerIdX = 0x12345;
    f.keepSendingMs = 1000;
    c.setFaults(f);
    const auto start = std::chrono::steady_clock::now();
    std::uint8_t buf[8] = {};
    const int got = COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, MEM_SYSTEM_CONFIG, buf, 8);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, COM_ABORTED);
    EXPECT_EQ(buf[0] | (buf[1] << 8), 0);
    EXPECT_TRUE(lvsupply::idXCompared());
    EXPECT_EQ(logCount("idX no longer compared"), 0);
    // 300 ms of waiting plus the attempts themselves; a wait per read time-out on this line took seconds.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));

    f.keepSendingMs = 0;
    c.setFaults(f);
    EXPECT_TRUE(waitFor([&] { return COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, MEM_SYSTEM_CONFIG, buf, 8) == 8; },
                        10000));
    EXPECT_EQ(buf[0] | (buf[1] << 8), 1000);
    EXPECT_FALSE(lvsupply::idXCompared());
    EXPECT_EQ(logCount("idX no longer compared"), 1);
}

// The programmer takes the link while an exchange is retrying against a silent controller (its box
// lets events through): the exchange ends before its next attempt, and no further frame goes out.
TEST_F(ExchangeTest, LinkTakenWhileRetryingEndsTheExchangeBeforeItsNextAttempt) {
    auto &c = connectSilent();
    RecordingRetryPrompt box;
    lvsupply::setRetryPrompt(&box);
    WorkerExchange worker;
    ASSERT_TRUE(waitFor([&] { return lvsupply::comCounters().readRetries >= 3; }, 10000));
    EXPECT_TRUE(lvsupply::exchangeBusy());
    EXPECT_FALSE(lvsupply::tryHoldLink());  // the programmer does not take a busy link
    EXPECT_FALSE(lvsupply::linkHeld());
    lvsupply::holdLink(true);
    const std::size_t sent = c.requests().size();
    const bool ended = waitFor([&] { return worker.done.load(); }, 5000);
    lvsupply::abortRetries();  // so that a worker that did not end still does (CANCEL)
    worker.join();
    EXPECT_TRUE(ended);
    const std::size_t after = c.requests().size();
    lvsupply::holdLink(false);
    lvsupply::setRetryPrompt(nullptr);
    EXPECT_EQ(worker.result.load(), COM_ABORTED);
    EXPECT_LE(after, sent + 1);  // at most the attempt that was already under way
    EXPECT_EQ(logCount("Exchange ended: the flash programmer holds the link"), 1);
    EXPECT_FALSE(lvsupply::exchangeBusy());
    EXPECT_TRUE(lvsupply::tryHoldLink());
    lvsupply::holdLink(false);
}

// A refused exchange is said once per cause on standard error, and not at all where the program's end is the
// cause (the rest of a poll of twelve channels after the close: 35 reads); the debug log keeps every one. The
// causes: nested exchanges from the events the box of a silent controller serves, and reads during each of
// two holds of the link by the programmer.
TEST_F(ExchangeTest, RefusedExchangesAreSaidOncePerCause) {
    auto &c = connect();
    auto refusedOnStderr = [&] {
        std::lock_guard lock(logMutex);
        return std::count_if(stderrLines.begin(), stderrLines.end(),
                             [](const std::string &l) { return l.find("Exchange refused") != std::string::npos; });
    };
    std::uint8_t buf[8];
    auto read = [&] { return COM_COMMUNICATE::read(ID_CHANNEL + 1, CMDID_MEASURE0, buf, 8); };
    int nested = 0;
    RecordingRetryPrompt box;
    lvsupply::setRetryPrompt(&box);
    sim::lvsim::Faults silent;
    silent.noAnswer = -1;
    c.setFaults(silent);
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        nested += read() == COM_ABORTED;
        if (nested >= 5)
            lvsupply::abortRetries();
    });
    timer.start();
    EXPECT_EQ(MODULE::Switch(ID_CHANNEL + 1, SWITCH_ON), COM_ABORTED);
    timer.stop();
    lvsupply::setRetryPrompt(nullptr);
    c.setFaults({});
    EXPECT_GE(nested, 5);
    EXPECT_EQ(refusedOnStderr(), 1);

    for (int hold = 0; hold < 2; ++hold) {
        lvsupply::holdLink(true);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(read(), COM_ABORTED);
        lvsupply::holdLink(false);
    }
    EXPECT_EQ(refusedOnStderr(), 3);

    lvsupply::endExchanges();
    for (int i = 0; i < 35; ++i)
        EXPECT_EQ(read(), COM_ABORTED);
    EXPECT_EQ(refusedOnStderr(), 3);
    EXPECT_EQ(logCount("Exchange refused: the program is ending"), 35);
    EXPECT_EQ(logCount("Exchange refused"), nested + 10 + 35);
    for (const auto &r : c.requests())  // the switch command's copies only
        EXPECT_EQ(std::vector<std::uint8_t>(r.begin(), r.begin() + 2), (std::vector<std::uint8_t>{ID_CHANNEL + 1, 0x31}));
}

// A failed write reopens the device; the boxes of that reopening are asked with the exchange lock
// released, so that another thread's exchange is not held behind a box that waits for the user.
TEST_F(ExchangeTest, ReconnectBoxesAreAskedOutsideTheExchangeLock) {
    connect();
    sim.bridge().unplug();
    std::atomic<bool> otherDone{false};
    std::atomic<int> otherResult{0};
    bool otherEndedWhileAsked = false;
    std::thread other;
    prompt.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (!r.text.contains("USB devices found") || other.joinable())
            return platform::NoButton;
        other = std::thread([&] {
            std::uint8_t buf[8];
            otherResult = COM_COMMUNICATE::read(ID_CHANNEL + 0, CMDID_MEASURE0, buf, 8);
            otherDone = true;
        });
        otherEndedWhileAsked = platform::test::waitUntil([&] { return otherDone.load(); }, 5000);
        return platform::Cancel;
    });
    std::uint8_t buf[8];
    EXPECT_EQ(COM_COMMUNICATE::read(ID_CHANNEL + 0, CMDID_MEASURE0, buf, 8), COM_ABORTED);
    if (other.joinable())
        other.join();
    prompt.setMessageHandler({});
    EXPECT_TRUE(otherEndedWhileAsked);
    // The other exchange met the closed device while this one was reopening it: it failed, and opened
    // no second handle of its own.
    EXPECT_EQ(otherResult.load(), COM_ABORTED);
    EXPECT_EQ(prompt.messageTexts().filter("USB devices found").size(), 1);
    EXPECT_EQ(exits, std::vector<int>{-1});
}

// A bridge that stops reading its end of the link: once the socket is full every write times out, and
// that is a failed attempt as a silent line's is, never a wait without end nor a reconnect: the silent
// retries, the box, and its CANCEL ends the exchange; every later exchange then ends within one
// time-out. Once the bridge reads again the link is whole (no message was cut short).
TEST_F(ExchangeTest, ABridgeThatStopsReadingFailsLikeASilentLine) {
    connect("product 0010\nchannel 0");
    class CancellingBox : public lvsupply::RetryPrompt {
    public:
        void show() override {
            ++shows;
            lvsupply::abortRetries();
        }
        void close() override {}
        int shows = 0;
    } box;
    lvsupply::setRetryPrompt(&box);
    sim.bridge().setReading(false);
    // What a poll's retries queue in some seconds: the socket takes no more.
    const std::vector<std::uint8_t> filler(1 << 20, 0);
    std::uint32_t written = 0;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(SI_Write(hUSBDevice, filler.data(), static_cast<std::uint32_t>(filler.size()), &written), SI_WRITE_TIMED_OUT);
    EXPECT_LT(written, filler.size());
    EXPECT_LT(clock.elapsed(), 1000);

    clock.restart();
    std::uint8_t buf[8];
    EXPECT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, MEM_SYSTEM_CONFIG, buf, 8), COM_ABORTED);
    EXPECT_EQ(box.shows, 1);
    EXPECT_EQ(lvsupply::comCounters().readRetries, 12u);
    EXPECT_GE(logCount("SI_Write: Timeout"), 12);
    EXPECT_EQ(logCount("reconnect"), 0);
    EXPECT_LT(clock.elapsed(), 12 * 100 + 1500);  // twelve write time-outs, and slack for a busy machine
    for (int i = 0; i < 3; ++i) {
        clock.restart();
        EXPECT_EQ(MODULE::Switch(ID_CHANNEL + 0, SWITCH_ON), COM_ABORTED);
        EXPECT_LT(clock.elapsed(), 100 + 500);
    }
    lvsupply::setRetryPrompt(nullptr);

    sim.bridge().setReading(true);
    lvsupply::resetRetryState();
    EXPECT_TRUE(waitFor([&] {
        return COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, MEM_SYSTEM_CONFIG, buf, 8) == 8;
    }, 10000));
    EXPECT_EQ(exits, std::vector<int>{});
}

TEST_F(ExchangeTest, ModuleTimeoutResultsPerOperation) {
    auto &c = connect("product 0010\nchannel 0");
    std::uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint16_t status = 0;
    EXPECT_EQ(COM_COMMUNICATE::read(ID_CHANNEL + 5, CMDID_MEASURE0, buf, 2), COM_MODULE_TIMEOUT);
    EXPECT_EQ(COM_COMMUNICATE::readx(ID_CHANNEL + 5, CMDID_RDCMD, AREA_SYSTEM_CONFIG, buf, 8), COM_MODULE_TIMEOUT);
    EXPECT_EQ(COM_COMMUNICATE::write(ID_CHANNEL + 5, CMDID_WRCMD, buf, 2), COM_ABORTED);
    EXPECT_EQ(COM_COMMUNICATE::writex(ID_CHANNEL + 5, CMDID_WRCMD, AREA_USER_CONFIG, buf, 8), COM_MODULE_TIMEOUT);
    EXPECT_EQ(COM_COMMUNICATE::wrdx(ID_CHANNEL + 5, CMDID_WRCMD, AREA_USER_CONFIG + AREA_SEND_ACKNOWLEDGE, buf, 2,
                                    &status, 2),
              COM_MODULE_TIMEOUT);
    EXPECT_EQ(MODULE::WriteAreaAck(ID_CHANNEL + 5, AREA_USER_CONFIG, 2, buf, 2), 0xFFFF);
    EXPECT_EQ(MODULE::GetMeasure0(5, buf, 8), MEASURE_OK);  // memory path: absent reads as zeros
    fCmdLine |= FCMD_MEASURE_DIRECT;
    EXPECT_EQ(MODULE::GetMeasure0(5, buf, 8), MEASURE_FAILED);
    const auto n = lvsupply::comCounters();
    EXPECT_EQ(n.moduleReadErrors, 3u);
    EXPECT_EQ(n.moduleWriteErrors, 4u);
    EXPECT_EQ(n.readRetries + n.writeRetries, 0u);
    EXPECT_EQ(logCount("Module Timeout"), 7);
    (void)c;
}

TEST_F(ExchangeTest, ChunkedAreaReadsAndWrites) {
    auto &c = connect();
    std::uint8_t sys[64] = {};
    EXPECT_EQ(MODULE::ReadArea(ID_CHANNEL + 3, AREA_SYSTEM_CONFIG, 0, sys, 64), 64);
    auto req = c.requests();
    ASSERT_EQ(req.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(req[i][0], 0x83);
        EXPECT_EQ(req[i][1], 0xAC);
        EXPECT_EQ(idXOf(req[i]), 0x1000u + 8u * i);
    }
    EXPECT_EQ(sys[0] | (sys[1] << 8), 1003);

    // The fourth chunk fails: the result counts the three before it.
    c.clearRequests();
    sim::lvsim::Faults f;
    f.moduleTimeoutAfter = 3;
    c.setFaults(f);
    EXPECT_EQ(MODULE::ReadArea(ID_CHANNEL + 3, AREA_SYSTEM_CONFIG, 0, sys, 64), 24);
    EXPECT_EQ(c.requests().size(), 4u);

    // The trace buffer: 141 chunks, the last of 4 bytes.
    c.clearRequests();
    std::vector<std::uint8_t> trace(1124);
    EXPECT_EQ(MODULE::ReadArea(ID_CHANNEL + 3, AREA_TRACE, 0, trace.data(), 1124), 1124);
    req = c.requests();
    ASSERT_EQ(req.size(), 141u);
    EXPECT_EQ(req.back()[1] & 0x07, 2);
    EXPECT_EQ(idXOf(req.back()), 0xF000u + 1120u);

    // A chunked write lands in the channel's area.
    std::uint8_t text[20] = "written by the host";
    EXPECT_EQ(MODULE::WriteArea(ID_CHANNEL + 3, AREA_TRACE, 16, text, 20), 20);
    EXPECT_EQ(std::memcmp(c.channel(3).trace.data() + 16, text, 20), 0);
}

TEST_F(ExchangeTest, ControllerMemoryAddressesAndMeasurementBlocks) {
    auto &c = connect();
    std::uint8_t sys[64] = {};
    EXPECT_EQ(CONTROL::ReadMemory(MEM_SYSTEM_CONFIG + 88 * 3, sys, 64), 64);
    auto req = c.requests();
    ASSERT_EQ(req.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(req[i][0], 0xFF);
        EXPECT_EQ(idXOf(req[i]), 37162u + 4u * i);
    }
    EXPECT_EQ(sys[0] | (sys[1] << 8), 1003);
    EXPECT_EQ(sys[8], 3);  // idModule

    c.clearRequests();
    std::uint8_t block[8];
    EXPECT_EQ(MODULE::GetMeasure2(5, block, 8), MEASURE_OK);
    ASSERT_EQ(c.requests().size(), 1u);
    EXPECT_EQ(idXOf(c.requests()[0]), 37378u);

    c.clearRequests();
    fCmdLine |= FCMD_MEASURE_DIRECT;
    EXPECT_EQ(MODULE::GetMeasure3(5, block, 8), MEASURE_OK);
    ASSERT_EQ(c.requests().size(), 1u);
    EXPECT_EQ(c.requests()[0], (Request{0x85, 0xF4, static_cast<std::uint8_t>(0x5A ^ 0x85 ^ 0xF4)}));

    // The version block of the controller travels with the low 18 bits of its address.
    c.clearRequests();
    char version[32] = {};
    EXPECT_EQ(CONTROL::ReadMemory(MEM_FIRMWARE_VERSION, version, 32), 32);
    EXPECT_EQ(idXOf(c.requests()[0]), 0x37F70u);
    // Marker word 0x480E at byte 14, the version text from byte 16.
    EXPECT_EQ(version[14], 0x0E);
    EXPECT_EQ(version[15], 0x48);
    EXPECT_STREQ(version + 16, "LVSIM 1.4.7");

    // Memory write and read back (network block of a 12-channel controller).
    std::uint32_t ip = 0x0A000001, back = 0;
    std::uint32_t net = 0;
    ASSERT_TRUE(networkMemoryAddress(&net));
    EXPECT_EQ(net, 37920u);
    EXPECT_EQ(CONTROL::WriteMemory(net, &ip, 4), 4);
    EXPECT_EQ(CONTROL::ReadMemory(net, &back, 4), 4);
    EXPECT_EQ(back, ip);
}

TEST_F(ExchangeTest, AcknowledgedWriteReturnsTheControllerStatus) {
    auto &c = connect();
    const std::uint8_t value[2] = {0xF6, 0xF5};
    EXPECT_EQ(MODULE::WriteAreaAck(ID_CHANNEL + 3, AREA_SYSTEM_CONFIG, 10, value, 2), 0);
    auto req = c.requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0], (Request{0x83, 0x39, 0x0A, 0x10, 0x01, 0xF6, 0xF5, 0xF8}));
    EXPECT_EQ(c.channel(3).system[10], 0xF6);
    sim::lvsim::Faults f;
    f.ackStatusCount = 1;
    f.ackStatus = 0x12;
    c.setFaults(f);
    EXPECT_EQ(MODULE::WriteAreaAck(ID_CHANNEL + 3, AREA_USER_CONFIG, 2, value, 2), 0x12);
    EXPECT_EQ(logCount("Return status: 0x12"), 1);
    // A file read makes one such write per field: only a refusal is worth a line on standard error.
    auto onStderr = [&](const std::string &text) {
        return std::count_if(stderrLines.begin(), stderrLines.end(),
                             [&](const std::string &l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_EQ(logCount("Return status: 0x0"), 1);
    EXPECT_EQ(onStderr("Return status: 0x0"), 0);
    EXPECT_EQ(onStderr("Return status: 0x12"), 1);
}

TEST_F(ExchangeTest, SwitchCommandsReachChannelsGroupsAndAll) {
    auto &c = connect("product 0010\nchannel 0 group 1\nchannel 1 group 2\nchannel 2 group 2");
    EXPECT_EQ(MODULE::Switch(ID_ALL_CHANNELS, SWITCH_ON), 2);
    EXPECT_TRUE(c.channel(0).on && c.channel(1).on && c.channel(2).on);
    c.clearRequests();
    EXPECT_EQ(MODULE::Switch(ID_GROUP2, SWITCH_OFF), 2);
    EXPECT_EQ(c.requests()[0], (Request{0x02, 0x31, 0x02, 0x00, 0x6B}));
    EXPECT_TRUE(c.channel(0).on);
    EXPECT_FALSE(c.channel(1).on || c.channel(2).on);
    EXPECT_EQ(MODULE::Switch(ID_CHANNEL + 0, SWITCH_INHIBIT_ON), 2);
    EXPECT_TRUE(c.channel(0).inhibit);
    EXPECT_EQ(MODULE::Switch(ID_CHANNEL + 0, SWITCH_INHIBIT_OFF), 2);
    EXPECT_FALSE(c.channel(0).inhibit);
}

TEST_F(ExchangeTest, IdentityWriteMovesTheChannel) {
    auto &c = connect("product 0010\nchannel 0 serial 0x01234567\nchannel 3");
    EXPECT_EQ(MODULE::WriteIdentity(0x01234567, 7, 2), 0);
    EXPECT_EQ(c.requests()[0], (Request{0x48, 0x0A, 0x67, 0x45, 0x03, 0x07, 0x00, 0x02, 0x00, 0x3C}));
    EXPECT_FALSE(c.channel(0).present);
    EXPECT_TRUE(c.channel(7).present);
    EXPECT_EQ(c.channel(7).system[8], 7);
    EXPECT_EQ(c.channel(7).idGroup(), 2);
    EXPECT_EQ(MODULE::WriteIdentity(0x00ABCDEF, 9, 1), IDENTITY_FAILED);
}

TEST_F(ExchangeTest, ChannelObjectsHoldWhatTheControllerReports) {
    auto &c = connect("product 0012\nchannel 4 vexp -9 iexp -11 unom 6");
    KEB &k = Connections::channel[4];
    k.moduleId = 4;
    ASSERT_EQ(k.MODULE_SYSTEM_CONFIG::read(), 0);
    ASSERT_EQ(k.MODULE_USER_CONFIG::read(), 0);
    ASSERT_EQ(k.MODULE_FIRMWARE::read(), 0);
    EXPECT_EQ(k.serialNumber, 1004u);
    EXPECT_EQ(k.voltageExponent, -9);
    EXPECT_EQ(k.currentExponent, -11);
    EXPECT_DOUBLE_EQ(k.rawToVoltage(k.Unom), 6.0);
    EXPECT_EQ(std::string(k.firmwareName, 5), "LVMOD");
    EXPECT_EQ(k.firmwareVersionBytes[3], 1);

    ASSERT_EQ(MODULE::Switch(ID_CHANNEL + 4, SWITCH_ON), 2);
    EXPECT_TRUE(waitFor([&] {
        MODULE::GetMeasure0(4, &k.measure0, 8);
        return (k.measure0.status & STATUS_ON) && !(k.measure0.status & (STATUS_UP | STATUS_DOWN));
    }));
    EXPECT_NEAR(k.rawToVoltage(k.measure0.uSense), 6.0, 0.01);
    EXPECT_TRUE(k.measure0.status & STATUS_ON);
    EXPECT_NEAR(k.rawToCurrent(k.measure0.iModule), 0.6, 0.01);  // 6 V into 10 ohms
    EXPECT_EQ(MODULE::GetMeasure1(4, &k.measure1, 8), MEASURE_OK);
    EXPECT_GT(k.measure1.temperature, 20);
    (void)c;
}

TEST_F(ExchangeTest, BadArgumentsAreRefusedWithoutTraffic) {
    auto &c = connect();
    std::uint8_t buf[16];
    EXPECT_EQ(MODULE::GetMeasure0(127, buf, 8), MEASURE_FAILED);
    EXPECT_EQ(MODULE::GetMeasure1(0, buf, 10), MEASURE_FAILED);
    EXPECT_EQ(COM_COMMUNICATE::read(ID_CHANNEL, 8, buf, 2), COM_ABORTED);
    EXPECT_EQ(COM_COMMUNICATE::write(ID_CHANNEL, CMDID_WRCMD, buf, 3), COM_ABORTED);
    EXPECT_EQ(COM_COMMUNICATE::wrdx(ID_CHANNEL, CMDID_WRCMD, AREA_USER_CONFIG, buf, 2, nullptr, 2), COM_ABORTED);
    EXPECT_TRUE(c.requests().empty());
    EXPECT_EQ(prompt.messageTexts().filter("Assertion failed").size(), 5);
    EXPECT_EQ(prompt.messageTexts().filter("idModule < MAX_GUFS").size(), 1);

    remoteChannelMax = 14;
    EXPECT_EQ(MODULE::GetMeasure0(0, buf, 8), MEASURE_FAILED);
    EXPECT_EQ(prompt.messageTexts().filter("unimplemented remoteChannelMax").size(), 1);
    EXPECT_TRUE(c.requests().empty());
}

TEST_F(ExchangeTest, NoHardwareStubsAnswerZero) {
    lvsupply::installStubs();
    std::uint8_t buf[8];
    EXPECT_EQ(transfer.read(ID_CHANNEL, CMDID_MEASURE0, buf, 8), 0);
    EXPECT_EQ(MODULE::Switch(ID_ALL_CHANNELS, SWITCH_ON), 0);
    EXPECT_EQ(MODULE::WriteAreaAck(ID_CHANNEL, AREA_USER_CONFIG, 0, buf, 2), 0xFFFF);
    EXPECT_EQ(logCount("Unimplemented Function"), 3);
    lvsupply::installExchanges();
}

}  // namespace
