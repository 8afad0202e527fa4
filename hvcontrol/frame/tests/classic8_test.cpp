// The two 8-channel classic windows against the simulator: the 24-bit voltage-set window (available
// channels, 24-bit conversions, release-dependent ramp, its filter entry) and the voltage-and-current-set
// window (per-channel nominal values, set current, ramp in percent, kill switch, short modules).
#include "classicfixture.h"

#include "ui/ports.h"
#include "ui/resolution.h"
#include "windows/hvviset8ch.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTest>
#include <cmath>

using namespace hvcontrol;
using namespace classictest;
using frametest::waitFor;

namespace {

QString showV(double nominal, double value, unsigned dc)
{
    return displayResolution().FormatValue('V', float(nominal), float(value), dc);
}
QString showC(double nominal, double value, unsigned dc)
{
    return displayResolution().FormatValue('C', float(nominal), float(value), dc);
}
QColor background(QLineEdit *e) { return e->palette().color(QPalette::Base); }
// A value in volts or amperes as typed in the display unit of a device class.
QString inUnit(double value, double exponent) { return QString::number(value / std::pow(10.0, exponent), 'g', 12); }
double vExp(unsigned dc) { return displayResolution().GetVoltageExponent(dc); }
double cExp(unsigned dc) { return displayResolution().GetCurrentExponent(dc); }

// The fixture's group status mask dialog, answering OK with boxes 0 and 7.
struct Mask81Dialog : MaskDialog {
    Mask81Dialog() { mask = 0x0081; }
};

class SetupDialog : public QDialog, public Provides<ModuleSetupPort> {
public:
    SetupDialog() : Provides<ModuleSetupPort>(this) {}
    void SetModuleKind(unsigned char c) override { kind = c; }
    int exec() override
    {
        ++modal;
        return QDialog::Accepted;
    }
    int kind = -1, modal = 0;
};

// Devices: 0 class 1 @2 (release 3.21), 1 class 1 @3 (release 3.10), 2 class 2 @9 (release 3.11),
// 3 class 2 @10 (release 3.0), 4 class 6 @4 (a 3000 V, 1 mA module whose channels 0 and 1 have 2000 V,
// channel 2 1000 V and channel 3 250 uA), 5 class 6 @5 with
// four channels, 6 class 6 @6 claiming twelve channels.
const char *kBus8 =
    "module address=2  class=1 vnom=3000 inom=1000 ramp=instant\n"
    "module address=3  class=1 vnom=3000 inom=1000 release=3.10 ramp=instant\n"
    "module address=9  class=2 vnom=3000 inom=1000 release=3.11 ramp=instant\n"
    "module address=10 class=2 vnom=3000 inom=1000 release=3.00 ramp=instant\n"
    "module address=4  class=6 vnom=3000 inom=1000 chvnom=2000,2000,1000 chinom=1000,1000,1000,250 ramp=instant\n"
    "module address=5  class=6 channels=4 vnom=3000 inom=1000 ramp=instant\n"
    "module address=6  class=6 reported=12 vnom=3000 inom=1000 ramp=instant\n";

class Classic8Fixture : public ClassicFixture {
protected:
    THV639xxx *open639(int address) { return openWindow(HV639xxx, address); }
    THV650xxx *open650(int address) { return openWindow(HV650xxx, address); }
    QStringList recordLines(const QString &file)
    {
        return QString::fromLocal8Bit(frametest::readFile(file)).split('\n', Qt::SkipEmptyParts);
    }
};

}  // namespace

// ---- 24-bit voltage-set window ----

TEST_F(Classic8Fixture, Thv639PanelsFollowTheAvailableMaskAndValuesAre24Bit)
{
    startProgram(kBus8);
    THV639xxx *w = open639(2);
    ASSERT_EQ(w->GetModule(), static_cast<void *>(HVMainForm->FindModule(QStringLiteral("ZXR 02"))));
    EXPECT_EQ(w->UnitRampLabel1->text(), w->UnitVmax3->text() + QStringLiteral("/sec"));
    EXPECT_TRUE(w->Filter->isHidden());
    // Captions keep their runs of blanks, which differ between the main menu and the popup.
    struct Caption { const char *item; const char *text; };
    const Caption captions[] = {
        {"OnFM", "On        (ctrl-o)"},       {"OffFM", "Off       (ctrl-f)"},
        {"Killenable2", "Kill enable        (ctrl-e)"}, {"EmergencyFM", "&Emergency reset    (ctrl-m)"},
        {"On3", "On      (ctrl-o)"},         {"Killdisable3", "Kill disable      (ctrl-d)"},
        {"Emergencyonctrle1", "Emergency set       (ctrl-y)"},
    };
    for (const Caption &c : captions) {
        ASSERT_NE(w->action(c.item), nullptr) << c.item;
        EXPECT_EQ(w->action(c.item)->text(), QString::fromLatin1(c.text)) << c.item;
    }
    EXPECT_FALSE(w->action("Flash1")->isEnabled());
    EXPECT_FALSE(w->action("Downloadtobuffer1")->isVisible());

    sim(0, [](hvsim::ClassicModule &m) { m.setPresent(0x000F, 4); });
    ticks(w, 1);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(w->Panel[size_t(i)]->isHidden(), i >= 4) << i;
    EXPECT_EQ(w->ChAviableP->text(), QStringLiteral("4"));
    EXPECT_EQ(w->ChAviable->text(), QStringLiteral("4"));
    // The mask is read at every tick.
    sim(0, [](hvsim::ClassicModule &m) { m.setPresent(0x0081, 0); });
    ticks(w, 1);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(w->Panel[size_t(i)]->isHidden(), i != 0 && i != 7) << i;
    EXPECT_EQ(w->ChAviableP->text(), QStringLiteral("0"));
    EXPECT_EQ(w->ChAviable->text(), QStringLiteral("4"));  // a count of 0 leaves it
    sim(0, [](hvsim::ClassicModule &m) { m.setPresent(0x00FF, 8); });

    // Row entry in volts: 1500 V of 3000 V is 5,000,000 and is shown back in the unit of the class.
    w->ApplySetVoltage(QStringLiteral("1500"), 0);
    ASSERT_TRUE(simShows(0, [](hvsim::ClassicModule &m) { return m.setVoltage(0) == 5000000; }));
    ticks(w, 8);
    EXPECT_EQ(w->Vset[0]->text(), showV(3000, 1500, 1));
    EXPECT_EQ(w->Vmax2->text(), showV(3000, 3000, 1));
    EXPECT_EQ(w->Cmax2->text(), showC(1e-3, 1e-3, 1));
    EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("ZXR 02"));
    EXPECT_EQ(w->SafetyL->text(), QStringLiteral("Safety loop is closed"));

    // The module setup is modal here; the adjustment hint reads the module's bit.
    SetupDialog setup;
    w->run(ClassicCmd::ModuleSetup);
    EXPECT_EQ(setup.modal, 1);
    EXPECT_EQ(setup.kind, 1);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(w->toolButton("ToolButton5"), &enter);
    EXPECT_EQ(w->toolButton("ToolButton5")->toolTip(), QStringLiteral("Averrage is false"));

    // The fourth code shows the channel count line; any other text hides it again.
    box().answerInput(QStringLiteral("KoRu"));
    w->run(ClassicCmd::Password);
    EXPECT_FALSE(w->ChAviable->isHidden());
    box().answerInput(QStringLiteral("x"));
    w->run(ClassicCmd::Password);
    EXPECT_TRUE(w->ChAviable->isHidden());
}

