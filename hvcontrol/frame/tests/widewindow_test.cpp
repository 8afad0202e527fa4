// The 24-bit windows against the simulator: the voltage-and-current window of class 7 and the window with
// per-channel nominal values of class 3; columns scaled with each channel's nominal values, status tables
// and words, the conversions of the dialogs and the row entry, the kill switch and the INHIBIT word, the
// available channels, the ramp by firmware release, the filter and recording.
#include "classicfixture.h"

#include "ui/resolution.h"
#include "ui/statusword.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset8chm.h"

#include <QApplication>
#include <QDir>
#include <QTest>

using namespace hvcontrol;
using namespace classictest;
using frametest::waitFor;

namespace {

// Devices in order: 0 class 7 @5 with 6 channels, 1 class 7 @6, 2 class 3 @3 (release 3.21, 4 mA),
// 3 class 3 @12 (release 3.10).
const char *kWideBus =
    "module address=5  class=7 channels=6 vnom=3000 inom=3000 ramp=instant\n"
    "module address=6  class=7 channels=8 vnom=3000 inom=3000 ramp=instant\n"
    "module address=3  class=3 channels=8 vnom=3000 inom=4000 ramp=instant\n"
    "module address=12 class=3 channels=8 vnom=500  inom=4000 release=3.10 ramp=instant\n";

QString showV(double nominal, double value, unsigned dc)
{
    return displayResolution().FormatValue('V', float(nominal), float(value), dc);
}
QString showC(double nominal, double value, unsigned dc)
{
    return displayResolution().FormatValue('C', float(nominal), float(value), dc);
}
QColor background(QLineEdit *e) { return e->palette().color(QPalette::Base); }

// The display units of a device class (the program reads the table once; tests set it).
void setUnits(unsigned dc, const char *voltage, const char *current, int digits = 3)
{
    const QByteArray d = " digits " + QByteArray::number(digits) + " ";
    const_cast<access::CInit &>(displayResolution())
        .ReadResCfg(QByteArray("[voltage]\nclass ") + QByteArray::number(dc) + d + voltage +
                    "\n[end]\n[current]\nclass " + QByteArray::number(dc) + d + current + "\n[end]\n");
}

class WideFixture : public ClassicFixture {
protected:
    void SetUp() override
    {
        ClassicFixture::SetUp();
        setUnits(7, "V", "mA");
        setUnits(3, "V", "mA");
    }
    // The input boxes asked since the last clear.
    std::vector<platform::InputRequest> inputs()
    {
        std::vector<platform::InputRequest> r;
        for (const platform::ScriptedPrompt::Asked &a : box().asked())
            if (a.kind == platform::ScriptedPrompt::Asked::Input)
                r.push_back(a.input);
        return r;
    }
    // Runs a command answering its input box with text (nothing: Cancel).
    template <class W>
    void answer(W *w, ClassicCmd cmd, std::optional<QString> text)
    {
        box().clear();
        box().answerInput(std::move(text));
        w->run(cmd);
    }
};

}  // namespace

TEST_F(WideFixture, VoltageCurrentWindowFollowsTheChannelCountAndScalesEachColumn)
{
    startProgram(kWideBus);
    THV658xxx *w = openWindow(HV658xxx, 5);
    sim(0, [](hvsim::ClassicModule &m) {
        m.setMeasured(2, 5000000, 2500000);
        m.setStatusBits(0, 0x0C00);
        m.setStatusBits(1, 0x0800);
        m.setStatusBits(3, 0x0401);
    });
    ticks(w, 6);
    // Six channels: columns 7 and 8 hidden, the cursor back at 1 after six passes.
    EXPECT_EQ(w->refreshCursor(), 1);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(w->Panel[size_t(c)]->isVisibleTo(w), c < 6) << c;
    EXPECT_EQ(w->Vnom[0]->text(), showV(3000, 3000, 7));
    EXPECT_EQ(w->Inom[0]->text(), showC(3e-3, 3e-3, 7));
    EXPECT_EQ(w->Vmeas[2]->text(), showV(3000, 1500, 7));
    EXPECT_EQ(w->Imeas[2]->text(), showC(3e-3, 0.75e-3, 7));
    // The module ramp (200 000: 2 % per second) in each channel's volts per second and in percent.
    EXPECT_EQ(w->Grad[4]->text(), showV(3000, 60, 7));
    EXPECT_EQ(w->Ramp->text(), QStringLiteral("2.00"));
    EXPECT_EQ(w->Filter->text(), QStringLiteral("256"));  // the filter word itself
    EXPECT_EQ(w->FilterLabel1->text(), QStringLiteral("Samples per second"));
    EXPECT_EQ(w->StatusLabel3->text(), w->MBox->currentText());
    EXPECT_EQ(w->SafetyL->text(), QStringLiteral("Safety loop is closed"));
    EXPECT_EQ(w->UnitRampLabel1->text(), QStringLiteral("% of Vnominal / sec"));

    // Status table on the high and low bytes; a word no test knows (0x2000) leaves the field alone.
    struct Row { int ch; const char *text; QColor colour; };
    const QColor white(0xFF, 0xFF, 0xFF), lime(0, 0xFF, 0), red(0xFF, 0, 0);
    for (const Row &r : {Row{0, "Ramp", lime}, Row{1, "Ramp", white}, Row{2, "Off", white}, Row{3, "Current trip", red}}) {
        EXPECT_EQ(w->Status[size_t(r.ch)]->text(), QLatin1String(r.text)) << r.ch;
        EXPECT_EQ(background(w->Status[size_t(r.ch)]), r.colour) << r.ch;
    }
    sim(0, [](hvsim::ClassicModule &m) { m.setStatusBits(3, 0x2000); });
    ticks(w, 6);
    EXPECT_EQ(w->Status[3]->text(), QStringLiteral("Current trip"));

    // Recording: the line is complete at the sixth channel, the last of the pass.
    QDir().mkpath(QStringLiteral("Data"));
    w->run(ClassicCmd::Statistic);
    box().answerFile(QDir::current().filePath(QStringLiteral("Data/six.txt")));
    w->run(ClassicCmd::SaveMeasurement);
    ticks(w, 24);
    const QStringList lines =
        QString::fromLocal8Bit(frametest::readFile(QStringLiteral("Data/six.txt"))).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].count(QLatin1Char(';')), 6 * 4 + 2);

    // With the calibration word the measured values are the raw 24-bit numbers.
    overrideFirstCommandLineParameter(QStringLiteral("rufex"));
    ticks(w, 6);
    EXPECT_EQ(w->Vmeas[2]->text(), QStringLiteral("5000000"));
    EXPECT_EQ(w->Imeas[2]->text(), QStringLiteral("2500000"));
}

