// The firmware dialog end to end: main window, the real bridge stand-in and the simulated controller
// with its DSP. Every wait of the update goes to a recorder, so a 30 s erase takes no time.
#include "firmwarefixture.h"

TEST_F(FirmwareDialog, ShowsBothVersionsAndEnablesOkOnlyForAFileWithAVersion) {
    start();
    FirmwareUpdate *d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->objectName(), "FirmwareUpdate");
    EXPECT_EQ(d->windowTitle(), "Firmware");
    EXPECT_EQ(text(d, IDC_FW_CURRENT), "LVSIM 1.4.7");
    EXPECT_EQ(text(d, IDC_FW_FILE), "");
    EXPECT_EQ(text(d, IDC_FW_NEW), "Invalid File");
    EXPECT_FALSE(GetDlgItem(d, IDC_FW_OK)->isEnabled());

    browseTo(d, imagePath);
    EXPECT_EQ(text(d, IDC_FW_FILE), QString::fromStdString(imagePath));
    EXPECT_EQ(text(d, IDC_FW_NEW), "DEMO 2.0.1");
    EXPECT_TRUE(GetDlgItem(d, IDC_FW_OK)->isEnabled());

    // No ".version" inside the flash range (here: outside it), or a block without its marker.
    struct Case {
        const char *name;
        sim::lvsim::CoffImage image;
    } cases[] = {{"version outside the flash", sim::lvsim::demoFirmware("X")},
                 {"no marker", sim::lvsim::demoFirmware("Y")},
                 {"not a COFF file", {}}};
    for (auto &s : cases[0].image.sections)
        if (s.name == ".version")
            s.address = 0x8000;
    for (auto &s : cases[1].image.sections)
        if (s.name == ".version")
            s.data[15] = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/bad.out";
        if (c.image.sections.empty()) {
            std::FILE *f = std::fopen(path.c_str(), "w");
            std::fputs("not a firmware file\n", f);
            std::fclose(f);
        } else {
            ASSERT_TRUE(c.image.write(path));
        }
        browseTo(d, path);
        EXPECT_EQ(text(d, IDC_FW_NEW), "Invalid File");
        EXPECT_FALSE(GetDlgItem(d, IDC_FW_OK)->isEnabled());
    }
}