TEST_F(Classic8Fixture, Thv639StatusTableShowsSenseErrorsAndTrips)
{
    startProgram(kBus8);
    THV639xxx *w = open639(2);
    sim(0, [](hvsim::ClassicModule &m) {
        m.setGroupStatus(3, 0x0004);   // channel 2: current trip
        m.setStatusBits(3, 0x00C0);  // sense error and not working: the later rule wins
        m.setStatusBits(4, 0x0080);
    });
    w->run(ClassicCmd::AllOn);
    w->SelectChannel(1);
    w->run(ClassicCmd::EmcySet);
    w->SelectChannel(0);
    w->run(ClassicCmd::KillEnable);
    ASSERT_TRUE(simShows(0, [](hvsim::ClassicModule &m) { return m.killMask() == 0x0001 && m.emergencyMask() == 0x0002; }));
    ticks(w, 8);
    const QColor red(0xFF, 0, 0), lime(0, 0xFF, 0), neutral(0xFF, 0xFF, 0xFF);
    struct Row { int ch; const char *text; QColor colour; };
    const Row rows[] = {
        {0, "On, Kill enable", lime}, {1, "Emergency", neutral}, {2, "Current trip", red},
        {3, "don't work", red},       {4, "Sense err", red},     {5, "On", lime},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.ch);
        EXPECT_EQ(w->Status[size_t(r.ch)]->text(), QString::fromUtf8(r.text));
        EXPECT_EQ(background(w->Status[size_t(r.ch)]), r.colour);
    }
}

TEST_F(Classic8Fixture, Thv639EntriesConvertTo24BitRawValues)
{
    startProgram(kBus8);
    THV639xxx *w = open639(2);
    ticks(w, 8);
    const double ev = vExp(1), ec = cExp(1);
    struct Case {
        const char *what;
        std::function<void(const QString &)> enter;
        QString text;
        int64_t raw;  // -1: refused with the text as message
        std::function<uint32_t(hvsim::ClassicModule &)> read;
    };
    auto vset = [](hvsim::ClassicModule &m) { return m.setVoltage(0); };
    auto trip = [](hvsim::ClassicModule &m) { return m.currentTrip(0); };
    auto row = [w](const QString &t) { w->ApplySetVoltage(t, 0); };
    auto rowTrip = [w](const QString &t) { w->ApplyCurrentTrip(t, w->selectedChannel()); };
    auto dialog = [this, w](ClassicCmd cmd) {
        return [this, w, cmd](const QString &t) {
            box().answerInput(t);
            w->run(cmd);
        };
    };
    const Case cases[] = {
        {"row V", row, inUnit(1500, ev), 5000000, vset},
        {"row V full", row, inUnit(3000, ev), 10000000, vset},
        {"row V over", row, inUnit(3000.5, ev), -1, vset},
        {"row V negative", row, inUnit(-1, ev), -1, vset},
        {"dialog V", dialog(ClassicCmd::SetVoltage), inUnit(1500, ev), 5000000, vset},
        {"dialog V full", dialog(ClassicCmd::SetVoltage), inUnit(3000, ev), 10000000, vset},
        {"dialog V over", dialog(ClassicCmd::SetVoltage), inUnit(3000.3, ev), -1, vset},
        {"row I", rowTrip, inUnit(0.0005, ec), 5000000, trip},
        {"row I full", rowTrip, inUnit(0.001, ec), 10000000, trip},
        {"row I over", rowTrip, inUnit(0.0011, ec), -1, trip},
        {"dialog I", dialog(ClassicCmd::CurrentTrip), inUnit(0.0005, ec), 5000000, trip},
        {"dialog I over", dialog(ClassicCmd::CurrentTrip), inUnit(0.0011, ec), -1, trip},
        {"all V", dialog(ClassicCmd::VoltageAll), inUnit(750, ev), 2500000, vset},
        {"all I", dialog(ClassicCmd::CurrentTripAll), inUnit(0.00025, ec), 2500000, trip},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        w->SelectChannel(0);
        uint32_t before = 0;
        sim(0, [&](hvsim::ClassicModule &m) { before = c.read(m); });
        box().clear();
        c.enter(c.text);
        if (c.raw < 0) {
            // The box names the range of the channel's nominal value (3000 V, 1 mA) in the unit shown.
            const bool volts = QString::fromLatin1(c.what).contains(QStringLiteral(" V"));
            EXPECT_EQ(box().messageTexts(),
                      QStringList{volts ? refusalText(c.text, 0, 3000 / std::pow(10.0, ev), voltageUnitName(ev))
                                        : refusalText(c.text, 0, 1e-3 / std::pow(10.0, ec), *currentUnitName(ec))});
            EXPECT_EQ(box().messages().at(0).caption, QStringLiteral("Input value don't match!"));
            QTest::qWait(50);
            sim(0, [&](hvsim::ClassicModule &m) { EXPECT_EQ(c.read(m), before); });
        } else {
            EXPECT_TRUE(box().messages().empty());
            EXPECT_TRUE(simShows(0, [&](hvsim::ClassicModule &m) { return c.read(m) == uint32_t(c.raw); }));
        }
    }

    // Cancel in the all-channel dialogs says nothing and writes nothing.
    for (ClassicCmd cmd : {ClassicCmd::VoltageAll, ClassicCmd::CurrentTripAll}) {
        ticks(w, 8);
        box().clear();
        box().answerInput(std::nullopt);
        w->run(cmd);
        EXPECT_TRUE(box().messages().empty()) << box().messageTexts().join('|').toStdString();
    }

    // Emergency: for all without reading, for one channel read-modify-write.
    w->run(ClassicCmd::AllEmcySet);
    EXPECT_TRUE(simShows(0, [](hvsim::ClassicModule &m) { return m.emergencyMask() == 0xFFFF; }));
    w->run(ClassicCmd::AllEmcyReset);
    w->SelectChannel(0);
    w->run(ClassicCmd::EmcySet);
    EXPECT_TRUE(simShows(0, [](hvsim::ClassicModule &m) { return m.emergencyMask() == 0x0001; }));
    w->SelectChannel(2);
    w->run(ClassicCmd::EmcySet);
    EXPECT_TRUE(simShows(0, [](hvsim::ClassicModule &m) { return m.emergencyMask() == 0x0005; }));
}

