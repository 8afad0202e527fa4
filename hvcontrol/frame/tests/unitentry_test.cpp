// What a user types beside a unit is the value the module gets: every family's window, every entry path
// (row fields and value dialogs), under the shipped display table and under a table with other units. The
// simulated module must hold the physical value meant, and the field must then show what was typed.
#include "entry/typedtext.h"
#include "classicfixture.h"

#include "families/classic.h"
#include "families/iocard.h"
#include "families/nim2.h"
#include "families/objectset.h"
#include "ui/resolution.h"
#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"
#include "windows/vmecanhviset12ch.h"

#include <QComboBox>
#include <QFile>
#include <QTest>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>

using namespace hvcontrol;
using namespace classictest;
using frametest::waitFor;

namespace {

// One module of every family, each channel 3000 V and 1 mA. Indices in this order.
const char *kFamilies =
    "module address=1  class=0  channels=16 vnom=3000 inom=1000 ramp=instant\n"
    "module address=2  class=1  channels=8  vnom=3000 inom=1000 ramp=instant\n"
    "module address=3  class=3  channels=8  vnom=3000 inom=1000 ramp=instant\n"
    "module address=4  class=6  channels=8  vnom=3000 inom=1000 ramp=instant\n"
    "module address=5  class=7  channels=8  vnom=3000 inom=1000 ramp=instant\n"
    "module address=8  class=5  channels=8  vnom=3000 inom=1000\n"
    "module address=10 class=10 channels=2  vnom=3000 inom=1000\n"
    "module address=11 class=11 channels=2  vnom=3000 inom=1000\n"
    "module address=17 class=21 channels=16 vnom=3000 inom=1000\n"
    "module address=18 class=24 channels=8  vnom=3000 inom=1000\n";
constexpr double kVnom = 3000, kInom = 1e-3;
const int kClasses[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 20, 21, 22, 23, 24, 25, 254};

// A table giving every class one voltage and one current unit.
QByteArray tableOf(const char *voltage, const char *current)
{
    QByteArray t = "[voltage]\n";
    for (int c : kClasses)
        t += "class " + QByteArray::number(c) + " digits 5 " + voltage + "\n";
    t += "[current]\n";
    for (int c : kClasses)
        t += "class " + QByteArray::number(c) + " digits 5 " + current + "\n";
    return t + "[end]\n";
}

QByteArray shippedTable()
{
    QFile f(QStringLiteral(OVRA_SOURCE_DIR "/hvcontrol/cfg/res.cfg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The program reads its table once; a test installs the one it runs under.
void install(const QByteArray &table) { const_cast<access::CInit &>(displayResolution()).ReadResCfg(table); }

// One way of entering a value: what it types into, what it reads back from the simulated module (volts or
// amperes), and the field and unit label that show it (no field: the window shows another item there).
struct Path {
    QString name;
    bool voltage;
    std::function<void(const QString &)> enter;
    std::function<double()> held;
    QLineEdit *shows = nullptr;
    QLabel *unit = nullptr;
};

class UnitEntryTest : public ClassicFixture {
protected:
    virtual const char *description() const { return kFamilies; }
    void SetUp() override
    {
        ClassicFixture::SetUp();
        startProgram(description());
    }
    void TearDown() override
    {
        install(shippedTable());
        ClassicFixture::TearDown();
    }

    // A value typed into a row field as a user types it: a click on a field of the row that takes no input
    // (which readies no entry), a click on the field itself, the digits, Enter. The keys go where the focus
    // is; the text is never selected for the user.
    static void type(QLineEdit *f, const QString &text)
    {
        QWidget *window = f->window();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window)) {
            ADD_FAILURE() << "the window did not become active";
            return;
        }
        for (QLineEdit *e : f->parentWidget()->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly))
            if (!e->isEnabled()) {
                QTest::mouseClick(e, Qt::LeftButton);
                break;
            }
        if (window->focusWidget() != f)
            QTest::mouseClick(f, Qt::LeftButton);
        QWidget *focused = window->focusWidget();
        if (!focused) {
            ADD_FAILURE() << "no field has the focus";
            return;
        }
        QTest::keyClicks(focused, text);
        QTest::keyClick(focused, Qt::Key_Return);
    }
    template <class Device, class T>
    T read(size_t index, const std::function<T(Device &)> &f)
    {
        T v{};
        bus->withDevice<Device>(index, [&](Device &d) { v = f(d); });
        return v;
    }
    // A classic module's raw item as a share of the channel's nominal value.
    double classicShare(size_t index, const std::function<uint32_t(hvsim::ClassicModule &)> &raw, double fullScale)
    {
        return read<hvsim::ClassicModule, uint32_t>(index, raw) / fullScale;
    }
    QLabel *labelOf(QWidget *w, const char *name) { return w->findChild<QLabel *>(QLatin1String(name)); }

    // The paths of a window of the classic base: row fields of channel 1 and 2, dialogs on channels 3 and 4.
    std::vector<Path> classicPaths(ClassicModuleWindow *w, size_t index, double fullScale, bool setCurrent)
    {
        auto current = [this, index, fullScale, setCurrent](int ch) {
            return [=, this] {
                return kInom * classicShare(index, [&](hvsim::ClassicModule &m) {
                    return setCurrent ? m.setCurrent(ch) : m.currentTrip(ch);
                }, fullScale);
            };
        };
        auto voltage = [this, index, fullScale](int ch) {
            return [=, this] {
                return kVnom * classicShare(index, [&](hvsim::ClassicModule &m) { return m.setVoltage(ch); }, fullScale);
            };
        };
        auto dialog = [this, w](int ch, ClassicCmd cmd) { return dialogOn(w, ch, cmd); };
        QLabel *vUnit = w->UnitVsetLabel1, *iUnit = w->UnitItripLabel1;
        return {
            {"row V", true, [w](const QString &t) { type(w->Vset[1], t); }, voltage(1), w->Vset[1], vUnit},
            {"row I", false, [w](const QString &t) { type(w->ITrip[2], t); }, current(2), w->ITrip[2], iUnit},
            {"dialog V", true, dialog(3, ClassicCmd::SetVoltage), voltage(3), w->Vset[3], vUnit},
            {"dialog I", false, dialog(4, ClassicCmd::CurrentTrip), current(4), w->ITrip[4], iUnit},
        };
    }

    std::vector<Path> ioCardPaths(THV613xxx *w, size_t index)
    {
        auto share = [this, index](const std::function<uint16_t(hvsim::IoCard &)> &raw) {
            return read<hvsim::IoCard, uint16_t>(index, raw) / 50000.0;
        };
        auto dialog = [this, w](int ch, ClassicCmd cmd) { return dialogOn(w, ch, cmd); };
        QLabel *vUnit = w->UnitVsetLabel1, *iUnit = w->UnitIsetLabel1;
        return {
            {"row V", true, [w](const QString &t) { type(w->Vset[1], t); },
             [=] { return kVnom * share([](hvsim::IoCard &c) { return c.setVoltage(1); }); }, w->Vset[1], vUnit},
            // Row 2's set current is channel 10's set value: what the row shows and the dialog writes.
            {"row I", false, [w](const QString &t) { type(w->Iset[2], t); },
             [=] { return kInom * share([](hvsim::IoCard &c) { return c.setVoltage(10); }); }, w->Iset[2], iUnit},
            {"dialog V", true, dialog(3, ClassicCmd::SetVoltage),
             [=] { return kVnom * share([](hvsim::IoCard &c) { return c.setVoltage(3); }); }, w->Vset[3], vUnit},
            {"dialog I set", false, dialog(4, ClassicCmd::SetCurrent),
             [=] { return kInom * share([](hvsim::IoCard &c) { return c.setVoltage(12); }); }, w->Iset[4], iUnit},
            {"dialog I trip", false, dialog(5, ClassicCmd::CurrentTrip),
             [=] { return kInom * share([](hvsim::IoCard &c) { return c.currentTrip(5); }); }, w->ITrip[5],
             w->UnitItripLabel1},
        };
    }

    std::vector<Path> objectSetPaths(ObjectSetWindow *w, size_t index)
    {
        auto held = [this, index](int ch, bool voltage) {
            return [=, this] {
                return read<hvsim::ObjectSetModule, double>(index, [&](hvsim::ObjectSetModule &m) {
                    return double(voltage ? m.channel(ch).vset : m.channel(ch).iset);
                });
            };
        };
        auto dialog = [this, w](int ch, ClassicCmd cmd) { return dialogOn(w, ch, cmd); };
        QLabel *vUnit = w->UnitVsetLabel1, *iUnit = w->UnitItripLabel1;
        return {
            {"row V", true, [w](const QString &t) { type(w->Vset[1], t); }, held(1, true), w->Vset[1], vUnit},
            {"row I", false, [w](const QString &t) { type(w->ITrip[2], t); }, held(2, false), w->ITrip[2], iUnit},
            {"dialog V", true, dialog(3, ClassicCmd::SetVoltage), held(3, true), w->Vset[3], vUnit},
            {"dialog I", false, dialog(4, ClassicCmd::CurrentTrip), held(4, false), w->ITrip[4], iUnit},
        };
    }

    // The two-channel windows show and take volts and milliamperes, whatever the table.
    std::vector<Path> nimStdPaths(THV720xxx *w, size_t index)
    {
        auto volts = [this, index](int ch) {
            return [=, this] { return double(read<hvsim::Nim2Module, uint32_t>(index, [&](auto &m) { return m.setVoltage(ch); })); };
        };
        auto amps = [this, index](int ch) {  // the trip item holds microamperes
            return [=, this] { return 1e-6 * read<hvsim::Nim2Module, uint32_t>(index, [&](auto &m) { return m.currentTrip(ch); }); };
        };
        auto dialog = [this, w](int ch, ClassicCmd cmd) { return dialogOn(w, ch, cmd); };
        return {
            {"row V", true, [w](const QString &t) { type(w->columns[1].Vset, t); }, volts(1), w->columns[1].Vset,
             labelOf(w, "Label3")},
            {"row I", false, [w](const QString &t) { type(w->columns[1].ITrip, t); }, amps(1), w->columns[1].ITrip,
             labelOf(w, "Label5")},
            {"dialog V", true, dialog(2, ClassicCmd::SetVoltage), volts(2), w->columns[2].Vset, labelOf(w, "Label3")},
            {"dialog I", false, dialog(2, ClassicCmd::CurrentTrip), amps(2), w->columns[2].ITrip, labelOf(w, "Label5")},
        };
    }

    std::vector<Path> nimHpPaths(THV736xxx *w, size_t index)
    {
        auto volts = [this, index] {
            return read<hvsim::Nim2HpModule, double>(index, [](hvsim::Nim2HpModule &m) {
                return m.setVoltage(1) * std::pow(10.0, m.voltageExponent());
            });
        };
        // 10000 trip steps per milliampere for a channel of 1 mA and more.
        auto amps = [this, index] {
            return 1e-7 * read<hvsim::Nim2Module, uint32_t>(index, [](auto &m) { return m.currentTrip(1); });
        };
        return {
            {"dialog V", true, [this, w](const QString &t) { w->Panel1MouseDown(); prompts.answerInput(t); w->V1Click(); },
             volts, w->columns[1].Vset, labelOf(w, "Label3")},
            {"dialog I", false, [this, w](const QString &t) { w->Panel1MouseDown(); prompts.answerInput(t); w->I1Click(); },
             amps, w->columns[1].ITrip, labelOf(w, "Label5")},
        };
    }
};

// How a field shows its text: the slant, the text colour and the colour painted behind the text (the colour
// most of its inside shows).
struct FieldLook {
    bool italic = false;
    QColor text, background;
    bool operator==(const FieldLook &) const = default;
};
void PrintTo(const FieldLook &l, std::ostream *os)
{
    *os << (l.italic ? "italic " : "upright ") << l.text.name().toStdString() << " on "
        << l.background.name().toStdString();
}

FieldLook lookOf(QLineEdit *e)
{
    const QImage image = e->grab().toImage();
    std::map<QRgb, int> count;
    for (int y = 4; y < image.height() - 4; ++y)
        for (int x = 4; x < image.width() - 4; ++x)
            ++count[image.pixel(x, y)];
    const auto most = std::max_element(count.begin(), count.end(), [](auto &a, auto &b) { return a.second < b.second; });
    return {e->font().italic(), e->palette().color(QPalette::Text),
            most == count.end() ? QColor() : QColor::fromRgb(most->first)};
}

// The value a field shows, read as the program writes its numbers.
std::optional<double> shownNumber(QLineEdit *f)
{
    bool ok = false;
    const double v = f->text().trimmed().toDouble(&ok);
    return ok ? std::optional(v) : std::nullopt;
}

}  // namespace