TEST_F(FirmwareDialog, UpdateProgramsTheFlashAndTheNewVersionShows) {
    start();
    ASSERT_TRUE(waitFor([&] { return window->pollCounter() >= 2; }));
    FirmwareUpdate *d = open();
    setChecks(d, true, true, true);
    browseTo(d, imagePath);
    qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_OK))->click();
    // While it runs: CANCEL disabled, the dialog stays.
    EXPECT_TRUE(d->updateRunning());
    EXPECT_FALSE(GetDlgItem(d, IDC_FW_CANCEL)->isEnabled());
    EXPECT_TRUE(window->pollHeld());
    // Any other exchange (a trace waiting for its count, a dialog's timer) is refused without a byte on
    // the link while the programmer owns it.
    EXPECT_TRUE(lvsupply::linkHeld());
    std::uint8_t block[8] = {};
    EXPECT_EQ(transfer.read(0, CMDID_RDCMD, block, 8), COM_ABORTED);
    window->command(CMD_FIRMWARE_UPDATE);
    EXPECT_EQ(window->dialog(DialogSlot::FirmwareUpdate).data(), d);
    ASSERT_TRUE(waitFor([&] { return !d->updateRunning(); }));
    runEvents(20);
    EXPECT_FALSE(lvsupply::linkHeld());

    const QString l = log(d);
    const QString kernel = QString::fromStdString(kernelFolder + "/F2810SerialFlash.out");
    EXPECT_TRUE(l.startsWith("Target is executing ROM boot loader\nInstalled output message callback\n")) << l.toStdString();
    EXPECT_TRUE(l.contains("Loading boot software \"" + kernel + "\"\n"));
    EXPECT_TRUE(l.contains("\n    Boot code loaded\nConnected at 115200 baud\nErase the flash (mask 0x001F)"));
    const int eraseAt = l.indexOf("Erase the flash"), doneAt = l.indexOf(" done\n");
    ASSERT_GT(doneAt, eraseAt);
    EXPECT_EQ(count(l.mid(eraseAt, doneAt - eraseAt), ". "), 60);
    EXPECT_TRUE(l.contains("Program the flash:\n    Section Address = 0x003E8000, Number of words = 3000 "));
    EXPECT_TRUE(l.contains("\n    Section Address = 0x003F7F70, Number of words = 16 "));
    EXPECT_TRUE(l.contains("Verify the flash:"));
    EXPECT_TRUE(l.endsWith("\n*** Flash program successful, resetting... ***\n*** Ready, hit CANCEL to close the window! ***"))
        << l.toStdString();
    EXPECT_TRUE(d->updateDone());

    const auto waits = recordedSleeps();
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(waits[0], 100);
    EXPECT_EQ(waits[1], 100);
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 500), 60);  // 30,000 ms before the erase answer
    EXPECT_EQ(std::vector<int>(waits.end() - 2, waits.end()), (std::vector<int>{100, 100}));

    // The controller runs its application again on the supply link settings, with the new flash.
    EXPECT_TRUE(backInTheApplication());
    EXPECT_EQ(dsp().flashWord(0x3E8000), 0x7600);

    // The poll stays held until the dialog goes; OK a second time does nothing.
    const unsigned polls = window->pollCounter();
    dsp().clearLogs();
    qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_OK))->click();
    EXPECT_FALSE(d->updateRunning());
    runEvents(300);
    EXPECT_EQ(window->pollCounter(), polls);
    EXPECT_TRUE(dsp().packets().empty());
    EXPECT_EQ(log(d), l);

    // Message 0x8001 initialises the dialog again: the controller now reports the new version.
    window->notifyDialog(DialogSlot::FirmwareUpdate, MSG_CHANNEL_CHANGED);
    EXPECT_EQ(text(d, IDC_FW_CURRENT), "DEMO 2.0.1");
    EXPECT_EQ(text(d, IDC_FW_FILE), "");
    EXPECT_FALSE(d->updateDone());
    EXPECT_TRUE(window->pollHeld());

    qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_CANCEL))->click();
    ASSERT_TRUE(waitFor([&] { return !window->dialog(DialogSlot::FirmwareUpdate); }));
    EXPECT_FALSE(window->pollHeld());
    ASSERT_TRUE(waitFor([&] { return window->pollCounter() >= polls + 2; }));
    FirmwareUpdate *again = open();
    EXPECT_EQ(text(again, IDC_FW_CURRENT), "DEMO 2.0.1");
}

TEST_F(FirmwareDialog, FailuresAndPartialRunsStillEndInTheApplication) {
    start();
    struct Case {
        const char *name;
        bool erase, program, verify;
        sim::lvsim::DspFaults faults;
        const char *present;
        const char *absent;
    };
    sim::lvsim::DspFaults refuseWrite;
    refuseWrite.refuseWrite = 1;
    sim::lvsim::DspFaults refuseVerify;
    refuseVerify.refuseVerify = 1;
    sim::lvsim::DspFaults deaf;
    deaf.silentAutobaud = -1;
    const Case cases[] = {
        {"only Program", false, true, false, {}, "Program the flash:", "*** Flash program successful"},
        {"write refused", true, true, true, refuseWrite, "Failed flash programming\n", "Verify the flash:"},
        {"verify refused", true, true, true, refuseVerify, "Failed flash verify\n", "*** Flash program successful"},
        {"boot loader deaf", true, true, true, deaf, "Autobaud failed before loading application\n", "Erase the flash"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An erased version block, so that programming without an erase can succeed.
        dsp().setFlashWords(0x3F7F70, std::vector<std::uint16_t>(16, 0xFFFF));
        FirmwareUpdate *d = runWithFaults(c.erase, c.program, c.verify, c.faults);
        const QString l = log(d);
        EXPECT_TRUE(l.contains(c.present)) << l.toStdString();
        EXPECT_FALSE(l.contains(c.absent)) << l.toStdString();
        EXPECT_TRUE(l.endsWith("\n*** Ready, hit CANCEL to close the window! ***"));
        EXPECT_FALSE(d->updateDone());
        EXPECT_TRUE(backInTheApplication());
        EXPECT_TRUE(GetDlgItem(d, IDC_FW_CANCEL)->isEnabled());
        d->close();
        ASSERT_TRUE(waitFor([&] { return !window->dialog(DialogSlot::FirmwareUpdate); }));
    }
}

TEST_F(FirmwareDialog, MissingKernelSendsNothing) {
    start();
    platform::Settings("xakvo").setValue("firmware/kernelFolder", QString::fromStdString(folder + "/empty"));
    FirmwareUpdate *d = open();
    browseTo(d, imagePath);
    runEvents(200);
    qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_OK))->click();
    EXPECT_FALSE(d->updateRunning());
    EXPECT_EQ(log(d), "Unnable to find boot loader file \"" + QString::fromStdString(folder) +
                          "/empty/F2810SerialFlash.out\"\n");
    runEvents(100);
    // No reset pulse, no boot-mode line, the application still runs (the poll's traffic goes on).
    EXPECT_EQ(dsp().resets(), 0);
    EXPECT_FALSE(controller().dtr());
    EXPECT_EQ(dsp().mode(), DspMode::Application);
    EXPECT_FALSE(window->pollHeld());
}

