// Windows shown right before the program holds the GUI thread with bus work, as the user sees them under a
// real window manager: read back from the X server (over a connection of its own) while the work runs, a
// window that has appeared on the screen shows what it paints, not black.
#include "busfixture.h"

#include "frame/cratebox.h"
#include "frame/progressform.h"
#include "frame/modulemap.h"
#include "frame/systemcrate.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"

#include "platform/testsupport/servergrab.h"
#include "platform/testsupport/wmactions.h"
#include "platform/support/windowpaint.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace hvcontrol;
using namespace frametest;

namespace {

class PaintDesktop : public BusFixture {
protected:
    static void clickModuleOne() { HVMainForm->FormMouseDown(mapColumnX(1) + 1, mapBankY(1) + 5, Qt::LeftButton); }
    static bool exposed(const QWidget *w) { return w->windowHandle() && w->windowHandle()->isExposed(); }
    // A classic module at address 1, its window opened by a click on the map and on the screen.
    ModuleWindow *openModuleOne()
    {
        connect("module address=1 class=0 channels=16 vnom=2000 inom=2000\n", 1);
        HVMainForm->show();
        HVMainForm->PaintModuleMap(false);
        clickModuleOne();
        EXPECT_TRUE(waitFor([] { return exposed(HV638xxx); }, 5000));
        return HV638xxx;
    }
};

using Clock = std::chrono::steady_clock;

// What the user saw of a window: when it appeared on the screen (ms after act began) and its share of black
// pixels a moment later (-1: never seen); the last look the user took while act still held the GUI thread
// (-1: none) and when act gave the thread back.
struct Look {
    qint64 shownAtMs = -1, heldUntilMs = -1;
    qint64 paintedAtMs = -1;  // when less than half of it was black (-1: not within 10 s)
    double black = -1, blackWhileHeld = -1;
    bool firstWhileHeld = false;  // the first look was taken while act held the thread
};

// Runs act (which shows the window and then holds the GUI thread) while a user looks at the window, as the
// X server shows it: a moment after it has appeared on the screen, and again every 20 ms for as long as act
// holds the thread.
Look lookWhile(QWidget *window, const std::function<void()> &act, int lookAfterMs = 20)
{
    Look look;
    const unsigned long id = window->winId();
    const Clock::time_point begin = Clock::now();
    const auto since = [begin] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    };
    std::atomic<qint64> shownAt{-1}, paintedAt{-1};
    std::atomic<double> black{-1}, blackWhileHeld{-1};
    std::atomic<bool> held{true}, done{false}, firstWhileHeld{false};
    std::thread user([&] {
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
        while (platform::test::grabFromServer(id).isNull() && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (Clock::now() < giveUp) {
            shownAt = since();
            std::this_thread::sleep_for(std::chrono::milliseconds(lookAfterMs));
            for (bool first = true;; first = false) {
                const QImage shown = platform::test::grabFromServer(id);
                // Counts as a look during the hold only when the hold outlasted the whole read.
                const bool whileHeld = held.load();
                if (shown.isNull())
                    break;
                if (first) {
                    black = platform::test::blackShare(shown);
                    firstWhileHeld = whileHeld;
                }
                if (!whileHeld)
                    break;
                blackWhileHeld = platform::test::blackShare(shown);
                if (paintedAt < 0 && blackWhileHeld < 0.5)
                    paintedAt = since();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // After the hold: how long the window still stood black.
            while (paintedAt < 0 && Clock::now() < giveUp) {
                const QImage shown = platform::test::grabFromServer(id);
                if (!shown.isNull() && platform::test::blackShare(shown) < 0.5)
                    paintedAt = since();
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        done = true;
    });
    act();
    held = false;
    look.heldUntilMs = since();
    // The window is mapped by the event loop at the latest.
    waitFor([&] { return done.load(); }, 20000);
    user.join();
    look.shownAtMs = shownAt;
    look.black = black;
    look.blackWhileHeld = blackWhileHeld;
    look.firstWhileHeld = firstWhileHeld;
    look.paintedAtMs = paintedAt;
    std::printf("%s: on the screen at %lld ms, thread held until %lld ms, black %.2f, at the end of the hold %.2f, "
                "painted at %lld ms\n",
                qPrintable(window->objectName()), look.shownAtMs, look.heldUntilMs, look.black, look.blackWhileHeld,
                look.paintedAtMs);
    return look;
}

// Why a look says nothing about the paint: the program waits kPaintBoundMs for the window manager to put a
// window on the screen and goes on with its work after that, so a window that came later stands unpainted
// until the work ends, as the program means it to. A machine too loaded to map a window in that time cannot
// run this check; it fails saying so rather than passing unchecked.
std::string lateWindowManager(const Look &look)
{
    return "the window manager put the window on the screen only after " + std::to_string(look.shownAtMs) +
           " ms, past the " + std::to_string(platform::kPaintBoundMs) +
           " ms the program waits for it: the paint could not be checked (a loaded machine)";
}

}  // namespace

// The crate list scans the line as it is shown, before the window manager maps it: with a crate that
// does not answer (every try waits out its time-out), the list appears only after the scan, painted.
TEST_F(PaintDesktop, TheCrateListIsPaintedWhenItAppearsAfterItsScan)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under a window manager";
    connect("module address=16 class=1 channels=8 vnom=3000 inom=3000\n"
            "crate address=0x10 sub=0x7F0 bank=2 banks=2 silent=1\n",
            1);
    CrateContr->SetModuleList(HVMainForm->GetCANComunicator());
    const Look look = lookWhile(CrateWin, [] { CrateWin->show(); }, 300);
    ASSERT_GE(look.black, 0) << "the list was not seen on the screen";
    EXPECT_LT(look.black, 0.5);
    EXPECT_LT(look.blackWhileHeld, 0.5);
}

// Opening a profile shows the progress window, then reads every module's identity before the first pause
// of its writes turns the event loop.
TEST_F(PaintDesktop, TheProgressWindowIsPaintedWhileAProfileIsRead)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under a window manager";
    connect("module address=1 class=0 channels=16 vnom=2000 inom=2000 delay=60\n"
            "module address=2 class=1 channels=8 vnom=3000 inom=3000 delay=60\n"
            "module address=4 class=6 channels=8 vnom=3000 inom=3000 delay=60\n"
            "module address=17 class=21 channels=16 vnom=3000 inom=3000 delay=60\n",
            4);
    const QString path = QDir::current().filePath(QStringLiteral("slow.prf"));
    prompts.answerFile(path, 0);
    HVMainForm->Saveaprofile1Click();
    prompts.answerFile(path, 0);
    // The user looks a moment after the window manager has put the window on the screen.
    const Look look = lookWhile(PForm, [] { HVMainForm->Openaprofile1Click(); }, 300);
    ASSERT_GE(look.black, 0) << "the progress window was not seen on the screen";
    ASSERT_LE(look.shownAtMs, platform::kPaintBoundMs) << lateWindowManager(look);
    ASSERT_TRUE(look.firstWhileHeld) << "the reads took " << look.heldUntilMs << " ms only";
    EXPECT_LT(look.black, 0.5);
}

// A click on the map shows the module's window, then reads its status words and the map; the first refresh
// pass follows at the next turn of the event loop, before the window manager's expose is handled. With
// modules that answer slowly, the window is painted before those reads hold the GUI thread, and the click
// leaves the window as it did (the module's name in its label, the words asked for, no refresh pass yet).
TEST_F(PaintDesktop, AModuleWindowOpenedFromTheMapIsPaintedBeforeItsFirstReads)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under a window manager";
    connect("module address=1 class=0 channels=16 vnom=2000 inom=2000 delay=25\n"
            "module address=17 class=21 channels=16 vnom=3000 inom=3000 delay=25\n",
            2);
    HVMainForm->show();
    // The window manager has put the main window on the screen before the click: it is not busy with it
    // when the module window comes.
    ASSERT_TRUE(waitFor([] { return HVMainForm->windowHandle() && HVMainForm->windowHandle()->isExposed(); }, 10000))
        << "the main window never came on the screen";
    HVMainForm->PaintModuleMap(false);
    const struct {
        int address;
        ModuleWindow *window;
    } opened[] = {{1, HV638xxx}, {17, HV638xxxf}};
    for (const auto &o : opened) {
        SCOPED_TRACE(o.address);
        int ticks = -1;
        const Look look = lookWhile(
            o.window,
            [&] {
                HVMainForm->FormMouseDown(mapColumnX(o.address) + 1, mapBankY(o.address) + 5, Qt::LeftButton);
                ticks = o.window->refreshTicks();
                EXPECT_EQ(o.window->StatusLabel3->text(), QStringLiteral("Module %1").arg(o.address));
                EXPECT_EQ(o.window->groupStatusRequests(), (std::vector<int>{1, 2, 3, 4}));
                // The pass the event loop runs next, here while the user still looks.
                o.window->RefreshStep();
            },
            20);
        EXPECT_EQ(ticks, 0) << "a refresh pass ran inside the click";
        ASSERT_GE(look.black, 0) << "the window was not seen on the screen";
        ASSERT_LE(look.shownAtMs, platform::kPaintBoundMs) << lateWindowManager(look);
        ASSERT_TRUE(look.firstWhileHeld) << "the reads took " << look.heldUntilMs << " ms only";
        EXPECT_LT(look.black, 0.5);
        EXPECT_LT(look.blackWhileHeld, 0.5);
        // Nothing painted stays behind on the screen where the next window appears.
        o.window->close();
    }
}

