// "Electronical polarity switch" dialog.
#include "polswitch.h"

#include "platform/prompt/prompt.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

using namespace hvcontrol::access;

TExgPolSwitch *ExgPolSwitch = nullptr;

namespace {

constexpr double kThresholdV = 50.0;
constexpr uint32_t kRampTargetProduct = 2250000;  // raw set value x nominal volts for 45 V
constexpr uint16_t kRampDownSpeed = 10;
constexpr int kMaxReadings = 16;
constexpr int kPolarityChannels = 8;  // the polarity mask is one byte

double channelVolts(uint16_t nominal, uint16_t raw) { return 0.00002 * nominal * raw; }

void errorBox(const QString &text)
{
    platform::messageBox(text, QStringLiteral("Error"), platform::Ok, platform::PromptIcon::Error);
}

}  // namespace

TExgPolSwitch::TExgPolSwitch(QWidget *parent)
    : hvcontrol::ServiceDialogOf<THVModulIOStd>(QStringLiteral("ExgPolSwitch"),
                                               QStringLiteral("Electronical polarity switch"), 0, parent),
      hvcontrol::Provides<hvcontrol::PolaritySwitchPort>(this)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Channel"), this), 0, 0);
    ChnLbl = new QLabel(QStringLiteral("-"), this);
    ChnLbl->setObjectName(QStringLiteral("ChnLbl"));
    PolLbl = new QLabel(QStringLiteral("-"), this);
    PolLbl->setObjectName(QStringLiteral("PolLbl"));
    Button1 = new QPushButton(QStringLiteral("&Positive"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("&Negative"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    grid->addWidget(ChnLbl, 0, 1);
    grid->addWidget(PolLbl, 0, 2);
    grid->addWidget(Button1, 1, 0);
    grid->addWidget(Button2, 1, 2);
    connect(Button1, &QPushButton::clicked, this, &TExgPolSwitch::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TExgPolSwitch::Button2Click);
    Timer1 = addPollTimer(QStringLiteral("Timer1"), 1000, [this] { Timer1Timer(); });
}

void TExgPolSwitch::ShowForModule(THVModulIOStd *module)
{
    SetModule(module);
    exec();
}

void TExgPolSwitch::showEvent(QShowEvent *event)
{
    ServiceDialogOf<THVModulIOStd>::showEvent(event);
    hvcontrol::enableTimer(Timer1);
}

void TExgPolSwitch::done(int result)
{
    Timer1->stop();
    ServiceDialogOf<THVModulIOStd>::done(result);
}

void TExgPolSwitch::Timer1Timer()
{
    THVModulIOStd *m = GetModule();
    if (!m)
        return;
    ChnLbl->setText(QString::number(m_channel));
    const uint8_t mask = m->GetPolarityMask();
    const bool positive = m_channel < kPolarityChannels && (mask >> m_channel) & 1;
    PolLbl->setText(positive ? QStringLiteral("positive") : QStringLiteral("negative"));
}

void TExgPolSwitch::switchPolarity(bool positive)
{
    THVModulIOStd *m = GetModule();
    // The mask has no bit for channels 8 and up: nothing to switch, so nothing is ramped or written.
    if (!m || m_channel >= kPolarityChannels)
        return;
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    command([&] { runSwitch(*m, positive); });
    Button1->setEnabled(true);
    Button2->setEnabled(true);
}

void TExgPolSwitch::runSwitch(THVModulIOStd &m, bool positive)
{
    const uint8_t channel = m_channel;
    const uint8_t saved = m.GetChannel();
    // Other windows' timers run during the waits and may address another channel of the same object:
    // the channel is set again right before each channel request.
    auto on = [&]() -> THVModulIOStd & {
        m.SetChannel(channel);
        return m;
    };
    // The module can leave the module list while the dialog waits.
    auto present = [&] { return GetModule() == &m; };

    const HVNominal nominalRecord = on().GetChannelNominal();
    const uint16_t nominal = nominalRecord.voltage;
    HVValue measured = on().GetVoltageMeasured();
    if (nominal == 0 || nominalRecord.state != kStateValid || measured.state != kStateValid) {
        errorBox(QStringLiteral("The measured voltage of the channel could not been evaluated!"));
        m.SetChannel(saved);
        return;
    }
    // What is written back after the switch has to be this channel's own: a read that went unanswered
    // (ignored in its box) leaves a value kept from another channel or item, which the channel would then
    // ramp to. Without both values the polarity is not touched.
    const unsigned unansweredBefore = m.unansweredReads();
    const HVValue keptSet = on().GetVoltageSet();
    const uint16_t keptSpeed = m.GetRampSpeed();
    if (keptSet.state != kStateValid || m.unansweredReads() != unansweredBefore) {
        errorBox(QStringLiteral("The set voltage and the ramp speed of the channel could not been read! The polarity "
                                "has not been switched."));
        m.SetChannel(saved);
        return;
    }
    auto restore = [&] {
        on().SetVoltage(keptSet);
        m.SetRampSpeed(keptSpeed);
    };
    auto low = [&](const HVValue &v) { return v.state == kStateValid && channelVolts(nominal, v.value) <= kThresholdV; };

    if (channelVolts(nominal, measured.value) > kThresholdV) {
        m.SetRampSpeed(kRampDownSpeed);
        HVValue target;
        target.value = uint16_t(kRampTargetProduct / nominal);
        on().SetVoltage(target);
        for (int i = 0; i < kMaxReadings; ++i) {
            repaint();
            settle(1000);
            if (!present())
                return;
            measured = on().GetVoltageMeasured();
            if (low(measured))
                break;
        }
        if (!low(measured)) {
            errorBox(QStringLiteral("The measured voltage of the channel could not reduced to a voltage of low than 50V!"));
            restore();
            m.SetChannel(saved);
            return;
        }
    }
    uint8_t mask = m.GetPolarityMask();
    mask = positive ? uint8_t(mask | 1u << channel) : uint8_t(mask & ~(1u << channel));
    m.SetPolarityMask(mask);
    settle(1000);
    if (!present())
        return;
    restore();
    m.SetChannel(saved);
}
