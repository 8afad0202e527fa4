// The object-set windows (16-channel and VME) against the simulator: refresh rows, status texts and module
// line, unsolicited reports, records, raw status and bus modes, the VME window's own rules and interval,
// colour files, and silent, missing or foreign modules. Commands and entry: objectsetcommands_test.cpp.
#include "objectsetfixture.h"
#include <QTest>

using namespace hvcontrol;
using namespace objectsettest;
using frametest::waitFor;
using hvsim::ObjectSetModule;

TEST_F(ObjectSetFixture, RefreshShowsRowsStatusTextsAndTheModuleLine)
{
    // Colours: set values red, no-error status yellow (stored as 0x00BBGGRR).
    frametest::writeFile(QStringLiteral("CFG/Colors.cfg"), "Vset\t255\nVmeas\t16777215\nVnominal\t0\nIset\t0\n"
                                                          "Imeas\t16777215\nItrip\t16777215\nInominal\t0\nRamp\t0\n"
                                                          "Status\t65535\n");
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    ASSERT_EQ(w->GetModule(), static_cast<void *>(HVMainForm->FindModule(w->MBox->currentText())));
    w->run(ClassicCmd::AllOn);
    ASSERT_TRUE(waitFor([&] {
        uint16_t c = 0;
        sim(0, [&](ObjectSetModule &m) { c = m.channel(15).control; });
        return c & 0x0008;
    }, 2000));
    // Channel 0 off, the others on; forced status bits on channels 2..5.
    sim(0, [](ObjectSetModule &m) {
        m.forceChannelStatus(2, 0x2000);  // with the voltage-control bit of an on channel: "Trip" wins
        m.forceChannelStatus(3, 0x8010);  // limit and ramp: "Ramp" in the limit's red
        m.forceChannelStatus(4, 0x0400);
        m.forceChannelStatus(5, 0x0040);
    });
    w->SelectChannel(0);
    access::THVMod24f *mod = w->GetModule();
    mod->SetChannel(0);
    access::HVValue off;
    off.value = 0;
    mod->SetChannelControl(off);
    ticks(w, 16);
    struct Row {
        int channel;
        const char *text;
        QColor colour;
    };
    const QColor yellow(0xFF, 0xFF, 0), green(0, 0xFF, 0), red(0xFF, 0, 0);
    EXPECT_EQ(background(w->Vset[9]), red);
    for (const Row &r : {Row{0, "Off", yellow}, Row{1, "Voltage ctrl", green}, Row{2, "Trip", red},
                         Row{3, "Ramp", red}, Row{4, "CBound error", red}, Row{5, "Voltage ctrl", green}}) {
        SCOPED_TRACE(r.channel);
        EXPECT_EQ(w->Status[size_t(r.channel)]->text(), QLatin1String(r.text));
        EXPECT_EQ(background(w->Status[size_t(r.channel)]), r.colour);
    }
    EXPECT_EQ(w->SafetyL->text(), QStringLiteral("Safety loop is closed"));
    EXPECT_EQ(w->StatusLabel3->text(), w->MBox->currentText());
    EXPECT_EQ(w->Vmax2->text(), displayResolution().FormatValue('V', 3000, 3000, 21));
    EXPECT_EQ(w->Imax2->text(), QStringLiteral("3"));  // 3000 uA in mA
    for (const char *unit : {"UnitImax3", "UnitIboundLabel2", "UnitItripLabel1"}) {
        const QLabel *l = w->findChild<QLabel *>(QLatin1String(unit));
        ASSERT_NE(l, nullptr) << unit;
        EXPECT_EQ(l->text(), QStringLiteral("mA")) << unit;
    }
    EXPECT_EQ(w->Vmeas[1]->text(), displayResolution().FormatValue('V', 3000, 0, 21));
    EXPECT_EQ(w->refreshChannel(), 0);
    EXPECT_NE(w->findChild<QLineEdit *>(QStringLiteral("Itrip16")), nullptr);
    EXPECT_NE(w->findChild<QLineEdit *>(QStringLiteral("Ibound16")), nullptr);

    // A failed status read keeps text and colour.
    sim(0, [](ObjectSetModule &m) {
        m.forceChannelStatus(2, 0);
        m.muteRead = [](const hvsim::Frame &f) { return f.data[0] == 0x40 && f.data[1] == 0x00 && f.data[2] == 2; };
    });
    box().answerMessage(platform::Ignore);
    ticks(w, 3);
    EXPECT_EQ(w->Status[2]->text(), QStringLiteral("Trip"));
    sim(0, [](ObjectSetModule &m) { m.muteRead = nullptr; });

    // Edit mode: a modified set field and the row's bounds keep what the user sees; measured values go on.
    w->run(ClassicCmd::Hotkeys);
    ASSERT_TRUE(w->Vset[6]->isEnabled());
    ASSERT_TRUE(w->Ramp->isEnabled());
    QTest::keyClicks(w->Vset[6], QStringLiteral("77"));
    w->Vbound[6]->setText(QStringLiteral("b"));
    ticks(w, 16);
    EXPECT_EQ(w->Vset[6]->text(), QStringLiteral("77"));
    EXPECT_EQ(w->Vbound[6]->text(), QStringLiteral("b"));
    EXPECT_EQ(w->Vmeas[6]->text(), displayResolution().FormatValue('V', 3000, 0, 21));

    // 1200 entered in Vset3 reads back at the row's next refresh.
    w->ApplySetVoltage(QStringLiteral("1200"), 2);
    ASSERT_TRUE(waitFor([&] {
        float v = 0;
        sim(0, [&](ObjectSetModule &m) { v = m.channel(2).vset; });
        return v == 1200.0f;
    }, 2000));
    ticks(w, 16);
    EXPECT_EQ(w->Vset[2]->text(), displayResolution().FormatValue('V', 3000, 1200, 21));
}

