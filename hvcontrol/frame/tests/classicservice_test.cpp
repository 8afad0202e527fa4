// The 16-channel window against the simulator: column colours from Colors.cfg, the beep of refused
// values, and the service buttons (PWM calibration, adjustment, supplies, module setup, flash) with the
// frames they put on the bus and the dialogs they open.
#include "classicfixture.h"

#include "access/cancom.h"
#include "access/services.h"
#include "platform/prompt/beep.h"
#include "service/confighvm.h"
#include "service/flashzxr.h"
#include "service/supply.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

using namespace hvcontrol;
using namespace classictest;
using frametest::waitFor;

namespace {

QColor background(QLineEdit *e) { return e->palette().color(QPalette::Base); }

bool allOf(const std::vector<QLineEdit *> &fields, const QColor &c)
{
    return !fields.empty() &&
           std::all_of(fields.begin(), fields.end(), [&](QLineEdit *e) { return background(e) == c; });
}

// Frames the program sent to module 7 (page 1 write 0x238, page 2 write 0x23A, reads 0x239 / 0x23B).
std::vector<hvsim::Frame> programFrames(hvsim::SimBus &bus, uint16_t id)
{
    std::vector<hvsim::Frame> out;
    for (const auto &t : bus.node().takeTrace())
        if (!t.sent && t.frame.id == id)
            out.push_back(t.frame);
    return out;
}

bool hasFrame(const std::vector<hvsim::Frame> &frames, std::initializer_list<uint8_t> bytes)
{
    return std::any_of(frames.begin(), frames.end(), [&](const hvsim::Frame &f) {
        return f.len == bytes.size() && std::equal(bytes.begin(), bytes.end(), f.data.begin());
    });
}

class ClassicServiceFixture : public ClassicFixture {
protected:
    void SetUp() override
    {
        ClassicFixture::SetUp();
        platform::setBeepHook([this] { ++beeps; });
    }
    void TearDown() override
    {
        platform::setBeepHook({});
        ClassicFixture::TearDown();
    }
    int beeps = 0;
};

}  // namespace

