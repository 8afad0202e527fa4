// Scope and trace windows under a real window manager, whose frame the offscreen platform does not have:
// wherever they open or are left (over any edge or corner of the screen), showing them puts the whole
// window, frame included, inside the screen's available area.
#include "viewsfixture.h"

#include <QGuiApplication>
#include <QScreen>

#include <functional>

using namespace lvsupply;

namespace {

QString describe(const QRect &r)
{
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The window manager has framed the window (asynchronously, after it was shown).
bool framed(QWidget *w)
{
    return waitFor([&] { return w->frameGeometry() != w->geometry(); }, 10000);
}

}  // namespace

TEST_F(ViewsTest, WindowsPlacedNearEveryEdgeEndInsideTheScreenWithTheirFrame)
{
    // Registered under the desktop label only: anywhere else it would test nothing, which is a failure.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs an X server with a window manager";
    start();
    // Opened from a main window in the bottom right corner: centred on it, the new windows would reach
    // past two edges.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    window->show();
    ASSERT_TRUE(framed(window.get()));
    window->move(area.right() - 150, area.bottom() - 150);
    waitFor([&] { return window->pos() == QPoint(area.right() - 150, area.bottom() - 150); }, 5000);

    window->command(xakvo::CMD_SCOPE);
    Graph *scope = window->findChild<Graph *>("ScopeView");
    ASSERT_NE(scope, nullptr);
    ASSERT_TRUE(trace());
    Graph *traceWindow = traceGraph();
    ASSERT_NE(traceWindow, nullptr);

    struct View {
        const char *name;
        Graph *graph;
        std::function<void()> showAgain;
    } views[] = {
        {"scope", scope, [&] { window->command(xakvo::CMD_SCOPE); }},
        {"trace", traceWindow, [&] { ASSERT_TRUE(trace()); }},
    };
    for (const View &v : views) {
        SCOPED_TRACE(v.name);
        ASSERT_TRUE(framed(v.graph));
        EXPECT_TRUE(waitFor([&] { return area.contains(v.graph->frameGeometry()); }, 5000))
            << "opened at " << describe(v.graph->frameGeometry()).toStdString();
    }

    for (const View &v : views) {
        // Where the user leaves a window: its frame's corner, over an edge or exactly against it.
        const QSize outer = v.graph->frameGeometry().size();
        const int midX = area.center().x() - outer.width() / 2, midY = area.center().y() - outer.height() / 2;
        const int pastLeft = area.left() - 120, pastTop = area.top() - 60;
        const int pastRight = area.right() - outer.width() + 120, pastBottom = area.bottom() - outer.height() + 60;
        const struct {
            const char *name;
            QPoint corner;
        } places[] = {
            {"left", {pastLeft, midY}},
            {"right", {pastRight, midY}},
            {"top", {midX, pastTop}},
            {"bottom", {midX, pastBottom}},
            {"against the bottom", {midX, area.bottom() - outer.height() + 1}},
            {"against the right", {area.right() - outer.width() + 1, midY}},
            {"top left", {pastLeft, pastTop}},
            {"top right", {pastRight, pastTop}},
            {"bottom left", {pastLeft, pastBottom}},
            {"bottom right", {pastRight, pastBottom}},
        };
        for (const auto &p : places) {
            SCOPED_TRACE(std::string(v.name) + ", " + p.name);
            v.graph->move(p.corner);
            // The window manager moves it there (or keeps it nearer the screen); either way it has
            // answered once the position stops changing.
            waitFor([&] { return v.graph->pos() == p.corner; }, 2000);
            v.showAgain();
            const bool inside = waitFor([&] { return area.contains(v.graph->frameGeometry()); }, 5000);
            // And it stays there once the window manager has caught up with the move.
            platform::test::pumpFor(300);
            EXPECT_TRUE(inside && area.contains(v.graph->frameGeometry()))
                << describe(v.graph->frameGeometry()).toStdString() << " in " << describe(area).toStdString();
        }
    }
}
