// A module or the whole bus lost under open windows, through the program against hvsim: an Abort answered
// in a poll tick inside a command's box ends that tick's asking only; after the bus comes back, the
// windows, the status line and the map follow it without anybody pressing anything.

#include "lostbusfixture.h"


// The "Set voltage" box of the two-channel window is open; the general-status tick inside it meets a dead
// module and the user answers Abort. The typed voltage still reaches the module, and the window of a healthy
// module keeps refreshing while the box is open.
TEST_F(LostBusTest, AbortInAPollInsideACommandBoxEndsOnlyThatPoll)
{
    // Devices: 0 class 0 @1 (falls silent), 1 class 10 @10, 2 class 11 @12 (tenths of a volt).
    startProgram("module address=1  class=0  channels=16 vnom=2000 inom=2000\n"
                 "module address=10 class=10 channels=2 vnom=3000 inom=3000\n"
                 "module address=12 class=11 channels=2 vnom=3000 inom=1000 vexp=-1\n");
    THV720xxx *healthy = openWindow(HV720xxx, 10);
    THV736xxx *w = openWindow(HV736xxx, 12);
    healthy->RefreshStep();
    healthy->RefreshStep();  // both channels shown
    healthy->TimerHVChRefresh->start(50);
    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) { m.faults.silent = true; });

    OpenInputBox box;
    platform::setPrompt(&box);
    abortEveryBox(box);
    box.text = QStringLiteral("400");
    bool refreshedMeanwhile = false;
    box.during = [&] {
        HVMainForm->GesStatTimerTimer();  // a tick of the general-status timer
        EXPECT_EQ(aborts, 1);
        const QString before = healthy->columns[1].Vmeas->text();
        bus->withDevice<hvsim::Nim2Module>(1, [](hvsim::Nim2Module &m) { m.setMeasured(1, 1234, 0); });
        refreshedMeanwhile = waitFor([&] { return healthy->columns[1].Vmeas->text() != before; }, 10000);
    };
    w->Panel1MouseDown();
    w->action("Vset17")->trigger();
    platform::setPrompt(&prompts);

    EXPECT_TRUE(refreshedMeanwhile) << healthy->columns[1].Vmeas->text().toStdString();
    EXPECT_EQ(aborts, 1);
    EXPECT_TRUE(waitFor([&] {
        uint32_t set = 0;
        bus->withDevice<hvsim::Nim2HpModule>(2, [&](hvsim::Nim2HpModule &m) { set = m.setVoltage(1); });
        return set == 4000;
    }, 3000));
    EXPECT_FALSE(w->StatusLabel1->text().contains(QLatin1String("not carried out")));
}

// A command whose own module does not answer, answered with Abort, says that it was not carried out.
TEST_F(LostBusTest, ACommandCutByAbortSaysSo)
{
    startProgram("module address=12 class=11 channels=2 vnom=3000 inom=1000 vexp=-1\n");
    THV736xxx *w = openWindow(HV736xxx, 12);
    w->RefreshStep();
    bus->withDevice<hvsim::Nim2HpModule>(0, [](hvsim::Nim2HpModule &m) { m.faults.silent = true; });
    abortEveryBox(prompts);
    prompts.answerInput(QStringLiteral("400"));
    w->Panel1MouseDown();
    w->action("Vset17")->trigger();
    EXPECT_GE(aborts, 1);
    EXPECT_TRUE(w->StatusLabel1->text().contains(QLatin1String("not carried out")))
        << w->StatusLabel1->text().toStdString();
}