TEST_F(UnitEntryTest, ATypedValueReachesTheModuleInTheUnitShownBesideItsField)
{
    struct Table {
        const char *name;
        QByteArray contents;
    };
    // kV has an exponent of its own (3) beside the current units' -6/-3/0.
    const Table tables[] = {{"shipped", shippedTable()}, {"kV and uA", tableOf("kV", "\xC2\xB5" "A")}};
    ASSERT_FALSE(tables[0].contents.isEmpty());

    struct Family {
        const char *name;
        int address;
        ModuleWindow *window;
        bool fixedUnits;  // V and mA whatever the table
        std::function<std::vector<Path>()> paths;
        std::function<void(bool)> hotkeys;  // on or off
    };
    auto classicHotkeys = [](ClassicModuleWindow *w) {
        return [w](bool on) {
            if (w->hotkeyMode() != on)
                w->run(ClassicCmd::Hotkeys);
        };
    };
    const std::vector<Family> families = {
        {"16-channel", 1, HV638xxx, false, [&] { return classicPaths(HV638xxx, 0, 50000, false); }, classicHotkeys(HV638xxx)},
        {"8-channel trip", 2, HV639xxx, false, [&] { return classicPaths(HV639xxx, 1, 1e7, false); }, classicHotkeys(HV639xxx)},
        {"channel nominals", 3, HV639xx3, false, [&] { return classicPaths(HV639xx3, 2, 1e7, false); }, classicHotkeys(HV639xx3)},
        {"8-channel set current", 4, HV650xxx, false, [&] { return classicPaths(HV650xxx, 3, 50000, true); },
         classicHotkeys(HV650xxx)},
        {"24-bit set current", 5, HV658xxx, false, [&] { return classicPaths(HV658xxx, 4, 1e7, true); },
         classicHotkeys(HV658xxx)},
        {"I/O card", 8, HV613xxx, false, [&] { return ioCardPaths(HV613xxx, 5); }, classicHotkeys(HV613xxx)},
        {"two-channel", 10, HV720xxx, true, [&] { return nimStdPaths(HV720xxx, 6); },
         [](bool on) {
             if (HV720xxx->hotkeyMode() != on)
                 HV720xxx->run(ClassicCmd::Hotkeys);
         }},
        {"two-channel high precision", 11, HV736xxx, true, [&] { return nimHpPaths(HV736xxx, 7); }, [](bool) {}},
        {"object set", 17, HV638xxxf, false, [&] { return objectSetPaths(HV638xxxf, 8); },
         classicHotkeys(HV638xxxf)},
        {"VME object set", 18, HV690xxx, false, [&] { return objectSetPaths(HV690xxx, 9); },
         classicHotkeys(HV690xxx)},
    };

    for (const Table &table : tables) {
        install(table.contents);
        for (const Family &f : families) {
            HVMainForm->FormMouseDown(mapColumnX(f.address) + 1, mapBankY(f.address) + 5, Qt::LeftButton);
            ModuleWindow *w = f.window;
            ASSERT_TRUE(w->isVisible()) << f.name;
            w->TimerHVChRefresh->stop();
            w->activateNow();
            w->TimerHVChRefresh->stop();
            const unsigned dc = w->shownCommandObject()->GetDeviceClass();
            const double ev = f.fixedUnits ? 0 : displayExponent(Quantity::Voltage, dc);
            const double ei = f.fixedUnits ? -3 : displayExponent(Quantity::Current, dc);
            ticks(w, 20);
            // The module ramp is a speed in the voltage unit.
            if (w == HV638xxx)
                EXPECT_EQ(HV638xxx->UnitRampLabel1->text(), voltageUnitName(ev) + QStringLiteral("/sec")) << table.name;
            f.hotkeys(false);
            for (const Path &p : f.paths()) {
                SCOPED_TRACE(testing::Message() << table.name << ", " << f.name << ", " << p.name.toStdString());
                prompts.clear();
                // Half the nominal value, in the unit shown beside the field.
                const double physical = p.voltage ? kVnom / 2 : kInom / 2;
                const double typed = inUnit(physical, 0, p.voltage ? ev : ei);
                ASSERT_NE(p.unit, nullptr);
                EXPECT_EQ(p.unit->text(), p.voltage ? voltageUnitName(ev) : *currentUnitName(ei));
                p.enter(QString::number(typed));
                const double tolerance = (p.voltage ? kVnom : kInom) / 50000;
                EXPECT_TRUE(waitFor([&] { return std::fabs(p.held() - physical) <= tolerance; }, 3000))
                    << "module holds " << p.held() << ", meant " << physical;
                EXPECT_TRUE(prompts.messageTexts().isEmpty())
                    << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
                if (!p.shows)
                    continue;
                const bool shown = waitFor([&] {
                    w->RefreshStep();
                    const std::optional<double> v = shownNumber(p.shows);
                    return v && std::fabs(*v - typed) <= std::fabs(typed) * 1e-6;
                }, 5000);
                EXPECT_TRUE(shown) << "shows " << p.shows->text().toStdString() << ", typed " << typed;
            }
            f.hotkeys(true);
            w->close();
        }
    }
}

