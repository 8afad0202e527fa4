// Scope and trace windows under a real window manager, whose frame the offscreen platform does not have:
// wherever they open or are left (over any edge or corner of the screen), showing them puts the whole
// window, frame included, inside the screen's available area.
#include "viewsfixture.h"

#include "areafields.h"
#include "retrybox.h"
#include "startup.h"
#include "testsupport/servergrab.h"
#include "support/windowpaint.h"
#include "lvsim/configareas.h"
#include "testsupport/wmactions.h"
#include "testsupport/boxlooks.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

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

// Shows the polling main window with the program's own boxes and opens Output Configuration of channel 0
// (framed by the window manager); the controller then refuses its nominal voltage.
bool openOutputConfigurationRefusingUnom(xakvo::MainWindow *window, QWidget *&dialog)
{
    platform::setPrompt(nullptr);
    window->show();
    window->startPoll();
    if (!framed(window))
        return false;
    window->command(xakvo::CMD_OUTPUT_CONFIGURATION);
    dialog = nullptr;
    if (!waitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == "U0 Output Configuration")
                    dialog = w;
            return dialog && framed(dialog);
        }, 10000))
        return false;
    sim::lvsim::refuseFieldWrite(0, 0x2000, lvsupply::field(lvsupply::UsrField::Unom).offset, 0x21);
    return true;
}

// Types into the dialog's nominal voltage field and gives the dialog the activation back, settled.
bool typeNominalVoltage(QWidget *dialog, const char *typed)
{
    auto *edit = dialog->findChild<QLineEdit *>("1007");
    if (!edit)
        return false;
    edit->setText(typed);
    dialog->activateWindow();
    if (!waitFor([&] { return dialog->isActiveWindow(); }, 5000))
        return false;
    platform::test::frameSettles(dialog);
    return true;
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

// The user maximises, restores, makes full screen and back, drags partly off the screen, minimises and
// restores the scope and the trace: each stays where the window manager or the user left it; only the
// Scope and Trace commands place them.
TEST_F(ViewsTest, ScopeAndTraceStayWhereTheWindowManagerOrTheUserLeftThem)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server with a window manager";
    start();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    window->show();
    ASSERT_TRUE(framed(window.get()));
    // Opened and stopped again: no sample changes the scope's legend meanwhile.
    window->command(xakvo::CMD_SCOPE);
    window->command(xakvo::CMD_SCOPE);
    Graph *scope = window->findChild<Graph *>("ScopeView");
    ASSERT_NE(scope, nullptr);
    ASSERT_TRUE(trace());
    Graph *traceWindow = traceGraph();
    ASSERT_NE(traceWindow, nullptr);
    for (Graph *g : {scope, traceWindow}) {
        SCOPED_TRACE(g->objectName().toStdString());
        ASSERT_TRUE(framed(g));
        const QStringList faults = platform::test::windowManagerRoundTrips(g, area);
        EXPECT_TRUE(faults.isEmpty()) << faults.join("; ").toStdString();
        // The window is shown again by its command, wholly on the screen.
        if (g == scope)
            window->command(xakvo::CMD_SCOPE);
        else
            ASSERT_TRUE(trace());
        EXPECT_TRUE(waitFor([&] { return area.contains(g->frameGeometry()); }, 5000))
            << describe(g->frameGeometry()).toStdString();
    }
}

// The scope and the trace left on another virtual desktop: their commands bring them over to the desktop
// shown, as the main and crate windows are brought, instead of raising them out of the user's sight.
TEST_F(ViewsTest, ScopeAndTraceAreBroughtFromAnotherDesktop)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server with a window manager";
    start();
    window->show();
    ASSERT_TRUE(framed(window.get()));
    window->command(xakvo::CMD_SCOPE);
    window->command(xakvo::CMD_SCOPE);
    Graph *scope = window->findChild<Graph *>("ScopeView");
    ASSERT_NE(scope, nullptr);
    ASSERT_TRUE(trace());
    Graph *traceWindow = traceGraph();
    ASSERT_NE(traceWindow, nullptr);
    platform::test::WindowManagerActions wm;
    ASSERT_TRUE(wm.available());
    wm.setDesktopCount(2);
    for (Graph *g : {scope, traceWindow}) {
        SCOPED_TRACE(g->objectName().toStdString());
        ASSERT_TRUE(framed(g));
        wm.toDesktop(g, 1);
        ASSERT_TRUE(waitFor([&] { return !platform::onCurrentDesktop(g); }, 5000))
            << "the window manager did not move the window to the second desktop";
        if (g == scope)
            window->command(xakvo::CMD_SCOPE);
        else
            ASSERT_TRUE(trace());
        EXPECT_TRUE(waitFor([&] { return platform::onCurrentDesktop(g) && g->isVisible(); }, 5000))
            << "the window stayed on the other desktop";
    }
    wm.setDesktopCount(1);
}