// The simulator stops under an open window; one Abort; the simulator starts again. The window says that its
// values are not refreshed, and with nobody pressing anything its values move again, the notice goes, the
// bus status reads "OK" and the map paints the module good again.
TEST_F(LostBusTest, AfterTheBusComesBackTheScreensFollowItByThemselves)
{
    startProgram("module address=7 class=0 channels=16 vnom=3000 inom=1000 ramp=instant\n");
    THV638xxx *w = open(7);
    // The main window's first activation: from then on its paints no longer read the bus.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(HVMainForm, &activate);
    HVMainForm->ReadStatTimer->stop();
    HVMainForm->moduleList()->setSelected(0, false);  // painted green or yellow, not in the selection colours
    const QString name = HVMainForm->moduleList()->entry(0).name;
    HVMainForm->setGeneralStatusPeriod(200);
    HVMainForm->GesStatTimer->start(200);
    w->TimerHVChRefresh->start(50);
    sim(0, [](hvsim::ClassicModule &m) { m.setMeasured(2, 1000, 0); });
    const QString before = w->Vmeas[2]->text();
    ASSERT_TRUE(waitFor([&] { return w->Vmeas[2]->text() != before; }, 10000));
    ASSERT_TRUE(waitFor([&] { return HVMainForm->StatLabel3->text() == QLatin1String("OK"); }, 10000));
    EXPECT_EQ(frametest::colourOf(name), kMapGreen);

    abortEveryBox(prompts);
    bus->node().stop();
    ASSERT_TRUE(waitFor([&] { return aborts > 0 && w->refreshStoppedAfterAbort(); }, 20000));
    ASSERT_NE(w->refreshStoppedNotice(), nullptr);
    EXPECT_TRUE(w->refreshStoppedNotice()->isVisible());
    // The watch goes on without asking again: the status line and the map tell the lost bus.
    ASSERT_TRUE(waitFor([&] { return frametest::colourOf(name) == kMapYellow; }, 10000));
    EXPECT_NE(HVMainForm->StatLabel3->text(), QLatin1String("OK"));
    waitFor([] { return false; }, 600);
    EXPECT_EQ(aborts, 1);

    const QString frozen = w->Vmeas[2]->text();
    sim(0, [](hvsim::ClassicModule &m) { m.setMeasured(2, 2000, 0); });
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    EXPECT_TRUE(waitFor([&] { return w->Vmeas[2]->text() != frozen; }, 20000)) << frozen.toStdString();
    EXPECT_FALSE(w->refreshStoppedNotice()->isVisible());
    EXPECT_TRUE(waitFor([&] { return HVMainForm->StatLabel3->text() == QLatin1String("OK"); }, 20000))
        << HVMainForm->StatLabel3->text().toStdString();
    EXPECT_TRUE(waitFor([&] { return frametest::colourOf(name) == kMapGreen; }, 20000));
    EXPECT_EQ(aborts, 1);
    prompts.setMessageHandler({});
}

// ---- the default simulated set, with the map's bus reads on as the running program has them ----

// The bus is lost: one box, answered Abort; then neither pointer moves over the map nor the general-status
// ticks ask again, and every module is drawn as not answering. The bus back, the status line, the map and the
// window follow it with nothing clicked.
TEST_F(DefaultSetTest, ALostBusAsksOnceAndTheScreensFollowItBack)
{
    start(400);
    THV638xxx *w = openSixteen();
    ASSERT_TRUE(waitTicks(1, 10000));
    ASSERT_TRUE(waitFor([&] { return HVMainForm->StatLabel3->text() == QLatin1String("OK") && allDrawn(true); }, 10000));
    ASSERT_EQ(boxes, 0);

    bus->node().stop();
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    EXPECT_GE(pointerMoves(2), 20);
    ASSERT_TRUE(waitTicks(2, 20000));
    EXPECT_GE(pointerMoves(1), 10);
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(allDrawn(false));
    EXPECT_NE(HVMainForm->StatLabel3->text(), QLatin1String("OK"));
    EXPECT_TRUE(w->refreshStoppedAfterAbort());

    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) { m.setMeasured(2, 1000, 0); });
    const QString frozen = w->Vmeas[2]->text();
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    EXPECT_TRUE(waitFor([&] { return HVMainForm->StatLabel3->text() == QLatin1String("OK"); }, 20000));
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
    EXPECT_TRUE(waitFor([&] { return w->Vmeas[2]->text() != frozen; }, 20000)) << frozen.toStdString();
    EXPECT_FALSE(w->refreshStoppedNotice()->isVisible());
    EXPECT_EQ(boxes, 1);
}

// One module falls silent while the others answer: one box for it; the other windows keep refreshing and
// nothing asks again while it stays silent. Back again, it is drawn answering and its window refreshes.
TEST_F(DefaultSetTest, OneSilentModuleAsksOnceAndTheOthersGoOn)
{
    start(400);
    THV638xxx *healthy = openSixteen();
    HVMainForm->FormMouseDown(mapColumnX(4) + 1, mapBankY(4) + 5, Qt::LeftButton);
    THV650xxx *silent = HV650xxx;
    silent->activateNow();
    silent->TimerHVChRefresh->start(100);
    auto setSilent = [this](bool on) {
        bus->withDevice<hvsim::ClassicModule>(3, [on](hvsim::ClassicModule &m) { m.faults.silent = on; });
    };
    ASSERT_TRUE(waitTicks(1, 10000));
    setSilent(true);
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    EXPECT_GE(pointerMoves(2), 20);
    ASSERT_TRUE(waitTicks(2, 20000));
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(silent->refreshStoppedAfterAbort());
    // The list holds the modules in the order they logged on, which a loaded machine may change: the silent
    // module is found by its address.
    int index = -1;
    for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
        if (access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord) == 4)
            index = i;
    ASSERT_GE(index, 0);
    const ModuleEntryInfo off = HVMainForm->moduleList()->entry(index);
    EXPECT_EQ(frametest::colourOf(off.name), fullMapColour(false, off.selected, true));
    // The others still answer and refresh.
    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) { m.setMeasured(2, 1500, 0); });
    const QString before = healthy->Vmeas[2]->text();
    EXPECT_TRUE(waitFor([&] { return healthy->Vmeas[2]->text() != before; }, 10000));
    EXPECT_FALSE(healthy->refreshStoppedAfterAbort());
    EXPECT_EQ(boxes, 1);

    setSilent(false);
    EXPECT_TRUE(waitFor([&] { return !silent->refreshStoppedAfterAbort(); }, 20000));
    const int ticksBefore = silent->refreshTicks();
    EXPECT_TRUE(waitFor([&] { return silent->refreshTicks() > ticksBefore + 2; }, 10000));
    EXPECT_TRUE(waitFor([&] { return frametest::colourOf(off.name) == fullMapColour(true, off.selected, true); }, 20000));
    EXPECT_EQ(boxes, 1);
}