namespace {

// Channel 0 of each module has twice the nominal values of the others (6000 V and 2 mA against 3000 V and
// 1 mA); the VME object-set module's channels are all of negative polarity (-3000 V); the 8-channel trip
// module's channel 0 reports half the module's nominal values (its values are shares of the module's all
// the same). Modules of 10 kV and more take values of several digits. Indices in this order.
const char *kMixed =
    "module address=4  class=6  channels=8  vnom=3000 inom=1000 chvnom=0:6000 chinom=0:2000 ramp=instant\n"
    "module address=5  class=7  channels=8  vnom=3000 inom=1000 chvnom=0:6000 chinom=0:2000 ramp=instant\n"
    "module address=8  class=5  channels=8  vnom=3000 inom=1000 chvnom=0:6000 chinom=0:2000\n"
    "module address=17 class=21 channels=16 vnom=3000 inom=1000 chvnom=0:6000 chinom=0:2000\n"
    "module address=18 class=24 channels=8  vnom=3000 inom=1000 chvnom=-3000\n"
    "module address=10 class=10 channels=2  vnom=3000 inom=1000\n"
    "module address=11 class=11 channels=2  vnom=3000 inom=1000\n"
    "module address=1  class=0  channels=16 vnom=3000 inom=1000 ramp=instant\n"
    "module address=2  class=1  channels=8  vnom=3000 inom=1000 chvnom=0:1500 chinom=0:500 ramp=instant\n"
    "module address=3  class=3  channels=8  vnom=3000 inom=1000 chvnom=0:6000 chinom=0:2000 ramp=instant\n"
    "module address=12 class=6  channels=8  vnom=20000 inom=1000 ramp=instant\n"
    "module address=13 class=21 channels=16 vnom=12000 inom=1000\n"
    "module address=9  class=5  channels=8  vnom=3000 inom=1000\n"
    "module address=14 class=4  channels=8  vnom=3000 inom=1000\n"
    "module address=19 class=20 channels=8  vnom=3000 inom=1000\n"
    "module address=15 class=8  channels=16 vnom=3000 inom=1000 chvnom=0:6000\n";

// The simulated device a reading lambda takes.
template <class F>
struct DeviceOf;
template <class R, class L, class D>
struct DeviceOf<R (L::*)(D &) const> {
    using type = D;
};

double mixedVnom(int ch) { return ch == 0 ? 6000 : 3000; }
double mixedInom(int ch) { return ch == 0 ? 2e-3 : 1e-3; }

class MixedEntryTest : public UnitEntryTest {
protected:
    const char *description() const override { return kMixed; }

    // What a channel holds, in volts or amperes.
    std::function<double()> classicHeld(size_t index, int ch, bool voltage, double fullScale)
    {
        return [=, this] {
            const double share = read<hvsim::ClassicModule, uint32_t>(index, [&](hvsim::ClassicModule &m) {
                return voltage ? m.setVoltage(ch) : m.setCurrent(ch);
            }) / fullScale;
            return share * (voltage ? mixedVnom(ch) : mixedInom(ch));
        };
    }
    // I/O card: voltage, current trip, or the set current (channel ch + 8's set value) of row ch.
    enum class Card { Voltage, Trip, SetCurrent };
    std::function<double()> cardHeld(int ch, Card item)
    {
        return [=, this] {
            const double share = read<hvsim::IoCard, uint16_t>(2, [&](hvsim::IoCard &c) {
                return item == Card::Voltage ? c.setVoltage(ch) : item == Card::Trip ? c.currentTrip(ch) : c.setVoltage(ch + 8);
            }) / 50000.0;
            return share * (item == Card::Voltage ? mixedVnom(ch) : mixedInom(ch));
        };
    }
    std::function<double()> objectHeld(size_t index, int ch, bool voltage)
    {
        return [=, this] {
            return read<hvsim::ObjectSetModule, double>(index, [&](hvsim::ObjectSetModule &m) {
                return double(voltage ? m.channel(ch).vset : m.channel(ch).iset);
            });
        };
    }
    // A classic module's set voltage or current trip as a share (of fullScale) of a nominal value.
    std::function<double()> shareHeld(size_t index, int ch, bool voltage, double fullScale, double nominal)
    {
        return [=, this] {
            return nominal * read<hvsim::ClassicModule, uint32_t>(index, [&](hvsim::ClassicModule &m) {
                return voltage ? m.setVoltage(ch) : m.currentTrip(ch);
            }) / fullScale;
        };
    }
    std::function<double()> boundHeld(size_t index, int ch, bool voltage = true)
    {
        return [=, this] {
            return read<hvsim::ObjectSetModule, double>(index, [&](hvsim::ObjectSetModule &m) {
                return double(voltage ? m.channel(ch).vbounds : m.channel(ch).ibounds);
            });
        };
    }
    std::function<void(const QString &)> general(ClassicModuleWindow *w, ClassicCmd cmd)
    {
        return [this, w, cmd](const QString &text) {
            prompts.answerInput(text);
            w->run(cmd);
        };
    }
    static std::function<void(const QString &)> row(QLineEdit *f)
    {
        return [f](const QString &t) { type(f, t); };
    }
};

}  // namespace