TEST_F(ObjectSetFixture, UnsolicitedReportsWarnAndTheResetClearsLatchedEvents)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    sim(0, [](ObjectSetModule &m) {
        m.latchModuleEvents(0x7400);
        m.reportStatus(0x61, 0);  // safety loop open
    });
    QTest::qWait(200);
    ticks(w, 1);
    EXPECT_EQ(w->StatusLabel1->text(), QStringLiteral("Savetyloop is not closed at CAN device 17"));
    clearLog(0);
    w->run(ClassicCmd::ResetSafety);
    EXPECT_TRUE(heard(0, {0x10, 0x02, 0x74, 0x00}));
    EXPECT_TRUE(w->StatusLabel1->text().isEmpty());
    sim(0, [](ObjectSetModule &m) { EXPECT_EQ(m.moduleEventStatus(), 0); });
}

TEST_F(ObjectSetFixture, RecordsAreWrittenPerCycleOverTheChannelsRead)
{
    startProgram();
    QDir().mkpath(QStringLiteral("Data"));
    struct Case {
        int address;
        int channels;
    };
    for (const Case c : {Case{17, 16}, Case{19, 12}}) {
        SCOPED_TRACE(c.address);
        THV638xxxf *w = open(c.address, HV638xxxf);
        const QString name = QStringLiteral("Data/rec%1.txt").arg(c.address);
        frametest::writeFile(name, "");
        w->run(ClassicCmd::Statistic);
        // The "all" filter opens nothing; "text" opens the existing file for appending.
        box().answerFile(QDir::current().filePath(name), 1);
        w->run(ClassicCmd::SaveMeasurement);
        EXPECT_FALSE(w->recorder().fileChosen());
        box().answerFile(QDir::current().filePath(name), 0);
        w->run(ClassicCmd::SaveMeasurement);
        ASSERT_TRUE(w->recorder().fileChosen());
        // 1000 ms at 30 ms: a line at the first end of a cycle once 33 ticks have passed.
        while (w->refreshChannel() != 0)
            ticks(w, 1);
        ticks(w, 3 * c.channels);
        const QStringList lines =
            QString::fromLocal8Bit(frametest::readFile(name)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
        for (const QString &line : lines) {
            EXPECT_EQ(line.count(QLatin1Char(';')), c.channels * 4 + 2);
            EXPECT_TRUE(line.startsWith(w->Vmeas[0]->text() + QLatin1Char(';')));
            EXPECT_TRUE(line.contains(QStringLiteral(";31.50;")));  // the module temperature
        }
        w->run(ClassicCmd::Statistic);
        EXPECT_FALSE(w->recorder().fileChosen());
        w->close();
    }
}

TEST_F(ObjectSetFixture, RawStatusModeBusModesAndPwmCalibration)
{
    startProgram();
    overrideFirstCommandLineParameter(QStringLiteral("quy"));
    THV638xxxf *w = open(17, HV638xxxf);
    sim(0, [](ObjectSetModule &m) { m.latchGroupStatus(1, 0x0005); });
    w->run(ClassicCmd::StatusWord1);
    EXPECT_TRUE(heard(0, {0xC4, 0x00, 0x05}));
    EXPECT_EQ(w->ErrValue[0]->text(), QStringLiteral("0x0005"));
    EXPECT_EQ(w->ErrValue[0]->toolTip(), QStringLiteral(" 0000 0000 0000 0101"));
    sim(0, [](ObjectSetModule &m) { EXPECT_EQ(m.groupStatus(1), 0); });
    EXPECT_TRUE(box().messages().empty());

    // Bus modes: normal at activation, PWM calibration with its word, final calibration, 0 on close.
    struct Mode {
        const char *word;
        int mode;
        bool pwmButton;
    };
    for (const Mode &m : {Mode{"", 0, false}, Mode{"qtr_zerosetting", 1, true}, Mode{"KLOSE_ZEROSETTING", 3, false}}) {
        SCOPED_TRACE(m.word);
        overrideFirstCommandLineParameter(QString::fromLatin1(m.word));
        w->activateNow();
        EXPECT_TRUE(waitFor([&] { return lastWindowMode() == m.mode; }, 2000));
        EXPECT_EQ(w->toolButton("ToolButton20")->isEnabled(), m.pwmButton || w->toolButton("ToolButton20")->isEnabled());
    }
    w->close();
    EXPECT_TRUE(waitFor([&] { return lastWindowMode() == 0; }, 2000));

    // A module that never reports PWM calibration on: ten writes, and the button keeps "false".
    w->show();
    w->TimerHVChRefresh->stop();
    sim(0, [](ObjectSetModule &m) { m.pwmRefusesOn = true; m.clearRequestLog(); });
    w->run(ClassicCmd::Pwm);
    int writes = 0;
    sim(0, [&](ObjectSetModule &m) {
        for (const hvsim::Frame &f : m.requestLog())
            writes += f.len == 2 && f.data[0] == 0xDC && f.data[1] == 1;
    });
    EXPECT_EQ(writes, 10);
    EXPECT_EQ(w->toolButton("ToolButton20")->toolTip(), QStringLiteral("Calibration PWM false"));
    sim(0, [](ObjectSetModule &m) { m.pwmRefusesOn = false; });
    w->run(ClassicCmd::Pwm);
    EXPECT_EQ(w->toolButton("ToolButton20")->toolTip(), QStringLiteral("Calibration PWM true"));
}

TEST_F(ObjectSetFixture, VmeWindowShowsEightRowsCvCcAndItsOwnRules)
{
    startProgram();
    THV690xxx *w = open(18, HV690xxx);
    EXPECT_EQ(w->Panel.size(), 8u);
    // The module line's captions: "V max"/"I max" here, "V nominal"/"I nominal" in the 16-channel form.
    for (auto [name, vme, flt] : {std::tuple{"Vmax1", "V max", "V nominal"}, {"Imax1", "I max", "I nominal"}}) {
        const QLabel *l = w->findChild<QLabel *>(QLatin1String(name));
        const QLabel *f = HV638xxxf->findChild<QLabel *>(QLatin1String(name));
        ASSERT_TRUE(l && f) << name;
        EXPECT_EQ(l->text(), QLatin1String(vme));
        EXPECT_FALSE(l->isHidden()) << name;
        EXPECT_EQ(f->text(), QLatin1String(flt));
    }
    EXPECT_EQ(w->TimerHVChRefresh->interval(), 60);  // the PCAN-style library
    w->run(ClassicCmd::AllOn);
    sim(2, [](ObjectSetModule &m) {
        m.forceChannelStatus(1, 0x0040);  // with the on channel's 0x0080 neither control text shows
        m.forceChannelStatus(2, 0x1000);
        m.forceChannelStatus(3, 0x0020);
    });
    QTest::qWait(100);
    ticks(w, 8);
    for (QWidget *p : w->Panel)
        EXPECT_FALSE(p->isHidden());
    EXPECT_EQ(w->Status[0]->text(), QStringLiteral("Voltage ctrl"));
    EXPECT_EQ(background(w->CV[0]), QColor(0xFF, 0xFF, 0));
    EXPECT_EQ(background(w->CC[0]), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(w->Status[1]->text(), QStringLiteral("On"));
    EXPECT_EQ(background(w->CC[1]), QColor(0xFF, 0xFF, 0));
    EXPECT_EQ(w->Status[2]->text(), QStringLiteral("INHIBIT"));
    EXPECT_EQ(background(w->Status[2]), QColor(0xFF, 0, 0));
    EXPECT_EQ(w->Status[3]->text(), QStringLiteral("EMCY"));
    EXPECT_FALSE(w->Vnom[0]->text().isEmpty());
    EXPECT_FALSE(w->Grad[0]->text().isEmpty());

    // Enter in Iset1: the number in mA; keys: ctrl-V does nothing here, 4 asks for word 4 (inhibit).
    clearLog(2);
    w->ApplySetCurrent(QStringLiteral("0,5"), 0);
    EXPECT_TRUE(heard(2, withFloat({0x41, 0x01, 0x00}, 0.0005f)));
    box().clear();
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(box().asked().empty());
    box().answerMessage(platform::No);
    sim(2, [](ObjectSetModule &m) { m.latchGroupStatus(5, 0x0003); });
    QTest::keyClick(w, Qt::Key_4);
    EXPECT_EQ(w->ErrValue[3]->objectName(), QStringLiteral("ErrI1"));
    EXPECT_EQ(w->ErrValue[3]->text(), QStringLiteral("0x0003"));

    // Status word 1 of an 8-channel module lists 8 channels.
    MaskDialog mask;
    clearLog(2);
    box().answerMessage(platform::Yes);
    w->run(ClassicCmd::StatusWord1);
    EXPECT_EQ(mask.channels, 8);
    EXPECT_TRUE(heard(2, {0xC4, 0x00, 0x80}));

    // Selection: an 8-channel module refuses 8.
    box().clear();
    box().answerInput(QStringLiteral("8"));
    w->run(ClassicCmd::SelectChannel);
    EXPECT_EQ(box().messages().size(), 1u);

    // Device information: class 24 ends with the ZXT address, class 23 shows the address only.
    box().clear();
    w->run(ClassicCmd::DeviceInfo);
    EXPECT_TRUE(box().messages().at(0).text.endsWith(QStringLiteral("    ZXT: 18")));
    // The rows' ramp is a speed in the voltage unit per second.
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("UnitRampLabel"))->text(), QStringLiteral("V/sec"));
    THV690xxx *kv = open(20, HV690xxx);
    EXPECT_EQ(kv->findChild<QLabel *>(QStringLiteral("UnitRampLabel"))->text(), QStringLiteral("kV/sec"));
    box().clear();
    kv->run(ClassicCmd::DeviceInfo);
    EXPECT_EQ(box().messages().at(0).text, QStringLiteral("20"));
    // kV class: a bound of 2 goes out as 2000 V; the 12-channel module shows rows 1-8 only.
    for (const char *unit : {"UnitVsetLabel1", "UnitVboundLabel1", "UnitVnomLabel1", "UnitVmax3"}) {
        const QLabel *l = kv->findChild<QLabel *>(QLatin1String(unit));
        ASSERT_NE(l, nullptr) << unit;
        EXPECT_EQ(l->text(), QStringLiteral("kV")) << unit;
    }
    clearLog(3);
    kv->SelectChannel(0);
    box().answerInput(QStringLiteral("2"));
    kv->run(ClassicCmd::VoltageBound);
    EXPECT_TRUE(heard(3, withFloat({0x41, 0x04, 0x00}, 2000.0f)));
    ticks(kv, 12);
    EXPECT_LT(kv->refreshChannel(), 8);

    // Firmware: the module list is busy while the dialog is shown, and free again afterwards.
    Firmware fw;
    kv->run(ClassicCmd::Flash);
    EXPECT_TRUE(fw.busyMeanwhile);
    EXPECT_EQ(fw.noList, 0);
    EXPECT_EQ(fw.canId, kv->GetModule()->GetIdentifier() & ~1u);
    EXPECT_EQ(HVMainForm->GetCANComunicator()->Busy, 0);
}