// A file as the colour dialog writes it colours the window's five columns and gives the status colour
// (low byte red).
TEST_F(ClassicServiceFixture, ColumnsAndStatusColourComeFromColorsCfg)
{
    frametest::writeFile(QStringLiteral("CFG/Colors.cfg"),
                         "Vset\t255\nVmeas\t65280\nVnominal\t1\nIset\t2\nImeas\t16711680\nItrip\t65535\n"
                         "Inominal\t3\nRamp\t4\nStatus\t8421504\n");
    startProgram();
    THV638xxx *w = open(7);
    EXPECT_TRUE(allOf(w->Vset, QColor(0xFF, 0, 0)));
    EXPECT_TRUE(allOf(w->Vmeas, QColor(0, 0xFF, 0)));
    EXPECT_TRUE(allOf(w->Imeas, QColor(0, 0, 0xFF)));
    EXPECT_TRUE(allOf(w->ITrip, QColor(0xFF, 0xFF, 0)));
    EXPECT_EQ(w->statusColour(), QColor(0x80, 0x80, 0x80));
    // Neutral states show on the status colour, "On" on lime.
    w->SelectChannel(1);
    w->run(ClassicCmd::On);
    ticks(16);
    EXPECT_EQ(w->Status[0]->text(), QStringLiteral("Off"));
    EXPECT_EQ(background(w->Status[0]), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(w->Status[1]->text(), QStringLiteral("On"));
    EXPECT_EQ(background(w->Status[1]), QColor(0, 0xFF, 0));
}

// The 8-channel windows colour their own columns from the same file: the trip-threshold windows as the
// 16-channel one, the set-current windows their nominal, set-current and ramp columns and no trip column.
TEST_F(ClassicServiceFixture, EightChannelWindowsColourTheirOwnColumns)
{
    frametest::writeFile(QStringLiteral("CFG/Colors.cfg"),
                         "Vset\t255\nVmeas\t65280\nVnominal\t1\nIset\t2\nImeas\t16711680\nItrip\t65535\n"
                         "Inominal\t3\nRamp\t4\nStatus\t8421504\n");
    startProgram();
    const QColor vset(0xFF, 0, 0), vmeas(0, 0xFF, 0), vnom(1, 0, 0), iset(2, 0, 0), imeas(0, 0, 0xFF),
        itrip(0xFF, 0xFF, 0), inom(3, 0, 0), ramp(4, 0, 0), status(0x80, 0x80, 0x80);
    for (ClassicModuleWindow *w : std::initializer_list<ClassicModuleWindow *>{HV639xxx, HV639xx3}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(allOf(w->Vset, vset));
        EXPECT_TRUE(allOf(w->Vmeas, vmeas));
        EXPECT_TRUE(allOf(w->Imeas, imeas));
        EXPECT_TRUE(allOf(w->ITrip, itrip));
        EXPECT_TRUE(allOf(w->Status, status));
    }
    for (ClassicModuleWindow *w : std::initializer_list<ClassicModuleWindow *>{HV650xxx, HV658xxx}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(allOf(w->Vset, vset));
        EXPECT_TRUE(allOf(w->Vmeas, vmeas));
        EXPECT_TRUE(allOf(w->Vnom, vnom));
        EXPECT_TRUE(allOf(w->ITrip, iset));  // the IsetN fields
        EXPECT_TRUE(allOf(w->Imeas, imeas));
        EXPECT_TRUE(allOf(w->Inom, inom));
        EXPECT_TRUE(allOf(w->Grad, ramp));
        EXPECT_TRUE(allOf(w->Status, status));
        EXPECT_EQ(w->statusColour(), status);
    }
}

// A file whose first name is not "Vset" puts every later name out of step: nothing is coloured and the
// status colour is black (the file opened, but no Status entry matched).
TEST_F(ClassicServiceFixture, ColorsCfgOutOfStepColoursNothingAndTheStatusTurnsBlack)
{
    frametest::writeFile(QStringLiteral("CFG/Colors.cfg"),
                         "Vmeas\t65280\nVset\t255\nVnominal\t1\nIset\t2\nImeas\t16711680\nItrip\t65535\n"
                         "Inominal\t3\nRamp\t4\nStatus\t8421504\n");
    startProgram();
    THV638xxx *w = open(7);
    for (QLineEdit *e : {w->Vset[0], w->Vmeas[0], w->Imeas[0], w->ITrip[0]})
        EXPECT_FALSE(e->autoFillBackground()) << e->objectName().toStdString();  // the form's own colour
    EXPECT_EQ(w->statusColour(), QColor(0, 0, 0));
    ticks(16);
    EXPECT_EQ(background(w->Status[0]), QColor(0, 0, 0));
}

// Every refused value beeps through the beep hook and shows its box; an accepted one does neither.
TEST_F(ClassicServiceFixture, RefusedValuesBeepThroughTheHook)
{
    startProgram();
    THV638xxx *w = open(7);
    struct Case {
        const char *what;
        std::function<void()> act;
        int beeps;
    };
    const Case cases[] = {
        {"row entry above nominal", [&] { w->ApplySetVoltage(QStringLiteral("3500"), 0); }, 1},
        {"row entry accepted", [&] { w->ApplySetVoltage(QStringLiteral("1000"), 0); }, 0},
        {"cancel in the all-channel voltage",
         [&] {
             box().answerInput(std::nullopt);
             w->run(ClassicCmd::VoltageAll);
         },
         0},
        {"ramp too slow",
         [&] {
             box().answerInput(QStringLiteral("0.1"));
             w->run(ClassicCmd::Ramp);
         },
         1},
        {"ramp accepted",
         [&] {
             box().answerInput(QStringLiteral("10"));
             w->run(ClassicCmd::Ramp);
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        box().clear();
        beeps = 0;
        c.act();
        EXPECT_EQ(beeps, c.beeps);
        if (c.beeps)
            EXPECT_EQ(box().messages().size(), 1u);
        else
            EXPECT_TRUE(box().messages().empty());
    }
}

// PWM calibration: hidden until the calibration word; each click reads the state and writes its
// opposite on page 2, the hint follows; a hover reads it again.
TEST_F(ClassicServiceFixture, PwmButtonTogglesTheCalibrationAfterTheCalibrationWord)
{
    startProgram();
    THV638xxx *w = open(7);
    QToolButton *pwm = w->toolButton("ToolButton20");
    EXPECT_FALSE(pwm->isEnabled());
    overrideFirstCommandLineParameter(QStringLiteral("rufex"));
    w->activateNow();
    w->TimerHVChRefresh->stop();
    ASSERT_TRUE(pwm->isEnabled());
    EXPECT_EQ(pwm->toolTip(), QStringLiteral("Calibration PWM false"));

    bus->node().setTracing(true);
    pwm->click();
    EXPECT_TRUE(waitFor([&] {
        uint8_t v = 0;
        sim(0, [&](hvsim::ClassicModule &m) { v = m.pwmCalibration(); });
        return v == 1;
    }, 2000));
    EXPECT_EQ(pwm->toolTip(), QStringLiteral("Clibration PWM true"));
    // A later activation shows the hint but keeps its text.
    w->activateNow();
    w->TimerHVChRefresh->stop();
    EXPECT_EQ(pwm->toolTip(), QStringLiteral("Clibration PWM true"));
    QTest::qWait(50);
    const auto writes = programFrames(*bus, 0x23A);
    EXPECT_TRUE(hasFrame(writes, {0xDC, 0x01}));
    pwm->click();
    EXPECT_TRUE(waitFor([&] {
        uint8_t v = 1;
        sim(0, [&](hvsim::ClassicModule &m) { v = m.pwmCalibration(); });
        return v == 0;
    }, 2000));
    EXPECT_EQ(pwm->toolTip(), QStringLiteral("Clibration PWM false"));
    // A hover asks the module (one read on page 2) and shows what it says.
    bus->node().takeTrace();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(pwm, &enter);
    QTest::qWait(50);
    EXPECT_TRUE(hasFrame(programFrames(*bus, 0x23B), {0xDC}));
    EXPECT_EQ(pwm->toolTip(), QStringLiteral("Clibration PWM false"));
    overrideFirstCommandLineParameter(QString());
}

// Adjustment (code "oruk"): each click reads the adjustment bit from the general status and writes the
// opposite in the control byte; a hover shows the state.
TEST_F(ClassicServiceFixture, AdjustmentButtonTogglesTheBitAfterItsCode)
{
    startProgram();
    THV638xxx *w = open(7);
    QToolButton *adjust = w->toolButton("ToolButton5");
    EXPECT_FALSE(adjust->isEnabled());
    box().answerInput(QStringLiteral("oruk"));
    w->run(ClassicCmd::Password);
    ASSERT_TRUE(adjust->isEnabled());
    auto adjustBit = [&] {
        uint8_t s = 0;
        sim(0, [&](hvsim::ClassicModule &m) { s = m.generalStatus(); });
        return (s & 0x10) != 0;
    };
    ASSERT_FALSE(adjustBit());
    adjust->click();
    EXPECT_TRUE(waitFor([&] { return adjustBit(); }, 2000));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(adjust, &enter);
    EXPECT_EQ(adjust->toolTip(), QStringLiteral("Adjustment is true"));
    adjust->click();
    EXPECT_TRUE(waitFor([&] { return !adjustBit(); }, 2000));
    QApplication::sendEvent(adjust, &enter);
    EXPECT_EQ(adjust->toolTip(), QStringLiteral("Adjustment is false"));
    // Another code locks it again.
    box().answerInput(QStringLiteral("Setups"));
    w->run(ClassicCmd::Password);
    EXPECT_FALSE(adjust->isEnabled());
}

// Supplies: firmware 2.0 or later opens the dialog (not modal) with the nominal voltage and the device
// class; release 1.90 does nothing. Module setup (code "Setups") opens the setup dialog with the class.
TEST_F(ClassicServiceFixture, SuppliesAndModuleSetupOpenTheirDialogsWithTheModule)
{
    startProgram();
    THV638xxx *w = open(12);  // release 1.90
    w->toolButton("ToolButton9")->click();
    EXPECT_FALSE(Supplies->isVisible());
    w = open(7);
    w->toolButton("ToolButton9")->click();
    ASSERT_TRUE(Supplies->isVisible());
    EXPECT_FALSE(Supplies->isModal());
    EXPECT_EQ(Supplies->deviceClass(), 0);
    // The dialog polls the module: +24 V from the simulator's supplies answer.
    Supplies->SupplyTimerTimer();
    EXPECT_FALSE(Supplies->VccEdit[0]->text().isEmpty());
    Supplies->close();

    QToolButton *setup = w->toolButton("ToolButton19");
    EXPECT_FALSE(setup->isEnabled());
    box().answerInput(QStringLiteral("Setups"));
    w->run(ClassicCmd::Password);
    Config->SetModuleKind(99);
    setup->click();
    EXPECT_TRUE(Config->isVisible());
    EXPECT_EQ(Config->moduleKind(), 0);
    Config->close();
}

// Flash (code "bin7write", button and popup item): the loader dialog gets the module's identifier word and
// runs modally with the refresh engine paused; afterwards the refresh runs again.
TEST_F(ClassicServiceFixture, FlashOpensTheLoaderModallyWithTheRefreshPaused)
{
    startProgram();
    THV638xxx *w = open(7);
    box().answerInput(QStringLiteral("bin7write"));
    w->run(ClassicCmd::Password);
    QToolButton *flash = w->toolButton("ToolButton17");
    ASSERT_TRUE(flash->isEnabled());
    for (const char *how : {"button", "popup"}) {
        SCOPED_TRACE(how);
        ZXRflash->SetCanId(0);
        w->TimerHVChRefresh->start();
        bool modal = false, paused = false;
        unsigned short id = 0;
        QTimer::singleShot(50, [&] {
            modal = QApplication::activeModalWidget() == ZXRflash;
            paused = !w->refreshRunning();
            id = ZXRflash->GetCanId();
            ZXRflash->close();
        });
        if (QLatin1String(how) == QLatin1String("button"))
            flash->click();
        else
            w->action("Flash")->trigger();
        EXPECT_TRUE(modal);
        EXPECT_TRUE(paused);
        EXPECT_EQ(id, 0x238);
        EXPECT_TRUE(w->refreshRunning());
        w->TimerHVChRefresh->stop();
    }
}

// The window as the loaders reach it: a module of its class is shown, another class refused (the shown one
// stays), none clears it, and the refresh then leaves the bus alone.
TEST_F(ClassicServiceFixture, WindowServiceShowsOnlyModulesOfItsClass)
{
    startProgram();
    THV638xxx *w = open(7);
    access::ModuleWindowService *svc = access::Services::moduleWindow(access::ModuleWindowId::HV638xxx);
    ASSERT_NE(svc, nullptr);
    access::CommandObject *class0 = nullptr, *class6 = nullptr;
    for (auto *e : HVMainForm->GetCANComunicator()->modules()) {
        const unsigned address = (e->object()->GetIdentifier() >> 3) & 0x3F;
        if (address == 13)
            class0 = e->object();
        if (address == 4)
            class6 = e->object();
    }
    ASSERT_TRUE(class0 && class6);
    EXPECT_TRUE(svc->SetModule(class0));
    EXPECT_EQ(w->shownCommandObject(), class0);
    EXPECT_FALSE(svc->SetModule(class6));
    EXPECT_EQ(w->shownCommandObject(), class0);
    EXPECT_TRUE(svc->SetModule(nullptr));
    EXPECT_EQ(w->shownCommandObject(), nullptr);
    bus->node().setTracing(true);
    ticks(4);
    EXPECT_TRUE(bus->node().takeTrace().empty());
}