// A general-status tick reads the general status {0xC0} of the classic modules and I/O card and the status
// word {0xC4} of the two-channel modules, once each, and nothing else (none of the object-set modules); its
// map repaint draws from what it read.
// The bus is lost and the box answered Abort: with the bus back, the crate controller comes back with the modules
// by itself: its window's values follow the unit's supplies again and an alarm of the unit shows.
TEST_F(DefaultSetTest, AfterALostBusTheCrateControllerComesBackWithTheModules)
{
    start(300);
    TCrateContr *w = openCrateWindow();
    ASSERT_NE(w, nullptr);

    bus->node().stop();
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    ASSERT_TRUE(waitTicks(2, 20000));
    EXPECT_EQ(boxes, 1);

    bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.setSupplies(1024, 2048, 1024); });
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
    EXPECT_TRUE(waitFor([&] { return w->Vcc24->text() == QLatin1String("12.0"); }, 20000)) << w->Vcc24->text().toStdString();
    // The alarm frame is drained by whichever read comes first. With the crate window's own reads held, the module
    // reads of the general-status ticks take it, and the alarm still shows.
    w->CrateParamRefresh->stop();
    bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.raiseAlarm(3); });
    ASSERT_TRUE(waitTicks(2, 20000));
    EXPECT_EQ(w->Comment->text(), QLatin1String("Alarm temperature PS"));
    EXPECT_FALSE(w->GetCrate()->givenUp());
    EXPECT_EQ(boxes, 1);
}

// One module is silent on a healthy bus and the user answers Abort in a general-status tick: the same tick reads
// the other modules and draws them from their answers; only the silent one is drawn as not answering and given
// up on. So too when the adapter reports a bus status other than "OK" (the warning level) while the other nodes
// take the frames.
TEST_F(DefaultSetTest, AnAbortInATickLeavesTheOtherModulesDrawnFromTheirAnswers) { abortInATick(nullptr); }
TEST_F(DefaultSetTest, AnAbortAtAWarningBusStatusGivesUpOnlyTheSilentModule) { abortInATick("BUSLIGHT"); }

// A module given up on after Abort, Ignore or Retry (then Abort) comes back by itself once it answers: its
// window refreshes again and the map draws it answering.
TEST_F(DefaultSetTest, AGivenUpModuleComesBackByItselfAfterAbort) { comesBackAfter(platform::Abort); }
TEST_F(DefaultSetTest, AGivenUpModuleComesBackByItselfAfterIgnore) { comesBackAfter(platform::Ignore); }
TEST_F(DefaultSetTest, AGivenUpModuleComesBackByItselfAfterRetry) { comesBackAfter(platform::Retry); }

