// The object-set windows' commands against the simulator: the frames of the set, switching, bound, kill,
// status-word and save commands, refused commands, channel dialogs, selection, renaming, keys, access
// codes, device information and the firmware button.
#include "objectsetfixture.h"

using namespace hvcontrol;
using namespace objectsettest;
using frametest::waitFor;
using hvsim::ObjectSetModule;

// Table-driven: the cases run in order on one window and one module, so a later expected frame
// depends on what earlier cases left behind. Channel 5 stays selected from "channel 5 on" through
// the bound cases, and each "disable" or "off" case starts from the word the case before it wrote.
// Inserting or moving a case changes the frames expected after it.
TEST_F(ObjectSetFixture, CommandsSendTheirFrames)
{
    startProgram();
    // open() clicks the module on the map and stops the refresh timer, so the window's periodic
    // requests do not mix with the frames a command causes.
    THV638xxxf *w = open(17, HV638xxxf);
    // Both dialogs stand in for the ports the commands open: the mask dialog answers the
    // status-word commands, the progress dialog the save. They have to outlive the loop below.
    MaskDialog mask;
    Progress progress;
    struct Case {
        const char *name;
        std::function<void()> act;
        std::vector<uint8_t> frame;
    };
    // In the value frames the third byte is the channel, counted from 0, and the value follows as
    // a float with its high byte first: 1200 V is 0x44960000, so row index 2 gives 41 00 02 44 96
    // 00 00.
    const Case cases[] = {
        {"Vset3 1200",
         [&] {
             // The field is typed into between two Hotkeys runs: the first makes the fields accept
             // input, as the ramp field test further down asserts, and the second switches back
             // for the cases that follow.
             w->run(ClassicCmd::Hotkeys);
             w->Vset[2]->setText(QStringLiteral("1200"));
             QKeyEvent k = enterKey();
             QApplication::sendEvent(w->Vset[2], &k);
             w->run(ClassicCmd::Hotkeys);
         },
         {0x41, 0x00, 0x02, 0x44, 0x96, 0x00, 0x00}},
        {"Itrip1 0,5 mA",
         [&] {
             // The window takes milliamperes and accepts a comma as separator, but the frame
             // carries amperes: 0,5 becomes 0.0005.
             w->ApplySetCurrent(QStringLiteral("0,5"), 0);
         },
         withFloat({0x41, 0x01, 0x00}, 0.0005f)},
        {"channel 5 on",
         [&] {
             // This selection also serves the emergency, off and bound cases. Their control words
             // build on each other: on gives 0x08, emergency adds 0x20 for 0x28, and off removes
             // 0x08 and leaves 0x20.
             w->SelectChannel(5);
             w->run(ClassicCmd::On);
         },
         {0x40, 0x01, 0x05, 0x00, 0x08}},
        {"channel 5 emergency", [&] { w->run(ClassicCmd::EmcySet); }, {0x40, 0x01, 0x05, 0x00, 0x28}},
        {"channel 5 off", [&] { w->run(ClassicCmd::Off); }, {0x40, 0x01, 0x05, 0x00, 0x20}},
        {"all on", [&] { w->run(ClassicCmd::AllOn); }, {0xCC, 0xFF, 0xFF}},
        {"all emergency reset", [&] { w->run(ClassicCmd::AllEmcyReset); }, {0xD4, 0x00, 0x00}},
        {"voltage bound 3000 V",
         [&] {
             // 3000 V is exactly the module's nominal voltage, so this also shows that the upper
             // limit itself is accepted; 3000.5 is refused in the next test.
             box().answerInput(QStringLiteral("3000"));
             w->run(ClassicCmd::VoltageBound);
         },
         withFloat({0x41, 0x04, 0x05}, 3000.0f)},
        {"current bound 3 mA",
         [&] {
             box().answerInput(QStringLiteral("3"));
             w->run(ClassicCmd::CurrentBound);
         },
         withFloat({0x41, 0x05, 0x05}, 0.003f)},
        {"kill enable from 0x0000", [&] { w->run(ClassicCmd::Kill); }, {0x10, 0x01, 0x40, 0x00}},
        {"kill disable from 0x4000", [&] { w->run(ClassicCmd::Kill); }, {0x10, 0x01, 0x00, 0x00}},
        {"adjustment on from 0x0000", [&] { w->run(ClassicCmd::Adjustment); }, {0x10, 0x01, 0x10, 0x00}},
        {"adjustment off from 0x1000", [&] { w->run(ClassicCmd::Adjustment); }, {0x10, 0x01, 0x00, 0x00}},
        {"status word 1, Yes",
         [&] {
             // The mask travels high byte first: the dialog's default 0x0080 is sent as 00 80, and
             // 0x8000 in the word 4 case as 80 00.
             box().answerMessage(platform::Yes);
             w->run(ClassicCmd::StatusWord1);
         },
         {0xC4, 0x00, 0x80}},
        {"status word 4, Yes",
         [&] {
             mask.mask = 0x8000;
             box().answerMessage(platform::Yes);
             w->run(ClassicCmd::StatusWord4);
         },
         {0xE0, 0x80, 0x00}},
        {"ramp 50", [&] {
             box().answerInput(QStringLiteral("50"));
             w->run(ClassicCmd::Ramp);
         },
         withFloat({0x11, 0x00}, 50.0f)},
        {"save all", [&] { w->run(ClassicCmd::SaveAll); }, {0x10, 0x01, 0x80, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // heard() searches the whole request log, so the log must be emptied before the command
        // runs. Otherwise the frame of "kill disable", 10 01 00 00, would still be there and
        // satisfy "adjustment off", which expects the same bytes.
        clearLog(0);
        box().clear();
        c.act();
        EXPECT_TRUE(heard(0, c.frame));
        EXPECT_TRUE(box().messages().size() <= 1u);
    }
    EXPECT_EQ(mask.channels, 16);  // word 4 always lists 16 channels
    // Entering the kill and adjustment buttons reads the module once.
    QEvent enter(QEvent::Enter);
    // The last kill case cleared bit 0x4000 and the last adjustment case bit 0x1000, so both
    // tooltips must report the inactive state.
    QApplication::sendEvent(w->toolButton("ToolButton4"), &enter);
    EXPECT_EQ(w->toolButton("ToolButton4")->toolTip(), QStringLiteral("Kill disable!"));
    QApplication::sendEvent(w->toolButton("ToolButton5"), &enter);
    EXPECT_EQ(w->toolButton("ToolButton5")->toolTip(), QStringLiteral("Adjust is false!"));
    // One save ran in the table, so the progress dialog was shown once, with the 20 steps the
    // window announced.
    EXPECT_EQ(progress.steps, 20);
    EXPECT_EQ(progress.shown, 1);
    EXPECT_EQ(w->toolButton("ToolButton4")->property("imageIndex").toInt(), 19);
    // The general frames are kept in a log of their own, which heard() does not search, so the
    // save's frame is counted here. Exactly one is expected, so a repeated save fails too.
    sim(0, [](ObjectSetModule &m) {
        int saves = 0;  // the save's general frame
        for (const hvsim::Frame &f : m.general().log())
            saves += f.len == 1 && f.data[0] == 0xC8;
        EXPECT_EQ(saves, 1);
    });
}

// Checks that a cancelled or out-of-range input stops before the bus. A cancelled dialog ends
// silently, while a refused value shows one message box.
TEST_F(ObjectSetFixture, RefusedAndFailedCommandsSendNothing)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    // The silent-module part at the end relies on this selection: the heads it looks for carry
    // channel byte 03.
    w->SelectChannel(3);
    struct Case {
        const char *name;
        std::function<void()> act;
        std::vector<uint8_t> head;  // no frame starting with these bytes may go out
        // Expected number of message boxes: 0 when the input was cancelled, 1 when the value was
        // refused.
        int boxes;
    };
    // The refused values lie just past their limits, so a limit that is off by a little shows up:
    // 3000.5 V and 3.001 mA against nominal values of 3000 V and 3 mA, and 100.5 against a ramp
    // limit of 100.
    const Case cases[] = {
        {"set voltage cancelled", [&] { box().answerInput(std::nullopt); w->run(ClassicCmd::SetVoltage); }, {0x41, 0x00}, 0},
        {"bound cancelled", [&] { box().answerInput(std::nullopt); w->run(ClassicCmd::VoltageBound); }, {0x41, 0x04}, 0},
        {"ramp cancelled", [&] { box().answerInput(std::nullopt); w->run(ClassicCmd::Ramp); }, {0x11, 0x00}, 0},
        {"ramp above 100", [&] { box().answerInput(QStringLiteral("100.5")); w->run(ClassicCmd::Ramp); }, {0x11, 0x00}, 1},
        {"bound above nominal", [&] { box().answerInput(QStringLiteral("3000.5")); w->run(ClassicCmd::VoltageBound); }, {0x41, 0x04}, 1},
        {"current bound above nominal", [&] { box().answerInput(QStringLiteral("3.001")); w->run(ClassicCmd::CurrentBound); }, {0x41, 0x05}, 1},
        {"general voltage above one channel", [&] {
             sim(0, [](ObjectSetModule &m) { (void)m; });
             box().answerInput(QStringLiteral("3001"));
             w->run(ClassicCmd::VoltageAll);
         }, {0x21, 0x00}, 1},
        {"general cancelled", [&] { box().answerInput(std::nullopt); w->run(ClassicCmd::VoltageAll); }, {0x21, 0x00}, 0},
        {"general current cancelled", [&] { box().answerInput(std::nullopt); w->run(ClassicCmd::CurrentTripAll); }, {0x21, 0x01}, 0},
        {"set field not a number", [&] { w->ApplySetVoltage(QStringLiteral("12x"), 3); }, {0x41, 0x00}, 1},
        {"set field above nominal", [&] { w->ApplySetVoltage(QStringLiteral("3000.5"), 3); }, {0x41, 0x00}, 1},
        {"current field above nominal", [&] { w->ApplySetCurrent(QStringLiteral("3.01"), 3); }, {0x41, 0x01}, 1},
        {"ramp field above 100", [&] { w->ApplyRampSpeed(QStringLiteral("101")); }, {0x11, 0x00}, 1},
        {"record time not a number", [&] { box().answerInput(QStringLiteral("-1")); w->run(ClassicCmd::RecordTime); }, {0xFF}, 1},
        {"record time beyond 32 bits", [&] { box().answerInput(QStringLiteral("4294968")); w->run(ClassicCmd::RecordTime); }, {0xFF}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog(0);
        box().clear();
        c.act();
        // Absence cannot be waited for, so anyStartingWith() first lets the bus settle for 100 ms.
        // It looks at writes alone, so a read request with the same leading bytes does not count.
        EXPECT_FALSE(anyStartingWith(0, c.head));
        EXPECT_EQ(int(box().messages().size()), c.boxes);
    }
    // Neither refused record time was stored. The second is refused for its size: 4294968 times
    // 1000 is 4294968000, above 4294967295, the largest value 32 bits hold.
    EXPECT_EQ(w->GetRecordTime(), 1000u);

    // A silent module: the check read fails (Abort), so neither control word nor value goes out.
    sim(0, [](ObjectSetModule &m) { m.muteRead = [](const hvsim::Frame &) { return true; }; });
    // These commands change bits in a word they must know first. If the read fails and the user
    // aborts, sending a word built on a guess would switch bits nobody asked for, so neither the
    // channel word nor the module word may appear.
    for (ClassicCmd cmd : {ClassicCmd::On, ClassicCmd::EmcySet, ClassicCmd::Kill, ClassicCmd::SaveAll}) {
        clearLog(0);
        box().clear();
        box().answerMessage(platform::Abort);
        w->run(cmd);
        EXPECT_FALSE(anyStartingWith(0, {0x40, 0x01, 0x03}));
        EXPECT_FALSE(anyStartingWith(0, {0x10, 0x01}));
    }
    clearLog(0);
    // Two answers are queued because this path can ask for both: Abort for the failed read and 10
    // for the voltage.
    box().answerMessage(platform::Abort);
    box().answerInput(QStringLiteral("10"));
    w->run(ClassicCmd::SetVoltage);
    EXPECT_FALSE(anyStartingWith(0, {0x41, 0x00, 0x03}));
}

// Separates two number formats: the text the program wrote into the row uses a point, while the
// user types with the separator of the locale. In German the point groups thousands, so reading
// the row with the user's rules would not give 3100.
TEST_F(ObjectSetFixture, ChannelDialogReadsTheShownValueAsTheProgramWroteItUnderACommaLocale)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    w->SelectChannel(3);
    // The row shows a set value above the nominal 3000 V: a value below the one shown is still beyond the
    // channel's range and refused (the range with the user's separator); one within it is taken with ','.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    w->Vset[3]->setText(QStringLiteral("3100.000"));
    clearLog(0);
    box().clear();
    // 3050 lies between the nominal 3000 and the shown 3100. It would pass if the shown value
    // widened the range, so the refusal proves that the limit comes from the channel.
    box().answerInput(QStringLiteral("3050"));
    w->run(ClassicCmd::SetVoltage);
    EXPECT_EQ(box().messageTexts(), QStringList{refusalText(QStringLiteral("3050"), 0, 3000, QStringLiteral("V"))});
    EXPECT_FALSE(anyStartingWith(0, {0x41, 0x00, 0x03}));
    box().clear();
    box().answerInput(QStringLiteral("2999,5"));
    w->run(ClassicCmd::SetVoltage);
    // The default locale applies to the whole process, so it is put back as soon as the last
    // command has run, before the checks.
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(box().messages().empty()) << box().messageTexts().join('|').toStdString();
    EXPECT_TRUE(anyStartingWith(0, {0x41, 0x00, 0x03}));
}

TEST_F(ObjectSetFixture, SelectionRenamingKeysCodesAndDeviceInformation)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    struct Pick {
        const char *answer;
        int selected;
        bool warned;
    };
    // Starting at 2 makes the first pick a real change, since a selection that did nothing would
    // not end at 12.
    w->SelectChannel(2);
    // Each pick starts from the result of the one before. Leading digits count, so "12abc" selects
    // 12, and text without digits selects 0 unwarned. "256" must warn: cut to one byte it would be
    // 0, which is also the current selection, so the channel alone would not reveal it. "16" is
    // one past the last channel and leaves 15 selected.
    for (const Pick &p : {Pick{"12abc", 12, false}, Pick{"none", 0, false}, Pick{"256", 0, true},
                          Pick{"-1", 0, true}, Pick{"15", 15, false}, Pick{"16", 15, true}}) {
        SCOPED_TRACE(p.answer);
        box().clear();
        box().answerInput(QString::fromLatin1(p.answer));
        w->run(ClassicCmd::SelectChannel);
        EXPECT_EQ(w->selectedChannel(), p.selected);
        EXPECT_EQ(box().messages().size(), p.warned ? 1u : 0u);
    }

    // Renaming only with the module-setup code; the name lives in the module object.
    EXPECT_FALSE(w->action("SaveAll")->isVisible());
    box().answerInput(QStringLiteral("Setups"));
    w->run(ClassicCmd::Password);
    EXPECT_TRUE(w->action("SaveAll")->isVisible());
    EXPECT_TRUE(w->action("SaveAll")->isEnabled());
    QTest::mouseClick(w->ChLabel[1], Qt::LeftButton);
    ASSERT_FALSE(box().asked().empty());
    box().answerInput(QStringLiteral("Anode"));
    // Renaming starts on the press of the mouse button, without waiting for the release. The new
    // name must reach both the label and the module object, which the next two checks compare.
    QTest::mousePress(w->ChLabel[1], Qt::LeftButton);
    EXPECT_EQ(w->ChLabel[1]->text(), QStringLiteral("Anode"));
    EXPECT_STREQ(w->GetModule()->ChannelName[1].data(), "Anode");
    // Another code hides everything again and locks renaming.
    box().answerInput(QStringLiteral("oruk"));
    w->run(ClassicCmd::Password);
    EXPECT_FALSE(w->action("SaveAll")->isVisible());
    EXPECT_TRUE(w->toolButton("ToolButton5")->isEnabled());
    EXPECT_FALSE(w->toolButton("ToolButton19")->isEnabled());
    // Drops the record of the password box, so that an empty list below means that this press
    // opened no dialog.
    box().clear();
    QTest::mousePress(w->ChLabel[1], Qt::LeftButton);
    EXPECT_TRUE(box().asked().empty());

    // Hot keys: C opens the selection, Control+M resets the emergency of all channels; Return and keypad
    // Enter (the same character) are no command.
    clearLog(0);
    // Return, keypad Enter and Control+M all carry the text "\r" here. The window therefore has to
    // go by key and modifier; going by the character would let a plain Return reset the emergency
    // state of all channels.
    QKeyEvent enter = enterKey();
    QApplication::sendEvent(w, &enter);
    QKeyEvent keypadEnter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"));
    QApplication::sendEvent(w, &keypadEnter);
    EXPECT_FALSE(anyStartingWith(0, {0xD4}));
    QKeyEvent controlM(QEvent::KeyPress, Qt::Key_M, Qt::ControlModifier, QStringLiteral("\r"));
    QApplication::sendEvent(w, &controlM);
    EXPECT_TRUE(heard(0, {0xD4, 0x00, 0x00}));
    box().clear();
    box().answerInput(QStringLiteral("4"));
    QTest::keyClick(w, Qt::Key_C);
    EXPECT_EQ(w->selectedChannel(), 4);

    // Device information of address 17.
    box().clear();
    w->run(ClassicCmd::DeviceInfo);
    ASSERT_EQ(box().messages().size(), 1u);
    EXPECT_TRUE(box().messages()[0].text.startsWith(QStringLiteral("Device: ")));
    EXPECT_TRUE(box().messages()[0].text.endsWith(QStringLiteral("    Channel number: 16    ZXT: 17")))
        << box().messages()[0].text.toStdString();
}

