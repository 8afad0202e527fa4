// The calibration wizard of the Output Calibration dialog against the simulated controller, whose channels
// carry analogue errors that a calibration must remove.
#include "configfixture.h"

#include "calibrationwizard.h"
#include "mainwindow.h"
#include "outputcalibration.h"

#include <QLineEdit>
#include <QPushButton>

#include <cmath>

using namespace lvsupply;

namespace {

void click(QWidget *dialog, int id)
{
    auto *b = control<QPushButton>(dialog, id);
    ASSERT_NE(b, nullptr) << id;
    b->click();
}

}  // namespace

class WizardTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        calibrationRecords() = {};
        calibrationAverages() = CalibrationAverages{};
    }

    // Polls the channel's measurement block as the main window does and hands the dialog its message.
    void poll(OutputCalibrationDialog &d, int channel, int times = 10)
    {
        for (int i = 0; i < times; ++i) {
            KEB &ch = Connections::channel[channel];
            MODULE::GetMeasure0(channel, &ch.measure0, sizeof ch.measure0);
            d.channelMessage(xakvo::MSG_REFRESH);
        }
    }
    // Sets the channel's nominal voltage through the program and lets the output settle there.
    void settle(int channel, double volts)
    {
        ASSERT_TRUE(writeUserPhysical(channel, UsrField::Unom, volts));
        switchOnAndSettle(channel);
    }
    void switchOnAndSettle(int channel)
    {
        ctl->withChannels([&](auto &channels) {
            channels[channel].on = true;
            // Jump to the end of the ramp: the model moves by the time since the last read.
            channels[channel].lastUpdate -= std::chrono::seconds(5);
        });
        KEB &ch = Connections::channel[channel];
        MODULE::GetMeasure0(channel, &ch.measure0, sizeof ch.measure0);
    }
    double trueVolts(int channel) { return ctl->channel(channel).volts; }
};

TEST(CalibrationAverages, AverageTheSlotsOfOneChannel)
{
    CalibrationAverages a;
    for (int i = 0; i < 10; ++i)
        a.feed(0, -4, 0, 0);
    EXPECT_EQ(a.uSense(), -4);
    for (int i = 0; i < 10; ++i)
        a.feed(0, i % 2 ? 10 : -10, 7, -3);
    EXPECT_EQ(a.uSense(), 0);
    EXPECT_EQ(a.uModule(), 7);
    EXPECT_EQ(a.iModule(), -3);
    // Another channel starts afresh: its first reading is its average.
    a.feed(1, 500, 1, 1);
    EXPECT_EQ(a.filled(), 1);
    EXPECT_EQ(a.uSense(), 500);
    a.feed(1, 300, 1, 1);
    EXPECT_EQ(a.uSense(), 400);
}

TEST(Calibration, RefusesPointsThatGiveNoMeaningfulGainOrOffset)
{
    struct Case {
        CalibrationPoints p;
        std::uint16_t gain;
        std::int16_t offset;
        bool setValue;
    } refused[] = {
        {{1, 2, 5, 2}, 32768, 0, false},         // equal ADC values
        {{5, 1, 1, 4}, 32768, 0, false},         // reversed pair: negative slope
        {{3, 1, 3, 4}, 32768, 0, false},         // equal Real values
        {{0, 0, 10, 1}, 32768, 0, false},        // gain 327680 does not fit
        {{0, 0, 1e99, 1}, 32768, 0, false},      // "1.#INF" typed as Real
        {{-40, 0, 1, 1}, 32768, 0, false},       // offset 40 V at 2^-10 does not fit
        {{1, 2, 5, 2}, 32768, 0, true},          // equal nominal values
        {{2, 1, 2, 4}, 32768, 0, true},          // equal Real values
        {{4, 1, 1, 4}, 32768, 0, true},          // reversed
        {{0, 0, 1e-6, 1}, 32768, 0, true},       // gain far beyond 65535
    };
    for (const Case &c : refused) {
        std::string why;
        const auto r = c.setValue ? setValueCalibration(c.p, c.gain, c.offset, -10, &why)
                                  : measurementCalibration(c.p, c.gain, c.offset, -10, &why);
        EXPECT_FALSE(r) << c.p.realLow << " " << c.p.adcLow << " " << c.p.realHigh << " " << c.p.adcHigh;
        EXPECT_FALSE(why.empty());
    }
    // A reading 5 % high with 0.1 V offset: gain and offset that undo it.
    std::string why;
    const auto m = measurementCalibration({1.0, 1.15, 4.0, 4.3}, 32768, 0, -10, &why);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->gain, 31208);                  // 32768 × 3 / 3.15, rounded
    EXPECT_EQ(m->offset, std::int16_t(98));     // (1.15 × 3 / 3.15 − 1) V = 0.0952 V in 2^-10 steps, rounded
    const auto s = setValueCalibration({1.1, 1.0, 4.1, 4.0}, 32768, 0, -10, &why);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->gain, 32768);
    EXPECT_EQ(s->offset, std::int16_t(102));    // 0.1 V, rounded half away from zero
}

TEST_F(WizardTest, RealEditsCoupleSenseToTerminal)
{
    start("product 0010\nchannel 0");
    selectedChannel = 0;
    fCmdLine |= FCMD_EXPERT;
    OutputCalibrationDialog d;
    control<QLineEdit>(&d, 1054)->setText("1.5");
    d.apply();
    EXPECT_EQ(calibrationRecord(CalRecord::uSense).realLow, 1.5);
    EXPECT_EQ(calibrationRecord(CalRecord::uModule).realLow, 1.5);
    d.refresh();
    EXPECT_EQ(control<QLineEdit>(&d, 1059)->text(), "1.500");

    control<QLineEdit>(&d, 1061)->setText("4.25");
    d.apply();
    EXPECT_EQ(calibrationRecord(CalRecord::uModule).realHigh, 4.25);
    EXPECT_EQ(calibrationRecord(CalRecord::uSense).realHigh, 0.0);
    EXPECT_TRUE(ackWrites().empty());
}