// A value typed into a row of a module given up on is the user's command: once the module answers again it
// reaches the module, and a value out of range is refused as on any module; while it stays silent, one box,
// and the typed value stays in the field, marked as not applied, yet as the program's text: the next value
// typed replaces it (it is not appended) and reaches the module once it answers again.
TEST_F(DefaultSetTest, AValueTypedForAGivenUpModuleIsAskedForNeverDropped)
{
    start(300);
    THV638xxx *w = openSixteen();
    ASSERT_TRUE(waitTicks(1, 10000));
    setSilent(0, true);
    ASSERT_TRUE(waitFor([&] { return w->refreshStoppedAfterAbort(); }, 20000));
    ASSERT_EQ(boxes, 1);
    HVMainForm->GesStatTimer->stop();  // no watch: the module stays given up on until it is asked
    access::CommandObject *m = HVMainForm->moduleList()->entry(indexOfAddress(1)).object;
    ASSERT_TRUE(m->givenUp());

    setSilent(0, false);
    w->show();
    if (w->hotkeyMode())
        w->run(ClassicCmd::Hotkeys);  // the entry fields take typing
    ASSERT_FALSE(w->hotkeyMode());
    retype(w->Vset[4], QStringLiteral("1500"));
    EXPECT_TRUE(waitFor([&] {
        uint32_t v = 0;
        bus->withDevice<hvsim::ClassicModule>(0, [&](hvsim::ClassicModule &d) { v = d.setVoltage(4); });
        return v == 37500;
    }, 3000));
    EXPECT_FALSE(platform::holdsUserText(w->Vset[4]));
    EXPECT_FALSE(m->givenUp());
    EXPECT_EQ(boxes, 1);

    const int before = prompts.messages().size();
    m->giveUp();
    retype(w->Vset[4], QStringLiteral("-5"));
    ASSERT_EQ(int(prompts.messages().size()), before + 1);
    EXPECT_NE(prompts.messages().back().text, QStringLiteral("Communication error!"));
    EXPECT_EQ(boxes, 1);

    setSilent(0, true);
    m->giveUp();
    retype(w->Vset[5], QStringLiteral("1600"));
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(w->Vset[5]->text(), QStringLiteral("1600"));
    EXPECT_FALSE(platform::holdsUserText(w->Vset[5]));
    EXPECT_TRUE(w->Vset[5]->property("notApplied").toBool());

    // The module answers again; "2" and Enter, the caret still after "1600": 2 V, not 16002 (refused) or 1602.
    setSilent(0, false);
    const int messages = prompts.messages().size();
    QTest::keyClick(w->Vset[5], Qt::Key_2);
    EXPECT_EQ(w->Vset[5]->text(), QStringLiteral("2"));
    EXPECT_FALSE(w->Vset[5]->property("notApplied").toBool());
    QTest::keyClick(w->Vset[5], Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] {
        uint32_t v = 0;
        bus->withDevice<hvsim::ClassicModule>(0, [&](hvsim::ClassicModule &d) { v = d.setVoltage(5); });
        return v == 50;  // 2 V of 2000 V in 50000 steps
    }, 3000));
    EXPECT_EQ(int(prompts.messages().size()), messages);
    EXPECT_EQ(boxes, 2);
}