// Every value path (rows, single-channel and all-channel dialogs) on modules whose channels have different
// nominal values, and on a module of negative polarity: each channel holds the value meant (in the unit shown
// beside it), or the box names the value and the allowed range and nothing is sent.
TEST_F(MixedEntryTest, EveryChannelGetsTheValueMeantWithinItsOwnRangeAndPolarity)
{
    struct Table {
        const char *name;
        QByteArray contents;
    };
    const Table tables[] = {{"shipped", shippedTable()}, {"kV and uA", tableOf("kV", "\xC2\xB5" "A")}};

    struct Step {
        const char *name;
        bool voltage;
        double physical;  // the value meant, in V or A
        std::function<void(const QString &)> enter;
        std::vector<std::function<double()>> held;  // the channels that must hold it (refused: unchanged)
        bool refused = false;
        double low = 0, high = 0;  // the range the refusal names, in V or A
        QLineEdit *shows = nullptr;  // a field that must then show the typed value
        // A path whose number is no voltage or current of the table's unit (fixed units, ramps, times): the
        // text typed and the box it must bring, given the exponent of the table's voltage unit.
        std::function<QString(double)> text = {}, box = {};
    };
    struct Family {
        const char *name;
        int address;
        ModuleWindow *window;
        std::function<std::vector<Step>()> steps;
        std::function<void(bool)> hotkeys = {};  // on or off; none: the classic window's own switch
    };
    using C = ClassicCmd;
    // A refusal whose text does not follow the table: typed as it stands, the box expected.
    auto refused = [](const char *name, const char *typed, const char *box, std::function<void(const QString &)> enter,
                      std::function<double()> held) {
        Step st{name, true, 0, std::move(enter), {std::move(held)}, true};
        st.text = [typed](double) { return QString::fromUtf8(typed); };
        st.box = [box](double) { return QString::fromUtf8(box); };
        return st;
    };
    // What a ramp, a time or a nominal value the module holds, as a number to compare.
    auto heldBy = [this](size_t index, auto f) {
        using Device = typename DeviceOf<decltype(&decltype(f)::operator())>::type;
        return std::function<double()>([=, this] { return read<Device, double>(index, [&](Device &d) { return double(f(d)); }); });
    };
    auto classic = [&](ClassicModuleWindow *w, size_t index, double fs) {
        auto V = [=, this](int ch) { return classicHeld(index, ch, true, fs); };
        auto I = [=, this](int ch) { return classicHeld(index, ch, false, fs); };
        return std::vector<Step>{
            {"general V", true, 1500, general(w, C::VoltageAll), {V(0), V(1), V(7)}},
            {"general I", false, 0.5e-3, general(w, C::CurrentTripAll), {I(0), I(1), I(7)}},
            {"general V over a channel", true, 4000, general(w, C::VoltageAll), {V(0), V(1)}, true, 0, 3000},
            {"general I over a channel", false, 1.5e-3, general(w, C::CurrentTripAll), {I(0), I(1)}, true, 0, 1e-3},
            {"row V", true, 4500, row(w->Vset[0]), {V(0)}, false, 0, 0, w->Vset[0]},
            {"row I", false, 1.5e-3, row(w->ITrip[0]), {I(0)}, false, 0, 0, w->ITrip[0]},
            {"row V over", true, 3500, row(w->Vset[1]), {V(1)}, true, 0, 3000},
            {"row V negative", true, -1, row(w->Vset[1]), {V(1)}, true, 0, 3000},
            {"dialog V", true, 5000, dialogOn(w, 0, C::SetVoltage), {V(0)}, false, 0, 0, w->Vset[0]},
            {"dialog I", false, 1.8e-3, dialogOn(w, 0, C::CurrentTrip), {I(0)}, false, 0, 0, w->ITrip[0]},
            {"dialog I over", false, 1.2e-3, dialogOn(w, 2, C::CurrentTrip), {I(2)}, true, 0, 1e-3},
        };
    };
    auto ramp = [&](ClassicModuleWindow *w) { return general(w, C::Ramp); };
    auto classicRamp = [&](size_t index) { return heldBy(index, [](hvsim::ClassicModule &m) { return m.ramp24(); }); };
    auto card = [&] {
        THV613xxx *w = HV613xxx;
        auto V = [this](int ch) { return cardHeld(ch, Card::Voltage); };
        auto T = [this](int ch) { return cardHeld(ch, Card::Trip); };
        auto S = [this](int ch) { return cardHeld(ch, Card::SetCurrent); };
        return std::vector<Step>{
            {"general V", true, 1500, general(w, C::VoltageAll), {V(0), V(1), V(7)}},
            {"general trip", false, 0.5e-3, general(w, C::CurrentTripAll), {T(0), T(1), T(7)}},
            {"general V over a channel", true, 4000, general(w, C::VoltageAll), {V(0), V(1)}, true, 0, 3000},
            {"general V negative", true, -5, general(w, C::VoltageAll), {V(0), V(1)}, true, 0, 3000},
            {"general trip over", false, 1.5e-3, general(w, C::CurrentTripAll), {T(0), T(1)}, true, 0, 1e-3},
            {"row V", true, 4500, row(w->Vset[0]), {V(0)}, false, 0, 0, w->Vset[0]},
            {"row I set", false, 1.5e-3, row(w->Iset[0]), {S(0)}, false, 0, 0, w->Iset[0]},
            {"row I set over", false, 1.5e-3, row(w->Iset[1]), {S(1)}, true, 0, 1e-3},
            {"dialog V", true, 5000, dialogOn(w, 0, C::SetVoltage), {V(0)}, false, 0, 0, w->Vset[0]},
            {"dialog I set", false, 1.8e-3, dialogOn(w, 0, C::SetCurrent), {S(0)}, false, 0, 0, w->Iset[0]},
            {"dialog trip", false, 1.6e-3, dialogOn(w, 0, C::CurrentTrip), {T(0)}, false, 0, 0, w->ITrip[0]},
            {"nominal V over", true, 40000, dialogOn(w, 1, C::Vnominal),
             {heldBy(2, [](hvsim::IoCard &c) { return c.channelNominal(1)[0] << 8 | c.channelNominal(1)[1]; })}, true,
             100, 30000},
            refused("ramp", "20", "20\nallowed: 0.04 .. 10 % of Vnominal / sec", general(w, C::Ramp),
                    heldBy(2, [](hvsim::IoCard &c) { return c.rampSpeed(); })),
            refused("trigger time", "2", "2\nallowed: 4 .. 65535 \u00B5s", general(w, C::TriggerTime),
                    heldBy(2, [](hvsim::IoCard &c) { return c.triggerTime(); })),
        };
    };
    auto positiveObjects = [&] {
        ObjectSetWindow *w = HV638xxxf;
        auto V = [this](int ch) { return objectHeld(3, ch, true); };
        auto I = [this](int ch) { return objectHeld(3, ch, false); };
        return std::vector<Step>{
            {"general V", true, 1500, general(w, C::VoltageAll), {V(0), V(1), V(15)}},
            {"general I", false, 0.5e-3, general(w, C::CurrentTripAll), {I(0), I(1), I(15)}},
            {"general V negative", true, -5000, general(w, C::VoltageAll), {V(0), V(1)}, true, 0, 3000},
            {"general I negative", false, -7e-3, general(w, C::CurrentTripAll), {I(0), I(1)}, true, 0, 1e-3},
            {"dialog V", true, 4500, dialogOn(w, 0, C::SetVoltage), {V(0)}, false, 0, 0, w->Vset[0]},
            {"dialog V negative", true, -1000, dialogOn(w, 1, C::SetVoltage), {V(1)}, true, 0, 3000},
            {"dialog V over", true, 3500, dialogOn(w, 1, C::SetVoltage), {V(1)}, true, 0, 3000},
            // Half a microampere shows as typed (and a profile stores what is shown).
            {"dialog I small", false, 0.5e-6, dialogOn(w, 2, C::CurrentTrip), {I(2)}, false, 0, 0, w->ITrip[2]},
            {"row V negative", true, -1000, row(w->Vset[1]), {V(1)}, true, 0, 3000},
            {"row I over", false, 1.5e-3, row(w->ITrip[1]), {I(1)}, true, 0, 1e-3},
            {"row I", false, 1.5e-3, row(w->ITrip[0]), {I(0)}, false, 0, 0, w->ITrip[0]},
            {"bound V", true, 100, dialogOn(w, 1, C::VoltageBound), {boundHeld(3, 1)}},
            {"bound V over", true, 3500, dialogOn(w, 1, C::VoltageBound), {boundHeld(3, 1)}, true, 0, 3000},
            // A current bound is 0 up to the channel's own nominal current.
            {"bound I", false, 1.5e-3, dialogOn(w, 0, C::CurrentBound), {boundHeld(3, 0, false)}},
            {"bound I over", false, 1.5e-3, dialogOn(w, 1, C::CurrentBound), {boundHeld(3, 1, false)}, true, 0, 1e-3},
            {"bound I negative", false, -0.2e-3, dialogOn(w, 1, C::CurrentBound), {boundHeld(3, 1, false)}, true, 0, 1e-3},
        };
    };
    auto negativeObjects = [&] {
        ObjectSetWindow *w = HV690xxx;
        auto V = [this](int ch) { return objectHeld(4, ch, true); };
        auto I = [this](int ch) { return objectHeld(4, ch, false); };
        return std::vector<Step>{
            {"general V", true, -1000, general(w, C::VoltageAll), {V(0), V(7)}},
            {"general V positive", true, 1000, general(w, C::VoltageAll), {V(0), V(7)}, true, -3000, 0},
            {"dialog V", true, -1500, dialogOn(w, 3, C::SetVoltage), {V(3)}, false, 0, 0, w->Vset[3]},
            {"dialog V beyond", true, -3500, dialogOn(w, 3, C::SetVoltage), {V(3)}, true, -3000, 0},
            {"row V", true, -2000, row(w->Vset[1]), {V(1)}, false, 0, 0, w->Vset[1]},
            {"row V positive", true, 1500, row(w->Vset[1]), {V(1)}, true, -3000, 0},
            {"dialog I", false, 0.5e-3, dialogOn(w, 4, C::CurrentTrip), {I(4)}, false, 0, 0, w->ITrip[4]},
            {"dialog I negative", false, -0.5e-3, dialogOn(w, 4, C::CurrentTrip), {I(4)}, true, 0, 1e-3},
            // A bound is a distance from the set value, whatever the polarity.
            {"bound V", true, 200, dialogOn(w, 2, C::VoltageBound), {boundHeld(4, 2)}},
            {"bound V negative", true, -200, dialogOn(w, 2, C::VoltageBound), {boundHeld(4, 2)}, true, 0, 3000},
            {"bound I", false, 0.4e-3, dialogOn(w, 2, C::CurrentBound), {boundHeld(4, 2, false)}},
            {"bound I over", false, 1.2e-3, dialogOn(w, 2, C::CurrentBound), {boundHeld(4, 2, false)}, true, 0, 1e-3},
        };
    };
    const std::vector<Family> families = {
        {"8-channel set current", 4, HV650xxx, [&] {
             auto steps = classic(HV650xxx, 0, 50000);
             // 20 % of the nominal voltage per second, named in percent like its range.
             steps.push_back(refused("ramp", "20", "20\nallowed: 0.008 .. 10 % of Vnominal / sec", ramp(HV650xxx),
                                     classicRamp(0)));
             return steps;
         }},
        {"24-bit set current", 5, HV658xxx, [&] {
             auto steps = classic(HV658xxx, 1, 1e7);
             steps.push_back(refused("ramp", "20", "20\nallowed: 0.04 .. 10 % of Vnominal / sec", ramp(HV658xxx),
                                     classicRamp(1)));
             return steps;
         }},
        {"I/O card", 8, HV613xxx, card},
        // The general dialogs of the trip families: the 16-channel module (module nominal values), the
        // 8-channel trip module (every value a share of the module's nominal values, whatever its channels
        // report) and the module with channel nominal values (each channel converted with its own).
        {"16-channel", 1, HV638xxx, [&] {
             ClassicModuleWindow *w = HV638xxx;
             auto V = [&](int ch) { return shareHeld(7, ch, true, 50000, 3000); };
             auto I = [&](int ch) { return shareHeld(7, ch, false, 50000, 1e-3); };
             return std::vector<Step>{
                 {"general V", true, 1500, general(w, C::VoltageAll), {V(0), V(1), V(15)}},
                 {"general I", false, 0.5e-3, general(w, C::CurrentTripAll), {I(0), I(1), I(15)}},
                 {"general V over", true, 4000, general(w, C::VoltageAll), {V(0), V(1)}, true, 0, 3000},
                 {"general I over", false, 1.5e-3, general(w, C::CurrentTripAll), {I(0), I(1)}, true, 0, 1e-3},
             };
         }},
        {"8-channel trip, channel nominal values reported", 2, HV639xxx, [&] {
             ClassicModuleWindow *w = HV639xxx;
             auto V = [&](int ch) { return shareHeld(8, ch, true, 1e7, 3000); };
             auto I = [&](int ch) { return shareHeld(8, ch, false, 1e7, 1e-3); };
             return std::vector<Step>{
                 {"general V", true, 1000, general(w, C::VoltageAll), {V(0), V(1), V(7)}, false, 0, 0, w->Vset[0]},
                 {"general I", false, 0.4e-3, general(w, C::CurrentTripAll), {I(0), I(1), I(7)}, false, 0, 0,
                  w->ITrip[0]},
                 {"general V over", true, 3500, general(w, C::VoltageAll), {V(0), V(1)}, true, 0, 3000},
                 {"dialog V", true, 1200, dialogOn(w, 0, C::SetVoltage), {V(0)}, false, 0, 0, w->Vset[0]},
                 {"dialog I", false, 0.8e-3, dialogOn(w, 0, C::CurrentTrip), {I(0)}, false, 0, 0, w->ITrip[0]},
                 {"row V", true, 2500, row(w->Vset[0]), {V(0)}, false, 0, 0, w->Vset[0]},
                 {"row I", false, 0.9e-3, row(w->ITrip[0]), {I(0)}, false, 0, 0, w->ITrip[0]},
                 {"row V over", true, 3100, row(w->Vset[0]), {V(0)}, true, 0, 3000},
             };
         }},
        {"channel nominal values", 3, HV639xx3, [&] {
             ClassicModuleWindow *w = HV639xx3;
             auto V = [&](int ch) { return shareHeld(9, ch, true, 1e7, mixedVnom(ch)); };
             auto I = [&](int ch) { return shareHeld(9, ch, false, 1e7, mixedInom(ch)); };
             return std::vector<Step>{
                 {"general V", true, 1500, general(w, C::VoltageAll), {V(0), V(1), V(7)}, false, 0, 0, w->Vset[0]},
                 {"general I", false, 0.5e-3, general(w, C::CurrentTripAll), {I(0), I(1), I(7)}},
                 {"general V over a channel", true, 4000, general(w, C::VoltageAll), {V(0), V(1)}, true, 0, 3000},
                 {"general I over a channel", false, 1.5e-3, general(w, C::CurrentTripAll), {I(0), I(1)}, true, 0, 1e-3},
                 {"row V", true, 4500, row(w->Vset[0]), {V(0)}, false, 0, 0, w->Vset[0]},
             };
         }},
        {"object set", 17, HV638xxxf, positiveObjects},
        {"VME object set, negative", 18, HV690xxx, negativeObjects},
        // The two-channel windows take volts and milliamperes whatever the table.
        {"two-channel", 10, HV720xxx, [&] {
             THV720xxx *w = HV720xxx;
             auto volts = heldBy(5, [](hvsim::Nim2Module &m) { return m.setVoltage(2); });
             auto cmd = [this, w](int ch, C c) {
                 return [this, w, ch, c](const QString &t) { w->SelectChannel(ch); prompts.answerInput(t); w->run(c); };
             };
             return std::vector<Step>{
                 refused("dialog V over", "3500", "3500\nallowed: 0 .. 3000 V", cmd(2, C::SetVoltage), volts),
                 refused("row I over", "1.5", "1.5\nallowed: 0 .. 1 mA", row(w->columns[1].ITrip),
                         heldBy(5, [](hvsim::Nim2Module &m) { return m.currentTrip(1); })),
                 refused("ramp", "300", "300\nallowed: 2 .. 255 V / s", cmd(2, C::Ramp),
                         heldBy(5, [](hvsim::Nim2Module &m) { return m.rampSpeed(2); })),
             };
         }, [](bool on) {
             if (HV720xxx->hotkeyMode() != on)
                 HV720xxx->run(ClassicCmd::Hotkeys);
         }},
        {"two-channel high precision", 11, HV736xxx, [&] {
             THV736xxx *w = HV736xxx;
             auto click = [this, w](void (THV736xxx::*f)()) {
                 return [this, w, f](const QString &t) { w->Panel1MouseDown(); prompts.answerInput(t); (w->*f)(); };
             };
             return std::vector<Step>{
                 refused("dialog V negative", "-1", "-1\nallowed: 0 .. 3000 V", click(&THV736xxx::V1Click),
                         heldBy(6, [](hvsim::Nim2HpModule &m) { return m.setVoltage(1); })),
                 refused("ramp", "1", "1\nallowed: 2 .. 255 V / s", click(&THV736xxx::R1Click),
                         heldBy(6, [](hvsim::Nim2HpModule &m) { return m.rampSpeed(1); })),
                 refused("extended ramp", "3000", "3000\nallowed: 0.1 .. 2500 V / s", click(&THV736xxx::ER1Click),
                         heldBy(6, [](hvsim::Nim2HpModule &m) { return m.extendedRamp(1); })),
             };
         }, [](bool) {}},
        // The ramp of a classic module is typed in the table's voltage unit per second: 4 to 40000 steps of a
        // 50000th (16 channels) or a 10^7th (8 channels, long form) of the nominal voltage; the box names the
        // speed as typed, in the unit of its range.
        {"16-channel", 1, HV638xxx, [&] {
             Step st{"ramp over", true, 0, ramp(HV638xxx), {classicRamp(7)}, true};
             st.text = [](double e) { return QString::number(inUnit(3000, 0, e)); };
             st.box = [](double e) { return refusalText(QString::number(inUnit(3000, 0, e)), inUnit(0.24, 0, e), inUnit(2400, 0, e),
                                                         voltageUnitName(e) + QStringLiteral("/sec")); };
             return std::vector<Step>{st};
         }},
        {"8-channel trip", 2, HV639xxx, [&] {
             Step st{"ramp over", true, 0, ramp(HV639xxx), {classicRamp(8)}, true};
             st.text = [](double e) { return QString::number(inUnit(0.5, 0, e)); };
             st.box = [](double e) { return refusalText(QString::number(inUnit(0.5, 0, e)), inUnit(1.2, 0, e), inUnit(300.0003, 0, e),
                                                         voltageUnitName(e) + QStringLiteral("/sec")); };
             return std::vector<Step>{st};
         }},
    };

    for (const Table &table : tables) {
        install(table.contents);
        for (const Family &f : families) {
            ModuleWindow *w = openWindow(f.window, f.address);
            ASSERT_TRUE(w->isVisible()) << f.name;
            const unsigned dc = w->shownCommandObject()->GetDeviceClass();
            ticks(w, 20);
            const std::function<void(bool)> hotkeys = f.hotkeys ? f.hotkeys : [w](bool on) {
                auto *c = static_cast<ClassicModuleWindow *>(w);
                if (c->hotkeyMode() != on)
                    c->run(ClassicCmd::Hotkeys);
            };
            hotkeys(false);
            for (const Step &st : f.steps()) {
                SCOPED_TRACE(testing::Message() << table.name << ", " << f.name << ", " << st.name);
                prompts.clear();
                const Quantity q = st.voltage ? Quantity::Voltage : Quantity::Current;
                const double e = displayExponent(q, dc);
                const QString typed = st.text ? st.text(displayExponent(Quantity::Voltage, dc))
                                              : QString::number(inUnit(st.physical, 0, e));
                std::vector<double> before;
                for (const auto &h : st.held)
                    before.push_back(h());
                st.enter(typed);
                const double tolerance = std::fabs(st.voltage ? 6000 : 2e-3) / 40000;
                if (st.refused) {
                    const QString unit = st.voltage ? voltageUnitName(e) : *currentUnitName(e);
                    EXPECT_EQ(prompts.messageTexts(),
                              QStringList{st.box ? st.box(e)
                                                 : refusalText(typed, inUnit(st.low, 0, e), inUnit(st.high, 0, e), unit)})
                        << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
                    // A read after the refusal has passed the bus: anything sent would be held by now.
                    w->RefreshStep();
                    for (size_t k = 0; k < st.held.size(); ++k)
                        EXPECT_NEAR(st.held[k](), before[k], tolerance) << "channel " << k << " of the step changed";
                    continue;
                }
                EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
                for (size_t k = 0; k < st.held.size(); ++k)
                    EXPECT_TRUE(waitFor([&] { return std::fabs(st.held[k]() - st.physical) <= tolerance; }, 3000))
                        << "channel " << k << " of the step holds " << st.held[k]() << ", meant " << st.physical;
                if (!st.shows)
                    continue;
                const double shownTolerance = std::max(std::fabs(inUnit(st.physical, 0, e)) * 1e-3, 1e-9);
                const bool shown = waitFor([&] {
                    w->RefreshStep();
                    const std::optional<double> v = shownNumber(st.shows);
                    return v && std::fabs(*v - inUnit(st.physical, 0, e)) <= shownTolerance;
                }, 5000);
                EXPECT_TRUE(shown) << "shows " << st.shows->text().toStdString() << ", typed " << typed.toStdString();
            }
            hotkeys(true);
            w->close();
        }
    }
    // The ramp's refusal names its range too.
    ObjectSetWindow *w = openWindow(HV638xxxf, 17);
    prompts.clear();
    prompts.answerInput(QStringLiteral("150"));
    w->run(ClassicCmd::Ramp);
    EXPECT_EQ(prompts.messageTexts(), QStringList{QStringLiteral("150\nallowed: 0 .. 100 % of Vnominal / sec")});
}