// The firmware button with the firmware code: the program's own loader window programs the shown module
// (start exchange, lines, post-flash, restart) with the refresh paused; the module then runs its new
// firmware and logs on again, and the refresh resumes.
TEST_F(ObjectSetFixture, FlashButtonProgramsTheShownModule)
{
    // The order matters: the code enables the button, the loader's waits are shortened, and the
    // refresh timer that open() stopped is started again, so that the pause can be observed.
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    box().answerInput(QStringLiteral("bin7write"));
    w->run(ClassicCmd::Password);
    QToolButton *flash = w->toolButton("ToolButton17");
    ASSERT_TRUE(flash->isEnabled());
    // Two S1 records with four data bytes each, for addresses 1000 and 1004, closed by an S9
    // record. The eight data bytes are the image size checked at the end.
    frametest::writeFile(QStringLiteral("fw.hex"), "S1071000112233443E\nS1071004556677882A\nS9031000EC\n");
    firmware::setLoaderWaitScale(0.01);
    w->TimerHVChRefresh->start();

    QStringList texts;
    bool started = false, ended = false, paused = false;
    unsigned short id = 0;
    // click() does not return while the loader window is open, so this timer operates the window
    // from inside its event loop. Ticks before the window is visible do nothing.
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!ZXTFlash->isVisible())
            return;
        if (!started) {
            // Set before anything else, so that a tick arriving while the loader is working cannot
            // start a second run.
            started = true;
            id = ZXTFlash->GetCanId();
            paused = !w->refreshRunning();
            // Connected before the start button is pressed, so the first messages of the run are
            // collected as well.
            QObject::connect(ZXTFlash, &firmware::LoaderDialog::messageShown, [&](const QString &t) { texts << t; });
            QObject::connect(ZXTFlash, &firmware::LoaderDialog::runFinished, [&] { ended = true; });
            box().answerFile(QDir::current().filePath(QStringLiteral("fw.hex")));
            ZXTFlash->OpenBtnClick();
            ZXTFlash->Button1Click();
        } else if (ended) {
            // Closing the loader lets flash->click() return. This waits for runFinished, so the
            // window is not closed in the middle of programming.
            ZXTFlash->reject();
        }
    });
    driver.start();
    flash->click();
    driver.stop();
    firmware::setLoaderWaitScale(1.0);

    EXPECT_TRUE(started);
    EXPECT_TRUE(paused);
    // Writes go out on the identifier with bit 0 clear, so the loader must have been given the
    // module's identifier without that bit.
    EXPECT_EQ(id, w->GetModule()->GetIdentifier() & ~1u);
    EXPECT_TRUE(texts.contains(QStringLiteral("Ready81")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Programmed!")));
    // value() returns an empty string for an index outside the list, so a run without messages
    // fails this comparison instead of reading out of bounds.
    EXPECT_EQ(texts.value(texts.size() - 1), QStringLiteral("Finished!")) << texts.join(QLatin1Char('|')).toStdString();
    bus->withDevice<hvsim::ObjSetBootModule>(0, [](hvsim::ObjSetBootModule &m) {
        EXPECT_TRUE(m.bootLoader().flashValid());
        EXPECT_EQ(m.bootLoader().image().size(), 8u);
    });
    EXPECT_TRUE(w->refreshRunning());
    // Back in its application, the module answers the window's refresh again.
    clearLog(0);
    // The module may need time to restart and log on, so up to five seconds are allowed for the
    // first request to arrive in the emptied log.
    EXPECT_TRUE(waitFor([&] {
        bool asked = false;
        sim(0, [&](ObjectSetModule &m) { asked = !m.requestLog().empty(); });
        return asked;
    }, 5000));
    w->TimerHVChRefresh->stop();
}

TEST_F(ObjectSetFixture, RenameBoxesAndPasswordCancel)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    box().answerInput(QStringLiteral("Setups"));
    w->run(ClassicCmd::Password);
    // Rows 1 and 2 without the trailing blank, the others with it; the prompt is the label's caption.
    for (int row : {1, 2, 3}) {
        box().clear();
        box().answerInput(std::nullopt);
        QTest::mousePress(w->ChLabel[size_t(row - 1)], Qt::LeftButton);
        ASSERT_EQ(box().asked().size(), 1u) << row;
        EXPECT_EQ(box().asked()[0].input.caption,
                  row <= 2 ? QStringLiteral("Input a new text for channel") : QStringLiteral("Input a new text for channel "));
        EXPECT_EQ(box().asked()[0].input.label, w->ChLabel[size_t(row - 1)]->text());
    }
    // Cancel at the password box changes nothing: the setup code's controls stay.
    box().answerInput(std::nullopt);
    w->run(ClassicCmd::Password);
    EXPECT_TRUE(w->action("SaveAll")->isVisible());
    EXPECT_TRUE(w->toolButton("ToolButton19")->isEnabled());

    // The VME window: one caption for all rows, the prompt the channel number.
    THV690xxx *v = open(18, HV690xxx);
    box().clear();
    box().answerInput(QStringLiteral("Setups"));
    v->run(ClassicCmd::Password);
    box().answerInput(std::nullopt);
    QTest::mousePress(v->ChLabel[3], Qt::LeftButton);
    // Two boxes were asked since the clear: the password box at index 0 and the rename box at
    // index 1. Unlike in the other window, the prompt is the channel number, not the label's text.
    ASSERT_EQ(box().asked().size(), 2u);
    EXPECT_EQ(box().asked()[1].input.caption, QStringLiteral("Input a new text for channel"));
    EXPECT_EQ(box().asked()[1].input.label, QStringLiteral("3"));
}

