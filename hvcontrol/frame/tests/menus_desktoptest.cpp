// What a right click opens in the module windows, on a real X server with a window manager and the user's own
// mouse and keys (XTest): the press and the context-menu event the server's press brings on are what a user's
// click makes. Every module window of every family, hot keys on and off: a right click on every widget of a
// channel row and of the window opens exactly one menu (the channel popup on a row, whatever field or label it
// hits), Escape leaves none open, no channel label is renamed, and the modules' channels are as they were.
#include "classicfixture.h"

#include "families/classic.h"
#include "families/iocard.h"
#include "families/nim2.h"
#include "families/objectset.h"
#include "testsupport/testwait.h"
#include "testsupport/wmactions.h"
#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"
#include "windows/vmecanhviset12ch.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QWindow>

#include <climits>

using namespace hvcontrol;
using namespace classictest;
using platform::test::waitPumping;

namespace {

// One module of every family. Simulator indexes in order.
const char *kModules =
    "module address=1  class=0  channels=16 vnom=2000 inom=2000 ramp=instant\n"
    "module address=2  class=1  channels=8  vnom=3000 inom=3000 ramp=instant\n"
    "module address=3  class=3  channels=8  vnom=6000 inom=1000 chvnom=6000,6000,4000,4000,2000,2000,500,500\n"
    "module address=4  class=6  channels=8  vnom=3000 inom=3000 ramp=instant\n"
    "module address=5  class=7  channels=8  vnom=4000 inom=2000\n"
    "module address=8  class=4  channels=8  vnom=3000 inom=3000\n"
    "module address=10 class=10 channels=2  vnom=3000 inom=3000\n"
    "module address=12 class=11 channels=2  vnom=4000 inom=3000\n"
    "module address=17 class=21 channels=16 vnom=3000 inom=3000\n"
    "module address=18 class=24 channels=8  vnom=6000 inom=1000\n";

// Counts the mouse releases the program's windows got from the X server.
class ReleasesSeen : public QObject {
public:
    ReleasesSeen() { qApp->installEventFilter(this); }
    ~ReleasesSeen() override { qApp->removeEventFilter(this); }
    int mouse = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (qobject_cast<QWindow *>(watched))
            mouse += event->type() == QEvent::MouseButtonRelease;
        return false;
    }
};

QStringList openMenus()
{
    QStringList open;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<QMenu *>(top) && top->isVisible())
            open << (top->objectName().isEmpty() ? QStringLiteral("(unnamed)") : top->objectName());
    return open;
}

void pumpFor(int ms)
{
    for (QDeadlineTimer t(ms); !t.hasExpired();)
        platform::test::pumpOnce();
}

// A point of w where the window shows w itself (no child or sibling over it), the nearest to its middle.
std::optional<QPoint> ownPoint(QWidget *w)
{
    QWidget *top = w->window();
    const QRect r = w->rect();
    const int step = std::max(2, std::min(r.width(), r.height()) / 12);
    std::optional<QPoint> best;
    int bestDistance = INT_MAX;
    for (int y = 1; y < r.height() - 1; y += step)
        for (int x = 1; x < r.width() - 1; x += step) {
            const QPoint p(x, y);
            if (top->childAt(w->mapTo(top, p)) != w)
                continue;
            const int d = (p - r.center()).manhattanLength();
            if (d < bestDistance) {
                bestDistance = d;
                best = p;
            }
        }
    return best;
}

// A window as the walk sees it: its channel panels, the ones walked (a row; both columns of a two-channel
// window), the entries that carry no channel popup (their own edit menu opens), and how its hot keys switch.
struct WalkedWindow {
    const char *name;
    int address;
    ModuleWindow *window;
    std::vector<QWidget *> panels, walked;
    std::function<std::vector<QWidget *>()> ownMenuEntries;
    std::function<void(bool)> hotkeys;  // empty: the window has no hot-key mode
    std::function<void()> setupCode;    // empty: not walked with the setup code
    std::function<QWidget *()> label;   // a walked row's channel label
    std::function<std::string()> channels;
};

class MenusDesktop : public ClassicFixture {
protected:
    void SetUp() override
    {
        ClassicFixture::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs a real X server";
        startProgram(kModules);
    }

