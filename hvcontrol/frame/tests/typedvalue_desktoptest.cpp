// What the user types into an entry is the value the module gets, whatever way the user came into the field:
// on a real X server with a window manager, with the user's own mouse and keys (XTest), the refresh running
// and a refresh between the keys. Every family with an entry, every way into it; the module gets exactly the
// typed value, or a refusal and nothing; digits typed after a click on a field that takes no input reach no
// module.
#include "entry/typedtext.h"
#include "classicfixture.h"

#include "families/classic.h"
#include "families/iocard.h"
#include "families/nim2.h"
#include "families/objectset.h"
#include "frame/identcfg.h"
#include "frame/modulelistport.h"
#include "testsupport/testwait.h"
#include "testsupport/wmactions.h"
#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chstd.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"
#include "windows/vmecanhviset12ch.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>
#include <cmath>

using namespace hvcontrol;
using namespace classictest;
using platform::test::userClickAt;
using platform::test::userKeys;
using platform::test::waitPumping;

namespace {

// One module of each family with an entry, at 20 kV where the class allows it. Simulator indexes in order.
const char *kModules =
    "module address=1  class=0  channels=16 vnom=20000 inom=1000 ramp=instant\n"
    "module address=2  class=1  channels=8  vnom=20000 inom=1000 ramp=instant\n"
    "module address=3  class=2  channels=8  vnom=20000 inom=1000 ramp=instant\n"
    "module address=4  class=3  channels=8  vnom=20000 inom=1000 ramp=instant\n"
    "module address=5  class=6  channels=8  vnom=20000 inom=1000 ramp=instant\n"
    "module address=6  class=7  channels=8  vnom=20000 inom=1000 ramp=instant\n"
    "module address=8  class=5  channels=8  vnom=3000  inom=1000\n"
    "module address=10 class=10 channels=2  vnom=3000  inom=1000\n"
    "module address=17 class=21 channels=16 vnom=12000 inom=1000\n"
    "module address=18 class=24 channels=8  vnom=3000  inom=1000\n";

// Counts the mouse releases and key releases the program's windows got from the X server: the user's input
// has been handled once the count is reached.
class InputSeen : public QObject {
public:
    InputSeen() { qApp->installEventFilter(this); }
    ~InputSeen() override { qApp->removeEventFilter(this); }
    int mouse = 0, keys = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (qobject_cast<QWindow *>(watched)) {
            mouse += event->type() == QEvent::MouseButtonRelease;
            keys += event->type() == QEvent::KeyRelease;
        }
        return false;
    }
};

enum class Way {
    Click,
    SecondClick,
    ClickBeside,
    DoubleClick,
    Tab,
    Activation,
    MapClick,
    AfterEnter,
    AfterRefusal,
    MiddlePaste,
    MenuPaste,
    AfterNoAnswer
};

struct WayName {
    Way way;
    const char *name;
};
const WayName kWays[] = {
    {Way::Click, "click"},
    {Way::SecondClick, "a second click on the same field"},
    {Way::ClickBeside, "click beside (a field that takes no input)"},
    {Way::DoubleClick, "double click"},
    {Way::Tab, "Tab"},
    {Way::Activation, "activation of the window by a click on its entry"},
    {Way::MapClick, "map click"},
    {Way::AfterEnter, "second value after Enter"},
    {Way::AfterRefusal, "corrected value after a refusal"},
    {Way::MiddlePaste, "the middle button's paste of the X selection at the end, then Return"},
    {Way::MenuPaste, "a right click at the end opens one menu; Paste (the field's menu, or Ctrl+V when the one "
                     "menu is the channel popup), a 3-pixel hand move, then Return"},
    // Last: the module is given up on until the next value reaches it.
    {Way::AfterNoAnswer, "next value after \"Communication error!\" (module silent at Enter, back before the next value)"},
};

// The simulator's index of the module at an address: kModules lists them in order.
size_t deviceIndex(int address)
{
    const QStringList lines = QString::fromLatin1(kModules).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QRegularExpression re(QStringLiteral("address=(\\d+)\\b"));
    for (int i = 0; i < lines.size(); ++i)
        if (re.match(lines[i]).captured(1).toInt() == address)
            return size_t(i);
    ADD_FAILURE() << "no module at address " << address;
    return 0;
}