// Covers two input rules: a blank before the number does not spoil the selection, and the ramp
// field limits its length in the same way as the row fields.
TEST_F(ObjectSetFixture, SelectionSkipsLeadingBlanksAndTheRampFieldKeepsTheLengthRule)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    box().answerInput(QStringLiteral(" 12"));
    w->run(ClassicCmd::SelectChannel);
    EXPECT_EQ(w->selectedChannel(), 12);
    EXPECT_TRUE(box().messages().empty());

    // At ten characters a digit first takes back the typing, as in the row fields.
    w->run(ClassicCmd::Hotkeys);
    ASSERT_TRUE(w->Ramp->isEnabled());
    // The field is emptied first so that taking back the typing returns to nothing. The ten digits
    // vanish when the eleventh key arrives, and only that 5 remains.
    w->Ramp->setText(QString());
    QTest::keyClicks(w->Ramp, QStringLiteral("1234567890"));
    QTest::keyClick(w->Ramp, Qt::Key_5);
    EXPECT_EQ(w->Ramp->text(), QStringLiteral("5"));
}

TEST_F(ObjectSetFixture, CalibrationDisplayWordLeavesThePwmButtonHidden)
{
    // Only the PWM calibration word shows the PWM button; the raw-value word does not.
    startProgram();
    // The word must be in place before open(), which activates the window; the buttons are set up
    // on activation. The second word therefore needs an activateNow() of its own to take effect.
    overrideFirstCommandLineParameter(QStringLiteral("rufex"));
    THV638xxxf *w = open(17, HV638xxxf);
    EXPECT_FALSE(w->toolButton("ToolButton20")->isEnabled());
    overrideFirstCommandLineParameter(QStringLiteral("qtr_zerosetting"));
    w->activateNow();
    EXPECT_TRUE(w->toolButton("ToolButton20")->isEnabled());
}

