// Scope and trace on two monitors (the offscreen platform with two screens side by side): a window the user
// put on the second monitor stays there at the next Scope or Trace command, and one left past every
// monitor's edge goes onto the monitor nearest to it, not onto the primary one.
#include "viewsfixture.h"

#include <QGuiApplication>
#include <QScreen>

using namespace lvsupply;

TEST_F(ViewsTest, ScopeAndTraceStayOnTheMonitorNearestToThem)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2) << "runs on two screens (twoscreens.json)";
    const QRect left = screens[0]->availableGeometry(), right = screens[1]->availableGeometry();
    ASSERT_GT(right.left(), left.right());
    start();
    window->move(100, 100);
    window->show();
    window->command(xakvo::CMD_SCOPE);
    ASSERT_TRUE(trace());
    Graph *views[] = {window->findChild<Graph *>("ScopeView"), traceGraph()};
    for (Graph *g : views) {
        ASSERT_NE(g, nullptr);
        SCOPED_TRACE(g->objectName().toStdString());
        const auto showAgain = [&] {
            if (g == views[0])
                window->command(xakvo::CMD_SCOPE);
            else
                ASSERT_TRUE(trace());
        };
        // Opened beside its owner, on the owner's monitor.
        EXPECT_TRUE(left.contains(g->frameGeometry()));
        // The user moves it onto the second monitor: it stays where it is.
        const QPoint onRight(right.left() + 200, right.top() + 100);
        g->move(onRight);
        showAgain();
        EXPECT_EQ(g->pos(), onRight);
        // Past the second monitor's right edge, its corner on no monitor: back onto the second one.
        g->move(right.right() + 300, right.top() + 50);
        showAgain();
        EXPECT_TRUE(right.contains(g->frameGeometry()))
            << g->frameGeometry().x() << "," << g->frameGeometry().y();
    }
}
