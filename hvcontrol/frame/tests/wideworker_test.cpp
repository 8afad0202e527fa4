// The refresh worker of the class-7 window ("thread" option) against the simulator: it runs only while the
// window is the active one, the refresh timer stays off beside it, and nothing refreshes once the window
// is closed. Runs under ThreadSanitizer as well.
#include "classicfixture.h"

#include "windows/hvviset8chf.h"

#include <QApplication>
#include <QTest>

using namespace hvcontrol;
using namespace classictest;
using frametest::waitFor;

TEST_F(ClassicFixture, VoltageCurrentWindowWorkerRunsOnlyWhileActiveAndNeverBesideTheTimer)
{
    overrideFirstCommandLineParameter(QStringLiteral("thread"));
    startProgram("module address=6 class=7 channels=8 vnom=3000 inom=3000 ramp=instant\n");
    HVMainForm->FormMouseDown(mapColumnX(6) + 1, mapBankY(6) + 5, Qt::LeftButton);
    THV658xxx *w = HV658xxx;
    auto send = [w](QEvent::Type type) {
        QEvent e(type);
        QApplication::sendEvent(w, &e);
    };
    auto quiet = [w](int ms) {
        const int before = w->refreshTicks();
        QTest::qWait(ms);
        return w->refreshTicks() == before;
    };
    ASSERT_TRUE(w->refreshThreadRunning());
    const int start = w->refreshTicks();
    ASSERT_TRUE(waitFor([&] { return w->refreshTicks() >= start + 16; }, 5000));
    // The passes never switch the timer on beside the worker.
    EXPECT_FALSE(w->TimerHVChRefresh->isActive());
    EXPECT_EQ(w->StatusLabel3->text(), w->MBox->currentText());
    EXPECT_FALSE(w->Vnom[7]->text().isEmpty());

    // Another window active: the worker is stopped and joined, and no timer takes over.
    send(QEvent::WindowDeactivate);
    EXPECT_FALSE(w->refreshThreadRunning());
    EXPECT_FALSE(w->TimerHVChRefresh->isActive());
    EXPECT_TRUE(quiet(300));

    // Active again: a new worker.
    send(QEvent::WindowActivate);
    ASSERT_TRUE(w->refreshThreadRunning());
    const int again = w->refreshTicks();
    ASSERT_TRUE(waitFor([&] { return w->refreshTicks() > again + 3; }, 5000));

    // Closed: neither worker nor timer refreshes the hidden window.
    w->close();
    EXPECT_FALSE(w->refreshThreadRunning());
    EXPECT_FALSE(w->TimerHVChRefresh->isActive());
    EXPECT_TRUE(quiet(400));
}