// A 12-channel module in the 8-row VME window: channels 8-11 have no row, yet every channel command reaches
// them; the selection takes what the module reports and refuses the rest.
TEST_F(ObjectSetFixture, EveryChannelOfATwelveChannelModuleIsReachableFromTheEightRowWindow)
{
    // This bus holds a single module, so it has index 0 in the simulator calls, unlike the address
    // 18 module of the default bus.
    startProgram("module address=18 class=24 channels=12 vnom=6000 inom=1000\n");
    THV690xxx *w = open(18, HV690xxx);
    ASSERT_EQ(w->ChLabel.size(), 8u);
    // Reads the control word from the simulated module itself, so the checks prove that a command
    // arrived and not merely that the window displays it.
    auto control = [&](int c) {
        uint16_t word = 0;
        sim(0, [&](ObjectSetModule &m) { word = m.channel(c).control; });
        return word;
    };
    auto simValue = [&](int c, float ObjectSetModule::Channel::*field) {
        float v = 0;
        sim(0, [&](ObjectSetModule &m) { v = m.channel(c).*field; });
        return v;
    };
    // With rows for channels 0 to 7, channel 8 is the first without a row and 11 the last the
    // module has.
    for (int c : {8, 11}) {
        SCOPED_TRACE(c);
        box().clear();
        box().answerInput(QString::number(c));
        w->run(ClassicCmd::SelectChannel);
        ASSERT_EQ(w->selectedChannel(), c);
        EXPECT_TRUE(box().messages().empty());
        w->run(ClassicCmd::On);
        // The command's effect reaches the simulator with a delay, so the bit is polled for up to
        // two seconds. Bit 0x0008 stands for on and 0x0020 for emergency, and the sequence ends
        // with both cleared again.
        EXPECT_TRUE(waitFor([&] { return (control(c) & 0x0008) != 0; }, 2000));
        w->run(ClassicCmd::EmcySet);
        EXPECT_TRUE(waitFor([&] { return (control(c) & 0x0020) != 0; }, 2000));
        w->run(ClassicCmd::EmcyReset);
        EXPECT_TRUE(waitFor([&] { return (control(c) & 0x0020) == 0; }, 2000));
        w->run(ClassicCmd::Off);
        EXPECT_TRUE(waitFor([&] { return (control(c) & 0x0008) == 0; }, 2000));
        box().answerInput(QStringLiteral("1500"));
        w->run(ClassicCmd::SetVoltage);
        EXPECT_TRUE(waitFor([&] { return simValue(c, &ObjectSetModule::Channel::vset) == 1500.0f; }, 2000));
        box().answerInput(QStringLiteral("0,5"));
        w->run(ClassicCmd::CurrentTrip);
        // An exact float comparison works here because the value is sent as its bits: 0,5 mA must
        // arrive as the same float as 0.0005f.
        EXPECT_TRUE(waitFor([&] { return simValue(c, &ObjectSetModule::Channel::iset) == 0.0005f; }, 2000));
        box().answerInput(QStringLiteral("30"));
        w->run(ClassicCmd::VoltageBound);
        EXPECT_TRUE(waitFor([&] { return simValue(c, &ObjectSetModule::Channel::vbounds) == 30.0f; }, 2000));
        // No other channel was touched.
        for (int other = 0; other < 12; ++other)
            if (other != c && other != 8)
                EXPECT_EQ(control(other) & 0x0028, 0) << other;
    }
    // The selection dialog names no row for a channel beyond the rows, and refuses what the module lacks.
    box().clear();
    // Channels count from 0, so 12 is the first number a 12-channel module lacks. The selection
    // must stay at 11, where the loop left it.
    box().answerInput(QStringLiteral("12"));
    w->run(ClassicCmd::SelectChannel);
    ASSERT_EQ(box().asked().size(), 2u);
    EXPECT_EQ(box().asked()[0].input.label, QString());
    EXPECT_EQ(box().asked()[0].input.text, QStringLiteral("11"));
    EXPECT_EQ(w->selectedChannel(), 11);
    ASSERT_EQ(box().messages().size(), 1u);
    EXPECT_EQ(box().messages()[0].text, QStringLiteral("Wrong channel has been selected!"));
}

