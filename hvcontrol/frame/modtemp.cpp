// "Temperature" dialog.
#include "modtemp.h"

#include "dialogbuttons.h"
#include "startuppause.h"

#include "platform/prompt/beep.h"

#include <QRegularExpression>
#include <QVBoxLayout>
#include <limits>

TTempForm *TempForm = nullptr;

TTempForm::TTempForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TempForm"));
    setWindowTitle(QStringLiteral("Temperature"));
    TemperatureLabel = new QLabel(QStringLiteral("Temperature (resolution 0.1 \u00B0C)"), this);
    TemperatureLabel->setObjectName(QStringLiteral("TemperatureLabel"));
    Temperature = new QLineEdit(this);
    Temperature->setObjectName(QStringLiteral("Temperature"));
    TemperatureLabel->setBuddy(Temperature);
    // Sets Button1 and Button2, so it has to come before the connects that use them.
    QHBoxLayout *buttons = hvcontrol::buttonRow(this, Button1, QStringLiteral("&Apply"), Button2, QStringLiteral("&Close"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(TemperatureLabel);
    layout->addWidget(Temperature);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &TTempForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TTempForm::Button2Click);
}

// Takes whole steps of 0.1 degrees: "125" stands for 12.5 degrees, while "12.5" is refused.
std::optional<int16_t> TTempForm::parseTemperature(const QString &text)
{
    // Nine digits at most keep toLong from overflowing even where long has 32 bits; the range
    // check below then does the rest.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    const QString t = text.trimmed();
    if (!integer.match(t).hasMatch())
        return std::nullopt;
    const long value = t.toLong();
    if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
        return std::nullopt;
    return static_cast<int16_t>(value);
}

void TTempForm::Button1Click()
{
    // Every module on the line takes this value: an empty, fractional or oversized text is never sent as
    // 0 or as a cut-off number.
    const std::optional<int16_t> value = parseTemperature(Temperature->text());
    if (!value) {
        platform::beep();
        return;
    }
    using hvcontrol::startupPause;
    // The value goes out between the commands 0xC8 and 0xC4, with a pause after each of the three
    // steps.
    Nmt.SendCommand({1, 0xC8});
    startupPause(20);
    // The cast keeps the two's complement bits, so -5 is passed as 0xFFFB.
    Nmt.SetTemperature(static_cast<uint16_t>(*value));
    startupPause(20);
    Nmt.SendCommand({1, 0xC4});
    startupPause(20);
}