// Both 8-channel windows of the 24-bit command class list its modules of classes 1, 2 and 3 alike: whichever
// window shows a module, each channel takes and shows its values in the nominal values the module scales it
// by, its own channel's on class 3, the module's on classes 1 and 2 (whatever nominal values their channels
// report).
TEST_F(Classic8Fixture, Each24BitWindowShowsEveryModuleOfItsClassInTheNominalValuesTheModuleScalesBy)
{
    // Device 0: class 1 @2, a 3000 V, 1 mA module whose channels report 4000 V (channel 6) and 500 V, 0.5 mA
    // (channel 7); device 1: class 3 @3, a 6000 V, 1 mA module whose channel 6 is a 4000 V and channel 7 a
    // 500 V, 0.5 mA channel.
    startProgram("module address=2 class=1 vnom=3000 inom=1000 chvnom=3000,3000,3000,3000,3000,3000,4000,500 "
                 "chinom=1000,1000,1000,1000,1000,1000,1000,500 ramp=instant\n"
                 "module address=3 class=3 vnom=6000 inom=1000 chvnom=6000,6000,6000,6000,6000,6000,4000,500 "
                 "chinom=1000,1000,1000,1000,1000,1000,1000,500 ramp=instant\n");
    // What a channel's values scale by, in V and A.
    struct Scale {
        double v, i;
    };
    const auto module = [](int) { return Scale{3000, 0.001}; };
    const auto own = [](int ch) { return ch == 7 ? Scale{500, 0.0005} : Scale{ch == 6 ? 4000.0 : 6000.0, 0.001}; };
    struct Row {
        const char *what;
        std::function<ClassicModuleWindow *()> open;
        const char *module;
        size_t device;
        unsigned dc;
        std::function<Scale(int)> scale;
    };
    const Row rows[] = {
        {"class 1 window, class 1 module", [&] { return open639(2); }, "ZXR 02", 0, 1, module},
        {"class 1 window, class 3 module", [&] { return open639(2); }, "ZXR 03", 1, 3, own},
        {"class 3 window, class 3 module", [&] { return openWindow(HV639xx3, 3); }, "ZXR 03", 1, 3, own},
        {"class 3 window, class 1 module", [&] { return openWindow(HV639xx3, 3); }, "ZXR 02", 0, 1, module},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClassicModuleWindow *w = r.open();
        emit w->MBox->textActivated(QString::fromLatin1(r.module));
        ASSERT_EQ(w->shownCommandObject(), HVMainForm->FindModule(QString::fromLatin1(r.module)));
        const double ev = vExp(r.dc), ec = cExp(r.dc);
        // What the module holds in a channel's scale: 10^7 stands for the scale's nominal value.
        auto raw = [](double value, double nominal) { return uint32_t(std::lround(value / nominal * 1e7)); };
        auto row = [w](int ch) { return [w, ch](const QString &t) { w->ApplySetVoltage(t, ch); }; };
        auto rowTrip = [w](int ch) {
            return [w, ch](const QString &t) {
                w->SelectChannel(ch);
                w->ApplyCurrentTrip(t, ch);
            };
        };
        struct Case {
            const char *what;
            std::function<void(const QString &)> enter;
            int ch;
            bool current;
            double fraction;  // of the channel's scale, typed in the unit shown; above 1: refused, naming the scale
        };
        const Case cases[] = {
            {"row channel 7", row(7), 7, false, 0.2},
            {"row channel 6", row(6), 6, false, 0.025},
            {"row channel 0", row(0), 0, false, 0.1},
            {"row over channel 7", row(7), 7, false, 1.2},
            {"dialog channel 7", dialogOn(w, 7, ClassicCmd::SetVoltage), 7, false, 0.4},
            {"dialog over channel 7", dialogOn(w, 7, ClassicCmd::SetVoltage), 7, false, 1.002},
            {"row trip channel 7", rowTrip(7), 7, true, 0.5},
            {"dialog trip channel 7", dialogOn(w, 7, ClassicCmd::CurrentTrip), 7, true, 0.8},
            {"dialog trip over channel 7", dialogOn(w, 7, ClassicCmd::CurrentTrip), 7, true, 1.2},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            auto held = [&](hvsim::ClassicModule &m) { return c.current ? m.currentTrip(c.ch) : m.setVoltage(c.ch); };
            uint32_t before = 0;
            sim(r.device, [&](hvsim::ClassicModule &m) { before = held(m); });
            box().clear();
            const double nominal = c.current ? r.scale(c.ch).i : r.scale(c.ch).v;
            const double value = c.fraction * nominal;
            const QString text = inUnit(value, c.current ? ec : ev);
            c.enter(text);
            if (c.fraction > 1) {
                EXPECT_EQ(box().messageTexts(),
                          QStringList{c.current ? refusalText(text, 0, nominal / std::pow(10.0, ec), *currentUnitName(ec))
                                                : refusalText(text, 0, nominal / std::pow(10.0, ev), voltageUnitName(ev))});
                QTest::qWait(50);
                sim(r.device, [&](hvsim::ClassicModule &m) { EXPECT_EQ(held(m), before); });
                continue;
            }
            EXPECT_TRUE(box().messages().empty()) << box().messageTexts().join('|').toStdString();
            const uint32_t want = raw(value, nominal);
            EXPECT_TRUE(simShows(r.device, [&](hvsim::ClassicModule &m) { return std::abs(int64_t(held(m)) - int64_t(want)) <= 1; }))
                << "holds " << [&] { uint32_t h = 0; sim(r.device, [&](hvsim::ClassicModule &m) { h = held(m); }); return h; }()
                << ", wanted " << want;
        }

        // One value for all channels (half of channel 7's scale): each channel takes it in its own scale.
        box().clear();
        const double all = r.scale(7).v / 2;
        dialogOn(w, 0, ClassicCmd::VoltageAll)(inUnit(all, ev));
        EXPECT_TRUE(box().messages().empty()) << box().messageTexts().join('|').toStdString();
        EXPECT_TRUE(simShows(r.device, [&](hvsim::ClassicModule &m) {
            for (int ch : {0, 6, 7})
                if (std::abs(int64_t(m.setVoltage(ch)) - int64_t(raw(all, r.scale(ch).v))) > 1)
                    return false;
            return true;
        }));

        // The measured values read back in each channel's scale.
        sim(r.device, [&](hvsim::ClassicModule &m) {
            for (int ch : {6, 7})
                m.setMeasured(ch, raw(r.scale(ch).v / 40, r.scale(ch).v), raw(r.scale(ch).i / 5, r.scale(ch).i));
        });
        ticks(w, 8);
        for (int ch : {6, 7}) {
            SCOPED_TRACE(ch);
            const Scale s = r.scale(ch);
            EXPECT_EQ(w->Vmeas[size_t(ch)]->text(), showV(s.v, s.v / 40, r.dc));
            EXPECT_EQ(w->Imeas[size_t(ch)]->text(), showC(s.i, s.i / 5, r.dc));
            EXPECT_EQ(w->Vset[size_t(ch)]->text(), showV(s.v, all, r.dc));
        }
        // The class 3 window's nominal columns show what each channel scales by.
        if (auto *wide = dynamic_cast<THV639xx3 *>(w)) {
            EXPECT_EQ(wide->Vnom[7]->text(), showV(r.scale(7).v, r.scale(7).v, r.dc));
        }
    }
}

