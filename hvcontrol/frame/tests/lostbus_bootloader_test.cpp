// Modules waiting in their boot loaders beside a lost bus, through the program against hvsim: Reset CAN, every
// read path and the exit leave them alone.

#include "lostbusfixture.h"

// "Reset CAN" judges the bus by a status read of the first module that runs its application: never one
// left waiting in its boot loader, and none while a flash-all window has the modules.
TEST_F(DefaultSetTest, ResetCanLeavesAModuleInItsBootLoaderAlone)
{
    connect(frametest::defaultDescription(), 12);
    const uint16_t first = HVMainForm->moduleList()->entry(0).idWord;
    const uint16_t second = HVMainForm->moduleList()->entry(1).idWord;
    firmware::noteWaitingInBootLoader(first, firmware::KnownModule{});
    hostFrames();
    HVMainForm->ToolButton8Click();
    const QList<QByteArray> frames = hostFrames();
    const QByteArray judge = QByteArray::number(second | 1, 16) + ": c0";
    EXPECT_TRUE(frames.contains(judge)) << frames.join(" | ").toStdString();
    for (const QByteArray &f : frames)
        EXPECT_FALSE(f.startsWith(QByteArray::number(first | 1, 16) + ":")) << f.toStdString();
    firmware::forgetWaitingInBootLoader(first);

    // A flash-all window has the modules: no status read at all.
    HVMainForm->GetCANComunicator()->Busy = 1;
    HVMainForm->ToolButton8Click();
    for (const QByteArray &f : hostFrames())
        EXPECT_FALSE(f.endsWith(": c0")) << f.toStdString();
    HVMainForm->GetCANComunicator()->Busy = 0;
}

// "Reset CAN" with no module to judge the bus by (every listed module waits in its boot loader, or a
// flash-all window has them) sends no frame to a module and waits for no judgement of one: it returns well
// within the half second it gives the bus to judge a frame nobody took.
TEST_F(DefaultSetTest, ResetCanWithNoModuleToJudgeByWaitsForNothing)
{
    connect(frametest::defaultDescription(), 12);
    ModuleListPort &list = *HVMainForm->moduleList();
    std::vector<uint16_t> ids;
    for (int i = 0; i < list.count(); ++i)
        ids.push_back(list.entry(i).idWord);
    for (const bool flashAll : {false, true}) {
        SCOPED_TRACE(flashAll ? "a flash-all window has the modules" : "every module waits in its boot loader");
        if (flashAll)
            HVMainForm->GetCANComunicator()->Busy = 1;
        else
            for (uint16_t id : ids)
                firmware::noteWaitingInBootLoader(id, firmware::KnownModule{});
        hostFrames();
        QElapsedTimer took;
        took.start();
        HVMainForm->ToolButton8Click();
        EXPECT_LT(took.elapsed(), 300);
        EXPECT_EQ(HVMainForm->StatLabel3->text(), QStringLiteral("OK"));
        for (const QByteArray &f : hostFrames()) {
            const int frameId = f.split(':')[0].toInt(nullptr, 16);
            for (uint16_t id : ids)
                EXPECT_FALSE((frameId & 0x200) && (frameId & 0x7F8) == (id & 0x7F8)) << f.toStdString();
        }
        HVMainForm->GetCANComunicator()->Busy = 0;
        for (uint16_t id : ids)
            firmware::forgetWaitingInBootLoader(id);
    }
}

// A module left waiting in its boot loader is read by no path: the click that opens its window, the window's
// refresh, the general-status tick and its watch, the map under the pointer and "Reset CAN"; its window says
// that it waits for a load. Loaded (no longer noted), the tick brings the window back.
TEST_F(DefaultSetTest, AModuleWaitingInItsBootLoaderIsLeftAloneByEveryReadPath)
{
    start(60000);
    HVMainForm->GesStatTimer->stop();
    int index = -1;
    for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
        if (access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord) == 1)
            index = i;
    ASSERT_GE(index, 0);
    const uint16_t id = HVMainForm->moduleList()->entry(index).idWord;
    firmware::noteWaitingInBootLoader(id, firmware::KnownModule{});
    hostFrames();
    HVMainForm->FormMouseDown(mapColumnX(1) + 1, mapBankY(1) + 5, Qt::LeftButton);
    THV638xxx *w = HV638xxx;
    w->TimerHVChRefresh->stop();
    w->RefreshStep();
    HVMainForm->GesStatTimerTimer();
    pointerMoves(1);
    HVMainForm->ToolButton8Click();
    for (const QByteArray &f : hostFrames()) {
        const int frameId = f.split(':')[0].toInt(nullptr, 16);
        EXPECT_FALSE((frameId & 0x7F8) == (id & 0x7F8) && (frameId & 1)) << f.toStdString();
    }
    EXPECT_EQ(boxes, 0);
    ASSERT_NE(w->refreshStoppedNotice(), nullptr);
    EXPECT_TRUE(w->refreshStoppedNotice()->isVisible());
    EXPECT_TRUE(w->refreshStoppedNotice()->text().contains(QLatin1String("boot loader")))
        << w->refreshStoppedNotice()->text().toStdString();
    EXPECT_EQ(frametest::colourOf(HVMainForm->moduleList()->entry(index).name),
              fullMapColour(false, HVMainForm->moduleList()->entry(index).selected, true));

    firmware::forgetWaitingInBootLoader(id);
    HVMainForm->GesStatTimerTimer();
    EXPECT_FALSE(w->refreshStoppedAfterAbort());
    EXPECT_FALSE(w->refreshStoppedNotice()->isVisible());
}