// A family's entry: the field, a field beside it that takes no input, the module's value in the unit shown,
// how the program sets it (a value dialog), and the values typed.
struct Family {
    const char *name;
    int address;
    ModuleWindow *window;
    std::function<QLineEdit *()> entry;
    std::function<QWidget *()> beside;
    std::function<void(const QString &)> preset;
    std::function<double()> held;
    std::function<void()> hotkeysOff;
    const char *shown, *typed, *refused;  // shown: several digits, which a merged key would extend
    double tolerance;
    // The module's channel switches as the simulator holds them (on, kill, emergency, the channel's status).
    std::function<std::string()> switches = [] { return std::string(); };
};

class TypedValueDesktop : public ClassicFixture {
protected:
    void SetUp() override
    {
        ClassicFixture::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs a real X server";
        startProgram(kModules);
        // Another window of the desktop, clear of the module windows, that the user may work in meanwhile.
        elsewhere.setWindowTitle(QStringLiteral("elsewhere"));
        elsewhere.setGeometry(1100, 880, 120, 80);
        elsewhere.show();
    }
    void TearDown() override
    {
        elsewhere.close();
        ClassicFixture::TearDown();
    }

    template <class Device, class T>
    T read(size_t index, const std::function<T(Device &)> &f)
    {
        T v{};
        bus->withDevice<Device>(index, [&](Device &d) { v = f(d); });
        return v;
    }
    std::function<double()> classicVolts(size_t index, int ch, double fullScale, double vnom)
    {
        return [=, this] {
            return vnom * read<hvsim::ClassicModule, uint32_t>(index, [&](auto &m) { return m.setVoltage(ch); }) / fullScale;
        };
    }
    template <class W>
    static std::function<void()> hotkeysOff(W *w)
    {
        return [w] {
            if (w->hotkeyMode())
                w->run(ClassicCmd::Hotkeys);
        };
    }
    template <class W>
    Family classic(const char *name, int address, W *w, size_t index, double fullScale, double vnom)
    {
        auto switches = [this, index] {
            return read<hvsim::ClassicModule, std::string>(index, [](auto &m) {
                return std::to_string(m.onMask()) + "/" + std::to_string(m.killMask()) + "/" +
                       std::to_string(m.emergencyMask()) + "/" + std::to_string(m.killEnabled());
            });
        };
        return {name, address, w, [w] { return w->Vset[2]; }, [w] { return w->Vmeas[2]; },
                dialogOn(w, 2, ClassicCmd::SetVoltage), classicVolts(index, 2, fullScale, vnom), hotkeysOff(w),
                "15000", "700", "25000", 0.5, switches};
    }
    template <class W>
    Family objectSet(const char *name, int address, W *w, size_t index, double vnom)
    {
        auto held = [this, index] {
            return read<hvsim::ObjectSetModule, double>(index, [](auto &m) { return double(m.channel(2).vset); });
        };
        const bool high = vnom > 10000;
        return {name, address, w, [w] { return w->Vset[2]; }, [w] { return w->Vmeas[2]; },
                dialogOn(w, 2, ClassicCmd::SetVoltage), held, hotkeysOff(w), high ? "11345" : "1500", "700",
                high ? "25000" : "5000", 0.01};
    }