// A class-3 module in the class 1/2 window: its ramp, a share of each channel's own nominal voltage per second, is
// shown and typed in V/s of the selected channel's nominal value (as its rows are), a class-1 module's in the
// module's.
TEST_F(Classic8Fixture, Thv639RampOfAClass3ModuleIsInTheSelectedChannelsNominal)
{
    startProgram("module address=2 class=1 vnom=3000 inom=1000 ramp=instant\n"
                 "module address=3 class=3 vnom=6000 inom=1000 chvnom=6000,6000,6000,6000,6000,6000,4000,500 "
                 "ramp=instant\n");
    struct Case {
        const char *what, *module;
        size_t device;
        int ch;
        double scale;
    };
    const Case cases[] = {
        {"class 3, 500 V channel", "ZXR 03", 1, 7, 500},
        {"class 3, 4000 V channel", "ZXR 03", 1, 6, 4000},
        {"class 1, the module's nominal", "ZXR 02", 0, 7, 3000},
    };
    THV639xxx *w = open639(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        emit w->MBox->textActivated(QString::fromLatin1(c.module));
        ASSERT_EQ(w->shownCommandObject(), HVMainForm->FindModule(QString::fromLatin1(c.module)));
        w->SelectChannel(c.ch);
        const unsigned dc = w->GetModule()->GetDeviceClass();
        box().clear();
        box().answerInput(inUnit(25, vExp(dc)));
        w->run(ClassicCmd::Ramp);
        EXPECT_TRUE(box().messages().empty());
        const uint32_t raw = uint32_t(std::lround(25 / c.scale * 1e7));
        EXPECT_TRUE(simShows(c.device, [&](hvsim::ClassicModule &m) { return m.ramp24() == raw; }))
            << "holds " << [&] { uint32_t r = 0; sim(c.device, [&](hvsim::ClassicModule &m) { r = m.ramp24(); }); return r; }();
        ticks(w, 1);
        EXPECT_EQ(w->Ramp->text(), showV(c.scale, raw * c.scale / 1e7, dc)) << "read back in the same nominal";
    }
}

