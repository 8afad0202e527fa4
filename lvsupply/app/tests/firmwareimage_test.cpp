// What the firmware update may leave in the controller's flash: an image is read and checked whole at
// BROWSE, so that nothing is erased for an image that cannot be written whole; once the flash was touched,
// a run that did not complete says that the supply has no complete firmware, then and at every start.
#include "firmwarefixture.h"

#include <filesystem>

namespace {

std::vector<std::uint16_t> flashWords(sim::lvsim::Dsp &dsp, std::uint32_t address, std::size_t count) {
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i < count; ++i)
        words.push_back(dsp.flashWord(address + static_cast<std::uint32_t>(i)));
    return words;
}

std::vector<std::uint16_t> wordsOf(const sim::lvsim::CoffImage::Section &s) {
    std::vector<std::uint16_t> words(s.data.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>(s.data[2 * i] | (s.data[2 * i + 1] << 8));
    return words;
}

}  // namespace

TEST_F(FirmwareDialog, AnImageThatCannotBeWrittenWholeIsRefusedBeforeAnythingIsSent) {
    start();
    struct Case {
        const char *name;
        sim::lvsim::CoffImage image;
        const char *said;
    } cases[] = {
        {"a section past the end of the flash", sim::lvsim::demoFirmware("DEMO 3"),
         "Section Address = 0x003F7F80, Number of words = 256 runs past the end of the flash"},
        {"a section running into the flash from below", sim::lvsim::demoFirmware("DEMO 3"),
         "Section Address = 0x003E7F80, Number of words = 256 starts before the flash and runs into it"},
        {"two sections over the same words", sim::lvsim::demoFirmware("DEMO 3"),
         "Sections at 0x003E8000 and 0x003E8100 overlap"},
        {"an image for another processor", sim::lvsim::demoFirmware("DEMO 3"),
         "built for another processor (target id 0x98, the power supply's is 0x9D)"},
    };
    cases[0].image.addWords(".tail", 0x3F7F80, std::vector<std::uint16_t>(0x100, 0x1111));
    cases[1].image.addWords(".head", 0x3E7F80, std::vector<std::uint16_t>(0x100, 0x2222));
    cases[2].image.addWords(".again", 0x3E8100, std::vector<std::uint16_t>(0x10, 0x3333));
    cases[3].image.targetId = 0x98;  // a C2xx image: same unit size, same sections
    const auto flashBefore = flashWords(dsp(), sim::lvsim::kFlashStart, sim::lvsim::kFlashWords);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/refused.out";
        ASSERT_TRUE(c.image.write(path));
        FirmwareUpdate *d = open();
        setChecks(d, true, true, true);
        browseTo(d, path);
        EXPECT_EQ(text(d, IDC_FW_NEW), "Invalid File");
        EXPECT_FALSE(GetDlgItem(d, IDC_FW_OK)->isEnabled());
        EXPECT_TRUE(log(d).contains(c.said)) << log(d).toStdString();
        // OK is disabled; pressed all the same (a click that was on its way), it starts nothing.
        d->startUpdate();
        EXPECT_FALSE(d->updateRunning());
        runEvents(100);
        EXPECT_EQ(dsp().resets(), 0);
        EXPECT_TRUE(dsp().packets().empty());
        EXPECT_EQ(dsp().mode(), DspMode::Application);
        d->close();
        ASSERT_TRUE(waitFor([&] { return !window->dialog(DialogSlot::FirmwareUpdate); }));
    }
    EXPECT_EQ(flashWords(dsp(), sim::lvsim::kFlashStart, sim::lvsim::kFlashWords), flashBefore);
}