// A module that reports no channel gives the all-channel dialogs no range to check against: they refuse
// and write nothing, whatever is typed.
TEST_F(ObjectSetFixture, AllChannelDialogsOfAModuleReportingNoChannelWriteNothing)
{
    startProgram("module address=18 class=24 channels=8 vnom=6000 inom=1000\n");
    // Set before the window opens, so that the window finds a channel count of 0 when it reads the
    // module.
    sim(0, [](ObjectSetModule &m) { m.reportedChannels = 0; });
    THV690xxx *w = open(18, HV690xxx);
    // A negative value, one far above the nominal 6000 V and an ordinary one must all end in the
    // same message. That shows the refusal comes from the missing channels and not from a range
    // check, which with no channels could let any number through.
    for (ClassicCmd cmd : {ClassicCmd::VoltageAll, ClassicCmd::CurrentTripAll})
        for (const char *typed : {"-500", "100000", "100"}) {
            SCOPED_TRACE(typed);
            clearLog(0);
            box().clear();
            box().answerInput(QString::fromLatin1(typed));
            w->run(cmd);
            EXPECT_FALSE(anyStartingWith(0, {0x41}));
            // Stops the test if no box was shown, because the next line reads the first entry.
            ASSERT_EQ(box().messages().size(), 1u);
            EXPECT_EQ(box().messages()[0].text, QStringLiteral("The module reports no channels: no value was sent."));
        }
}