TEST_F(Classic8Fixture, Thv639RampFormatFollowsTheReleaseAndFilterIsWrittenAsTyped)
{
    startProgram(kBus8);
    // Index, address, release above 3.1, what 10 V/s writes (the 16-bit speed is kept in units of 200).
    // Read back: the 24-bit speed as raw * Vn / 10^7, the 16-bit one as raw * Vn / 50000.
    // The refusal names the speed as typed and the range of the form, in the unit shown: 4000 to 1000001 steps
    // of Vn / 10^7, or 20 to 5000 of Vn / 50000.
    struct Module { size_t index; int address; uint32_t tenVoltsPerSecond; double shown; double fastest; };
    const Module modules[] = {
        {0, 2, 33333, 9.9999, 300.0003},       // 3.21: 24-bit
        {1, 3, 167 * 200, 10.02, 300},         // 3.10 is not above 3.1: 16-bit
        {2, 9, 33333, 9.9999, 300.0003},       // 3.11: 24-bit
        {3, 10, 167 * 200, 10.02, 300},        // 3.0: 16-bit
    };
    for (const Module &mod : modules) {
        SCOPED_TRACE(mod.address);
        THV639xxx *w = open639(mod.address);
        const double ev = vExp(w->GetModule()->GetDeviceClass());
        ticks(w, 1);
        box().clear();
        box().answerInput(inUnit(10, ev));
        w->run(ClassicCmd::Ramp);
        EXPECT_TRUE(box().messages().empty());
        EXPECT_TRUE(simShows(mod.index, [&](hvsim::ClassicModule &m) { return m.ramp24() == mod.tenVoltsPerSecond; }));
        ticks(w, 1);
        EXPECT_EQ(w->Ramp->text(), showV(3000, mod.shown, w->GetModule()->GetDeviceClass())) << "read back in its format";
        box().answerInput(inUnit(1, ev));
        w->run(ClassicCmd::Ramp);
        const double shown = std::pow(10.0, -ev);
        EXPECT_EQ(box().messageTexts(), QStringList{refusalText(inUnit(1, ev), 1.2 * shown,
                                                                mod.fastest * shown, w->UnitRampLabel1->text())});
    }

    // Filter: the field shows the word; an answer with a separator is asked again; 5..100 written as typed.
    THV639xxx *w = open639(2);
    box().clear();
    box().answerInput(QStringLiteral("50.5"));
    box().answerInput(QStringLiteral("60"));
    w->run(ClassicCmd::Filter);
    EXPECT_EQ(box().asked().size(), 2u);
    EXPECT_EQ(box().asked()[0].input.text, QStringLiteral("256"));
    EXPECT_TRUE(simShows(0, [](hvsim::ClassicModule &m) { return m.filter() == 60; }));
    for (const char *t : {"4", "101"}) {
        box().clear();
        box().answerInput(QString::fromLatin1(t));
        w->run(ClassicCmd::Filter);
        EXPECT_TRUE(box().messages().empty());
    }
    QTest::qWait(50);
    sim(0, [](hvsim::ClassicModule &m) { EXPECT_EQ(m.filter(), 60); });
}

TEST_F(Classic8Fixture, Thv639StatusWordsAndRecordCadence)
{
    startProgram(kBus8);
    THV639xxx *w = open639(2);
    Mask81Dialog mask;
    sim(0, [](hvsim::ClassicModule &m) { m.setGroupStatus(4, 0x00FF); });
    box().answerMessage(platform::Yes);
    w->run(ClassicCmd::StatusWord4);
    EXPECT_EQ(mask.channels, 8);
    EXPECT_TRUE(simShows(0, [](hvsim::ClassicModule &m) { return m.groupStatus(4) == 0x007E; }));
    // In the hidden hexadecimal mode the first words reset without a question, the fourth still asks.
    overrideFirstCommandLineParameter(QStringLiteral("quy"));
    box().clear();
    w->run(ClassicCmd::StatusWord1);
    EXPECT_TRUE(box().messages().empty());
    box().answerMessage(platform::No);
    w->run(ClassicCmd::StatusWord4);
    EXPECT_EQ(box().messageTexts(), QStringList{QStringLiteral("Make a write access?")});
    EXPECT_EQ(w->ErrValue[3]->text(), QStringLiteral("0x007e"));
    overrideFirstCommandLineParameter(QString());

    // The counter runs while recording is off: the first row-8 tick after the file opens writes a line,
    // then one every 16 ticks (1000 ms at 100 ms: at least 10 ticks counted).
    ticks(w, 16);
    QDir().mkpath(QStringLiteral("Data"));
    const QString file = QDir::current().filePath(QStringLiteral("Data/rec8.txt"));
    w->run(ClassicCmd::Statistic);
    box().answerFile(file);
    w->run(ClassicCmd::SaveMeasurement);
    ticks(w, 8);
    EXPECT_EQ(recordLines(file).size(), 1);
    ticks(w, 8);
    EXPECT_EQ(recordLines(file).size(), 1);
    ticks(w, 8);
    const QStringList lines = recordLines(file);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].count(QLatin1Char(';')), 8 * 4 + 2);
    EXPECT_TRUE(lines[0].startsWith(w->Vmeas[0]->text() + QLatin1Char(';')));
    w->SetRecordTime(0);
    ticks(w, 32);
    EXPECT_EQ(recordLines(file).size(), 2);
}

TEST_F(Classic8Fixture, Thv639RampRunsInAndATripSwitchesTheChannelOff)
{
    startProgram("module address=2 class=1 vnom=3000 inom=1000 load=10\n");
    THV639xxx *w = open639(2);
    const double ev = vExp(1);
    box().answerInput(inUnit(300, ev));  // the fastest 24-bit speed: raw 1,000,000
    w->run(ClassicCmd::Ramp);
    EXPECT_TRUE(box().messages().empty());
    box().answerInput(inUnit(300, ev));
    w->SelectChannel(0);
    w->run(ClassicCmd::SetVoltage);
    w->run(ClassicCmd::On);
    bool sawRamp = false;
    EXPECT_TRUE(waitFor([&] {
        ticks(w, 8);
        sawRamp = sawRamp || w->Status[0]->text() == QStringLiteral("Ramp");
        return w->Status[0]->text() == QStringLiteral("On");
    }, 5000));
    EXPECT_TRUE(sawRamp);
    ticks(w, 8);  // the output may reach its value between the row's reads of the pass that saw "On"
    EXPECT_EQ(w->Vmeas[0]->text(), showV(3000, 300, 1));
    // 300 V into 10 MOhm is 0.03 mA: a trip threshold of 0.01 mA trips the channel.
    w->ApplyCurrentTrip(inUnit(0.01e-3, cExp(1)), w->selectedChannel());
    EXPECT_TRUE(waitFor([&] {
        ticks(w, 8);
        return w->Status[0]->text() == QStringLiteral("Current trip");
    }, 5000));
    EXPECT_EQ(background(w->Status[0]), QColor(0xFF, 0, 0));
    sim(0, [](hvsim::ClassicModule &m) { EXPECT_EQ(m.onMask() & 1, 0); });
}