TEST_F(FirmwareDialog, UpdatePauseIsItsOwnAndAnyCloseReleasesIt) {
    start();
    FirmwareUpdate *d = open();
    setChecks(d, true, true, true);
    browseTo(d, imagePath);
    window->command(CMD_STOP);  // the user stops the poll first
    ASSERT_TRUE(window->pollPaused());
    runUpdate(d);
    window->command(CMD_STOP);  // "&Start" does not release the update's pause
    EXPECT_FALSE(window->pollPaused());
    EXPECT_TRUE(window->pollHeld());
    const unsigned polls = window->pollCounter();
    runEvents(300);
    EXPECT_EQ(window->pollCounter(), polls);
    window->command(CMD_STOP);
    // Escape (not CANCEL) closes the dialog: the update's pause ends, the user's stays.
    d->reject();
    ASSERT_TRUE(waitFor([&] { return !window->dialog(DialogSlot::FirmwareUpdate); }));
    EXPECT_FALSE(window->pollHeld());
    EXPECT_TRUE(window->pollPaused());
}

TEST(FirmwarePortOption, OnlyAnAllHexTailEntersTheOption) {
    struct Row {
        const char *word;
        const char *option;
    } rows[] = {{"COM4", "EmuPortAddr=0xC4"}, {"COM1F", "EmuPortAddr=0xC1F"}, {"COM", ""},
                {"CO", ""}, {"", ""}, {"COM4,PrgSkipBootLoad=YES", ""}, {"COMx", ""}};
    for (const auto &r : rows)
        EXPECT_EQ(portAddressOption(r.word), r.option) << r.word;
}

TEST(XakvoExports, OnlyTheProgrammingInterfaceIsExported) {
    const char *binDir = std::getenv("OVRA_BIN_DIR");
    const std::string bin = binDir ? std::string(binDir) + "/xakvo"
                                   : std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/../bin/xakvo";
    std::FILE *p = ::popen(("nm -D --defined-only " + bin).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> functions;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[900];
        if (std::sscanf(line, "%63s %7s %899s", addr, type, name) == 3 && std::string(type) == "T")
            functions.insert(name);
    }
    ::pclose(p);
    const std::set<std::string> expected = {"PRG_Init", "PRG_SetOptions", "PRG_Status", "PRG_Open", "PRG_Close",
                                            "PRG_SetMessageCallBack", "PRG_FlashErase", "PRG_FlashWrite",
                                            "PRG_FlashRead", "PRG_FlashVerify", "PRG_MemWrite", "PRG_MemRead",
                                            "PRG_GetInterface"};
    EXPECT_EQ(functions, expected);
}

TEST_F(FirmwareDialog, ProgramEndingDuringAnUpdateStillResetsIntoTheApplication) {
    start();
    // Waits take a little real time here, so that the window goes away in the middle of the erase.
    lvsupply::flash::setFlashSleep([](int ms) { QThread::msleep(ms >= 500 ? 20 : 1); });
    FirmwareUpdate *d = open();
    setChecks(d, true, true, true);
    browseTo(d, imagePath);
    qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_OK))->click();
    ASSERT_TRUE(waitFor([&] { return dsp().mode() == DspMode::Kernel; }));
    window.reset();  // the dialog's destructor stops the programmer and waits for the worker
    EXPECT_TRUE(backInTheApplication());
    EXPECT_EQ(dsp().flashWord(0x3E8000), 0xFFFF);  // stopped before any section was written
}