// A button of a dialog that a window's command opens is the user's command too, whether it runs in a modal
// dialog's own loop or in a non-modal dialog's, in the main loop outside any pass: for a module given up on after
// Abort, once the module answers again what the button applies reaches it; while it stays silent, one box, and
// the dialog does not take the value as applied. Rows: the module setup of the classic eight-channel window (a
// threshold typed, OK clicked), the bounds chooser of the object-set sixteen-channel window (V bounds clicked,
// the bound typed into its box), and of that window's non-modal dialogs the set group (a master channel typed,
// Apply clicked) and the module and channel status controls (an event mask bit switched, Set clicked).
TEST_F(DefaultSetTest, AButtonOfACommandsDialogForAGivenUpModuleIsAskedForNeverDropped)
{
    struct Row {
        const char *name;
        int address;
        size_t device;
        std::function<ClassicModuleWindow *()> window;
        ClassicCmd opens;
        std::function<void(bool silent)> user;  // in the open dialog: what the user types and clicks
        std::function<bool()> reached;      // the module holds what the button applied
        std::function<bool()> notClaimed;   // after the silent try: nothing is shown as applied
        std::function<void()> leave;        // closes the dialog when it stayed open
        bool modal = true;
        // Boxes of the silent try: one for each command that asks the module (the button; the window command
        // opening the dialog too where the dialog reads the module as it opens).
        int silentBoxes = 1;
    };
    const QString threshold = QStringLiteral("100");
    float bound = 0;  // the voltage bound the module took
    auto typeInto = [](QLineEdit *field, const QString &text) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        while (!field->text().isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    };
    auto errorThreshold = [this](size_t device) {
        uint32_t v = 0;
        bus->withDevice<hvsim::ClassicModule>(device, [&](hvsim::ClassicModule &d) { v = d.errorThreshold(); });
        return v;
    };
    auto voltageBound = [this](size_t device) {
        float v = 0;
        bus->withDevice<hvsim::ObjectSetModule>(device, [&](hvsim::ObjectSetModule &d) { v = d.channel(0).vbounds; });
        return v;
    };
    auto groupZero = [this](size_t device) {
        uint16_t config = 0;
        bus->withDevice<hvsim::ObjectSetModule>(device, [&](hvsim::ObjectSetModule &d) { config = d.group(0).config; });
        return config;
    };
    auto moduleEventMask = [this](size_t device) {
        uint16_t v = 0;
        bus->withDevice<hvsim::ObjectSetModule>(device, [&](hvsim::ObjectSetModule &d) { v = d.moduleEventMask(); });
        return v;
    };
    auto channelEventMask = [this](size_t device, int channel) {
        uint16_t v = 0;
        bus->withDevice<hvsim::ObjectSetModule>(device, [&](hvsim::ObjectSetModule &d) { v = d.channel(channel).eventMask; });
        return v;
    };
    auto bitItem = [](QListWidget *list, const char *text) {
        return list->findItems(QLatin1String(text), Qt::MatchExactly).value(0);
    };
    auto bitShown = [&](QListWidget *list, const char *text) { return bitItem(list, text)->checkState() == Qt::Checked; };
    // The user switches a bit of a check list: the item made current, Space until it shows the wanted state.
    auto switchBit = [&](QListWidget *list, const char *text, bool on) {
        QListWidgetItem *item = bitItem(list, text);
        ASSERT_NE(item, nullptr);
        list->setFocus();
        list->setCurrentItem(item);
        if (bitShown(list, text) != on)
            QTest::keyClick(list, Qt::Key_Space);
        ASSERT_EQ(bitShown(list, text), on);
    };
    const std::vector<Row> rows = {
        {"module setup, classic eight-channel window", 3, 2,
         [] { return static_cast<ClassicModuleWindow *>(HV639xx3); },
         ClassicCmd::ModuleSetup,
         [&](bool) {
             // The threshold, the second item, whichever item the dialog shows from its last use.
             for (int i = 0; i < 3 && Config->ComboBox1->currentIndex() != 0; ++i)
                 QTest::keyClick(Config->ComboBox1, Qt::Key_Up);
             QTest::keyClick(Config->ComboBox1, Qt::Key_Down);
             ASSERT_EQ(Config->ComboBox1->currentIndex(), 1);
             typeInto(Config->Edit1, threshold);
             QTest::mouseClick(Config->Button2, Qt::LeftButton);
         },
         // 100 V of the module's 6000 V nominal voltage, in its 1e7 scale.
         [&] { return errorThreshold(2) == 166666; },
         [&] {
             return Config->isVisible() && Config->Edit1->property("notApplied").toBool() &&
                    Config->Edit1->text() == threshold;
         },
         [] {
             if (Config->isVisible())
                 QTest::mouseClick(Config->Button1, Qt::LeftButton);
         }},
        {"bounds chooser, object-set sixteen-channel window", 17, 10,
         [] { return static_cast<ClassicModuleWindow *>(HV638xxxf); }, ClassicCmd::BoundChooser,
         [&](bool silent) {
             prompts.answerInput(silent ? QStringLiteral("20") : QStringLiteral("10"));
             QTest::mouseClick(BoundForm->Button2, Qt::LeftButton);
         },
         [&] {
             bound = voltageBound(10);
             return bound > 0;
         },
         // The chooser closes with its command; no other bound reached the module.
         [&] { return voltageBound(10) == bound && !BoundForm->isVisible(); },
         [] {}},
        {"set group, object-set sixteen-channel window", 17, 10,
         [] { return static_cast<ClassicModuleWindow *>(HV638xxxf); }, ClassicCmd::SetGroup,
         [&](bool silent) {
             typeInto(SetGrp->MstrChn, silent ? QStringLiteral("4") : QStringLiteral("3"));
             QTest::mouseClick(SetGrp->FunctionList->button(4), Qt::LeftButton);  // ON
             QTest::mouseClick(SetGrp->AplBtn, Qt::LeftButton);
         },
         [&] { return (groupZero(10) & 0x000F) == 3; },
         [&] {
             return (groupZero(10) & 0x000F) == 3 && (GroupTable[0].config & 0x000F) == 3 &&
                    SetGrp->MstrChn->text() == QLatin1String("4") && SetGrp->MstrChn->property("notApplied").toBool();
         },
         [] { QTest::mouseClick(SetGrp->Button2, Qt::LeftButton); }, false, 2},
        {"module status control, object-set sixteen-channel window", 17, 10,
         [] { return static_cast<ClassicModuleWindow *>(HV638xxxf); }, ClassicCmd::ModuleStatusControl,
         [&](bool silent) {
             switchBit(ModStatCtrlInfo->CkLBoxMdEvntMask, "MEIERR", !silent);
             QTest::mouseClick(ModStatCtrlInfo->Button2, Qt::LeftButton);
         },
         [&] { return moduleEventMask(10) & 0x0040; },
         // The bit shows again as the module last reported it.
         [&] { return (moduleEventMask(10) & 0x0040) && bitShown(ModStatCtrlInfo->CkLBoxMdEvntMask, "MEIERR"); },
         [] { QTest::mouseClick(ModStatCtrlInfo->ToolButton1, Qt::LeftButton); }, false},
        {"channel status control, object-set sixteen-channel window", 17, 10,
         [] { return static_cast<ClassicModuleWindow *>(HV638xxxf); }, ClassicCmd::ChannelStatusControl,
         [&](bool silent) {
             switchBit(ChnStatCtrlInfo->CkLBoxEventMask, "MEIERR", !silent);
             QTest::mouseClick(ChnStatCtrlInfo->Button2, Qt::LeftButton);
         },
         [&] { return channelEventMask(10, ChnStatCtrlInfo->channel()) & 0x0004; },
         [&] {
             return (channelEventMask(10, ChnStatCtrlInfo->channel()) & 0x0004) &&
                    bitShown(ChnStatCtrlInfo->CkLBoxEventMask, "MEIERR");
         },
         [] { QTest::mouseClick(ChnStatCtrlInfo->ToolButton1, Qt::LeftButton); }, false},
    };
    start(300);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const int boxesBefore = boxes;
        HVMainForm->GesStatTimer->start(300);
        HVMainForm->FormMouseDown(mapColumnX(row.address) + 1, mapBankY(row.address) + 5, Qt::LeftButton);
        ClassicModuleWindow *w = row.window();
        ASSERT_NE(w, nullptr);
        w->activateNow();
        w->TimerHVChRefresh->start(100);
        // A window the row before left given up on comes back first.
        ASSERT_TRUE(waitFor([&] { return !w->refreshStoppedAfterAbort(); }, 20000));
        // This row's loss is one of its own: the watch period after the row before's box has passed.
        HVMainForm->WatchTimerTimer();
        HVMainForm->WatchTimerTimer();
        auto silent = [&](bool on) {
            bus->withDevice<hvsim::Device>(row.device, [on](hvsim::Device &d) { d.faults.silent = on; });
        };
        silent(true);
        ASSERT_TRUE(waitFor([&] { return w->refreshStoppedAfterAbort(); }, 20000));
        ASSERT_EQ(boxes, boxesBefore + 1);
        HVMainForm->GesStatTimer->stop();  // no watch: the module stays given up on until it is asked
        access::CommandObject *m = HVMainForm->moduleList()->entry(indexOfAddress(row.address)).object;
        ASSERT_TRUE(m->givenUp());
        // A modal dialog: what the user does happens inside its loop; a non-modal one: in the main loop.
        auto useDialog = [&](bool silentTry) {
            bool used = false;
            QTimer::singleShot(0, w, [&] {
                EXPECT_EQ(QApplication::activeModalWidget() != nullptr, row.modal);
                row.user(silentTry);
                if (silentTry) {
                    EXPECT_TRUE(row.notClaimed());
                }
                row.leave();
                used = true;
            });
            w->run(row.opens);
            ASSERT_TRUE(waitFor([&] { return used; }, 3000));
        };

        silent(false);
        useDialog(false);
        EXPECT_TRUE(waitFor(row.reached, 3000));
        EXPECT_FALSE(m->givenUp());
        EXPECT_EQ(boxes, boxesBefore + 1);

        silent(true);
        m->giveUp();
        useDialog(true);
        EXPECT_EQ(boxes, boxesBefore + 1 + row.silentBoxes);
        silent(false);
        w->TimerHVChRefresh->stop();
    }
}