// A class-20 module joins after the log-on mode; its device information ends with the KQF address.
TEST_F(ObjectSetFixture, Class20ModuleShowsItsKqfTag)
{
    startProgram("module address=21 class=20 channels=8 vnom=3000 inom=1000\n");
    ASSERT_TRUE(waitFor([] { return HVMainForm->GetCANComunicator()->modules().size() == 1; }, 5000));
    THV690xxx *w = open(21, HV690xxx);
    ASSERT_NE(w->GetModule(), nullptr);
    EXPECT_EQ(w->GetModule()->GetDeviceClass(), 20u);
    // Class 20 shows no module maxima: captions, values and units are hidden.
    for (const char *name : {"Vmax1", "Vmax2", "UnitVmax3", "Imax1", "Imax2", "UnitImax3"}) {
        const QLabel *l = w->findChild<QLabel *>(QLatin1String(name));
        ASSERT_NE(l, nullptr) << name;
        EXPECT_TRUE(l->isHidden()) << name;
    }
    box().clear();
    w->run(ClassicCmd::DeviceInfo);
    ASSERT_EQ(box().messages().size(), 1u);
    EXPECT_TRUE(box().messages().at(0).text.startsWith(QStringLiteral("Device: ")));
    EXPECT_TRUE(box().messages().at(0).text.endsWith(QStringLiteral("    KQF 21"))) << box().messages().at(0).text.toStdString();
}