// The user closes the main window during the erase: asked first (a stopped flash leaves the controller
// without its application); No keeps the window and the run, which completes; Yes ends the window.
TEST_F(FirmwareDialog, ClosingTheWindowDuringAnUpdateAsksFirst) {
    start();
    lvsupply::flash::setFlashSleep([](int ms) { QThread::msleep(ms >= 500 ? 20 : 1); });
    FirmwareUpdate *d = open();
    setChecks(d, true, true, true);
    for (unsigned answer : {unsigned(platform::No), unsigned(platform::Yes)}) {
        SCOPED_TRACE(answer == platform::Yes ? "Yes" : "No");
        browseTo(d, imagePath);
        prompts.clear();
        dsp().clearLogs();
        qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_OK))->click();
        // Closed once the flash is being erased: from then on the controller has no firmware until a run ends well.
        ASSERT_TRUE(waitFor([&] { return kernelCommandSent(10); }));
        ASSERT_TRUE(d->updateRunning());
        prompts.answerMessage(answer);
        const bool closed = window->close();
        ASSERT_EQ(prompts.messages().size(), 1u);
        EXPECT_EQ(prompts.messages()[0].caption, "Firmware Update");
        EXPECT_EQ(prompts.messages()[0].icon, platform::PromptIcon::Warning);
        EXPECT_TRUE(prompts.messages()[0].text.contains("Stop the update and exit?"));
        if (answer == platform::Yes) {
            EXPECT_TRUE(closed);
            window.reset();
            EXPECT_TRUE(backInTheApplication());
            // Every start says so (one box, not also the one of an update merely stopped), until an update completes.
            finishProgram();
            for (int start = 0; start < 2; ++start) {
                const QStringList texts = restartProgram();
                EXPECT_EQ(texts.filter("no complete firmware").size(), 1) << texts.join(" | ").toStdString();
                EXPECT_EQ(texts.filter("The last firmware update was stopped").size(), 0);
                window.reset();
                finishProgram();
            }
            break;
        }
        EXPECT_FALSE(closed);
        ASSERT_TRUE(waitFor([&] { return !d->updateRunning(); }, 60000));
        runEvents(20);
        EXPECT_TRUE(log(d).contains("*** Flash program successful, resetting... ***")) << log(d).toStdString();
        EXPECT_TRUE(backInTheApplication());
        // A run that ended in the dialog leaves nothing to say at the next start.
        EXPECT_FALSE(platform::Settings("xakvo").value(kUpdateUnfinishedKey, false).toBool());
    }
}