TEST_F(WizardTest, TwoPointCalibrationMakesTheChannelReadAndSetTrueValues)
{
    // Sense reads 4 % high with 0.15 V offset; the output comes out 3 % low with 0.08 V added.
    start("product 0010\nchannel 2 noise 0 kusense 1.04 busense 0.15 kuset 0.97 buset 0.08");
    selectedChannel = 2;
    fCmdLine |= FCMD_EXPERT;
    OutputCalibrationDialog d;
    const double step = std::ldexp(1.0, -10);

    settle(2, 1.0);
    poll(d, 2);
    control<QLineEdit>(&d, 1054)->setText(QString::number(trueVolts(2), 'f', 6));
    click(&d, 1107);
    EXPECT_NEAR(calibrationRecord(CalRecord::uSet).adcLow, 1.0, step);

    settle(2, 4.0);
    poll(d, 2);
    control<QLineEdit>(&d, 1056)->setText(QString::number(trueVolts(2), 'f', 6));
    click(&d, 1108);
    ctl->clearRequests();
    click(&d, 1113);
    auto writes = ackWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].offset, 22u);  // offset first
    EXPECT_EQ(writes[1].offset, 20u);
    click(&d, 1120);

    // The output now follows the set value, and the sense reading the output, within one raw step.
    settle(2, 2.5);
    EXPECT_NEAR(trueVolts(2), 2.5, step);
    poll(d, 2);
    EXPECT_NEAR(std::ldexp(double(calibrationAverages().uSense()), -10), trueVolts(2), step);
    EXPECT_TRUE(prompt.messageTexts().isEmpty()) << prompt.messageTexts().join("|").toStdString();
}

TEST_F(WizardTest, AllHighOnTheScalingProductWritesFourFieldsInOrder)
{
    start("product 0011\nchannel 0 noise 0 kusense 1.02");
    selectedChannel = 0;
    fCmdLine |= FCMD_EXPERT;
    OutputCalibrationDialog d;
    EXPECT_EQ(control<QLineEdit>(&d, 1059), nullptr);  // no terminal-voltage row
    calibrationRecord(CalRecord::uSense) = {1.0, 1.02, 0, 0};
    calibrationRecord(CalRecord::iModule) = {0.1, 0.11, 0, 0};
    switchOnAndSettle(0);  // the scaling product regulates to 5 V
    poll(d, 0);
    control<QLineEdit>(&d, 1056)->setText("5.0");
    control<QLineEdit>(&d, 1063)->setText("0.6");
    ctl->clearRequests();
    click(&d, 1065);
    const auto writes = ackWrites();
    ASSERT_EQ(writes.size(), 4u);
    const unsigned order[] = {22, 20, 18, 16};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(writes[std::size_t(i)].offset, order[i]) << i;
    EXPECT_GT(calibrationRecord(CalRecord::uSense).adcHigh, 5.0);
}

TEST_F(WizardTest, ReadOnlyRefusalsAndStoWithoutReadings)
{
    start("product 0010\nchannel 0 noise 0\nchannel 1");
    selectedChannel = 0;
    OutputCalibrationDialog d;
    // Read-only: buttons are disabled and do nothing, averaging still runs.
    poll(d, 0, 3);
    EXPECT_FALSE(control(&d, 1107)->isEnabled());
    click(&d, 1107);
    click(&d, 1113);
    EXPECT_EQ(calibrationAverages().filled(), 3);
    EXPECT_EQ(calibrationRecord(CalRecord::uSense).adcLow, 0.0);
    EXPECT_TRUE(ackWrites().empty());
    EXPECT_TRUE(prompt.messageTexts().isEmpty());

    // Started in expert mode, the dialog's buttons act.
    fCmdLine |= FCMD_EXPERT;
    OutputCalibrationDialog e;
    // Equal points: refused with a message, nothing written.
    click(&e, 1113);
    EXPECT_TRUE(ackWrites().empty());
    ASSERT_EQ(prompt.messageTexts().size(), 1);
    EXPECT_TRUE(prompt.messageTexts()[0].contains("refused"));

    // After a change of channel there is nothing to store until the new channel was read.
    prompt.clear();
    selectedChannel = 1;
    e.channelMessage(xakvo::MSG_CHANNEL_CHANGED);
    click(&e, 1111);
    EXPECT_EQ(prompt.messageTexts().size(), 1);
    poll(e, 1, 1);
    EXPECT_EQ(calibrationAverages().channel(), 1);
    EXPECT_EQ(calibrationAverages().filled(), 1);
}

TEST_F(WizardTest, RightClickMovesTheCalibrationDialogToTheClickedChannel)
{
    start("product 0010\nchannel 0\nchannel 4");
    selectedChannel = 0;
    xakvo::MainWindow window;
    window.repaintChannels();
    window.command(xakvo::CMD_CALIBRATION);
    auto *d = qobject_cast<OutputCalibrationDialog *>(window.dialog(xakvo::DialogSlot::Calibration).data());
    ASSERT_NE(d, nullptr);
    ASSERT_NE(control<QWidget>(d, 1107), nullptr);  // the wizard's rows are there
    EXPECT_EQ(d->channel(), 0);
    window.rightClick(xakvo::MainWindow::kLineStep + 2);  // second line: channel 4
    EXPECT_EQ(d->channel(), 4);
    EXPECT_TRUE(d->windowTitle().startsWith("U4 Output Calibration"));
    window.dialog(xakvo::DialogSlot::UserConfiguration)->close();
}