// The module setup of the classic eight-channel window: a threshold typed and OK clicked while the module is
// silent leaves the value in its field, marked as not applied, and the dialog open. The module answers again;
// the digits typed next (the caret still after the old text) replace that text, and OK sends them as typed.
TEST_F(DefaultSetTest, AServiceDialogValueTypedAfterAnUnansweredOneReplacesIt)
{
    start(300);
    HVMainForm->FormMouseDown(mapColumnX(3) + 1, mapBankY(3) + 5, Qt::LeftButton);
    ClassicModuleWindow *w = HV639xx3;
    w->activateNow();
    auto threshold = [this] {
        uint32_t v = 0;
        bus->withDevice<hvsim::ClassicModule>(2, [&](hvsim::ClassicModule &d) { v = d.errorThreshold(); });
        return v;
    };
    bool used = false;
    QTimer::singleShot(0, w, [&] {
        used = true;
        for (int i = 0; i < 3 && Config->ComboBox1->currentIndex() != 0; ++i)
            QTest::keyClick(Config->ComboBox1, Qt::Key_Up);
        QTest::keyClick(Config->ComboBox1, Qt::Key_Down);
        EXPECT_EQ(Config->ComboBox1->currentIndex(), 1);
        QLineEdit *e = Config->Edit1;
        e->setFocus();
        QTest::keyClick(e, Qt::Key_End);
        while (!e->text().isEmpty())
            QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, QStringLiteral("100"));
        setSilent(2, true);
        QTest::mouseClick(Config->Button2, Qt::LeftButton);
        setSilent(2, false);
        EXPECT_GE(boxes, 1);
        EXPECT_TRUE(Config->isVisible());
        EXPECT_EQ(e->text(), QStringLiteral("100"));
        EXPECT_TRUE(e->property("notApplied").toBool());

        e->setFocus();
        QTest::keyClicks(e, QStringLiteral("50"));
        EXPECT_EQ(e->text(), QStringLiteral("50"));
        EXPECT_FALSE(e->property("notApplied").toBool());
        prompts.clear();
        QTest::mouseClick(Config->Button2, Qt::LeftButton);
        EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
        if (Config->isVisible())
            QTest::mouseClick(Config->Button1, Qt::LeftButton);
    });
    w->run(ClassicCmd::ModuleSetup);
    ASSERT_TRUE(waitFor([&] { return used && !Config->isVisible(); }, 3000));
    // 50 V of the channel's 6000 V in the 10^7 scale.
    EXPECT_TRUE(waitFor([&] { return threshold() == 83333; }, 3000)) << threshold();
}