// ---- voltage-and-current-set window ----

TEST_F(Classic8Fixture, Thv650RowsScaleWithTheChannelNominalValues)
{
    startProgram(kBus8);
    THV650xxx *w = open650(4);
    EXPECT_EQ(w->TimerHVChRefresh->interval(), 120);
    // A running timer restarts at each tick: the next one is due a whole interval after this one began.
    w->TimerHVChRefresh->start();
    QTest::qWait(70);
    w->RefreshStep();
    EXPECT_GT(w->TimerHVChRefresh->remainingTime(), 55);  // without the restart at most 50
    w->TimerHVChRefresh->stop();
    ASSERT_EQ(w->Vnom.size(), 8u);
    EXPECT_EQ(w->ITrip[0]->objectName(), QStringLiteral("Iset1"));
    ticks(w, 8);
    EXPECT_EQ(w->Vmax2->text(), showV(3000, 3000, 6));
    EXPECT_EQ(w->Vnom[0]->text(), showV(2000, 2000, 6));
    EXPECT_EQ(w->Inom[0]->text(), showC(1e-3, 1e-3, 6));
    EXPECT_EQ(w->Vnom[2]->text(), showV(1000, 1000, 6));
    EXPECT_EQ(w->Inom[3]->text(), showC(250e-6, 250e-6, 6));
    EXPECT_EQ(w->Vnom[4]->text(), showV(3000, 3000, 6));
    EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("ZXR 04"));
    EXPECT_EQ(w->Status[0]->text(), QStringLiteral("Off"));

    // Rows convert with the nominal values of the channel they write: 1000 V of 2000 V is 25000.
    w->ApplySetVoltage(QStringLiteral("1000"), 0);
    EXPECT_TRUE(simShows(4, [](hvsim::ClassicModule &m) { return m.setVoltage(0) == 25000; }));
    w->SelectChannel(1);
    w->ApplyCurrentTrip(inUnit(1.5e-6, cExp(6)), w->selectedChannel());  // 1.5 uA of 1 mA: 75.5, written as 75
    EXPECT_TRUE(simShows(4, [](hvsim::ClassicModule &m) { return m.setCurrent(1) == 75; }));
    box().clear();
    w->ApplyCurrentTrip(inUnit(1001e-6, cExp(6)), w->selectedChannel());
    EXPECT_EQ(box().messageTexts(), QStringList{refusalText(inUnit(1001e-6, cExp(6)), 0, 1e-3 / std::pow(10.0, cExp(6)),
                                                            *currentUnitName(cExp(6)))});
    ticks(w, 8);
    EXPECT_EQ(w->Vset[0]->text(), showV(2000, 1000, 6));
    EXPECT_EQ(w->ITrip[1]->text(), showC(1e-3, 75 * 1e-3 / 50000, 6));
    w->SelectChannel(3);
    w->ApplyCurrentTrip(inUnit(1.5e-6, cExp(6)), w->selectedChannel());  // of 250 uA: 300.5, written as 300
    EXPECT_TRUE(simShows(4, [](hvsim::ClassicModule &m) { return m.setCurrent(3) == 300; }));

    // The single-channel voltage dialog takes the channel's nominal voltage too: 500 V of 1000 V.
    w->SelectChannel(2);
    box().answerInput(inUnit(500, vExp(6)));
    w->run(ClassicCmd::SetVoltage);
    EXPECT_TRUE(simShows(4, [](hvsim::ClassicModule &m) { return m.setVoltage(2) == 25000; }));
    // The all-channel dialog asks with its own caption; each channel gets the value with its own nominal
    // voltage, and a value beyond one of them (channel 2's 1000 V) is refused for all.
    box().clear();
    box().answerInput(inUnit(1500, vExp(6)));
    w->run(ClassicCmd::VoltageAll);
    EXPECT_EQ(box().asked().at(0).input.caption, QStringLiteral("Input the setvoltage for all channels "));
    EXPECT_EQ(box().messageTexts(),
              QStringList{refusalText(inUnit(1500, vExp(6)), 0, 1000 / std::pow(10.0, vExp(6)), voltageUnitName(vExp(6)))});
    box().clear();
    box().answerInput(inUnit(500, vExp(6)));
    w->run(ClassicCmd::VoltageAll);
    EXPECT_TRUE(box().messages().empty());
    EXPECT_TRUE(simShows(4, [](hvsim::ClassicModule &m) {
        auto near = [](uint32_t raw, uint32_t meant) { return raw + 2 >= meant && raw <= meant + 2; };
        return near(m.setVoltage(0), 12500) && near(m.setVoltage(2), 25000) && near(m.setVoltage(7), 8333);
    }));
}

// The set-current dialog proposes the channel's set current as the module answered it: when that read goes
// unanswered (Abort or Ignore), the dialog does not open on the value another read left (another channel's),
// and nothing is written.
TEST_F(Classic8Fixture, Thv650SetCurrentDialogOpensOnlyOnTheChannelsOwnAnswer)
{
    startProgram(kBus8);
    THV650xxx *w = open650(5);
    ticks(w, 4);
    const double ec = cExp(6);
    w->ApplyCurrentTrip(inUnit(500e-6, ec), 2);  // channel 2 at half its nominal current
    ASSERT_TRUE(simShows(5, [](hvsim::ClassicModule &m) { return m.setCurrent(2) == 25000; }));
    w->SelectChannel(2);
    box().clear();
    w->run(ClassicCmd::CurrentTrip);  // read and cancelled: channel 2's set current is the last one read
    ASSERT_EQ(box().asked().size(), 1u);
    sim(5, [](hvsim::ClassicModule &m) { m.faults.silentItem = 0xA1; });  // channel 1's set current
    for (unsigned answer : {unsigned(platform::Abort), unsigned(platform::Ignore)}) {
        SCOPED_TRACE(answer == platform::Abort ? "Abort" : "Ignore");
        w->SelectChannel(1);
        box().clear();
        box().answerMessage(answer);
        box().answerInput(inUnit(500e-6, ec));
        w->run(ClassicCmd::CurrentTrip);
        for (const auto &asked : box().asked())
            EXPECT_NE(asked.input.caption, QStringLiteral("Input a set current"));
        QTest::qWait(100);
        EXPECT_TRUE(simShows(5, [](hvsim::ClassicModule &m) { return m.setCurrent(1) == 0; }));
    }
    sim(5, [](hvsim::ClassicModule &m) { m.faults.silentItem = -1; });
}