    std::vector<Family> families()
    {
        return {
            classic("16-channel, 20 kV", 1, HV638xxx, 0, 50000, 20000),
            classic("8-channel trip, class 1, 20 kV", 2, HV639xxx, 1, 1e7, 20000),
            classic("8-channel trip, class 2, 20 kV", 3, HV639xxx, 2, 1e7, 20000),
            classic("channel nominals, class 3, 20 kV", 4, HV639xx3, 3, 1e7, 20000),
            classic("8-channel set current, 20 kV", 5, HV650xxx, 4, 50000, 20000),
            classic("24-bit set current, 20 kV", 6, HV658xxx, 5, 1e7, 20000),
            {"I/O card", 8, HV613xxx, [] { return HV613xxx->Vset[2]; }, [] { return HV613xxx->Vmeas[2]; },
             dialogOn(HV613xxx, 2, ClassicCmd::SetVoltage),
             [this] { return 3000.0 * read<hvsim::IoCard, uint16_t>(6, [](auto &c) { return c.setVoltage(2); }) / 50000; },
             hotkeysOff(HV613xxx), "1500", "700", "5000", 0.5},
            {"two-channel", 10, HV720xxx, [] { return HV720xxx->columns[1].Vset; },
             [] { return HV720xxx->columns[1].Grad; }, dialogOn(HV720xxx, 1, ClassicCmd::SetVoltage),
             [this] { return double(read<hvsim::Nim2Module, uint32_t>(7, [](auto &m) { return m.setVoltage(1); })); },
             hotkeysOff(HV720xxx), "1500", "700", "5000", 0.1},
            objectSet("object set, 12 kV", 17, HV638xxxf, 8, 12000),
            objectSet("VME object set", 18, HV690xxx, 9, 3000),
            {"object set, the module's Ramp field", 17, HV638xxxf, [] { return HV638xxxf->Ramp; },
             [] { return HV638xxxf->Vmax2; },
             [this](const QString &text) {
                 prompts.answerInput(text);
                 HV638xxxf->run(ClassicCmd::Ramp);
             },
             [this] { return read<hvsim::ObjectSetModule, double>(8, [](auto &m) { return double(m.rampSpeed()); }); },
             hotkeysOff(HV638xxxf), "9.5", "5", "150", 1e-4},
        };
    }

    // The user's clicks and keys, handled once the program's windows got them.
    void click(QWidget *w, QPoint at, int clicks = 1, unsigned button = 1)
    {
        const int before = seen.mouse;
        ASSERT_TRUE(userClickAt(w, at, clicks, button)) << "no XTest";
        ASSERT_TRUE(waitPumping([&] { return seen.mouse >= before + clicks; }, 5000)) << "the click did not arrive";
    }
    void click(QWidget *w) { click(w, w->rect().center()); }
    // A key whose release may reach a window the key closed: the caller waits for what the key does.
    static void keySym(unsigned long sym, bool control = false)
    {
        ASSERT_TRUE(platform::test::userKeySym(sym, control)) << "no XTest";
    }
    static void pumpFor(int ms)
    {
        for (QDeadlineTimer t(ms); !t.hasExpired();)
            platform::test::pumpOnce();
    }
    void keys(const QString &text, bool shift = false)
    {
        const int before = seen.keys;
        ASSERT_TRUE(userKeys(text, shift)) << "no XTest";
        ASSERT_TRUE(waitPumping([&] { return seen.keys >= before + int(text.size()) + (shift ? 1 : 0); }, 5000))
            << "the keys did not arrive";
    }
    // The user switches to a window as the task bar does, and the window manager activates it.
    void activate(QWidget *w)
    {
        wm.restore(w);
        ASSERT_TRUE(waitPumping([&] { return QApplication::activeWindow() == w; }, 5000)) << "not activated";
    }
    // The digits of a value typed with a refresh between the first key and the others, then Return.
    void typeValue(ModuleWindow *w, const QString &value)
    {
        keys(value.left(1));
        w->RefreshStep();
        keys(value.mid(1) + QLatin1Char('\n'));
    }
    // The field shows the module's value (the program's text) as the refresh put it there.
    bool showsProgramValue(ModuleWindow *w, QLineEdit *e, double value)
    {
        return waitPumping([&] {
            w->RefreshStep();
            bool ok = false;
            const double shown = e->text().trimmed().toDouble(&ok);
            return ok && std::fabs(shown - value) <= std::max(1e-6, std::fabs(value) * 1e-6) && !platform::holdsUserText(e);
        }, 5000);
    }

    QWidget elsewhere;
    InputSeen seen;
    platform::test::WindowManagerActions wm;
};

}  // namespace