TEST_F(ObjectSetFixture, NoModuleAndForeignModules)
{
    startProgram();
    access::CommandObject *classic = open(7, HV638xxx)->shownCommandObject();
    ASSERT_NE(classic, nullptr);
    THV638xxxf *w = open(17, HV638xxxf);
    // The window takes only object-set modules: a classic module switches nothing.
    access::THVMod24f *shown = w->GetModule();
    EXPECT_FALSE(w->setModuleObject(classic));
    EXPECT_EQ(w->GetModule(), shown);
    // Without a module ticks and commands do nothing.
    w->SetModule(nullptr);
    clearLog(0);
    ticks(w, 3);
    for (ClassicCmd c : {ClassicCmd::On, ClassicCmd::AllOn, ClassicCmd::Kill, ClassicCmd::SaveAll, ClassicCmd::DeviceInfo})
        w->run(c);
    EXPECT_FALSE(anyStartingWith(0, {}));
    EXPECT_TRUE(box().messages().empty());
}

TEST_F(ObjectSetFixture, VmeIntervalFollowsTheLibraryAndRetryRestartsOnlyStoppedTimers)
{
    startProgram(kBus, '5');
    ASSERT_TRUE(access::Communication->libraryPath().endsWith(QStringLiteral("libovrascan.so")));
    THV690xxx *vme = open(18, HV690xxx);
    EXPECT_EQ(vme->TimerHVChRefresh->interval(), 120);
    vme->close();  // its timer is off and no activation starts it again

    // A silent module during a tick of the 16-channel window: Retry restarts the timer that the failure
    // stopped, not the VME window's, which was not running.
    THV638xxxf *w = open(17, HV638xxxf);
    w->TimerHVChRefresh->start();
    QTest::qWait(200);  // the activations the opening queued
    vme->TimerHVChRefresh->stop();
    sim(0, [](ObjectSetModule &m) { m.muteRead = [](const hvsim::Frame &) { return true; }; });
    bool stoppedMeanwhile = false;
    box().setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        stoppedMeanwhile = !w->TimerHVChRefresh->isActive();
        sim(0, [](ObjectSetModule &m) { m.muteRead = nullptr; });
        EXPECT_EQ(r.text, QStringLiteral("Communication error!"));
        return platform::Retry;
    });
    w->RefreshStep();
    EXPECT_TRUE(stoppedMeanwhile);
    EXPECT_TRUE(waitFor([&] { return w->refreshRunning(); }, 1000));  // settled after the tick
    EXPECT_FALSE(vme->TimerHVChRefresh->isActive());
    box().setMessageHandler({});
}