TEST_F(Classic8Fixture, Thv650DialogsForCurrentRampAndFilter)
{
    startProgram(kBus8);
    THV650xxx *w = open650(5);
    ticks(w, 4);
    const double ec = cExp(6);
    const double nc = 1e6 * 1e-9 / std::pow(10.0, ec);  // nominal current in the display unit

    // Set current: the module's present value proposed; the nominal accepted, just above refused.
    w->SelectChannel(1);
    w->ApplyCurrentTrip(inUnit(500e-6, ec), w->selectedChannel());  // half the nominal current
    ASSERT_TRUE(simShows(5, [](hvsim::ClassicModule &m) { return m.setCurrent(1) == 25000; }));
    box().clear();
    w->run(ClassicCmd::CurrentTrip);  // cancelled: nothing written
    ASSERT_EQ(box().asked().size(), 1u);
    EXPECT_EQ(box().asked()[0].input.text, showC(1e-3, 0.5e-3, 6));
    EXPECT_EQ(box().asked()[0].input.label, QStringLiteral("for channel 1"));
    struct Case { QString text; int64_t raw; };
    const Case currents[] = {{inUnit(1e-3, ec), 50000}, {QString::number(nc + 0.0001, 'g', 12), -1}};
    for (const Case &c : currents) {
        SCOPED_TRACE(c.text.toStdString());
        box().clear();
        box().answerInput(c.text);
        w->run(ClassicCmd::CurrentTrip);
        EXPECT_EQ(box().asked().at(0).input.caption, QStringLiteral("Input a set current"));
        if (c.raw < 0)
            EXPECT_EQ(box().messageTexts(), QStringList{refusalText(c.text, 0, nc, *currentUnitName(ec))});
        else
            EXPECT_TRUE(simShows(5, [&](hvsim::ClassicModule &m) { return m.setCurrent(1) == uint32_t(c.raw); }));
    }
    // An empty answer ends the command without a write or a message.
    box().clear();
    box().answerInput(QString());
    w->run(ClassicCmd::CurrentTrip);
    EXPECT_TRUE(box().messages().empty());
    // Set current for all: Cancel says nothing; a value just above nominal clamps to it.
    box().answerInput(std::nullopt);
    w->run(ClassicCmd::CurrentTripAll);
    EXPECT_TRUE(box().messages().empty());
    box().answerInput(QString::number(nc * 1.005, 'g', 12));
    w->run(ClassicCmd::CurrentTripAll);
    EXPECT_TRUE(simShows(5, [](hvsim::ClassicModule &m) { return m.setCurrent(3) == 50000; }));

    // Ramp in percent of the nominal voltage per second; a refused speed is named in percent too.
    struct Ramp { const char *text; int raw; const char *refusal; };
    const Ramp ramps[] = {{"0.008", 4, nullptr}, {"10", 5000, nullptr}, {"10.5", -1, "10.5"}, {"1", 500, nullptr}};
    for (const Ramp &r : ramps) {
        SCOPED_TRACE(r.text);
        box().clear();
        box().answerInput(QString::fromLatin1(r.text));
        w->run(ClassicCmd::Ramp);
        if (r.refusal)
            EXPECT_EQ(box().messageTexts(), QStringList{refusalText(QString::fromLatin1(r.refusal), 0.008, 10,
                                                                    QStringLiteral("% of Vnominal / sec"))});
        else
            EXPECT_TRUE(simShows(5, [&](hvsim::ClassicModule &m) { return m.ramp24() == uint32_t(r.raw); }));
    }
    ticks(w, 4);
    EXPECT_EQ(w->Ramp->text(), QStringLiteral("1.000"));
    EXPECT_EQ(w->Grad[0]->text(), showV(3000, 30, 6));

    // Filter: 50.0 is asked again, 50 writes 384 and reads back as 50; 25 and 101 write nothing.
    box().clear();
    box().answerInput(QStringLiteral("50.0"));
    box().answerInput(QStringLiteral("50"));
    w->run(ClassicCmd::Filter);
    EXPECT_EQ(box().asked().size(), 2u);
    EXPECT_TRUE(simShows(5, [](hvsim::ClassicModule &m) { return m.filter() == 384; }));
    for (const char *t : {"25", "101"}) {
        box().clear();
        box().answerInput(QString::fromLatin1(t));
        w->run(ClassicCmd::Filter);
        EXPECT_TRUE(box().messages().empty());
    }
    ticks(w, 1);
    EXPECT_EQ(w->Filter->text(), QStringLiteral("50"));
    sim(5, [](hvsim::ClassicModule &m) { EXPECT_EQ(m.filter(), 384); });

    // Hardware limits are told the selected channel.
    LimitsDialog limits;
    w->SelectChannel(3);
    w->run(ClassicCmd::HardwareLimits);
    EXPECT_EQ(limits.kind, 6);
    EXPECT_EQ(limits.channel, 3);
}