// The user minimised a module window and clicks its module on the map: the window comes back at once, and
// the click does not hold the program waiting for an expose that a minimised window never gets.
TEST_F(PaintDesktop, AClickOnTheMapBringsAMinimisedModuleWindowBack)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under a window manager";
    ModuleWindow *w = openModuleOne();
    ASSERT_TRUE(exposed(w));
    platform::test::WindowManagerActions wm;
    ASSERT_TRUE(wm.available());
    wm.minimise(w);
    ASSERT_TRUE(waitFor([&] { return w->isMinimized() && !exposed(w); }, 5000));

    QElapsedTimer held;
    held.start();
    clickModuleOne();
    const qint64 heldMs = held.elapsed();
    const bool exposedAtOnce = exposed(w);
    EXPECT_FALSE(w->isMinimized());
    EXPECT_TRUE(waitFor([&] { return exposed(w); }, 5000)) << "the window did not come back onto the screen";
    // Once the window manager has exposed it, the wait ends: the click held the program no longer.
    if (exposedAtOnce) {
        EXPECT_LT(heldMs, platform::kPaintBoundMs);
    }
    w->close();
}

// The module window was sent to another virtual desktop and the user clicks its module on the map: the
// click brings the window over to the desktop shown and activates it, without waiting for an expose that a
// window on another desktop never gets.
TEST_F(PaintDesktop, AClickOnTheMapBringsAModuleWindowFromAnotherDesktop)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under a window manager";
    ModuleWindow *w = openModuleOne();
    ASSERT_TRUE(exposed(w));
    platform::test::WindowManagerActions wm;
    ASSERT_TRUE(wm.available());
    wm.setDesktopCount(2);
    wm.toDesktop(w, 1);
    ASSERT_TRUE(waitFor([&] { return !exposed(w) && !platform::onCurrentDesktop(w); }, 5000))
        << "the window manager did not move the window to the second desktop";

    QElapsedTimer held;
    held.start();
    clickModuleOne();
    const qint64 heldMs = held.elapsed();
    EXPECT_LT(heldMs, platform::kPaintBoundMs) << "the click waited for the window on the other desktop";
    EXPECT_TRUE(waitFor([&] { return exposed(w) && platform::onCurrentDesktop(w) && w->isActiveWindow(); }, 5000))
        << "the window was not brought to the desktop shown and activated";
    w->close();
    wm.setDesktopCount(1);
}