TEST_F(TypedValueDesktop, EveryFamilyGetsExactlyTheTypedValueWhateverWayTheUserCameIntoTheField)
{
    for (const Family &f : families()) {
        SCOPED_TRACE(f.name);
        HVMainForm->FormMouseDown(mapColumnX(f.address) + 1, mapBankY(f.address) + 5, Qt::LeftButton);
        ModuleWindow *w = f.window;
        ASSERT_TRUE(w->isVisible());
        activate(w);
        f.hotkeysOff();
        w->TimerHVChRefresh->start();  // the refresh runs as the user works
        QLineEdit *e = f.entry();
        // The object-set rows take input once the refresh has read their channel.
        ASSERT_TRUE(waitPumping([&] { w->RefreshStep(); return e->isEnabled() && !e->isReadOnly(); }, 5000));
        const double shown = QString::fromLatin1(f.shown).toDouble(), typed = QString::fromLatin1(f.typed).toDouble();
        for (const WayName &way : kWays) {
            SCOPED_TRACE(way.name);
            prompts.clear();
            activate(w);
            f.preset(QString::fromLatin1(f.shown));
            ASSERT_TRUE(showsProgramValue(w, e, shown)) << "shows " << e->text().toStdString();
            ASSERT_NEAR(f.held(), shown, f.tolerance);
            const QPoint end(e->width() - 4, e->height() / 2), start(3, e->height() / 2);
            QString value = QString::fromLatin1(f.typed);
            double expected = typed;
            std::string before = f.switches();  // the channel switches, which no entry may change
            switch (way.way) {
            case Way::Click:
                click(e, end);
                break;
            case Way::SecondClick:
                click(e, start);
                // A second click, not a double click: after the double-click time.
                for (QDeadlineTimer t(QApplication::doubleClickInterval() + 100); !t.hasExpired();)
                    platform::test::pumpOnce();
                click(e, QPoint(e->width() / 2, e->height() / 2));
                break;
            case Way::ClickBeside:
                click(e, end);
                click(f.beside());
                EXPECT_EQ(qobject_cast<QLineEdit *>(w->focusWidget()), nullptr) << "an entry is ready for digits";
                expected = shown;
                break;
            case Way::DoubleClick:
                click(e, QPoint(6, e->height() / 2), 2);
                break;
            case Way::Tab:
                click(e, end);
                keys(QStringLiteral("\t"));
                keys(QStringLiteral("\t"), true);
                break;
            case Way::Activation:
                click(e, end);
                activate(&elsewhere);
                w->RefreshStep();
                click(e, end);
                ASSERT_TRUE(waitPumping([&] { return QApplication::activeWindow() == w; }, 5000));
                break;
            case Way::MapClick:
                // The user left the window for another one, then clicks its module on the main window's map.
                click(e, end);
                activate(&elsewhere);
                HVMainForm->FormMouseDown(mapColumnX(f.address) + 1, mapBankY(f.address) + 5, Qt::LeftButton);
                if (QApplication::activeWindow() != w)
                    activate(w);  // as the map click is to do itself
                break;
            case Way::AfterEnter:
                click(e, end);
                typeValue(w, value);
                ASSERT_TRUE(frametest::waitFor([&] { return std::fabs(f.held() - typed) <= f.tolerance; }, 3000))
                    << "holds " << f.held();
                ASSERT_TRUE(showsProgramValue(w, e, typed));
                value = QStringLiteral("7");
                expected = 7;
                break;
            case Way::MiddlePaste:
                QGuiApplication::clipboard()->setText(value, QClipboard::Selection);
                click(e, end, 1, 2);
                break;
            case Way::MenuPaste: {
                QGuiApplication::clipboard()->setText(value);
                before = f.switches();
                prompts.clear();  // the preset's value box
                click(e, end, 1, 3);
                QMenu *menu = nullptr;
                ASSERT_TRUE(waitPumping([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }, 5000))
                    << "no menu";
                // One right click, one menu: the channel popup of a field that carries it, else the field's own.
                pumpFor(100);
                QStringList open;
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (qobject_cast<QMenu *>(top) && top->isVisible())
                        open << (top->objectName().isEmpty() ? QStringLiteral("the field's menu") : top->objectName());
                EXPECT_EQ(open.size(), 1) << open.join(QLatin1String(", ")).toStdString();
                const QPointer<QMenu> shownMenu(menu);
                if (menu->objectName() == QLatin1String("PopupMenu1")) {
                    // The user leaves the channel popup and pastes with the keys.
                    keySym(0xff1b);
                    ASSERT_TRUE(waitPumping([&] { return !shownMenu || !shownMenu->isVisible(); }, 5000));
                    keySym('v', true);
                } else {
                    QAction *paste = nullptr;
                    for (QAction *a : menu->actions())
                        if (a->text().startsWith(QLatin1String("&Paste")))
                            paste = a;
                    ASSERT_NE(paste, nullptr) << "no Paste in the field's menu";
                    ASSERT_TRUE(paste->isEnabled());
                    click(menu, menu->actionGeometry(paste).center());
                }
                ASSERT_TRUE(waitPumping([&] {
                    return (!shownMenu || !shownMenu->isVisible()) && !QApplication::activePopupWidget() &&
                           QApplication::activeWindow() == w;
                }, 5000)) << "popup " << (QApplication::activePopupWidget() ? QApplication::activePopupWidget()->objectName().toStdString() : "none");
                EXPECT_TRUE(waitPumping([&] { return e->text() == value; }, 5000)) << "holds " << e->text().toStdString();
                // The hand rests on the mouse: a small move before Return highlights nothing of a menu left open.
                ASSERT_TRUE(platform::test::userMoveBy(3, 0));
                pumpFor(50);
                break;
            }
            case Way::AfterRefusal:
                click(e, end);
                typeValue(w, QString::fromLatin1(f.refused));
                EXPECT_EQ(prompts.messageTexts().size(), 1) << "no refusal";
                w->RefreshStep();
                EXPECT_NEAR(f.held(), shown, f.tolerance) << "a refused value was sent";
                prompts.clear();
                break;
            case Way::AfterNoAnswer: {
                // The value typed, the module falls silent, Enter: the box is answered Abort. The field shows
                // the value as not applied; the module answers again before the next value is typed.
                const size_t device = deviceIndex(f.address);
                auto silent = [&](bool on) { bus->withDevice<hvsim::Device>(device, [on](hvsim::Device &d) { d.faults.silent = on; }); };
                platform::test::answerCommunicationErrors(prompts, platform::Abort);
                click(e, end);
                keys(value);
                silent(true);
                keys(QStringLiteral("\n"));
                silent(false);
                prompts.setMessageHandler({});
                // Every entry, the ramp's too, reads the module before it writes, and so meets the silence: the
                // user is told, and the value is marked not applied.
                EXPECT_TRUE(prompts.messageTexts().contains(QStringLiteral("Communication error!")))
                    << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
                EXPECT_EQ(e->text(), value);
                EXPECT_TRUE(e->property("notApplied").toBool());
                prompts.clear();
                value = QStringLiteral("7");
                expected = 7;
                break;
            }
            }
            if (HasFatalFailure())
                return;
            if (way.way != Way::ClickBeside && way.way != Way::AfterEnter)
                ASSERT_EQ(w->focusWidget(), e) << "the focus is in "
                                               << (w->focusWidget() ? w->focusWidget()->objectName().toStdString() : "none");
            if (way.way == Way::MiddlePaste || way.way == Way::MenuPaste) {
                w->RefreshStep();  // a refresh between the paste and Return
                keys(QStringLiteral("\n"));
            } else {
                typeValue(w, value);
            }
            w->RefreshStep();  // a write went out before this pass's reads were answered
            EXPECT_TRUE(frametest::waitFor([&] { return std::fabs(f.held() - expected) <= f.tolerance; }, 3000))
                << "the module holds " << f.held() << ", the field shows " << e->text().toStdString();
            EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
            if (way.way == Way::MenuPaste) {
                EXPECT_EQ(f.switches(), before) << "a channel command ran";
                for (const auto &a : prompts.asked())
                    EXPECT_NE(a.kind, platform::ScriptedPrompt::Asked::Input) << "a command asked for a value";
            }
        }
        w->TimerHVChRefresh->stop();
        w->close();
    }
}