TEST_F(Classic8Fixture, Thv650ShortModulesRecordAndLongCountsStayWithinEightRows)
{
    startProgram(kBus8);
    THV650xxx *w = open650(5);
    ticks(w, 1);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(w->Panel[size_t(i)]->isHidden(), i >= 4) << i;
    std::vector<int> cursors;
    for (int i = 0; i < 6; ++i) {
        cursors.push_back(w->refreshCursor());
        ticks(w, 1);
    }
    EXPECT_EQ(cursors, (std::vector<int>{2, 3, 4, 1, 2, 3}));

    // A 4-channel module writes its lines at its last channel (1000 ms at 120 ms: every 8 ticks).
    ticks(w, 1);  // cursor back at 1
    QDir().mkpath(QStringLiteral("Data"));
    const QString file = QDir::current().filePath(QStringLiteral("Data/rec650.txt"));
    w->run(ClassicCmd::Statistic);
    box().answerFile(file);
    w->run(ClassicCmd::SaveMeasurement);
    ticks(w, 16);
    QStringList lines = recordLines(file);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].count(QLatin1Char(';')), 4 * 4 + 2);
    w->SetRecordTime(2000);  // limit 16 ticks
    ticks(w, 32);
    EXPECT_EQ(recordLines(file).size(), 4);

    // The unit labels stand beside the last shown panel.
    w->show();
    w->TimerHVChRefresh->stop();
    QApplication::processEvents();
    QWidget *last = w->Panel[3];
    const int unitX = w->UnitVsetLabel1->mapTo(w, QPoint(0, 0)).x();
    const int lastRight = last->mapTo(w, QPoint(last->width(), 0)).x();
    EXPECT_GE(unitX, lastRight);
    EXPECT_LT(unitX, lastRight + 40);
    w->close();

    // A module that claims twelve channels: eight rows, the cursor cycling 1..8.
    THV650xxx *l = open650(6);
    for (int i = 0; i < 12; ++i) {
        ticks(l, 1);
        EXPECT_LE(l->refreshCursor(), 8);
    }
    for (QWidget *p : l->Panel)
        EXPECT_FALSE(p->isHidden());
}

TEST_F(Classic8Fixture, Thv650KillSwitchStatusWordsKeysAndTripLive)
{
    startProgram("module address=4 class=6 vnom=3000 inom=1000 load=10\n");
    THV650xxx *w = open650(4);
    QLabel *errT = w->findChild<QLabel *>(QStringLiteral("ErrT"));
    ASSERT_NE(errT, nullptr);
    EXPECT_EQ(errT->text(), QStringLiteral("Status&3 software current limit"));  // kill clear at activation
    EXPECT_EQ(w->ErrValue[3], nullptr);
    w->run(ClassicCmd::Kill);
    EXPECT_TRUE(simShows(0, [](hvsim::ClassicModule &m) { return m.killEnabled(); }));
    EXPECT_EQ(errT->text(), QStringLiteral("Status&3 software current trip"));
    // Moving over the button reads the switch for its hint.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(w->toolButton("ToolButton1"), &enter);
    EXPECT_EQ(w->toolButton("ToolButton1")->toolTip(), QStringLiteral("Kill enable!"));

    // Status word 2, Yes, boxes 0 and 7: the mask 0x0081 resets those channels.
    Mask81Dialog mask;
    sim(0, [](hvsim::ClassicModule &m) { m.setGroupStatus(2, 0x00FF); });
    box().answerMessage(platform::Yes);
    w->run(ClassicCmd::StatusWord2);
    EXPECT_TRUE(simShows(0, [](hvsim::ClassicModule &m) { return m.groupStatus(2) == 0x007E; }));

    // Keys: 4 does nothing, 5 sends the safety-loop reset; the hotkey switch is ToolButton8.
    w->show();
    w->setFocus();
    int writes = 0;
    sim(0, [&](hvsim::ClassicModule &m) { writes = m.controlWrites(); });
    box().clear();
    QTest::keyClick(w, Qt::Key_4);
    EXPECT_TRUE(box().messages().empty());
    QTest::keyClick(w, Qt::Key_5);
    EXPECT_TRUE(simShows(0, [&](hvsim::ClassicModule &m) { return m.controlWrites() == writes + 1; }));
    sim(0, [](hvsim::ClassicModule &m) { EXPECT_TRUE(m.killEnabled()); });  // the reset kept the kill bit
    // I asks for the set current of the selected channel.
    box().clear();
    QTest::keyClick(w, Qt::Key_I);
    ASSERT_EQ(box().asked().size(), 1u);
    EXPECT_EQ(box().asked()[0].input.caption, QStringLiteral("Input a set current"));
    w->toolButton("ToolButton8")->click();
    EXPECT_TRUE(w->Vset[0]->isEnabled());
    EXPECT_TRUE(w->ITrip[0]->isEnabled());
    EXPECT_EQ(w->toolButton("ToolButton8")->toolTip(), QStringLiteral("Hotkeys disabled!"));
    w->toolButton("ToolButton8")->click();
    EXPECT_FALSE(w->Vset[0]->isEnabled());
    EXPECT_EQ(w->toolButton("ToolButton8")->toolTip(), QStringLiteral("Hotkeys enabled!"));
    EXPECT_EQ(w->toolButton("ToolButton3")->toolTip(), QStringLiteral("Status3 software current trip"));

    // Live: a ramp in, then with kill enabled a set current below the load's current trips the channel.
    box().answerInput(QStringLiteral("10"));  // 10 % of 3000 V per second
    w->run(ClassicCmd::Ramp);
    w->SelectChannel(0);
    w->ApplyCurrentTrip(inUnit(1000e-6, cExp(6)), w->selectedChannel());  // the whole nominal current first
    w->ApplySetVoltage(QStringLiteral("300"), 0);
    w->run(ClassicCmd::On);
    bool sawRamp = false;
    EXPECT_TRUE(waitFor([&] {
        ticks(w, 1);
        sawRamp = sawRamp || w->Status[0]->text() == QStringLiteral("Ramp");
        return w->Status[0]->text() == QStringLiteral("On");
    }, 5000));
    EXPECT_TRUE(sawRamp);
    w->ApplyCurrentTrip(inUnit(10e-6, cExp(6)), w->selectedChannel());  // 10 uA; 300 V into 10 MOhm draws 30 uA
    EXPECT_TRUE(waitFor([&] {
        ticks(w, 1);
        return w->Status[0]->text() == QStringLiteral("Current trip");
    }, 5000));
    EXPECT_EQ(background(w->Status[0]), QColor(0xFF, 0, 0));
}