    template <class Device, class T>
    T read(size_t index, const std::function<T(Device &)> &f)
    {
        T v{};
        bus->withDevice<Device>(index, [&](Device &d) { v = f(d); });
        return v;
    }
    std::function<std::string()> classicChannels(size_t index)
    {
        return [this, index] {
            return read<hvsim::ClassicModule, std::string>(index, [](auto &m) {
                return std::to_string(m.onMask()) + "/" + std::to_string(m.killMask()) + "/" +
                       std::to_string(m.emergencyMask()) + "/" + std::to_string(m.killEnabled());
            });
        };
    }
    std::function<std::string()> objectChannels(size_t index)
    {
        return [this, index] {
            return read<hvsim::ObjectSetModule, std::string>(index, [](auto &m) {
                std::string s;
                for (int c = 0; c < m.channelCount(); ++c)
                    s += std::to_string(m.channel(c).control) + ",";
                return s;
            });
        };
    }
    std::function<std::string()> nimChannels(size_t index)
    {
        return [this, index] {
            return read<hvsim::Nim2Module, std::string>(index, [](auto &m) {
                return std::to_string(m.starts(1)) + "/" + std::to_string(m.starts(2)) + "/" +
                       std::to_string(m.setVoltage(1)) + "/" + std::to_string(m.setVoltage(2));
            });
        };
    }
    template <class W>
    WalkedWindow classic(const char *name, int address, W *w, std::function<std::string()> channels)
    {
        return {name,
                address,
                w,
                w->Panel,
                {w->Panel[1]},
                [] { return std::vector<QWidget *>{}; },
                [w](bool on) {
                    if (w->hotkeyMode() != on)
                        w->run(ClassicCmd::Hotkeys);
                },
                [this, w] {
                    prompts.answerInput(QStringLiteral("Setups"));
                    w->run(ClassicCmd::Password);
                },
                [w] { return w->ChLabel[1]; },
                std::move(channels)};
    }
    std::vector<WalkedWindow> windows()
    {
        std::vector<WalkedWindow> all = {
            classic("16-channel", 1, HV638xxx, classicChannels(0)),
            classic("8-channel, class 1", 2, HV639xxx, classicChannels(1)),
            classic("8-channel, class 3", 3, HV639xx3, classicChannels(2)),
            classic("8-channel set current", 4, HV650xxx, classicChannels(3)),
            classic("8-channel, class 7", 5, HV658xxx, classicChannels(4)),
            classic("I/O card", 8, HV613xxx,
                    [this] {
                        return read<hvsim::IoCard, std::string>(5, [](auto &c) {
                            return std::to_string(c.onMask()) + "/" + std::to_string(c.emergencyMask());
                        });
                    }),
            classic("object set, 16 channels", 17, HV638xxxf, objectChannels(8)),
            classic("VME object set", 18, HV690xxx, objectChannels(9)),
        };
        // The two-channel windows: channel A's entries carry no channel popup (their own edit menu opens).
        THV720xxx *nim = HV720xxx;
        all.push_back({"two-channel", 10, nim, {nim->columns[1].Panel, nim->columns[2].Panel},
                       {nim->columns[1].Panel, nim->columns[2].Panel},
                       [nim] { return std::vector<QWidget *>{nim->columns[1].Vset, nim->columns[1].ITrip}; },
                       [nim](bool on) {
                           if (nim->hotkeyMode() != on)
                               nim->run(ClassicCmd::Hotkeys);
                       },
                       [this, nim] {
                           prompts.answerInput(QStringLiteral("Setups"));
                           nim->run(ClassicCmd::Password);
                       },
                       [nim] { return nim->columns[2].ChLabel; }, nimChannels(6)});
        THV736xxx *hp = HV736xxx;
        std::vector<QWidget *> hpEntries;
        for (int ch = 1; ch <= 2; ++ch)
            for (QLineEdit *e : hp->columns[ch].Panel->findChildren<QLineEdit *>())
                hpEntries.push_back(e);
        all.push_back({"two-channel high precision", 12, hp, {hp->columns[1].Panel, hp->columns[2].Panel},
                       {hp->columns[1].Panel, hp->columns[2].Panel},
                       [hpEntries] {
                           std::vector<QWidget *> enabled;
                           for (QWidget *e : hpEntries)
                               if (e->isEnabled() && !static_cast<QLineEdit *>(e)->isReadOnly())
                                   enabled.push_back(e);
                           return enabled;
                       },
                       {}, {}, [hp] { return hp->columns[2].ChLabel; }, nimChannels(7)});
        return all;
    }

    // The user's right click on a widget's own point; the menus it opened, once the click was handled.
    QStringList rightClick(QWidget *w, QPoint at)
    {
        const int before = seen.mouse;
        EXPECT_TRUE(platform::test::userClickAt(w, at, 1, 3)) << "no XTest";
        EXPECT_TRUE(waitPumping([&] { return seen.mouse > before; }, 5000)) << "the click did not arrive";
        // A second menu opens from the same press: it is there once the release is.
        pumpFor(40);
        return openMenus();
    }
    // Escape, as the user leaves a menu: none stays open. Returns what stayed (and closes it).
    static QStringList escape()
    {
        EXPECT_TRUE(platform::test::userKeySym(0xff1b)) << "no XTest";
        waitPumping([] { return openMenus().isEmpty(); }, 2000);
        pumpFor(20);
        const QStringList left = openMenus();
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<QMenu *>(top) && top->isVisible())
                top->close();
        return left;
    }

    ReleasesSeen seen;
    platform::test::WindowManagerActions wm;
};

}  // namespace