TEST_F(WideFixture, VoltageCurrentWindowUnitLabelsFollowTheDisplayTable)
{
    startProgram(kWideBus);
    struct Case { const char *voltage, *current, *v, *ramp, *i; };
    // Every table's units, whatever the one before showed.
    const Case cases[] = {
        {"V", "mA", "V", "V/sec", "mA"},
        {"kV", "\xB5" "A", "kV", "kV/sec", "\u00B5A"},
        {"V", "A", "V", "V/sec", "A"},
        {"V", "mA", "V", "V/sec", "mA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.voltage + std::string(" ") + c.current);
        setUnits(7, c.voltage, c.current);
        THV658xxx *w = openWindow(HV658xxx, 6);
        for (QLabel *l : {w->UnitVsetLabel1, w->UnitVmeasLabel1, w->UnitVnomLabel, w->UnitVmax3})
            EXPECT_EQ(l->text(), QString::fromUtf8(c.v));
        EXPECT_EQ(w->UnitGradLabel->text(), QString::fromUtf8(c.ramp));
        EXPECT_EQ(w->UnitGradLabel->objectName(), QStringLiteral("UnitRampLabel"));
        for (QLabel *l : {w->UnitItripLabel1, w->UnitImeasLabel1, w->UnitInominalLabel, w->UnitCmax3})
            EXPECT_EQ(l->text(), QString::fromUtf8(c.i));
    }
    EXPECT_EQ(HV658xxx->UnitItripLabel1->objectName(), QStringLiteral("UnitIsetLabel"));
    // kV display: 5 000 000 of a 3000 V channel is 1.5 kV in the class's digits.
    setUnits(7, "kV", "mA");
    THV658xxx *w = openWindow(HV658xxx, 6);
    static_cast<THVModul244SHP *>(w->GetModule())->SetChannel(0);
    hvcontrol::access::HVValue24 v;
    v.value = 5000000;
    static_cast<THVModul244SHP *>(w->GetModule())->SetVoltage(v);
    ticks(w, 1);
    EXPECT_EQ(w->Vset[0]->text(), QStringLiteral("1.50"));
}

TEST_F(WideFixture, VoltageCurrentWindowKillSwitchInhibitAndStatusWords)
{
    startProgram(kWideBus);
    THV658xxx *w = openWindow(HV658xxx, 6);
    // Kill disabled at activation (status byte 0x25): the word-3 caption reads "limit".
    auto *errT = w->findChild<QLabel *>(QStringLiteral("ErrT"));
    ASSERT_NE(errT, nullptr);
    EXPECT_EQ(errT->text(), QStringLiteral("Status&3 software current limit"));
    // Key 4 is the kill switch; no key opens word 4.
    w->show();
    w->setFocus();
    QTest::keyClick(w, Qt::Key_4);
    EXPECT_TRUE(simShows(1, [](hvsim::ClassicModule &m) { return m.killEnabled(); }));
    EXPECT_EQ(errT->text(), QStringLiteral("Status&3 software current trip"));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(w->toolButton("ToolButton1"), &enter);
    EXPECT_EQ(w->toolButton("ToolButton1")->toolTip(), QStringLiteral("Kill enable!"));
    // Each activation shows the module's kill mode.
    errT->clear();
    w->activateNow();
    EXPECT_EQ(errT->text(), QStringLiteral("Status&3 software current trip"));
    w->run(ClassicCmd::Kill);
    EXPECT_TRUE(simShows(1, [](hvsim::ClassicModule &m) { return !m.killEnabled(); }));
    EXPECT_EQ(errT->text(), QStringLiteral("Status&3 software current limit"));

    // A live INHIBIT: the channel goes off in its column and its bit shows in word 4.
    w->run(ClassicCmd::AllOn);
    ASSERT_TRUE(simShows(1, [](hvsim::ClassicModule &m) { return m.onMask() == 0xFFFF; }));
    ticks(w, 8);
    EXPECT_EQ(w->Status[7]->text(), QStringLiteral("On"));
    sim(1, [](hvsim::ClassicModule &m) {
        m.inhibit(0);
        m.inhibit(7);
    });
    ticks(w, 8);
    EXPECT_EQ(w->Status[7]->text(), QStringLiteral("Off"));
    EXPECT_EQ(w->Status[1]->text(), QStringLiteral("On"));
    w->ShowGroupStatus(4);
    EXPECT_EQ(w->ErrValue[3]->objectName(), QStringLiteral("ErrI1"));
    EXPECT_EQ(w->ErrValue[3]->text(), QStringLiteral("0x0081"));
    EXPECT_EQ(w->ErrValue[3]->toolTip(), QStringLiteral(" 0000 0000 1000 0001"));
    // Word 4's button resets the INHIBIT bits the mask dialog names (8 check boxes).
    MaskDialog mask;
    mask.mask = 0x0080;
    box().answerMessage(platform::Yes);
    w->run(ClassicCmd::StatusWord4);
    EXPECT_EQ(mask.caption, QStringLiteral("Group status error hardware external inhibit!"));
    EXPECT_EQ(mask.channels, 8);
    EXPECT_TRUE(simShows(1, [](hvsim::ClassicModule &m) { return m.inhibitStatus() == 0x0001; }));

    // With the setup code a label takes a new text: one caption for every label, the channel as prompt.
    box().answerInput(QStringLiteral("Setups"));
    w->run(ClassicCmd::Password);
    box().clear();
    box().answerInput(QStringLiteral("Upper half"));
    QTest::mouseClick(w->ChLabel[7], Qt::LeftButton);
    ASSERT_EQ(inputs().size(), 1u);
    EXPECT_EQ(inputs()[0].caption, QStringLiteral("Input a new text for channel"));
    EXPECT_EQ(inputs()[0].label, QStringLiteral("7"));
    EXPECT_TRUE(inputs()[0].freeText) << "the box would replace the proposed name at the first key";
    EXPECT_EQ(w->ChLabel[7]->text(), QStringLiteral("Upper half"));

    // The safety-loop reset is one control write.
    int writes = 0;
    sim(1, [&](hvsim::ClassicModule &m) { writes = m.controlWrites(); });
    w->run(ClassicCmd::ResetSafety);
    EXPECT_TRUE(simShows(1, [&](hvsim::ClassicModule &m) { return m.controlWrites() == writes + 1; }));
    QTest::qWait(100);
    sim(1, [&](hvsim::ClassicModule &m) { EXPECT_EQ(m.controlWrites(), writes + 1); });
}

TEST_F(WideFixture, VoltageCurrentWindowDialogsAndRowEntryConvert)
{
    startProgram(kWideBus);
    THV658xxx *w = openWindow(HV658xxx, 6);
    ticks(w, 8);
    struct Case {
        ClassicCmd cmd;  // ClassicCmd::None: row entry of the set voltage, Exit: of the set current
        const char *text;
        long raw;  // -1: refused with the box
    };
    // Channel 1 at 3000 V and 3 mA, display in volts and milliamperes.
    const Case cases[] = {
        {ClassicCmd::SetVoltage, "1500", 5000000}, {ClassicCmd::SetVoltage, "0", 1},
        {ClassicCmd::SetVoltage, "3000", 10000000}, {ClassicCmd::SetVoltage, "3000.1", -1},
        // The row: the typed value to the nearest raw step, never a step above it.
        {ClassicCmd::None, "1500", 5000000},       {ClassicCmd::None, "0", 0},
        {ClassicCmd::None, "1000", 3333333},       {ClassicCmd::None, "2000", 6666667},
        {ClassicCmd::None, "3000", 10000000},      {ClassicCmd::None, "3001", -1},
        {ClassicCmd::Exit, "1.5", 5000000},        {ClassicCmd::Exit, "3", 10000000},
        {ClassicCmd::Exit, "3.01", -1},            {ClassicCmd::CurrentTrip, "1.5", 5000000},
        {ClassicCmd::CurrentTrip, "3.00004", 10000133}, {ClassicCmd::CurrentTrip, "3.0001", -1},
    };
    w->SelectChannel(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        box().clear();
        const bool current = c.cmd == ClassicCmd::Exit || c.cmd == ClassicCmd::CurrentTrip;
        sim(1, [](hvsim::ClassicModule &m) { (void)m; });
        if (c.cmd == ClassicCmd::None)
            w->ApplySetVoltage(QString::fromLatin1(c.text), 1);
        else if (c.cmd == ClassicCmd::Exit)
            w->ApplySetCurrent(QString::fromLatin1(c.text), w->selectedChannel());
        else
            answer(w, c.cmd, QString::fromLatin1(c.text));
        if (c.raw < 0) {
            ASSERT_EQ(box().messages().size(), 1u);
            EXPECT_EQ(box().messages()[0].caption, QStringLiteral("Input value don't match!"));
            continue;
        }
        EXPECT_TRUE(simShows(1, [&](hvsim::ClassicModule &m) {
            return long(current ? m.setCurrent(1) : m.setVoltage(1)) == c.raw;
        }));
        EXPECT_TRUE(box().messages().empty());
    }
    // The set-current dialog proposes the module's value and writes nothing for an empty answer.
    ticks(w, 8);
    answer(w, ClassicCmd::CurrentTrip, QString());
    ASSERT_EQ(inputs().size(), 1u);
    EXPECT_EQ(inputs()[0].caption, QStringLiteral("Input a set current"));
    EXPECT_EQ(inputs()[0].text, showC(3e-3, 10000133 * 3e-3 * 1e-7, 7));
    EXPECT_TRUE(box().messages().empty());

    // All channels: 3.00004 mA is taken as the nominal 3 mA.
    answer(w, ClassicCmd::CurrentTripAll, QStringLiteral("3.00004"));
    EXPECT_TRUE(simShows(1, [](hvsim::ClassicModule &m) { return m.setCurrent(0) == 10000000 && m.setCurrent(7) == 10000000; }));
    answer(w, ClassicCmd::VoltageAll, QStringLiteral("1500"));
    EXPECT_TRUE(simShows(1, [](hvsim::ClassicModule &m) { return m.setVoltage(3) == 5000000; }));
    EXPECT_EQ(inputs()[0].caption, QStringLiteral("Input the setvoltage for all channels "));

    // Ramp in percent of nominal per second, written as r * 100 000.
    const std::pair<const char *, long> ramps[] = {{"1", 100000}, {"0.04", 4000}, {"0.03", -1}, {"10.5", -1}};
    for (auto [text, raw] : ramps) {
        SCOPED_TRACE(text);
        answer(w, ClassicCmd::Ramp, QString::fromLatin1(text));
        if (raw < 0)
            EXPECT_EQ(box().messages().size(), 1u);
        else
            EXPECT_TRUE(simShows(1, [&](hvsim::ClassicModule &m) { return long(m.ramp24()) == raw; }));
    }

    // "&On" on channel 5 with channels 0 and 1 on: 0x0003 read, 0x0023 written.
    w->action("OnFM")->trigger();
    ASSERT_TRUE(simShows(1, [](hvsim::ClassicModule &m) { return m.onMask() == 0xFFFF; }));
    static_cast<THVModul244SHP *>(w->GetModule())->SetChannelOnMask(0x0003);
    w->SelectChannel(5);
    w->action("On1")->trigger();
    EXPECT_TRUE(simShows(1, [](hvsim::ClassicModule &m) { return m.onMask() == 0x0023; }));
    // Both "Emergency set (ctrl-y)" items set every channel's emergency.
    for (const char *item : {"Emergencysdsdsdqwrweewwf1", "Emergencyonctrlo1"}) {
        SCOPED_TRACE(item);
        static_cast<THVModul244SHP *>(w->GetModule())->SetEmergencyMask(0);
        ASSERT_TRUE(simShows(1, [](hvsim::ClassicModule &m) { return m.emergencyMask() == 0; }));
        w->action(item)->trigger();
        EXPECT_TRUE(simShows(1, [](hvsim::ClassicModule &m) { return m.emergencyMask() == 0xFFFF; }));
    }
    // Control+M in hotkey mode resets every emergency (Return, the same character, is no command).
    w->show();
    w->setFocus();
    QTest::keyClick(w, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(simShows(1, [](hvsim::ClassicModule &m) { return m.emergencyMask() == 0; }));

    // The hardware-limits dialog gets the class and the selected channel.
    LimitsDialog limits;
    w->action("Hardwarelimits1")->trigger();
    EXPECT_EQ(limits.shown, 1);
    EXPECT_EQ(limits.kind, 7);
    EXPECT_EQ(limits.channel, 5);
}

TEST_F(WideFixture, VoltageCurrentWindowRecordsAtTheIntervalItsTimerGives)
{
    startProgram(kWideBus);
    THV658xxx *w = openWindow(HV658xxx, 6);
    QDir().mkpath(QStringLiteral("Data"));
    w->run(ClassicCmd::Statistic);
    box().answerFile(QDir::current().filePath(QStringLiteral("Data/eight.txt")));
    w->run(ClassicCmd::SaveMeasurement);
    auto lines = [] { return QString::fromLocal8Bit(frametest::readFile(QStringLiteral("Data/eight.txt"))).count('\n'); };
    // 1 s at 120 ms: 1000 div 120 = 8 ticks, a line at every pass of channel 8.
    ticks(w, 24);
    EXPECT_EQ(lines(), 3);
    // 2 s: 16 ticks, every second cycle.
    w->SetRecordTime(2000);
    ticks(w, 32);
    EXPECT_EQ(lines(), 5);
    // 0: never.
    w->SetRecordTime(0);
    ticks(w, 32);
    EXPECT_EQ(lines(), 5);
}

TEST_F(WideFixture, ChannelNominalWindowShowsEachChannelWithItsOwnNominalValues)
{
    startProgram(kWideBus +
                 std::string("module address=13 class=3 channels=8 vnom=3000 chvnom=500 inom=4000 ramp=instant\n"
                             "module address=7 class=3 channels=8 vnom=6000 inom=4000 ramp=instant\n"));
    THV639xx3 *w = openWindow(HV639xx3, 3);
    EXPECT_EQ(w->ITrip[0]->objectName(), QStringLiteral("Itrip1"));
    auto *vset = static_cast<THVModul24SHP *>(w->GetModule());
    vset->SetChannel(1);
    hvcontrol::access::HVValue24 v;
    v.value = 3333334;
    vset->SetVoltage(v);
    sim(2, [](hvsim::ClassicModule &m) {
        m.setMeasured(1, 0, 5000000);
        m.setStatusBits(0, 0x2400);
        m.setStatusBits(2, 0x2C00);
        m.setStatusBits(3, 0x0800);
        m.setStatusBits(4, 0x6400);
        m.setStatusBits(5, 0x1040);
    });
    ticks(w, 8);
    EXPECT_EQ(w->Vset[1]->text(), showV(3000, 3333334 * 3000e-7, 3));
    EXPECT_EQ(w->Imeas[1]->text(), showC(4e-3, 2e-3, 3));
    EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("ZXR 03"));
    struct Row { int ch; const char *text; QColor colour; };
    const QColor white(0xFF, 0xFF, 0xFF), lime(0, 0xFF, 0), red(0xFF, 0, 0);
    for (const Row &r : {Row{0, "On, Kill enable", lime}, Row{2, "Ramp", lime}, Row{3, "Ramp", white},
                         Row{4, "Current err", red}, Row{5, "don't work", red}}) {
        EXPECT_EQ(w->Status[size_t(r.ch)]->text(), QLatin1String(r.text)) << r.ch;
        EXPECT_EQ(background(w->Status[size_t(r.ch)]), r.colour) << r.ch;
    }
    // Word 4 is a regulation error here, whatever the form says.
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("ErrS"))->text(), QStringLiteral("Status&4 regulation error"));
    EXPECT_EQ(w->toolButton("ToolButton15")->toolTip(), QStringLiteral("Status4 regulation error"));
    // Fixed unit labels, whatever the display table says.
    EXPECT_EQ(w->UnitItripLabel1->text(), QStringLiteral("mA"));
    EXPECT_EQ(w->UnitGradLabel->text(), QStringLiteral("V/sec"));

    // Channels of 500 V in a 3000 V module: the columns use the channel's, "V max" the module's.
    openWindow(HV639xx3, 13);
    vset = static_cast<THVModul24SHP *>(w->GetModule());
    vset->SetChannel(1);
    vset->SetVoltage(v);
    ticks(w, 8);
    EXPECT_EQ(w->Vset[1]->text(), showV(500, 3333334 * 500e-7, 3));
    EXPECT_EQ(w->Vnom[1]->text(), showV(500, 500, 3));
    EXPECT_EQ(w->Vmax2->text(), showV(3000, 3000, 3));
    EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("ZXR 13"));

    // The module ramp at 10 % per second in each channel's volts per second: 600 V/s at 6000 V, 50 V/s at
    // 500 V.
    for (auto [address, volts] : {std::pair{7, 600.0}, std::pair{13, 50.0}}) {
        SCOPED_TRACE(address);
        openWindow(HV639xx3, address);
        answer(w, ClassicCmd::Ramp, QStringLiteral("10"));
        ticks(w, 8);
        const double vn = address == 7 ? 6000 : 500;
        EXPECT_EQ(w->Grad[3]->text(), showV(vn, volts, 3));
        EXPECT_EQ(w->Ramp->text(), QStringLiteral("10.00"));
    }

    // Available channels 0x000F: columns 5 to 8 hidden, a pass still takes eight ticks.
    openWindow(HV639xx3, 3);
    sim(2, [](hvsim::ClassicModule &m) { m.setPresent(0x000F, 8); });
    ticks(w, 8);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(w->Panel[size_t(c)]->isVisibleTo(w), c < 4) << c;
    EXPECT_EQ(w->refreshCursor(), 1);
    ticks(w, 5);
    EXPECT_EQ(w->refreshCursor(), 6);
    ticks(w, 3);
    // The channel-count code shows the count of available channels.
    EXPECT_FALSE(w->ChAviable->isVisibleTo(w));
    box().answerInput(QStringLiteral("KoRu"));
    w->run(ClassicCmd::Password);
    EXPECT_TRUE(w->ChAviable->isVisibleTo(w));
    EXPECT_EQ(w->ChAviableP->text(), QStringLiteral("8"));

    // Recording: 1000 div 100 reached at the eighth tick of a pass: a line every 16 ticks, at 2000 ms
    // every 24, at 0 never.
    QDir().mkpath(QStringLiteral("Data"));
    w->SetRecordTime(1000);
    w->run(ClassicCmd::Statistic);
    box().answerFile(QDir::current().filePath(QStringLiteral("Data/multi.txt")));
    w->run(ClassicCmd::SaveMeasurement);
    auto lines = [] { return QString::fromLocal8Bit(frametest::readFile(QStringLiteral("Data/multi.txt"))).count('\n'); };
    ticks(w, 32);
    EXPECT_EQ(lines(), 2);
    w->SetRecordTime(2000);
    ticks(w, 48);
    EXPECT_EQ(lines(), 4);
    w->SetRecordTime(0);
    ticks(w, 48);
    EXPECT_EQ(lines(), 4);
    // (A module given up on after a "Communication error!" box would stop the refresh, and with it the record:
    // the fixture fails the test with that box.)
    const QStringList all =
        QString::fromLocal8Bit(frametest::readFile(QStringLiteral("Data/multi.txt"))).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all[0].count(QLatin1Char(';')), 4 * 4 + 2);  // the four available channels
}