// The bridge is gone when OK is pressed or goes during the run (lvsim's unplug), or there is none (the
// no-hardware mode). An unplugged bridge is said in one box on the Qt boxes themselves (which the update's
// input guard must let through): the device was lost, and what the user does about it; no internal check
// asks. Without any device nothing is restored and no box asks. The run ends with its failure and the
// "Ready" line, CANCEL closes the dialog, and after the bridge is plugged in again the program talks to the
// controller again, as the box says.
TEST_F(FirmwareDialog, WithoutTheBridgeTheRunEndsAndItsBoxesCanBeAnswered) {
    enum When { Never, BeforeOk, DuringErase };
    struct Case {
        const char *name;
        const char *commandLine;
        When unplug;
    } cases[] = {{"bridge unplugged before OK", "", BeforeOk},
                 {"bridge unplugged during the run", "", DuringErase},
                 {"no-hardware mode", "COM1 0x1", Never}};
    sim.add("product 0010\nchannel 0");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lvsupply::resetRetryState();  // each case is a program of its own: the last one's close ended its exchanges
        window = startProgram(c.commandLine);
        ASSERT_TRUE(window);
        FirmwareUpdate *d = open();
        setChecks(d, true, true, true);
        browseTo(d, imagePath);
        ASSERT_TRUE(GetDlgItem(d, IDC_FW_OK)->isEnabled());
        window->command(CMD_STOP);  // no poll meets the missing bridge first
        if (c.unplug == BeforeOk)
            sim.bridge().unplug();
        // Waits take a little real time, so that the bridge can go away in the middle of the erase.
        if (c.unplug == DuringErase)
            lvsupply::flash::setFlashSleep([](int ms) { QThread::msleep(ms >= 500 ? 20 : 1); });
        platform::QtPrompt qtBoxes;
        platform::setPrompt(&qtBoxes);
        BoxAnswerer answerer;
        qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_OK))->click();
        if (c.unplug == DuringErase) {
            ASSERT_TRUE(waitFor([&] { return log(d).contains("Erase the flash"); }));
            sim.bridge().unplug();
        }
        ASSERT_TRUE(waitFor([&] { return !d->updateRunning(); }, 30000));
        runEvents(20);
        platform::setPrompt(&prompts);
        EXPECT_EQ(answerer.forced, 0) << answerer.texts.join(" | ").toStdString();
        if (c.unplug == Never) {
            EXPECT_EQ(answerer.answered, 0) << answerer.texts.join(" | ").toStdString();
        } else {
            const QString lost = c.unplug == DuringErase
                                     ? "The USB connection to the power supply was lost during the firmware update: "
                                       "the update did not complete"
                                     : "The USB connection to the power supply was lost: the firmware update did not "
                                       "start";
            EXPECT_EQ(answerer.answered, 1) << answerer.texts.join(" | ").toStdString();
            ASSERT_EQ(answerer.texts.size(), 1) << answerer.texts.join(" | ").toStdString();
            EXPECT_TRUE(answerer.texts[0].startsWith(lost)) << answerer.texts[0].toStdString();
            EXPECT_TRUE(answerer.texts[0].contains("Connect the USB cable again"));
            EXPECT_TRUE(answerer.texts[0].contains("close this window with CANCEL")) << answerer.texts[0].toStdString();
        }
        const QString l = log(d);
        if (c.unplug == DuringErase) {
            EXPECT_TRUE(l.startsWith("Target is executing ROM boot loader\n")) << l.toStdString();
            // Whichever step met the missing bridge (the erase's answer may have been on its way already),
            // the run did not succeed.
            EXPECT_FALSE(l.contains("*** Flash program successful")) << l.toStdString();
        } else {
            EXPECT_TRUE(l.startsWith("Unable to reset the target into its boot loader: the USB bridge does not answer\n"))
                << l.toStdString();
            EXPECT_FALSE(l.contains("Target is executing ROM boot loader"));
        }
        const QString restored = c.unplug == Never ? "No USB device open: the link settings are not restored\n" : "";
        EXPECT_TRUE(l.endsWith("\nUnable to reset the target into its application: the USB bridge does not answer\n" +
                               restored + "*** Ready, hit CANCEL to close the window! ***"))
            << l.toStdString();
        EXPECT_FALSE(lvsupply::linkHeld());
        // The log shows its last line (the "Ready" line) without scrolling; the run that got as far as the
        // erase has more lines than the field holds.
        QScrollBar *bar = qobject_cast<QPlainTextEdit *>(GetDlgItem(d, IDC_FW_LOG))->verticalScrollBar();
        if (c.unplug == DuringErase) {
            EXPECT_GT(bar->maximum(), 0);
        }
        EXPECT_EQ(bar->value(), bar->maximum());
        ASSERT_TRUE(GetDlgItem(d, IDC_FW_CANCEL)->isEnabled());
        qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_CANCEL))->click();
        ASSERT_TRUE(waitFor([&] { return !window->dialog(DialogSlot::FirmwareUpdate); }));
        lvsupply::flash::setFlashSleep({});
        if (c.unplug != Never) {
            ASSERT_TRUE(sim.bridge().plug());
        }
        if (c.unplug == BeforeOk) {
            // As the box says: plugged in again, the program's poll (stopped above) connects again. (After
            // an update cut short the controller runs no application until the next update.)
            const int connections = sim.bridge().connections();
            window->command(CMD_STOP);
            EXPECT_TRUE(waitFor([&] { return sim.bridge().connections() > connections; }));
            EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(" | ").toStdString();
        }
        EXPECT_TRUE(window->close());
        window.reset();
        finishProgram();
    }
}