// The I/O card's identifier dialog shows the card's address with the caret after it; the user's "7" and Return,
// real keys, move the card to the free address 7 (never to 87), as the simulated card reports.
TEST_F(TypedValueDesktop, TheIdentifierDialogMovesTheCardToTheAddressTheUserTyped)
{
    hvcontrol::ModuleListPort &list = *HVMainForm->moduleList();
    int card = -1;
    for (int i = 0; i < list.count(); ++i) {
        list.setSelected(i, list.entry(i).name == QStringLiteral("BXJ 08"));
        card = list.entry(i).name == QStringLiteral("BXJ 08") ? i : card;
    }
    ASSERT_GE(card, 0);
    QString shown;
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        // The dialog runs modally; the keys go to it once the window manager has activated it.
        if (!IDCfg->isVisible() || QApplication::activeWindow() != IDCfg)
            return;
        poll->stop();
        poll->deleteLater();
        shown = IDCfg->IDset->text();
        keys(QStringLiteral("7\n"));
        if (IDCfg->isVisible())
            IDCfg->close();
    });
    poll->start();
    HVMainForm->Identifier1Click();
    EXPECT_EQ(shown.toStdString(), "8");
    const int address = read<hvsim::IoCard, int>(6, [](auto &c) { return int(c.address()); });
    EXPECT_EQ(address, 7);
    EXPECT_EQ(list.entry(card).name.toStdString(), "BXJ 07");
}