// Two module windows are open and the bus is lost; every box is answered Ignore: one box in all, no row shows
// another channel's values, and with the bus back both windows refresh again by themselves.
TEST_F(DefaultSetTest, ALostBusUnderTwoWindowsAnsweredIgnoreAsksOnceAndMovesNoValues)
{
    start(300);
    answer = platform::Ignore;
    // A measured voltage of its own on every channel.
    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) {
        for (int c = 0; c < 16; ++c)
            m.setMeasured(c, uint32_t(2000 * (c + 1)), 0);
    });
    THV638xxx *sixteen = openSixteen();
    HVMainForm->FormMouseDown(mapColumnX(4) + 1, mapBankY(4) + 5, Qt::LeftButton);
    THV650xxx *eight = HV650xxx;
    eight->activateNow();
    eight->TimerHVChRefresh->start(100);
    sixteen->TimerHVChRefresh->start(50);
    // Every row drawn from its own channel's answer.
    QStringList rows;
    ASSERT_TRUE(waitFor([&] {
        rows.clear();
        for (QLineEdit *f : sixteen->Vmeas)
            rows << f->text();
        return !rows.contains(QString()) && QSet<QString>(rows.begin(), rows.end()).size() == 16;
    }, 10000)) << rows.join(QLatin1Char('|')).toStdString();

    bus->node().stop();
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    ASSERT_TRUE(waitTicks(3, 20000));
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(sixteen->refreshStoppedAfterAbort());
    EXPECT_TRUE(eight->refreshStoppedAfterAbort());
    QStringList after;
    for (QLineEdit *f : sixteen->Vmeas)
        after << f->text();
    EXPECT_EQ(after, rows);

    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    EXPECT_TRUE(waitFor([&] { return !sixteen->refreshStoppedAfterAbort() && !eight->refreshStoppedAfterAbort(); }, 20000));
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
    EXPECT_EQ(boxes, 1);
}

// One module falls silent on a healthy bus under its refreshing window and every box is answered Ignore: the
// window's tick asks once and asks that module nothing more with a box; then at most one box per
// general-status period while it stays silent, and it comes back by itself once it answers. Under the
// window's timer, under its worker (the "thread" option) and under the object-set window, whose module also
// falls silent as one put into its boot loader by a start command the program did not give.
TEST_F(DefaultSetTest, ASilentModuleAnsweredIgnoreAsksAtMostOncePerWatchPeriod)
{
    struct Case {
        const char *name;
        int address;
        size_t device;
        bool worker;
        bool loader = false;  // silent as a module that a start command put into its boot loader
    };
    // The boot loader case comes last: the module stays there.
    const Case cases[] = {{"sixteen-channel window, timer", 1, 0, false},
                          {"sixteen-channel window, worker", 1, 0, true},
                          {"object-set sixteen-channel window", 17, 10, false},
                          {"object-set sixteen-channel window, module in its boot loader", 17, 10, false, true}};
    start(300);
    answer = platform::Ignore;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        overrideFirstCommandLineParameter(c.worker ? QStringLiteral("thread") : QString());
        ModuleWindow *w = openWindowOf(c.address);
        ASSERT_NE(w, nullptr);
        w->activateNow();
        ASSERT_TRUE(waitTicks(1, 10000));
        const int ticksBefore = w->refreshTicks();
        ASSERT_TRUE(waitFor([&] { return w->refreshTicks() > ticksBefore + 1; }, 10000));
        ASSERT_EQ(boxes, 0);
        auto silent = [&](bool on) {
            bus->withDevice<hvsim::Device>(c.device, [on](hvsim::Device &d) { d.faults.silent = on; });
        };
        const int periodsBefore = watchTicks;
        if (c.loader) {
            CanMsg startLoader{2, {0x15, 0x00}};
            access::TimeText time;
            access::presetTime(time);
            access::Communication->Write2Can(uint16_t(0x200 | (c.address << 3)), &startLoader, time);
        } else {
            silent(true);
        }
        ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
        ASSERT_TRUE(waitTicks(4, 20000));
        // The window's one box, and one for each watch period that asked since the module fell silent.
        EXPECT_LE(boxes, 1 + watchTicks - periodsBefore);
        EXPECT_TRUE(w->refreshStoppedAfterAbort());
        if (c.loader)
            break;
        silent(false);
        EXPECT_TRUE(waitFor([&] { return !w->refreshStoppedAfterAbort(); }, 20000));
        const int ticksBack = w->refreshTicks();
        EXPECT_TRUE(waitFor([&] { return w->refreshTicks() > ticksBack + 1; }, 10000));
        EXPECT_FALSE(HVMainForm->moduleList()->entry(indexOfAddress(c.address)).object->givenUp());
        w->close();
        boxes = 0;
    }
}