// The box of a bridge lost during the run leads the user through what follows, step by step as it happens:
// plugged in again and the window closed with CANCEL, the program connects again, and the controller (still
// in its boot loader) does not answer: the box named comes up. Its CANCEL, then the update once more, and
// the controller answers again; failed exchanges are no longer repeated after that CANCEL, as the box says.
TEST_F(FirmwareDialog, ALostBridgeBoxLeadsThroughWhatFollows) {
    start();
    ASSERT_TRUE(waitFor([&] { return window->pollCounter() >= 2; }));
    FirmwareUpdate *d = open();
    setChecks(d, true, true, true);
    browseTo(d, imagePath);
    // Waits take a little real time, so that the bridge can go away in the middle of the erase.
    lvsupply::flash::setFlashSleep([](int ms) { QThread::msleep(ms >= 500 ? 20 : 1); });
    platform::QtPrompt qtBoxes;
    platform::setPrompt(&qtBoxes);
    BoxAnswerer answerer;
    qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_OK))->click();
    ASSERT_TRUE(waitFor([&] { return log(d).contains("Erase the flash"); }));
    sim.bridge().unplug();
    ASSERT_TRUE(waitFor([&] { return !d->updateRunning(); }, 30000));
    runEvents(20);
    platform::setPrompt(&prompts);
    lvsupply::flash::setFlashSleep([](int) {});
    ASSERT_EQ(answerer.texts.size(), 1) << answerer.texts.join(" | ").toStdString();
    const QString box = answerer.texts[0];

    // The box comes up while the poll's exchange retries (it lets events through, and the waits of this test
    // may be the ones it runs inside): CANCEL is pressed from there, as a user would.
    EXPECT_TRUE(box.contains("the box \"Communication Problem\" comes up")) << box.toStdString();
    EXPECT_TRUE(box.contains("Press CANCEL in that box, then run the firmware update once more")) << box.toStdString();
    bool cancelled = false;
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (!cancelled && w->isVisible() && w->windowTitle() == "Communication Problem") {
                cancelled = true;
                w->findChild<QPushButton *>("CANCEL")->click();
            }
    });
    user.start();

    EXPECT_TRUE(box.contains("Connect the USB cable again and close this window with CANCEL")) << box.toStdString();
    ASSERT_TRUE(sim.bridge().plug());
    qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_CANCEL))->click();
    ASSERT_TRUE(waitFor([&] { return !window->dialog(DialogSlot::FirmwareUpdate); }));

    ASSERT_TRUE(waitFor([&] { return cancelled && !lvsupply::retryDialogOpen(); }));
    user.stop();
    d = open();
    ASSERT_NE(d, nullptr);
    setChecks(d, true, true, true);
    browseTo(d, imagePath);
    runUpdate(d);
    EXPECT_TRUE(log(d).contains("*** Flash program successful")) << log(d).toStdString();
    EXPECT_TRUE(backInTheApplication());
    qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_CANCEL))->click();
    ASSERT_TRUE(waitFor([&] { return !window->dialog(DialogSlot::FirmwareUpdate); }));
    std::uint8_t block[8] = {};
    EXPECT_TRUE(waitFor([&] { return transfer.read(ID_CHANNEL + 0, CMDID_MEASURE0, block, 8) == 8; }));

    EXPECT_TRUE(box.contains("no longer repeats an exchange that failed")) << box.toStdString();
    EXPECT_TRUE(lvsupply::retryAborted());
}