// An open module window behind the main window: a click on its module on the map (a real click through the
// X server) raises and activates it, so that the digits the user types next reach the module window and
// not the main window.
TEST_F(PaintDesktop, AClickOnTheMapActivatesAnOpenModuleWindowForTheKeysTypedNext)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under a window manager";
    connect("module address=1 class=0 channels=16 vnom=2000 inom=2000\n", 1);
    HVMainForm->show();
    HVMainForm->PaintModuleMap(false);
    ASSERT_TRUE(waitFor([] { return HVMainForm->isActiveWindow(); }, 10000)) << "the main window never came";
    ModuleWindow *w = HV638xxx;
    const QPoint onModule(mapColumnX(1) + 1, mapBankY(1) + 5);
    ASSERT_TRUE(platform::test::userClickAt(HVMainForm->ModuleMap, onModule)) << "no XTest on this server";
    ASSERT_TRUE(waitFor([&] { return w->isVisible() && w->isActiveWindow(); }, 5000));
    // The user goes back to the main window; the module window stays open behind it.
    platform::test::WindowManagerActions wm;
    wm.restore(HVMainForm);
    ASSERT_TRUE(waitFor([] { return HVMainForm->isActiveWindow(); }, 5000));
    ASSERT_TRUE(w->isVisible());

    ASSERT_TRUE(platform::test::userClickAt(HVMainForm->ModuleMap, onModule));
    EXPECT_TRUE(waitFor([&] { return w->isActiveWindow(); }, 5000)) << "the module window was not activated";
    // Where the keys typed now go.
    int toModule = 0, toMain = 0;
    struct KeyCount : QObject {
        std::function<void(QObject *)> seen;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::KeyPress)
                seen(o);
            return false;
        }
    } keys;
    keys.seen = [&](QObject *o) {
        if (auto *widget = qobject_cast<QWidget *>(o)) {
            toModule += widget->window() == w;
            toMain += widget->window() == HVMainForm;
        }
    };
    qApp->installEventFilter(&keys);
    ASSERT_TRUE(platform::test::userKeys(QStringLiteral("7")));
    waitFor([&] { return toModule + toMain > 0; }, 3000);
    qApp->removeEventFilter(&keys);
    EXPECT_GT(toModule, 0);
    EXPECT_EQ(toMain, 0);
    w->close();
}