// A click on a field that takes no input (it passes the click to its row) selects the row but readies no
// entry: a number typed then reaches no channel, neither the row shown selected nor the one whose entry had
// the focus.
TEST_F(MixedEntryTest, DigitsTypedAfterAClickOnAFieldThatTakesNoInputReachNoModule)
{
    install(shippedTable());
    struct Family {
        const char *name;
        int address;
        ClassicModuleWindow *window;
        std::function<double(int ch)> held;  // set voltage in V
    };
    const std::vector<Family> families = {
        {"8-channel set current", 4, HV650xxx, [this](int ch) { return classicHeld(0, ch, true, 50000)(); }},
        {"I/O card", 8, HV613xxx, [this](int ch) { return cardHeld(ch, Card::Voltage)(); }},
        {"object set", 17, HV638xxxf, [this](int ch) { return objectHeld(3, ch, true)(); }},
    };
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        ClassicModuleWindow *w = openWindow(f.window, f.address);
        ticks(w, 20);
        if (w->hotkeyMode())
            w->run(ClassicCmd::Hotkeys);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QTest::mouseClick(w->Vset[3], Qt::LeftButton);
        ASSERT_EQ(w->focusWidget(), w->Vset[3]);
        ASSERT_FALSE(w->Vmeas[5]->isEnabled() && !w->Vmeas[5]->isReadOnly());
        QTest::mouseClick(w->Vmeas[5], Qt::LeftButton);
        EXPECT_EQ(w->selectedChannel(), 5);
        EXPECT_EQ(qobject_cast<QLineEdit *>(w->focusWidget()), nullptr) << "an entry is ready for digits";
        const double before3 = f.held(3), before5 = f.held(5);
        QTest::keyClicks(w->focusWidget(), QStringLiteral("50"));
        QTest::keyClick(w->focusWidget(), Qt::Key_Return);
        ticks(w, 2);
        EXPECT_NEAR(f.held(3), before3, 0.1);
        EXPECT_NEAR(f.held(5), before5, 0.1);
        EXPECT_FALSE(platform::holdsUserText(w->Vset[3]) || platform::holdsUserText(w->Vset[5]));
        EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
        w->run(ClassicCmd::Hotkeys);
        w->close();
    }
}