TEST_F(MenusDesktop, OneRightClickOpensOneMenuAnywhereInEveryWindowAndEscapeLeavesNone)
{
    for (const WalkedWindow &win : windows()) {
        SCOPED_TRACE(win.name);
        HVMainForm->FormMouseDown(mapColumnX(win.address) + 1, mapBankY(win.address) + 5, Qt::LeftButton);
        ModuleWindow *w = win.window;
        ASSERT_TRUE(w->isVisible());
        wm.restore(w);
        ASSERT_TRUE(waitPumping([&] { return QApplication::activeWindow() == w; }, 5000)) << "not activated";
        w->TimerHVChRefresh->stop();
        if (win.setupCode)
            win.setupCode();
        const std::string channels = win.channels();
        for (const bool hotkeys : {true, false}) {
            if (!win.hotkeys && !hotkeys)
                continue;
            SCOPED_TRACE(hotkeys ? "hot keys on" : "hot keys off");
            if (win.hotkeys)
                win.hotkeys(hotkeys);
            // The rows take input once the refresh has read them (the object-set rows).
            for (int i = 0; i < 20; ++i)
                w->RefreshStep();
            prompts.clear();
            const std::vector<QWidget *> ownMenu = win.ownMenuEntries();
            std::vector<QWidget *> spots = {w->centralWidget()};
            for (QWidget *d : w->findChildren<QWidget *>())
                if (d->isVisible() && !d->isWindow())
                    spots.push_back(d);
            int walked = 0;
            for (QWidget *d : spots) {
                QWidget *row = nullptr;
                for (QWidget *p : win.panels)
                    if (p == d || p->isAncestorOf(d))
                        row = p;
                if (row && std::find(win.walked.begin(), win.walked.end(), row) == win.walked.end())
                    continue;  // the other rows are alike
                const std::optional<QPoint> at = ownPoint(d);
                if (!at)
                    continue;  // wholly covered by what it holds
                const std::string where = (d->objectName().isEmpty() ? std::string(d->metaObject()->className())
                                                                     : d->objectName().toStdString()) +
                                          (row ? " in " + row->objectName().toStdString() : std::string());
                SCOPED_TRACE(where);
                ++walked;
                const QStringList open = rightClick(d, *at);
                // Every spot of the form exactly one; the tool bar and the menu bar at most the tool bar's own.
                const bool bars = qobject_cast<QMenuBar *>(d) || qobject_cast<QToolBar *>(d) ||
                                  qobject_cast<QToolBar *>(d->parentWidget()) ||
                                  qobject_cast<QMenuBar *>(d->parentWidget());
                if (bars)
                    EXPECT_LE(open.size(), 1) << open.join(QLatin1String(", ")).toStdString();
                else
                    EXPECT_EQ(open.size(), 1) << open.join(QLatin1String(", ")).toStdString();
                const bool ownEditMenu = std::find(ownMenu.begin(), ownMenu.end(), d) != ownMenu.end();
                if (row && !ownEditMenu && open.size() == 1) {
                    EXPECT_EQ(open.front().toStdString(), "PopupMenu1");
                }
                const QStringList left = escape();
                EXPECT_TRUE(left.isEmpty()) << "open after Escape: " << left.join(QLatin1String(", ")).toStdString();
                if (HasFatalFailure())
                    return;
            }
            EXPECT_GT(walked, 20);
            // No right click renamed a channel (the setup code permits renaming) nor asked for anything.
            for (const auto &a : prompts.asked())
                ADD_FAILURE() << "a box was asked for: " << a.input.caption.toStdString()
                              << a.message.text.toStdString();
        }
        EXPECT_EQ(win.channels(), channels) << "a channel command ran";
        if (win.setupCode) {
            // The label's own click renames: the setup code was in force.
            prompts.clear();
            prompts.answerInput(std::nullopt);
            const int before = seen.mouse;
            ASSERT_TRUE(platform::test::userClick(win.label()));
            ASSERT_TRUE(waitPumping([&] { return seen.mouse > before; }, 5000));
            ASSERT_EQ(prompts.asked().size(), 1u);
            EXPECT_EQ(prompts.asked()[0].input.caption.left(27).toStdString(), "Input a new text for channe");
        }
        w->close();
    }
}