// The user minimised a crate window; its tool-bar button (the main window's for the crate control, the
// crate control's for the crate list) brings it back onto the screen.
TEST_F(PaintDesktop, TheCrateToolButtonsBringAMinimisedCrateWindowBack)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under a window manager";
    connect("module address=16 class=1 channels=8 vnom=3000 inom=3000\n"
            "crate address=0x10 sub=0x7F0 bank=2 banks=2\n",
            1);
    HVMainForm->show();
    platform::test::WindowManagerActions wm;
    ASSERT_TRUE(wm.available());
    const struct {
        const char *name;
        QWidget *window;
        std::function<void()> button;
    } buttons[] = {{"crate control", CrateContr, [] { HVMainForm->ToolButton6Click(); }},
                   {"crate list", CrateWin, [] { CrateContr->ToolButton6Click(); }}};
    for (const auto &b : buttons) {
        SCOPED_TRACE(b.name);
        QWidget *w = b.window;
        b.button();
        ASSERT_TRUE(waitFor([&] { return exposed(w); }, 5000));
        wm.minimise(w);
        ASSERT_TRUE(waitFor([&] { return w->isMinimized() && !exposed(w); }, 5000));
        b.button();
        EXPECT_TRUE(waitFor([&] { return !w->isMinimized() && exposed(w); }, 5000)) << "the window stayed minimised";
    }
}