TEST_F(WideFixture, ChannelNominalWindowCommandsConvertWithTheChannelWritten)
{
    startProgram(kWideBus);
    THV639xx3 *w = openWindow(HV639xx3, 3);
    ticks(w, 8);
    w->SelectChannel(1);
    struct Case {
        ClassicCmd cmd;  // None: row entry of channel 1
        const char *text;
        long raw;  // -1: refused with the box
    };
    const Case cases[] = {
        {ClassicCmd::SetVoltage, "1000", 3333334}, {ClassicCmd::SetVoltage, "3000", 10000000},
        {ClassicCmd::SetVoltage, "3000.01", -1},   {ClassicCmd::None, "1500", 5000000},
        {ClassicCmd::CurrentTrip, "2", 5000000},   {ClassicCmd::CurrentTrip, "4.1", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        box().clear();
        if (c.cmd == ClassicCmd::None)
            w->ApplySetVoltage(QString::fromLatin1(c.text), 1);
        else
            answer(w, c.cmd, QString::fromLatin1(c.text));
        if (c.raw < 0) {
            ASSERT_EQ(box().messages().size(), 1u);
            // The box names the range of the channel written (3000 V, 4 mA).
            const bool volts = c.cmd != ClassicCmd::CurrentTrip;
            EXPECT_EQ(box().messages()[0].text, refusalText(QString::fromLatin1(c.text), 0, volts ? 3000 : 4,
                                                            volts ? QStringLiteral("V") : QStringLiteral("mA")));
            EXPECT_EQ(box().messages()[0].caption, QStringLiteral("Input value don't match!"));
            continue;
        }
        const bool trip = c.cmd == ClassicCmd::CurrentTrip;
        EXPECT_TRUE(simShows(2, [&](hvsim::ClassicModule &m) {
            return long(trip ? m.currentTrip(1) : m.setVoltage(1)) == c.raw;
        }));
    }
    // The typed 1500 V shows as 1500 V after the refresh.
    ticks(w, 8);
    EXPECT_EQ(w->Vset[1]->text(), showV(3000, 1500, 3));

    // kV display: 1.5 is 1.5 kV in the dialog and in the row alike.
    setUnits(3, "kV", "mA");
    answer(w, ClassicCmd::SetVoltage, QStringLiteral("1.5"));
    EXPECT_TRUE(simShows(2, [](hvsim::ClassicModule &m) { return m.setVoltage(1) == 5000000; }));
    w->ApplySetVoltage(QStringLiteral("1.4"), 1);
    EXPECT_TRUE(simShows(2, [](hvsim::ClassicModule &m) { return m.setVoltage(1) == 4666667; }));
    setUnits(3, "V", "mA");

    // A 500 V channel: 250 is half of it.
    openWindow(HV639xx3, 12);
    w->SelectChannel(1);
    answer(w, ClassicCmd::SetVoltage, QStringLiteral("250"));
    EXPECT_TRUE(simShows(3, [](hvsim::ClassicModule &m) { return m.setVoltage(1) == 5000000; }));

    // Ramp by firmware release: 3.10 takes the 16-bit value, 3.21 the 24-bit one.
    for (auto [address, index, len] : {std::tuple{12, size_t(3), 3}, std::tuple{3, size_t(2), 4}}) {
        SCOPED_TRACE(address);
        openWindow(HV639xx3, address);
        answer(w, ClassicCmd::Ramp, QStringLiteral("2.5"));
        EXPECT_TRUE(simShows(index, [&](hvsim::ClassicModule &m) {
            return m.rampWriteLength() == len && m.ramp24() == 250000;
        }));
        for (const char *refused : {"0.03", "10.5"}) {
            answer(w, ClassicCmd::Ramp, QString::fromLatin1(refused));
            EXPECT_EQ(box().messages().size(), 1u) << refused;
        }
    }

    // Filter: whole hertz only (an answer with a decimal point asks again), 30 to 100 Hz.
    w->run(ClassicCmd::Hotkeys);
    box().clear();
    box().answerInput(QStringLiteral("50.0"));
    box().answerInput(QStringLiteral("50"));
    w->action("FilterFM")->trigger();
    EXPECT_EQ(inputs().size(), 2u);
    EXPECT_EQ(inputs()[0].text, QStringLiteral("75"));  // 19200 div the module's word 256
    EXPECT_TRUE(simShows(2, [](hvsim::ClassicModule &m) { return m.filter() == 384; }));
    answer(w, ClassicCmd::Filter, QStringLiteral("60"));
    EXPECT_TRUE(simShows(2, [](hvsim::ClassicModule &m) { return m.filter() == 320; }));
    answer(w, ClassicCmd::Filter, QStringLiteral("25"));
    QTest::qWait(100);
    sim(2, [](hvsim::ClassicModule &m) { EXPECT_EQ(m.filter(), 320); });
    EXPECT_TRUE(box().messages().empty());

    // Current trip for all channels, kill masks, the popup's "&On".
    answer(w, ClassicCmd::CurrentTripAll, QStringLiteral("2"));
    EXPECT_TRUE(simShows(2, [](hvsim::ClassicModule &m) { return m.currentTrip(7) == 5000000; }));
    w->action("Killenable2")->trigger();
    EXPECT_TRUE(simShows(2, [](hvsim::ClassicModule &m) { return m.killMask() == 0xFFFF; }));
    w->SelectChannel(2);
    w->action("MenuItem2")->trigger();
    EXPECT_TRUE(simShows(2, [](hvsim::ClassicModule &m) { return m.onMask() == 0x0004; }));

    // Hardware limits get the selected channel; the group-status mask 0x0081 resets channels 7 and 0.
    LimitsDialog limits;
    w->action("HardwareLimits1")->trigger();
    EXPECT_EQ(limits.channel, 2);
    EXPECT_EQ(limits.kind, 3);
    sim(2, [](hvsim::ClassicModule &m) { m.setGroupStatus(4, 0x00C3); });
    MaskDialog mask;
    mask.mask = 0x0081;
    // The hidden status word does not reset word 4 without asking.
    overrideFirstCommandLineParameter(QStringLiteral("quy"));
    box().clear();
    box().answerMessage(platform::Yes);
    w->run(ClassicCmd::StatusWord4);
    ASSERT_EQ(box().messages().size(), 1u);
    EXPECT_EQ(box().messages()[0].text, QStringLiteral("Make a write access?"));
    EXPECT_EQ(mask.caption, QStringLiteral("Group status fast regulation error!"));
    EXPECT_TRUE(simShows(2, [](hvsim::ClassicModule &m) { return m.groupStatus(4) == 0x0042; }));
}

TEST_F(WideFixture, GeneralVoltageOverOneNominalIsOneFrame)
{
    startProgram(kWideBus);
    THV639xx3 *w = openWindow(HV639xx3, 3);
    ticks(w, 8);
    w->SelectChannel(2);
    answer(w, ClassicCmd::VoltageAll, QStringLiteral("1000"));
    EXPECT_TRUE(simShows(2, [](hvsim::ClassicModule &m) {
        for (int c = 0; c < 8; ++c)
            if (m.setVoltage(c) != 3333333)
                return false;
        return true;
    }));
    // Beyond the nominal voltage: nothing written, and the user is told.
    answer(w, ClassicCmd::VoltageAll, QStringLiteral("3001"));
    ASSERT_EQ(box().messages().size(), 1u);
    EXPECT_EQ(box().messages()[0].text, refusalText(QStringLiteral("3001"), 0, 3000, QStringLiteral("V")));
}

TEST_F(WideFixture, EntriesConvertWithTheNominalValuesOfTheChannelWritten)
{
    // Class 3 @14: 2000 V and 2 mA on the even channels, 4000 V and 4 mA on the odd ones (module 4000 V,
    // 4 mA). Class 7 @15: every channel 1500 V and 1.5 mA in a 3000 V, 3 mA module, loaded with 1 MOhm.
    startProgram(kWideBus +
                 std::string("module address=14 class=3 channels=8 vnom=4000 inom=4000 ramp=instant "
                             "chvnom=2000,4000,2000,4000,2000,4000,2000,4000 chinom=2000,4000,2000,4000,2000,4000,2000,4000\n"
                             "module address=15 class=7 channels=8 vnom=3000 inom=3000 chvnom=1500 chinom=1500 "
                             "load=1 ramp=instant\n"));
    THV639xx3 *w = openWindow(HV639xx3, 14);
    ticks(w, 8);
    EXPECT_EQ(w->Vnom[0]->text(), showV(2000, 2000, 3));
    EXPECT_EQ(w->Vnom[1]->text(), showV(4000, 4000, 3));
    EXPECT_EQ(w->Inom[0]->text(), showC(2e-3, 2e-3, 3));
    EXPECT_EQ(w->Vmax2->text(), showV(4000, 4000, 3));

    // "Set voltage general" over mixed nominal voltages: each channel gets 1000 V, not the same fraction.
    w->SelectChannel(2);
    answer(w, ClassicCmd::VoltageAll, QStringLiteral("1000"));
    EXPECT_TRUE(simShows(4, [](hvsim::ClassicModule &m) {
        for (int c = 0; c < 8; ++c)
            if (m.setVoltage(c) != (c % 2 ? 2500000u : 5000000u))
                return false;
        return true;
    }));
    // 3000 V is beyond the 2000 V channels: nothing is written to any channel, and the user is told.
    answer(w, ClassicCmd::VoltageAll, QStringLiteral("3000"));
    ASSERT_EQ(box().messages().size(), 1u);
    QTest::qWait(100);
    sim(4, [](hvsim::ClassicModule &m) { EXPECT_EQ(m.setVoltage(1), 2500000u); });
    // Current trips of channel 0 (2 mA) from the dialog, of channel 1 (4 mA) from the row and for all.
    w->SelectChannel(0);
    answer(w, ClassicCmd::CurrentTrip, QStringLiteral("1"));
    EXPECT_TRUE(simShows(4, [](hvsim::ClassicModule &m) { return m.currentTrip(0) == 5000000; }));
    w->SelectChannel(1);
    w->ApplyCurrentTrip(QStringLiteral("1"), w->selectedChannel());
    EXPECT_TRUE(simShows(4, [](hvsim::ClassicModule &m) { return m.currentTrip(1) == 2500000; }));
    answer(w, ClassicCmd::CurrentTripAll, QStringLiteral("2"));
    EXPECT_TRUE(simShows(4, [](hvsim::ClassicModule &m) {
        return m.currentTrip(2) == 10000000 && m.currentTrip(3) == 5000000;
    }));
    // Row voltage of channel 2 with its 2000 V.
    w->ApplySetVoltage(QStringLiteral("1000"), 2);
    EXPECT_TRUE(simShows(4, [](hvsim::ClassicModule &m) { return m.setVoltage(2) == 5000000; }));

    // Equal nominal values keep the one all-channel frame.
    openWindow(HV639xx3, 3);
    ticks(w, 8);
    unsigned before = 0;
    sim(2, [&](hvsim::ClassicModule &m) { before = m.writes; });
    answer(w, ClassicCmd::VoltageAll, QStringLiteral("1500"));
    EXPECT_TRUE(simShows(2, [](hvsim::ClassicModule &m) { return m.setVoltage(7) == 5000000; }));
    QTest::qWait(100);
    sim(2, [&](hvsim::ClassicModule &m) { EXPECT_EQ(m.writes, before + 1); });

    // Class 7: the row entries use the channel's 1500 V and 1.5 mA, not the module's 3000 V and 3 mA.
    THV658xxx *v = openWindow(HV658xxx, 15);
    ticks(v, 8);
    v->SelectChannel(3);
    v->ApplySetVoltage(QStringLiteral("750"), 3);
    v->ApplySetCurrent(QStringLiteral("1.5"), v->selectedChannel());
    EXPECT_TRUE(simShows(5, [](hvsim::ClassicModule &m) { return m.setVoltage(3) == 5000000 && m.setCurrent(3) == 10000000; }));

    // A set current limits the loaded channel: 750 V on 1 MOhm would draw 0.75 mA; 0.5 mA is the limit.
    v->ApplySetCurrent(QStringLiteral("0.5"), v->selectedChannel());
    v->run(ClassicCmd::AllOn);
    EXPECT_TRUE(simShows(5, [](hvsim::ClassicModule &m) { return m.output(3) > 0 && m.output(3) < 5000000 * 0.7; }));
    ticks(v, 8);
    const double milliamps = v->Imeas[3]->text().toDouble();
    EXPECT_NEAR(milliamps, 0.5, 0.01) << v->Imeas[3]->text().toStdString();
}

// The class 3 module of the default set, with the shipped display digits: 100 typed into a row reaches each
// channel as the raw step nearest to 100 V of its own nominal voltage (6000 V: 166667, not 166766, the
// 100.06 V that showed as "100.1"), the rows show 100 V after the refresh, and "Set voltage general"
// proposes what the first row shows.
TEST_F(WideFixture, ARowValueReachesEachChannelAsTypedNotAboveIt)
{
    setUnits(3, "V", "mA", 5);
    startProgram("module address=3  class=3  channels=8  vnom=6000 inom=1000 chvnom=6000,6000,4000,4000,2000,2000,500,500 "
                 "load=10\n");
    THV639xx3 *w = openWindow(HV639xx3, 3);
    ticks(w, 8);
    w->run(ClassicCmd::Hotkeys);
    ASSERT_FALSE(w->hotkeyMode());
    w->show();
    struct Row {
        int channel;
        double vnom;
        uint32_t raw;
    };
    for (const Row r : {Row{0, 6000, 166667}, Row{2, 4000, 250000}, Row{4, 2000, 500000}, Row{6, 500, 2000000}}) {
        SCOPED_TRACE(r.channel);
        QLineEdit *e = w->Vset[size_t(r.channel)];
        e->setFocus();
        QTest::keyClicks(e, QStringLiteral("100"));
        QTest::keyClick(e, Qt::Key_Return);
        EXPECT_TRUE(simShows(0, [&](hvsim::ClassicModule &m) { return m.setVoltage(r.channel) == r.raw; }));
        ticks(w, 8);
        EXPECT_EQ(e->text(), showV(r.vnom, 100, 3));
    }
    EXPECT_EQ(w->Vset[0]->text(), QStringLiteral("100.0"));
    w->SelectChannel(0);
    answer(w, ClassicCmd::VoltageAll, std::nullopt);
    ASSERT_EQ(inputs().size(), 1u);
    EXPECT_EQ(inputs()[0].text, QStringLiteral("100.0"));
}

TEST_F(WideFixture, ChannelNominalWindowSetupIsModalAndTheHelpMenuOpensHelp)
{
    startProgram(kWideBus);
    class SetupDialog : public QDialog, public Provides<ModuleSetupPort> {
    public:
        SetupDialog() : Provides<ModuleSetupPort>(this) {}
        void SetModuleKind(unsigned char dc) override { kind = dc; }
        int exec() override { return ++modal, QDialog::Accepted; }
        int kind = -1, modal = 0;
    } setup;
    THV639xx3 *w = openWindow(HV639xx3, 3);
    w->run(ClassicCmd::ModuleSetup);
    EXPECT_EQ(setup.modal, 1);
    EXPECT_EQ(setup.kind, 3);
    EXPECT_FALSE(setup.isVisible());
    // The class-7 window shows it without waiting.
    THV658xxx *v = openWindow(HV658xxx, 6);
    v->run(ClassicCmd::ModuleSetup);
    EXPECT_EQ(setup.modal, 1);
    EXPECT_TRUE(setup.isVisible());
    setup.hide();

    // Opening the top-level "&Help" asks for the help (no help file here: the box says so).
    box().clear();
    auto *help = w->findChild<QMenu *>(QStringLiteral("Help1"));
    ASSERT_NE(help, nullptr);
    emit help->aboutToShow();
    ASSERT_EQ(box().messages().size(), 1u);
    EXPECT_TRUE(box().messages()[0].text.startsWith(QStringLiteral("No help file")));
}