// On modules of 10 kV and more a row shows values of several digits: after a click beside the entry (on a
// field of the row that takes no input) or into it, the digits typed replace the value shown, also when a
// refresh passes between the click and the typing.
TEST_F(MixedEntryTest, DigitsTypedAfterAClickReplaceTheValueShown)
{
    install(shippedTable());
    struct Family {
        const char *name;
        int address;
        ClassicModuleWindow *window;
        std::function<double(int ch)> held;  // set voltage in V
    };
    const std::vector<Family> families = {
        {"8-channel set current, 20 kV", 12, HV650xxx,
         [this](int ch) { return shareHeld(10, ch, true, 50000, 20000)(); }},
        {"object set, 12 kV", 13, HV638xxxf, [this](int ch) { return objectHeld(11, ch, true)(); }},
    };
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        ClassicModuleWindow *w = openWindow(f.window, f.address);
        ticks(w, 20);
        if (w->hotkeyMode())
            w->run(ClassicCmd::Hotkeys);
        struct Entry {
            const char *typed;
            double volts;
        };
        // The first value is shown before each next one is typed: each replaces a value of several digits.
        for (const Entry &e : {Entry{"1500", 1500}, Entry{"0", 0}, Entry{"11345", 11345}, Entry{"777", 777}}) {
            SCOPED_TRACE(e.typed);
            type(w->Vset[2], QString::fromLatin1(e.typed));
            EXPECT_TRUE(waitFor([&] { return std::fabs(f.held(2) - e.volts) <= 0.5; }, 3000)) << "holds " << f.held(2);
            ticks(w, 20);  // the row shows the value written before the next click
        }
        // A second click into the field, then a refresh that shows a new value: the digits typed replace it.
        QTest::mouseClick(w->Vset[2], Qt::LeftButton, {}, QPoint(4, w->Vset[2]->height() / 2));
        ASSERT_EQ(w->focusWidget(), w->Vset[2]);
        dialogOn(w, 2, ClassicCmd::SetVoltage)(QStringLiteral("3000"));
        ASSERT_TRUE(waitFor([&] { return std::fabs(f.held(2) - 3000) <= 0.5; }, 3000));
        ASSERT_TRUE(waitFor([&] {
            w->RefreshStep();
            return shownNumber(w->Vset[2]) == 3000.0;
        }, 5000)) << w->Vset[2]->text().toStdString();
        QTest::keyClicks(w->focusWidget(), QStringLiteral("2500"));
        QTest::keyClick(w->focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(waitFor([&] { return std::fabs(f.held(2) - 2500) <= 0.5; }, 3000)) << "holds " << f.held(2);
        EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
        w->run(ClassicCmd::Hotkeys);
        w->close();
    }
}

// The two-channel window: a click on a field of channel B that takes no input selects B but readies no
// entry, so the value typed next reaches neither B nor the channel whose field had the focus.
TEST_F(MixedEntryTest, TheTwoChannelWindowSendsNoValueTypedAfterAClickBesideTheEntries)
{
    install(shippedTable());
    THV720xxx *w = openWindow(HV720xxx, 10);
    ticks(w, 10);
    if (w->hotkeyMode())
        w->run(ClassicCmd::Hotkeys);
    auto volts = [this](int ch) {
        return double(read<hvsim::Nim2Module, uint32_t>(5, [&](hvsim::Nim2Module &m) { return m.setVoltage(ch); }));
    };
    type(w->columns[1].Vset, QStringLiteral("1200"));
    ASSERT_TRUE(waitFor([&] { return volts(1) == 1200; }, 3000)) << "A holds " << volts(1);
    ticks(w, 4);
    ASSERT_EQ(w->focusWidget(), w->columns[1].Vset);
    const uint32_t b = volts(2);
    QTest::mouseClick(w->columns[2].Grad, Qt::LeftButton);  // B's ramp: a display
    EXPECT_EQ(w->selectedChannel(), 2);
    ASSERT_EQ(qobject_cast<QLineEdit *>(w->focusWidget()), nullptr) << "an entry is ready for digits";
    QTest::keyClicks(w->focusWidget(), QStringLiteral("50"));
    QTest::keyClick(w->focusWidget(), Qt::Key_Return);
    ticks(w, 4);
    EXPECT_EQ(volts(2), b);
    EXPECT_EQ(volts(1), 1200);
    EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
    w->run(ClassicCmd::Hotkeys);
    w->close();
}

// Every window: a field that takes no input (disabled or read-only) looks like a display, with the window's
// colour behind its text, and an entry that takes typing looks like one; in hot-key mode and out of it.
TEST_F(MixedEntryTest, AFieldThatTakesNoInputLooksReadOnlyInEveryWindow)
{
    struct Window {
        int address;
        ModuleWindow *window;
        std::function<void(bool)> hotkeys;
    };
    auto classicHotkeys = [](ClassicModuleWindow *w) {
        return [w](bool on) {
            if (w->hotkeyMode() != on)
                w->run(ClassicCmd::Hotkeys);
        };
    };
    const std::vector<Window> windows = {
        {1, HV638xxx, classicHotkeys(HV638xxx)},   {2, HV639xxx, classicHotkeys(HV639xxx)},
        {3, HV639xx3, classicHotkeys(HV639xx3)},   {4, HV650xxx, classicHotkeys(HV650xxx)},
        {5, HV658xxx, classicHotkeys(HV658xxx)},   {8, HV613xxx, classicHotkeys(HV613xxx)},
        {17, HV638xxxf, classicHotkeys(HV638xxxf)}, {18, HV690xxx, classicHotkeys(HV690xxx)},
        {10, HV720xxx, [](bool on) {
             if (HV720xxx->hotkeyMode() != on)
                 HV720xxx->run(ClassicCmd::Hotkeys);
         }},
        {11, HV736xxx, [](bool) {}},
    };
    for (const Window &win : windows) {
        ModuleWindow *w = openWindow(win.window, win.address);
        SCOPED_TRACE(w->objectName().toStdString());
        ticks(w, 20);
        for (bool hot : {true, false}) {
            win.hotkeys(hot);
            for (QLineEdit *e : w->findChildren<QLineEdit *>()) {
                const QString name = e->objectName();
                if (qobject_cast<QComboBox *>(e->parentWidget()) || !e->isVisibleTo(w) ||
                    name.startsWith(QLatin1String("Status")) || name.startsWith(QLatin1String("C")))
                    continue;  // the selector's text; the status fields and indicators show a colour of their own
                const QPalette p = e->palette();
                const QPalette::ColorGroup g = e->isEnabled() ? QPalette::Active : QPalette::Disabled;
                const bool input = e->isEnabled() && !e->isReadOnly();
                EXPECT_EQ(p.color(g, QPalette::Base) == w->palette().color(QPalette::Active, QPalette::Window), !input)
                    << e->objectName().toStdString() << (hot ? " in hot-key mode" : "") << (input ? " takes input" : " takes none");
            }
        }
        w->close();
    }
}

// "Set voltage general" on an I/O card sets the channels the card reports, whether their nominal values are
// alike (one all-channel frame) or not (each channel converted with its own): on a card of eight channels the
// upper eight set values, which hold the rows' set currents, keep them; a card of sixteen gets all sixteen,
// also those no row shows.
TEST_F(MixedEntryTest, SetVoltageGeneralOfACardSetsTheChannelsItReports)
{
    install(shippedTable());
    const unsigned dc = 5;
    const double ev = displayExponent(Quantity::Voltage, dc), ei = displayExponent(Quantity::Current, dc);
    struct Card {
        const char *name;
        int address;
        size_t index;
        int reported;
        double channel0Volts;  // nominal voltage of channel 0; the others 3000 V
    };
    for (const Card &c : {Card{"mixed", 8, 2, 8, 6000}, Card{"uniform", 9, 12, 8, 3000},
                          Card{"sixteen channels, mixed", 15, 15, 16, 6000}}) {
        SCOPED_TRACE(c.name);
        THV613xxx *w = openWindow(HV613xxx, c.address);
        ticks(w, 20);
        auto raw = [&](int ch) { return read<hvsim::IoCard, uint16_t>(c.index, [&](hvsim::IoCard &k) { return k.setVoltage(ch); }); };
        std::array<uint16_t, 16> before{};
        if (c.reported <= 8) {
            // Row 1's set current: 0.2 mA of its 1 mA, held as channel 9's set value.
            prompts.clear();
            dialogOn(w, 1, ClassicCmd::SetCurrent)(QString::number(inUnit(0.2e-3, 0, ei)));
            ASSERT_TRUE(waitFor([&] { return raw(9) == 10000; }, 3000)) << "channel 9 holds " << raw(9);
        }
        for (int ch = 0; ch < 16; ++ch)
            before[size_t(ch)] = raw(ch);
        prompts.clear();
        general(w, ClassicCmd::VoltageAll)(QString::number(inUnit(1500, 0, ev)));
        EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
        const int last = c.reported - 1;
        EXPECT_TRUE(waitFor([&] { return raw(0) == uint16_t(1500 / c.channel0Volts * 50000) && raw(last) == 25000; }, 3000))
            << "channels 0 and " << last << " hold " << raw(0) << ", " << raw(last);
        for (int ch = 1; ch < c.reported; ++ch)
            EXPECT_EQ(raw(ch), 25000) << "channel " << ch;
        w->RefreshStep();  // a read after the write has passed the bus
        for (int ch = c.reported; ch < 16; ++ch)
            EXPECT_EQ(raw(ch), before[size_t(ch)]) << "channel " << ch << " (a row's set current)";
        w->close();
    }
}

