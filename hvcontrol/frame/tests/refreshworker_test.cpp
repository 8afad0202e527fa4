// The refresh worker of the "thread" option against the simulator: start, stop, close while a tick waits
// in its box, a box in a tick, and the program's exit. Runs under ThreadSanitizer as well.
#include "classicfixture.h"

#include "access/requestpass.h"

#include <QApplication>
#include <QTimer>
#include <QTest>

using namespace hvcontrol;
using namespace classictest;

TEST_F(ClassicFixture, WorkerRefreshesStopsAndNeverRunsATickAfterItsStop)
{
    overrideFirstCommandLineParameter(QStringLiteral("Thread"));
    startProgram();
    HVMainForm->FormMouseDown(mapColumnX(7) + 1, mapBankY(7) + 5, Qt::LeftButton);
    THV638xxx *w = HV638xxx;
    ASSERT_TRUE(w->refreshThreadRunning());
    EXPECT_FALSE(w->TimerHVChRefresh->isActive());
    const int start = w->refreshTicks();
    ASSERT_TRUE(frametest::waitFor([&] { return w->refreshTicks() >= start + 20; }, 5000));
    EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("ZXR 07"));

    // Stopped (as the failure handling and the frame's pauses do): no tick runs after the stop returns.
    w->setRefreshRunning(false);
    EXPECT_FALSE(w->refreshThreadRunning());
    const int stopped = w->refreshTicks();
    QTest::qWait(150);
    EXPECT_EQ(w->refreshTicks(), stopped);
    w->setRefreshRunning(true);
    ASSERT_TRUE(frametest::waitFor([&] { return w->refreshTicks() > stopped + 3; }, 5000));

    // Only the window talks to the module from here on (the main window's scans and map reads would
    // raise boxes of their own).
    for (QTimer *t : {HVMainForm->LogOnTimer, HVMainForm->LogOnSlow, HVMainForm->GesStatTimer, HVMainForm->ReadStatTimer})
        t->stop();
    HVMainForm->hide();
    // A box inside a tick: the worker waits for that tick; no second tick runs inside the box. Retry
    // asks again; Abort leaves the refresh off.
    int depth = 0, maxDepth = 0, boxes = 0;
    box().setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        ++boxes;
        maxDepth = std::max(maxDepth, ++depth);
        QTest::qWait(200);  // the box's nested loop
        --depth;
        return boxes == 1 ? platform::Retry : platform::Abort;
    });
    sim(0, [](hvsim::ClassicModule &m) { m.faults.corrupt = true; });
    ASSERT_TRUE(frametest::waitFor([&] { return boxes >= 2 && !w->inRefreshTick(); }, 20000));
    EXPECT_EQ(maxDepth, 1);
    EXPECT_TRUE(frametest::waitFor([&] { return !w->refreshThreadRunning(); }, 2000));
    // Given up on after that Abort, the module is asked by its refresh again once it has answered a read.
    sim(0, [](hvsim::ClassicModule &m) { m.faults.corrupt = false; });
    for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
        if (HVMainForm->moduleList()->entry(i).object == w->shownCommandObject()) {
            const access::RequestPass command(access::RequestPass::Asking::Command);
            HVMainForm->moduleList()->readStatus(i);
        }
    ASSERT_FALSE(w->shownCommandObject()->givenUp());
    // The watch period after that Abort passes (until then it stands for every reader): the next loss asks its box.
    HVMainForm->WatchTimerTimer();
    HVMainForm->WatchTimerTimer();
    sim(0, [](hvsim::ClassicModule &m) { m.faults.corrupt = true; });

    // Closed from inside a tick's box: the close returns, the tick finishes, the worker is joined after.
    bool closedInBox = false;
    box().setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        if (!closedInBox) {
            closedInBox = true;
            w->close();
        }
        return platform::Abort;
    });
    w->setRefreshRunning(true);
    ASSERT_TRUE(frametest::waitFor([&] { return closedInBox && !w->inRefreshTick(); }, 20000));
    EXPECT_FALSE(w->refreshThreadRunning());
    const int closed = w->refreshTicks();
    QTest::qWait(150);
    EXPECT_EQ(w->refreshTicks(), closed);
    box().setMessageHandler({});
    sim(0, [](hvsim::ClassicModule &m) { m.faults.corrupt = false; });

    // Program exit with the worker running: every window stops and forgets its module before the list goes.
    HVMainForm->FormMouseDown(mapColumnX(7) + 1, mapBankY(7) + 5, Qt::LeftButton);
    ASSERT_TRUE(w->refreshThreadRunning());
    box().answerMessage(platform::No);  // no ramp-down
    HVMainForm->ToolButton4Click();
    EXPECT_FALSE(w->refreshThreadRunning());
    EXPECT_EQ(w->GetModule(), nullptr);
    EXPECT_EQ(HVMainForm->GetCANComunicator(), nullptr);
    const int atExit = w->refreshTicks();
    QTest::qWait(150);
    EXPECT_EQ(w->refreshTicks(), atExit);
}