// A refusal box from Output Configuration, opened from the running main window, is painted on the screen
// (its reason readable) while it waits for OK, and so is the dialog behind it once the box has gone.
TEST_F(ViewsTest, RefusalBoxesFromOutputConfigurationArePaintedOnTheScreen)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server with a window manager";
    start("product 0010\nchannel 0 vexp -10\nchannel 3");
    selectedChannel = 0;
    QWidget *dialog = nullptr;
    ASSERT_TRUE(openOutputConfigurationRefusingUnom(window.get(), dialog));

    // Each box, once the server shows it, must show it painted within a generous bound; then OK.
    std::vector<std::pair<QString, double>> boxes;  // text, share painted
    platform::test::BoxAnswerer probe(
        QMessageBox::Ok, [](QMessageBox *box) { return box->windowHandle() && box->windowHandle()->isExposed(); },
        [&](QMessageBox *box) {
            double share = -1;
            waitFor([&] { return (share = platform::test::paintedShare(box)) > 0.95; }, 5000);
            boxes.emplace_back(box->text(), share);
        },
        20);
    probe.start();
    for (const char *typed : {"7", "20"}) {  // refused by the module; above the shown maximum
        SCOPED_TRACE(typed);
        boxes.clear();
        ASSERT_TRUE(typeNominalVoltage(dialog, typed));
        ASSERT_TRUE(platform::test::userClick(dialog->findChild<QPushButton *>("4")));  // ON: apply, refresh, switch
        ASSERT_TRUE(waitFor([&] { return !boxes.empty() && !QApplication::activeModalWidget(); }, 10000))
            << boxes.size() << " boxes; open: "
            << (QApplication::activeModalWidget()
                    ? QString("%1 exposed %2 painted %3 text %4")
                          .arg(QApplication::activeModalWidget()->metaObject()->className())
                          .arg(QApplication::activeModalWidget()->windowHandle() &&
                               QApplication::activeModalWidget()->windowHandle()->isExposed())
                          .arg(platform::test::paintedShare(QApplication::activeModalWidget()))
                          .arg(qobject_cast<QMessageBox *>(QApplication::activeModalWidget())
                                   ? qobject_cast<QMessageBox *>(QApplication::activeModalWidget())->text()
                                   : QString())
                          .toStdString()
                    : std::string("none"));
        for (const auto &[text, share] : boxes)
            EXPECT_GT(share, 0.95) << text.toStdString();
        EXPECT_TRUE(waitFor([&] { return platform::test::paintedShare(dialog) > 0.95; }, 5000))
            << "the dialog behind the box: " << platform::test::paintedShare(dialog);
    }
    probe.stop();
    sim::lvsim::clearFieldRefusals();
}

// The "Communication Problem" box comes up in the middle of a failing exchange, which goes on holding the GUI
// thread between its retries: read from the screen meanwhile, the box shows its text, not a black or stale
// area. (The one turn of the event loop the exchange allows after asking is not counted on: the window
// manager's expose often comes later.)
TEST_F(ViewsTest, TheRetryBoxIsPaintedWhileTheExchangeHoldsTheGuiThread)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server with a window manager";
    start();
    window->show();
    ASSERT_TRUE(framed(window.get()));
    xakvo::RetryBox box;
    box.setOwner(window.get());
    box.show();
    auto *dialog = window->findChild<QDialog *>("ComTimeout");
    ASSERT_NE(dialog, nullptr);
    const QImage own = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const unsigned long id = dialog->winId();
    // The next retries hold the thread; meanwhile the user looks at the screen.
    QImage shown;
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        shown = platform::test::grabFromServer(id);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    user.join();
    ASSERT_FALSE(shown.isNull()) << "the box is not on the screen";
    ASSERT_EQ(shown.size(), own.size());
    qint64 same = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            same += shown.pixel(x, y) == own.pixel(x, y);
    // A painted box matches its own rendering but for the activation's details (focus frame, palette);
    // an unpainted one hardly at all.
    EXPECT_GT(double(same) / (qint64(own.width()) * own.height()), 0.9);
    box.close();
}

