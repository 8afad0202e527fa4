// What a user types beside a unit is the value the module gets: every family's window, every entry path
// (row fields and value dialogs), under the shipped display table and under a table with other units. The
// simulated module must hold the physical value meant, and the field must then show what was typed.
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

#include <QFile>
#include <QTest>
#include <cmath>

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
    void SetUp() override
    {
        ClassicFixture::SetUp();
        startProgram(kFamilies);
    }
    void TearDown() override
    {
        install(shippedTable());
        ClassicFixture::TearDown();
    }

    // Text in a row field and Enter, the field taken as the user takes it (a click selects its channel).
    static void type(QLineEdit *f, const QString &text)
    {
        QTest::mouseClick(f, Qt::LeftButton);
        f->setText(text);
        f->setModified(true);
        QTest::keyClick(f, Qt::Key_Return);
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
    // A value dialog of a channel: the channel selected, the answer given, the command run.
    template <class W>
    std::function<void(const QString &)> dialogOn(W *w, int ch, ClassicCmd cmd)
    {
        return [this, w, ch, cmd](const QString &text) {
            w->SelectChannel(ch);
            prompts.answerInput(text);
            w->run(cmd);
        };
    }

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
            // The row writes the channel's set current; the row shows channel 10's set value (the dialog's).
            {"row I", false, [w](const QString &t) { type(w->Iset[2], t); },
             [=] { return kInom * share([](hvsim::IoCard &c) { return c.setCurrent(2); }); }, nullptr, iUnit},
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