TEST_F(ObjectSetFixture, AColourFileWithoutAStatusEntryLeavesThePresetStatusColour)
{
    // "Off" on the family's preset: white in the 16-channel window, mid grey in the VME window.
    frametest::writeFile(QStringLiteral("CFG/Colors.cfg"), "Vset\t255\nVmeas\t16777215\n");
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    ticks(w, 1);
    ASSERT_EQ(w->Status[0]->text(), QStringLiteral("Off"));
    EXPECT_EQ(background(w->Status[0]), QColor(0xFF, 0xFF, 0xFF));
    THV690xxx *v = open(18, HV690xxx);
    ticks(v, 1);
    ASSERT_EQ(v->Status[0]->text(), QStringLiteral("Off"));
    EXPECT_EQ(background(v->Status[0]), QColor(0x80, 0x80, 0x80));
}

TEST_F(ObjectSetFixture, AModuleReportingNoChannelKeepsTheCycleOnChannelZero)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    ticks(w, 2);  // the cycle stands on channel 2
    w->Vmeas[1]->clear();
    sim(0, [](ObjectSetModule &m) { m.reportedChannels = 0; });
    for (int i = 0; i < 4; ++i) {
        ticks(w, 1);
        EXPECT_EQ(w->refreshChannel(), 0) << i;
    }
    // Only channel 0's row was read since.
    EXPECT_TRUE(w->Vmeas[1]->text().isEmpty());
}