// The start-up opens the link and scans the controller before the program's event loop runs, the main
// window already shown: read from the screen meanwhile, the window shows itself painted, not a black area.
TEST_F(ViewsTest, TheMainWindowIsPaintedWhileTheStartUpScanHoldsTheGuiThread)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server with a window manager";
    sim::lvsim::Faults slow;
    slow.answerDelayMs = 30;  // well inside an exchange's time-out: no retries, only a slow scan
    sim.add("product 0010\nchannel 0\nchannel 3").setFaults(slow);
    struct Ended {
        std::unique_ptr<xakvo::MainWindow> &window;
        ~Ended()
        {
            window.reset();
            xakvo::finishProgram();
        }
    } ended{window};

    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    std::atomic<qint64> shownAtMs{-1}, readAtMs{-1};
    double black = -1;
    const auto sinceBegin = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    };
    // The user looks at the window a moment after the window manager has put it on the screen.
    std::thread user([&] {
        unsigned long id = 0;
        for (int i = 0; i < 1000 && !(id = platform::test::viewableWindowNamed("XakVO")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!id)
            return;
        shownAtMs = sinceBegin();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const QImage shown = platform::test::grabFromServer(id);
        readAtMs = sinceBegin();
        if (shown.isNull())
            return;
        black = platform::test::blackShare(shown);
    });
    window = xakvo::startProgram("");
    const qint64 startedMs = sinceBegin();
    user.join();
    ASSERT_TRUE(window);
    ASSERT_GE(black, 0) << "the window was not seen on the screen";
    // The program waits that long for the window manager, and goes on without the paint after it: a window
    // that came later says nothing about the paint, and a machine that loaded cannot run this check.
    ASSERT_LE(shownAtMs.load(), platform::kPaintBoundMs)
        << "the window manager put the window on the screen only after " << shownAtMs.load() << " ms, past the "
        << platform::kPaintBoundMs << " ms the program waits for it: the paint could not be checked (a loaded machine)";
    // Only a look taken while the scan still held the thread shows anything.
    ASSERT_LT(readAtMs.load(), startedMs) << "the start-up took " << startedMs << " ms only";
    EXPECT_LT(black, 0.5) << "share of black pixels, read at " << readAtMs.load() << " ms of " << startedMs;
}

// The refusal box comes up while the 100 ms poll of a slow controller (every exchange answered 30 ms late,
// sixteen channels: a poll takes about a second) holds the GUI thread most of the time, and the window
// manager, held up for a moment as on a loaded machine, puts the box on the screen only once a poll has
// begun. A user looking at the screen from the moment the box appears reads its text, not what lay beneath
// until the poll has ended.
TEST_F(ViewsTest, ARefusalBoxIsPaintedAtOnceWhileThePollsOfASlowControllerHoldTheGuiThread)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server with a window manager";
    std::string channels = "product 0010\nchannel 0 vexp -10\n";
    for (int id = 1; id < 16; ++id)
        channels += "channel " + std::to_string(id) + "\n";
    start(channels);
    selectedChannel = 0;
    QWidget *dialog = nullptr;
    ASSERT_TRUE(openOutputConfigurationRefusingUnom(window.get(), dialog));
    struct Cleared {
        sim::lvsim::Controller *ctl;
        ~Cleared()
        {
            ctl->setFaults({});
            sim::lvsim::clearFieldRefusals();
        }
    } cleared{ctl};

    platform::test::BoxLooks user;
    ASSERT_TRUE(user.available()) << "runs under tools/desktop.sh";
    std::vector<QStringList> seen;  // each box's looks that show it unpainted
    const platform::test::BoxLooks::Box *answered = nullptr;
    QTimer answer;  // once the user has looked
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !user.seen(box) || user.seen(box) == answered)
            return;
        answered = user.seen(box);
        seen.push_back(answered->unpaintedFrom(400));
        platform::test::userClick(box->button(QMessageBox::Ok));
    });
    answer.start();
    for (const char *typed : {"7", "20"}) {  // refused by the module; above the shown maximum
        SCOPED_TRACE(typed);
        ASSERT_TRUE(typeNominalVoltage(dialog, typed));
        seen.clear();
        sim::lvsim::Faults slow;
        slow.answerDelayMs = 30;  // well inside an exchange's time-out: no retries, only slow polls
        ctl->setFaults(slow);
        const bool clicked = platform::test::userClick(dialog->findChild<QPushButton *>("4"));  // ON
        const bool answered = waitFor([&] { return !seen.empty() && !QApplication::activeModalWidget(); }, 30000);
        ctl->setFaults({});
        ASSERT_TRUE(clicked);
        ASSERT_TRUE(answered);
        for (const QStringList &unpainted : seen)
            EXPECT_TRUE(unpainted.isEmpty())
                << "share painted after the box appeared: " << unpainted.join(", ").toStdString();
        ASSERT_TRUE(waitFor([&] { return !QApplication::activeModalWidget(); }, 5000));
    }
    answer.stop();
}