// The file is cut after BROWSE (or replaced): what is written is the image that was checked, whole.
TEST_F(FirmwareDialog, TheImageWrittenIsTheOneCheckedAtBrowse) {
    start();
    const auto image = sim::lvsim::demoFirmware("DEMO 2.0.1");
    FirmwareUpdate *d = open();
    setChecks(d, true, true, true);
    browseTo(d, imagePath);
    ASSERT_EQ(text(d, IDC_FW_NEW), "DEMO 2.0.1");
    std::filesystem::resize_file(imagePath, 3000);
    runUpdate(d);
    EXPECT_TRUE(log(d).contains("*** Flash program successful, resetting... ***")) << log(d).toStdString();
    EXPECT_FALSE(d->flashLeftIncomplete());
    int written = 0;
    for (const auto &s : image.sections) {
        // Sections loaded elsewhere (dummy, no-load, copy) are not the flash's.
        if (s.address < kFlashFirst || s.address > kFlashLast || s.data.empty() || (s.flags & (0x01 | 0x02 | 0x10)))
            continue;
        SCOPED_TRACE(s.name);
        const auto words = wordsOf(s);
        EXPECT_EQ(flashWords(dsp(), s.address, words.size()), words);
        ++written;
    }
    EXPECT_GE(written, 2);
    EXPECT_TRUE(backInTheApplication());
}

// Once the erase or a section was sent, a run that did not write the whole image (and verify it, when
// asked) says that the supply has no complete firmware, in the log and in a box, and every start says so
// until an update completes. A run that failed before touching the flash leaves nothing to say.
TEST_F(FirmwareDialog, ARunThatLeftTheFlashIncompleteSaysSoNowAndAtEveryStart) {
    start();
    using Faults = sim::lvsim::DspFaults;
    struct Case {
        const char *name;
        bool erase, program, verify;
        sim::lvsim::DspFaults faults;
        const char *step;
        bool incomplete;
    } cases[] = {
        {"boot loader deaf", true, true, true, Faults{.silentAutobaud = -1}, "Autobaud failed", false},
        {"erase acknowledge lost", true, true, true, Faults{.lostAck = 1, .lostAckCommand = 10}, "PrgFlashErase: Send packet rejected", true},
        {"write refused", true, true, true, Faults{.refuseWrite = 1}, "Failed flash programming", true},
        {"verify refused", true, true, true, Faults{.refuseVerify = 1}, "Failed flash verify", true},
        {"only Erase", true, false, false, {}, " done\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        platform::Settings("xakvo").setValue(kFlashIncompleteKey, false);
        prompts.clear();
        FirmwareUpdate *d = runWithFaults(c.erase, c.program, c.verify, c.faults);
        const QString l = log(d);
        EXPECT_TRUE(l.contains(c.step)) << l.toStdString();
        EXPECT_EQ(l.contains("The power supply has no complete firmware"), c.incomplete) << l.toStdString();
        EXPECT_EQ(prompts.messageTexts().filter("the power supply has no complete firmware").size(), c.incomplete ? 1 : 0)
            << prompts.messageTexts().join(" | ").toStdString();
        EXPECT_EQ(d->flashLeftIncomplete(), c.incomplete);
        EXPECT_EQ(platform::Settings("xakvo").value(kFlashIncompleteKey, false).toBool(), c.incomplete);
        EXPECT_TRUE(l.endsWith("\n*** Ready, hit CANCEL to close the window! ***")) << l.toStdString();
        EXPECT_TRUE(backInTheApplication());
        d->close();
        ASSERT_TRUE(waitFor([&] { return !window->dialog(DialogSlot::FirmwareUpdate); }));
    }

    // The last row left the flash erased: the dialog says that no version is present, not the erased bytes.
    FirmwareUpdate *d = open();
    EXPECT_EQ(text(d, IDC_FW_CURRENT), "No Version Present");
    d->close();
    ASSERT_TRUE(waitFor([&] { return !window->dialog(DialogSlot::FirmwareUpdate); }));

    window.reset();
    finishProgram();
    for (int start = 0; start < 2; ++start) {
        const QStringList texts = restartProgram();
        EXPECT_EQ(texts.filter("the power supply has no complete firmware").size(), 1) << texts.join(" | ").toStdString();
        if (start == 0) {
            window.reset();
            finishProgram();
        }
    }
    // An update that completes ends the notices.
    d = open();
    setChecks(d, true, true, true);
    browseTo(d, imagePath);
    runUpdate(d);
    EXPECT_TRUE(d->updateDone());
    EXPECT_FALSE(platform::Settings("xakvo").value(kFlashIncompleteKey, false).toBool());
    window.reset();
    finishProgram();
    EXPECT_EQ(restartProgram().filter("no complete firmware").size(), 0);
}