// The selector switches the I/O-card window between a card of class 5 and one of class 4, and the VME
// window between a module of class 24 and one of class 20: what depends on the class follows the module
// shown at once, not at the window's next activation.
TEST_F(MixedEntryTest, TheSelectorSwitchesWhatDependsOnTheClassAtOnce)
{
    install(shippedTable());
    THV613xxx *card = openWindow(HV613xxx, 8);
    ticks(card, 20);
    card->run(ClassicCmd::Hotkeys);
    ASSERT_TRUE(card->MBox->isEnabled());
    auto item = [](QWidget *w, const char *name) { return w->findChild<QAction *>(QLatin1String(name)); };
    auto button = [](QWidget *w, const char *name) { return w->findChild<QToolButton *>(QLatin1String(name)); };
    for (int round = 0; round < 2; ++round) {
        for (const bool class4 : {true, false}) {
            SCOPED_TRACE(testing::Message() << "round " << round << (class4 ? ", class 4" : ", class 5"));
            emit card->MBox->textActivated(QLatin1String(class4 ? "BXJ 14" : "BXJ 08"));
            ASSERT_EQ(card->shownCommandObject()->GetDeviceClass(), class4 ? 4u : 5u);
            for (const char *name : {"Downloadtobuffer1", "Downloadtobuffer2", "Settriggertime1", "Settriggertime2"}) {
                ASSERT_NE(item(card, name), nullptr) << name;
                EXPECT_EQ(item(card, name)->isVisible(), class4) << name;
                EXPECT_EQ(item(card, name)->isEnabled(), class4) << name;
            }
            EXPECT_EQ(button(card, "ToolButton1")->isEnabled(), !class4);
            EXPECT_EQ(button(card, "ToolButton4")->isEnabled(), !class4);
            EXPECT_EQ(card->Iset[1]->isReadOnly(), class4);
            if (class4) {
                EXPECT_EQ(card->Iset[1]->text(), QStringLiteral("no"));
                continue;
            }
            // The class-5 card's rows show and take set currents again.
            EXPECT_TRUE(waitFor([&] {
                card->RefreshStep();
                return shownNumber(card->Iset[1]).has_value();
            }, 5000)) << card->Iset[1]->text().toStdString();
            const double ei = displayExponent(Quantity::Current, 5);
            type(card->Iset[1], QString::number(inUnit(0.3e-3, 0, ei)));
            EXPECT_TRUE(waitFor([&] { return std::fabs(cardHeld(1, Card::SetCurrent)() - 0.3e-3) <= 1e-7; }, 3000))
                << "row 1's set current " << cardHeld(1, Card::SetCurrent)();
        }
    }
    card->run(ClassicCmd::Hotkeys);
    card->close();

    ObjectSetWindow *vme = openWindow(HV690xxx, 18);
    ticks(vme, 10);
    vme->run(ClassicCmd::Hotkeys);
    ASSERT_TRUE(vme->MBox->isEnabled());
    const QString shown = vme->MBox->currentText();
    QString class20;
    for (int k = 0; k < vme->MBox->count(); ++k)
        if (vme->MBox->itemText(k).startsWith(QLatin1String("KQF")))
            class20 = vme->MBox->itemText(k);
    ASSERT_FALSE(class20.isEmpty()) << "no class-20 module listed";
    EXPECT_TRUE(vme->Vmax2->isVisible());
    emit vme->MBox->textActivated(class20);
    ASSERT_EQ(vme->shownCommandObject()->GetDeviceClass(), 20u);
    EXPECT_FALSE(vme->Vmax2->isVisible());
    EXPECT_FALSE(vme->Imax2->isVisible());
    emit vme->MBox->textActivated(shown);
    ASSERT_EQ(vme->shownCommandObject()->GetDeviceClass(), 24u);
    EXPECT_TRUE(vme->Vmax2->isVisible());
    EXPECT_TRUE(vme->Imax2->isVisible());
    vme->run(ClassicCmd::Hotkeys);
    vme->close();
}

// The I/O card's nominal-value dialogs, in the unit shown beside the nominal fields: a value outside what the
// nominal frame carries is refused with that range (a current: 1 nA to 25.5 A, a mantissa of at most 255 times
// a negative power of ten of amperes), and a value inside the range that the frame cannot carry exactly is
// refused naming the nearest values it carries. Nothing is sent on a refusal.
TEST_F(MixedEntryTest, TheIoCardNominalDialogsNameTheValuesTheFrameCarries)
{
    using C = ClassicCmd;
    struct Case {
        C cmd;
        int channel;
        const char *typed;
        const char *box;  // the refusal, or nothing: written
        uint64_t written = 0;  // volts or nanoamperes the channel's nominal record then holds
    };
    struct Table {
        const char *name;
        QByteArray contents;
        std::vector<Case> cases;
    };
    const std::vector<Table> tables = {
        {"shipped", shippedTable(), {
            {C::Vnominal, 1, "3050", "3050\nallowed: 100 .. 30000 V\nnearest values the module takes: 3000 or 3100 V"},
            {C::Vnominal, 1, "12345", "12345\nallowed: 100 .. 30000 V\nnearest values the module takes: 12000 or 13000 V"},
            {C::Vnominal, 1, "40000", "40000\nallowed: 100 .. 30000 V"},
            {C::Vnominal, 1, "5000", nullptr, 5000},
            {C::Inominal, 2, "30000", "30000\nallowed: 0.000001 .. 25500 mA"},
            {C::Inominal, 2, "0.0000005", "0.0000005\nallowed: 0.000001 .. 25500 mA"},
            {C::Inominal, 2, "1.234", "1.234\nallowed: 0.000001 .. 25500 mA\nnearest values the module takes: 1.23 or 1.24 mA"},
            // 2.56 mA would need a mantissa of 256.
            {C::Inominal, 2, "2.56", "2.56\nallowed: 0.000001 .. 25500 mA\nnearest values the module takes: 2.55 or 2.6 mA"},
            {C::Inominal, 2, "25500", nullptr, 25500000000},
            {C::Inominal, 2, "0.000001", nullptr, 1},
        }},
        {"kV and uA", tableOf("kV", "\xC2\xB5" "A"), {
            {C::Vnominal, 1, "40", "40\nallowed: 0.1 .. 30 kV"},
            {C::Vnominal, 1, "4", nullptr, 4000},
            {C::Inominal, 2, "30000000", "30000000\nallowed: 0.001 .. 25500000 \xC2\xB5" "A"},
            {C::Inominal, 2, "0.0005", "0.0005\nallowed: 0.001 .. 25500000 \xC2\xB5" "A"},
            {C::Inominal, 2, "1234",
             "1234\nallowed: 0.001 .. 25500000 \xC2\xB5" "A\nnearest values the module takes: 1230 or 1240 \xC2\xB5" "A"},
            {C::Inominal, 2, "750", nullptr, 750000},
        }},
    };
    auto record = [this](int ch) {
        return read<hvsim::IoCard, std::array<uint8_t, 4>>(2, [&](hvsim::IoCard &c) { return c.channelNominal(ch); });
    };
    for (const Table &table : tables) {
        install(table.contents);
        THV613xxx *w = openWindow(HV613xxx, 8);
        ticks(w, 20);
        for (const Case &c : table.cases) {
            SCOPED_TRACE(testing::Message() << table.name << ", " << c.typed);
            prompts.clear();
            const std::array<uint8_t, 4> before = record(c.channel);
            dialogOn(w, c.channel, c.cmd)(QString::fromLatin1(c.typed));
            if (c.box) {
                ASSERT_EQ(prompts.messages().size(), 1u);
                EXPECT_EQ(prompts.messages()[0].caption.toStdString(), "Input value don't match!");
                EXPECT_EQ(prompts.messages()[0].text.toStdString(), c.box);
                // A read after the refusal has passed the bus: anything sent would be held by now.
                w->RefreshStep();
                EXPECT_EQ(record(c.channel), before);
                continue;
            }
            EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(waitFor([&] {
                const std::array<uint8_t, 4> b = record(c.channel);
                return c.cmd == C::Vnominal ? access::nominalVoltage(b[0], b[1]) == c.written
                                            : access::nominalCurrentNa(b[2], b[3]) == c.written;
            }, 3000));
        }
        w->close();
    }
}

namespace {
// Two modules of one family and of two classes with different display units.
const char *kTwoClasses =
    "module address=2 class=1 channels=8 vnom=3000 inom=1000 ramp=instant\n"
    "module address=3 class=2 channels=8 vnom=3000 inom=1000 ramp=instant\n";

class SelectorUnitsTest : public UnitEntryTest {
protected:
    const char *description() const override { return kTwoClasses; }
};
}  // namespace