// OK while an exchange retries against a silent controller (its box lets the click through): nothing
// starts, no reset reaches the controller, and the log says why.
TEST_F(FirmwareDialog, OkWhileAnExchangeRetriesSaysWhyAndStartsNothing) {
    struct Case {
        const char *name;
        bool fromPoll;
        const char *why;
    } cases[] = {{"the poll", true, "Update not started: the poll is still reading from the controller\n"},
                 {"a dialog's exchange", false,
                  "Update not started: an exchange with the controller is still under way\n"}};
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lvsupply::resetRetryState();
        FirmwareUpdate *d = open();
        browseTo(d, imagePath);
        if (!c.fromPoll)
            window->command(CMD_STOP);
        bool clicked = false;
        QTimer clicker;
        clicker.setInterval(20);
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            if (clicked || !lvsupply::retryDialogOpen())
                return;
            clicked = true;
            qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_OK))->click();
            lvsupply::abortRetries();  // CANCEL in the retry box
        });
        clicker.start();
        sim::lvsim::Faults silent;
        silent.noAnswer = -1;
        controller().setFaults(silent);
        if (c.fromPoll) {
            ASSERT_TRUE(waitFor([&] { return clicked; }, 20000));
        } else {
            std::uint8_t block[8];
            EXPECT_EQ(transfer.read(ID_CHANNEL + 0, CMDID_MEASURE0, block, 8), COM_ABORTED);
            EXPECT_TRUE(clicked);
        }
        clicker.stop();
        controller().setFaults({});
        runEvents(50);
        EXPECT_FALSE(d->updateRunning());
        EXPECT_EQ(log(d).toStdString(), c.why);
        EXPECT_FALSE(lvsupply::linkHeld());
        EXPECT_EQ(dsp().resets(), 0);
        EXPECT_EQ(dsp().mode(), DspMode::Application);
        if (!c.fromPoll)
            window->command(CMD_STOP);
        d->close();
        ASSERT_TRUE(waitFor([&] { return !window->dialog(DialogSlot::FirmwareUpdate); }));
    }
}

// The program goes away just as the run asks a box (the bridge is gone: the run's internal checks ask at
// once) and before the GUI thread has shown it: the window's end waits for the worker, so the box, queued
// for that thread, is answered as closing it would and never shown; the window is gone within seconds.
TEST_F(FirmwareDialog, ClosingWhileTheRunAsksABoxEndsWithinSeconds) {
    FirmwareUpdate *d = readyWithoutTheBridge();
    CountingQtPrompt qtBoxes;
    platform::setPrompt(&qtBoxes);
    qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_OK))->click();
    // No event is processed from here on: the worker's box stays queued for this thread.
    ASSERT_TRUE(platform::test::waitUntil([&] { return qtBoxes.asked.load() >= 1; }, 20000));
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
        if (!platform::test::waitUntil([&] { return ended.load(); }, 30000, 20)) {
            std::fprintf(stderr, "the window's end still waits for the update's worker after 30 s\n");
            std::abort();
        }
    });
    QElapsedTimer elapsed;
    elapsed.start();
    window.reset();
    ended = true;
    watchdog.join();
    EXPECT_LT(elapsed.elapsed(), 5000);
    // The queued box is not shown afterwards either.
    BoxAnswerer answerer;
    runEvents(300);
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(" | ").toStdString();
    platform::setPrompt(&prompts);
}

// SIGTERM while the run shows one of its boxes (the bridge is gone): the program ends as from its own
// teardown, within seconds: the box goes without an answer from anyone, the run ends, the event loop is
// left and the window goes. Last of the dialog tests: the signal handling stays in force for the process.
TEST_F(FirmwareDialog, SigtermWhileTheRunShowsABoxEndsTheProgramWithinSeconds) {
    FirmwareUpdate *d = readyWithoutTheBridge();
    platform::QtPrompt qtBoxes;
    platform::setPrompt(&qtBoxes);
    xakvo::installTerminationHandler();
    // The signal comes while a box of the run is up (inside that box's own event loop).
    bool raised = false;
    QString boxText;
    QTimer signaller;
    signaller.setInterval(20);
    QObject::connect(&signaller, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (raised || !box || !box->isVisible())
            return;
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            boxText = label->text();
        raised = true;
        ::raise(SIGTERM);
    });
    signaller.start();
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
        if (!platform::test::waitUntil([&] { return ended.load(); }, 60000, 20)) {
            std::fprintf(stderr, "the program still runs 60 s after SIGTERM came during the update\n");
            std::abort();
        }
    });
    qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_OK))->click();
    ASSERT_TRUE(waitFor([&] { return raised; }, 30000));
    QElapsedTimer elapsed;
    elapsed.start();
    // main's loop: SIGTERM leaves it; a signal handled before this point leaves it at once.
    QTimer::singleShot(0, [] {
        if (xakvo::terminationRequested())
            QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    EXPECT_TRUE(xakvo::terminationRequested());
    signaller.stop();
    window.reset();  // as main does after its loop
    ended = true;
    watchdog.join();
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_FALSE(boxText.isEmpty());
    EXPECT_FALSE(lvsupply::linkHeld());
    platform::setPrompt(&prompts);
}