// ---- the adapter's send queue full ----

namespace {
// The adapter's send queue full, at the library's entries: while `full`, every frame is refused (nothing of it
// reaches the bus, the request returns at once) and the library says so, as libovrapcan does (its own tests run
// it against a full socket); otherwise the library's entries run.
struct FullQueue {
    static inline bool full = false;
    static inline PFN_Write2Can write = nullptr;
    static inline PFN_WriteReadfCan request = nullptr;
    static inline PFN_FrameRefused refused = nullptr;
    static CanBool writeOrRefuse(uint16_t idWord, CanMsg *msg, char *time) { return full ? 0 : write(idWord, msg, time); }
    static CanBool requestOrRefuse(uint16_t idWord, CanMsg *msg, char *time)
    {
        return full ? 0 : request(idWord, msg, time);
    }
    static CanBool lastRefused() { return full ? 1 : refused(); }
    static void wrap()
    {
        access::CCommunication *can = access::Communication;
        write = can->Write2Can.library();
        request = can->WriteReadfCan.library();
        refused = can->FrameRefused;
        can->Write2Can = &writeOrRefuse;
        can->WriteReadfCan = &requestOrRefuse;
        can->FrameRefused = &lastRefused;
    }
};
}  // namespace

// While the adapter refuses every frame, a value typed into a module window is marked not sent and reaches no
// module, without a box; the window's reads fail at once as not sent: no "Communication error!" box, the module's
// health takes no miss and the window keeps refreshing. A command that is no typed value says so in a box of its
// own at its end. Once frames leave again, the same value reaches the module.
TEST_F(DefaultSetTest, FramesTheAdapterRefusedAreToldWhereTheUserGaveThemAndJudgeNoModule)
{
    start(300);
    HVMainForm->GesStatTimer->stop();
    THV638xxx *w = openSixteen();
    ASSERT_TRUE(waitFor([&] { return w->refreshTicks() > 2; }, 10000));
    if (w->hotkeyMode())
        w->run(ClassicCmd::Hotkeys);
    ASSERT_FALSE(w->hotkeyMode());
    access::CommandObject *m = HVMainForm->moduleList()->entry(indexOfAddress(1)).object;
    ASSERT_NE(m, nullptr);
    const access::Health health = m->health();
    const auto setVoltage = [&] {
        uint32_t v = 0;
        bus->withDevice<hvsim::ClassicModule>(0, [&](hvsim::ClassicModule &d) { v = d.setVoltage(4); });
        return v;
    };
    const uint32_t before = setVoltage();
    ASSERT_NE(before, 37500u);
    FullQueue::wrap();
    FullQueue::full = true;
    const int ticks = w->refreshTicks();
    const int messages = prompts.messages().size();
    EXPECT_TRUE(waitFor([&] { return w->refreshTicks() > ticks + 3; }, 10000)) << "the refresh stopped";

    retype(w->Vset[4], QStringLiteral("1500"));
    EXPECT_EQ(w->Vset[4]->text(), QStringLiteral("1500"));
    EXPECT_TRUE(w->Vset[4]->property("notApplied").toBool());
    EXPECT_TRUE(w->Vset[4]->toolTip().startsWith(QLatin1String("Not sent"))) << w->Vset[4]->toolTip().toStdString();
    waitFor([] { return false; }, 200);
    EXPECT_EQ(setVoltage(), before);
    EXPECT_EQ(int(prompts.messages().size()), messages) << "a box for the typed value, or the failure handling's";
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(m->health(), health) << access::healthName(m->health());
    EXPECT_FALSE(w->refreshStoppedAfterAbort());

    w->run(ClassicCmd::AllOn);
    ASSERT_EQ(int(prompts.messages().size()), messages + 1);
    EXPECT_TRUE(prompts.messages().back().text.contains(QLatin1String("not sent")))
        << prompts.messages().back().text.toStdString();
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(m->health(), health) << access::healthName(m->health());

    FullQueue::full = false;
    retype(w->Vset[4], QStringLiteral("1500"));
    EXPECT_TRUE(waitFor([&] { return setVoltage() == 37500; }, 3000));
    EXPECT_FALSE(w->Vset[4]->property("notApplied").toBool());
    EXPECT_EQ(boxes, 0);
}