// The selector switches to a module of another class: the unit labels and every typed value follow it.
TEST_F(SelectorUnitsTest, LabelsAndTypedValuesFollowTheModuleShown)
{
    install("[voltage]\nclass 1 digits 5 kV\nclass 2 digits 5 V\n"
            "[current]\nclass 1 digits 5 \xC2\xB5" "A\nclass 2 digits 5 mA\n[end]\n");
    THV639xxx *w = openWindow(HV639xxx, 2);
    ticks(w, 10);
    w->run(ClassicCmd::Hotkeys);
    ASSERT_TRUE(w->MBox->isEnabled());
    struct Shown {
        const char *module;
        size_t index;
        QString volts, amps;
        double factor;  // volts per typed unit
    };
    auto held = [this](size_t index) {
        return 3000.0 * read<hvsim::ClassicModule, uint32_t>(index, [](hvsim::ClassicModule &m) { return m.setVoltage(1); }) / 1e7;
    };
    for (const Shown &s : {Shown{"ZXR 03", 1, QStringLiteral("V"), QStringLiteral("mA"), 1},
                           Shown{"ZXR 02", 0, QStringLiteral("kV"), QStringLiteral("\u00B5A"), 1000}}) {
        SCOPED_TRACE(s.module);
        emit w->MBox->textActivated(QLatin1String(s.module));
        ASSERT_EQ(w->GetModule(), HVMainForm->FindModule(QLatin1String(s.module)));
        EXPECT_EQ(w->UnitVsetLabel1->text(), s.volts);
        EXPECT_EQ(w->UnitItripLabel1->text(), s.amps);
        EXPECT_EQ(w->UnitRampLabel1->text(), s.volts + QStringLiteral("/sec"));
        type(w->Vset[1], QStringLiteral("1.5"));
        EXPECT_TRUE(waitFor([&] {
            return std::fabs(held(s.index) - 1.5 * s.factor) <= 0.01;
        }, 3000)) << "holds " << held(s.index) << " V";
    }
}

namespace {
// A module whose channel 0 meets a load of 1 MOhm (1 uA per volt): an 8-channel set-current module with its
// kill function off (its outputs ramp), and an 8-channel trip module.
const char *kLoaded =
    "module address=4 class=6 channels=8 vnom=3000 inom=1000 load=1\n"
    "module address=2 class=1 channels=8 vnom=3000 inom=1000 load=1 ramp=instant\n";

class StatusShownTest : public UnitEntryTest {
protected:
    const char *description() const override { return kLoaded; }
};
}  // namespace

// The status a row and the status-word line show is what the module reports: a channel held at its set
// current shows its current limit, in the row and in status word 2, never a ramp; a channel that tripped
// shows the trip in the row and in status word 3 at once, not only when the words are next read by hand.
TEST_F(StatusShownTest, RowsAndStatusWordsShowWhatTheModuleReports)
{
    install(shippedTable());
    struct Case {
        const char *name;
        int address;
        ClassicModuleWindow *window;
        ClassicCmd second;  // the command that sets the current the channel meets
        double current;     // A
        const char *rowText;
        int word;
    };
    const std::vector<Case> cases = {
        {"held at its set current", 4, HV650xxx, ClassicCmd::CurrentTrip, 0.1e-3, "Current err", 2},
        {"tripped", 2, HV639xxx, ClassicCmd::CurrentTrip, 0.1e-3, "Current trip", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClassicModuleWindow *w = openWindow(c.window, c.address);
        ticks(w, 20);
        const unsigned dc = w->shownCommandObject()->GetDeviceClass();
        ASSERT_EQ(w->ErrValue[size_t(c.word - 1)]->text(), QStringLiteral("0x0000"));
        prompts.clear();
        w->SelectChannel(0);
        prompts.answerInput(QString::number(inUnit(c.current, 0, displayExponent(Quantity::Current, dc))));
        w->run(c.second);
        prompts.answerInput(QString::number(inUnit(1000, 0, displayExponent(Quantity::Voltage, dc))));
        w->run(ClassicCmd::SetVoltage);
        w->run(ClassicCmd::On);
        EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(waitFor([&] {
            w->RefreshStep();
            return w->Status[0]->text() == QLatin1String(c.rowText) &&
                   w->ErrValue[size_t(c.word - 1)]->text() == QStringLiteral("0x0001");
        }, 5000)) << "row shows " << w->Status[0]->text().toStdString() << ", status word " << c.word << " "
                  << w->ErrValue[size_t(c.word - 1)]->text().toStdString();
        w->close();
    }
}

// No field shows a text the module does not hold without saying so, and the mark that says so goes with its
// text. In every window with a typed entry: a value typed and left with Tab stays through the refresh, marked
// as not sent, and reaches the module only with Enter, which takes the mark away; in hot-key mode the text typed
// and left is given up, and the refresh's value takes its mark with it, also when that value reads as the very
// text typed.
TEST_F(UnitEntryTest, ATextTypedAndLeftIsMarkedNotSentUntilSentOrReplaced)
{
    install(shippedTable());
    struct Family {
        const char *name;
        int address;
        ModuleWindow *window;
        std::function<Path()> row;
        std::function<void(bool)> hotkeys;
    };
    auto classicHotkeys = [](ClassicModuleWindow *w) {
        return [w](bool on) {
            if (w->hotkeyMode() != on)
                w->run(ClassicCmd::Hotkeys);
        };
    };
    const std::vector<Family> families = {
        {"16-channel", 1, HV638xxx, [&] { return classicPaths(HV638xxx, 0, 50000, false)[0]; }, classicHotkeys(HV638xxx)},
        {"8-channel trip", 2, HV639xxx, [&] { return classicPaths(HV639xxx, 1, 1e7, false)[0]; }, classicHotkeys(HV639xxx)},
        {"channel nominals", 3, HV639xx3, [&] { return classicPaths(HV639xx3, 2, 1e7, false)[0]; }, classicHotkeys(HV639xx3)},
        {"8-channel set current", 4, HV650xxx, [&] { return classicPaths(HV650xxx, 3, 50000, true)[0]; },
         classicHotkeys(HV650xxx)},
        {"24-bit set current", 5, HV658xxx, [&] { return classicPaths(HV658xxx, 4, 1e7, true)[0]; },
         classicHotkeys(HV658xxx)},
        {"I/O card", 8, HV613xxx, [&] { return ioCardPaths(HV613xxx, 5)[0]; }, classicHotkeys(HV613xxx)},
        {"two-channel", 10, HV720xxx, [&] { return nimStdPaths(HV720xxx, 6)[0]; },
         [](bool on) {
             if (HV720xxx->hotkeyMode() != on)
                 HV720xxx->run(ClassicCmd::Hotkeys);
         }},
        {"object set", 17, HV638xxxf, [&] { return objectSetPaths(HV638xxxf, 8)[0]; }, classicHotkeys(HV638xxxf)},
        {"VME object set", 18, HV690xxx, [&] { return objectSetPaths(HV690xxx, 9)[0]; }, classicHotkeys(HV690xxx)},
    };
    auto marked = [](QLineEdit *e) { return e->property("notApplied").toBool(); };
    auto looksMarked = [](QLineEdit *e) {
        return e->font().italic() && e->palette().color(QPalette::Text) == access::warningColour();
    };
    // The mark looks alike in every window, and unlike the value sent in colour, not in its slant only: the
    // two-channel window shows the set voltage of a channel that is off (as the simulated ones start) in the
    // warning colour.
    std::optional<FieldLook> markLook;
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        ModuleWindow *w = openWindow(f.window, f.address);
        ticks(w, 20);
        f.hotkeys(false);
        const Path p = f.row();
        QLineEdit *e = p.shows;
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        const double before = p.held();

        const FieldLook unmarked = lookOf(e);
        f.hotkeys(true);
        const FieldLook unmarkedDisabled = lookOf(e);
        f.hotkeys(false);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        e->setFocus();
        QTest::keyClicks(e, QStringLiteral("1234"));
        EXPECT_FALSE(marked(e)) << "marked while typed";
        QTest::keyClick(e, Qt::Key_Tab);
        ASSERT_NE(w->focusWidget(), e);
        ticks(w, 20);
        EXPECT_EQ(e->text(), QStringLiteral("1234"));
        EXPECT_TRUE(marked(e) && looksMarked(e)) << "a text typed and left looks like the module's value";
        EXPECT_TRUE(e->toolTip().startsWith(QLatin1String("Not sent"))) << e->toolTip().toStdString();
        const FieldLook notSent = lookOf(e);
        if (!markLook)
            markLook = notSent;
        EXPECT_EQ(notSent, *markLook) << "marked otherwise than in the first window";
        EXPECT_NEAR(p.held(), before, 0.5);
        e->setFocus();
        QTest::keyClick(e, Qt::Key_Return);
        EXPECT_TRUE(waitFor([&] { return std::fabs(p.held() - 1234) <= 0.5; }, 3000)) << "holds " << p.held();
        EXPECT_FALSE(marked(e) || e->font().italic());
        EXPECT_TRUE(e->toolTip().isEmpty()) << e->toolTip().toStdString();
        ticks(w, 20);
        const FieldLook sent = lookOf(e);
        if (w == HV720xxx)
            EXPECT_EQ(sent.text.name().toStdString(), access::warningColour().name().toStdString())
                << "the channel is not off";
        EXPECT_TRUE(sent.text != notSent.text || sent.background != notSent.background)
            << "a value not sent looks like one sent";
        EXPECT_EQ(sent.background.name().toStdString(), unmarked.background.name().toStdString())
            << "the mark's background outlived it";

        ticks(w, 20);
        const QString shown = e->text();
        for (const QString &typed : {QStringLiteral("777"), shown}) {
            SCOPED_TRACE(typed.toStdString());
            e->setFocus();
            QTest::keyClicks(e, typed);
            QTest::keyClick(e, Qt::Key_Tab);
            ASSERT_TRUE(marked(e));
            f.hotkeys(true);
            ticks(w, 20);
            EXPECT_EQ(e->text(), shown);
            EXPECT_FALSE(marked(e) || e->font().italic()) << "the mark outlived its text";
            EXPECT_EQ(lookOf(e).background.name().toStdString(), unmarkedDisabled.background.name().toStdString())
                << "the mark's background outlived it";
            f.hotkeys(false);
        }
        EXPECT_NEAR(p.held(), 1234, 0.5);
        f.hotkeys(true);
        w->close();
    }
}