// Exit with Yes (ramp everything down) while modules wait in their boot loaders (one of each kind of
// command set), two of their windows open: no ramp-down frame and no read goes to them (only the log-off
// that every listed module gets), no box comes, the other modules are ramped down and the program ends.
TEST_F(DefaultSetTest, ExitWithModulesWaitingInTheirBootLoadersEnds)
{
    connect(frametest::defaultDescription(), 12);
    std::vector<uint16_t> waiting;
    for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
        const uint16_t id = HVMainForm->moduleList()->entry(i).idWord;
        if (const int a = int(access::moduleAddress(id)); a == 1 || a == 12 || a == 17) {
            firmware::noteWaitingInBootLoader(id, firmware::KnownModule{});
            waiting.push_back(id);
        }
    }
    ASSERT_EQ(waiting.size(), 3u);
    // The windows of two of them are open and refresh while the exit question is on the screen.
    HVMainForm->FormMouseDown(mapColumnX(1) + 1, mapBankY(1) + 5, Qt::LeftButton);
    HVMainForm->FormMouseDown(mapColumnX(12) + 1, mapBankY(12) + 5, Qt::LeftButton);
    HVMainForm->GesStatTimer->start(200);
    QStringList asked;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        asked << (r.text.trimmed().isEmpty() ? r.caption : r.text);
        if (r.caption != frametest::kExitQuestion)
            return platform::Abort;
        waitFor([] { return false; }, 1000);  // the user reads the question
        return platform::Yes;
    });
    hostFrames();
    HVMainForm->ToolButton4Click();
    EXPECT_EQ(asked, QStringList{frametest::kExitQuestion});
    EXPECT_EQ(*HVMainForm->ExitConfirmed, 1);
    EXPECT_EQ(HVMainForm->GetCANComunicator(), nullptr);
    bool rampedDown = false;
    for (const QByteArray &f : hostFrames()) {
        const int frameId = f.split(':')[0].toInt(nullptr, 16);
        rampedDown |= frameId == 0x210 && f.endsWith(": cc 00 00");  // the module at address 2
        for (uint16_t id : waiting)
            EXPECT_FALSE((frameId & 0x7F8) == (id & 0x7F8) && !f.endsWith(": d8 00")) << f.toStdString();
    }
    EXPECT_TRUE(rampedDown);
    for (uint16_t id : waiting)
        firmware::forgetWaitingInBootLoader(id);
}

// The exit question stops every poller while it is open and Cancel restarts them; a module that entered its
// boot loader under its refreshing window (here an object-set module, taken into its loader by the start
// command its application obeys) puts no box over the question, and Yes ends the program.
TEST_F(DefaultSetTest, TheExitQuestionIsAskedAloneWhileAWindowsModuleSitsInItsBootLoader)
{
    connect(frametest::defaultDescription(), 12);
    HVMainForm->FormMouseDown(mapColumnX(17) + 1, mapBankY(17) + 5, Qt::LeftButton);
    THV638xxxf *w = HV638xxxf;
    w->activateNow();
    ASSERT_TRUE(waitFor([&] { return w->refreshTicks() > 1; }, 10000));
    HVMainForm->GesStatTimer->start(200);
    QStringList asked;
    unsigned exitAnswer = platform::Cancel;
    int ticksMeanwhile = 0;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        asked << (r.text.trimmed().isEmpty() ? r.caption : r.text);
        if (r.caption != frametest::kExitQuestion)
            return platform::Abort;
        const int before = w->refreshTicks();
        waitFor([] { return false; }, 1000);  // the user reads the question
        ticksMeanwhile = w->refreshTicks() - before;
        return exitAnswer;
    });
    HVMainForm->ToolButton4Click();
    EXPECT_EQ(ticksMeanwhile, 0);
    EXPECT_EQ(*HVMainForm->ExitConfirmed, 0);
    EXPECT_TRUE(w->TimerHVChRefresh->isActive());
    EXPECT_TRUE(HVMainForm->GesStatTimer->isActive());
    EXPECT_TRUE(HVMainForm->LogOnTimer->isActive());

    CanMsg start{2, {0x15, 0x00}};
    access::TimeText time;
    access::presetTime(time);
    access::Communication->Write2Can(uint16_t(0x200 | (17 << 3)), &start, time);
    exitAnswer = platform::Yes;
    HVMainForm->ToolButton4Click();
    // The question comes alone; after it only the ramp-down's read-back may speak (answered Yes, end anyway): the
    // module in its boot loader answers none of its reads and, unless the program has seen it in its loader by
    // then, it is the one module named.
    const QString named = QStringLiteral("These modules may still carry high voltage:\n\nFQW 17: did not answer\n\n");
    ASSERT_GE(asked.size(), 2);
    EXPECT_EQ(asked.mid(0, 2), QStringList(2, frametest::kExitQuestion));
    for (const QString &box : asked.mid(2))
        EXPECT_TRUE(box.startsWith(named)) << box.toStdString();
    EXPECT_LE(asked.size(), 3);
    EXPECT_EQ(*HVMainForm->ExitConfirmed, 1);
    EXPECT_EQ(HVMainForm->GetCANComunicator(), nullptr);
}