// A "Communication error!" box that a refresh read brings up while the user types a value (the module cut off
// mid-typing) answers nothing from the keys typed as it comes up: it waits for the user's own answer, the value
// is not sent, and its field says so.
TEST_F(TypedValueDesktop, ABoxThatComesUpWhileAValueIsTypedAnswersNothingFromItsKeys)
{
    const int address = 6;
    HVMainForm->FormMouseDown(mapColumnX(address) + 1, mapBankY(address) + 5, Qt::LeftButton);
    THV658xxx *w = HV658xxx;
    ASSERT_TRUE(w->isVisible());
    activate(w);
    hotkeysOff(w)();
    QLineEdit *e = w->Vset[2];
    ASSERT_TRUE(waitPumping([&] { w->RefreshStep(); return e->isEnabled() && !e->isReadOnly(); }, 5000));
    const std::function<double()> held = classicVolts(deviceIndex(address), 2, 1e7, 20000);
    const double before = held();
    auto silent = [&](bool on) {
        bus->withDevice<hvsim::Device>(deviceIndex(address), [on](hvsim::Device &d) { d.faults.silent = on; });
    };
    // The program's own boxes, on the screen.
    platform::setPrompt(nullptr);
    struct Scripted {
        platform::ScriptedPrompt &prompts;
        ~Scripted() { platform::setPrompt(&prompts); }
    } scriptedAgain{prompts};

    click(e, QPoint(e->width() - 4, e->height() / 2));
    keys(QStringLiteral("16"));
    // The box runs its own loop: the user's hand goes on from a timer inside it.
    enum Step { Waiting, Typed, Answered } step = Waiting;
    QPointer<QMessageBox> box;
    bool openAfterKeys = false;
    QElapsedTimer typedAt;
    QTimer hand;
    hand.setInterval(10);
    QElapsedTimer walk;
    walk.start();
    int later = 0;
    QObject::connect(&hand, &QTimer::timeout, [&] {
        auto *modal = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A box after the user's answer (or none that the window manager activates in time) is answered too, so
        // that the test goes on; the expectations below tell.
        if (modal && (step == Answered || walk.elapsed() > 20000) && modal != box) {
            ++later;
            modal->done(QMessageBox::Ignore);
            return;
        }
        if (step == Waiting) {
            box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || QApplication::activeWindow() != box)
                return;
            userKeys(QStringLiteral("00\n"));  // the rest of the value, as the box comes up
            typedAt.start();
            step = Typed;
        } else if (step == Typed && typedAt.elapsed() >= 700) {
            // The keys reached the box at once (the box drops them unseen by any filter before its own).
            openAfterKeys = box && box->isVisible();
            step = Answered;
            silent(false);
            if (box)
                platform::test::userClick(box->button(QMessageBox::Ignore));
        }
    });
    hand.start();
    silent(true);
    w->TimerHVChRefresh->start();
    const bool done = waitPumping([&] { return step == Answered && !box; }, 20000);
    hand.stop();
    w->TimerHVChRefresh->stop();
    silent(false);
    ASSERT_TRUE(done) << "step " << step;
    EXPECT_TRUE(openAfterKeys) << "the keys typed for the window answered the box";
    EXPECT_EQ(later, 0) << "boxes after the answer";
    w->RefreshStep();
    EXPECT_NEAR(held(), before, 0.5) << "a value was sent";
    EXPECT_EQ(e->text().toStdString(), "16");
    EXPECT_TRUE(e->property("notApplied").toBool()) << "the value not sent is not marked";
    w->close();
}
