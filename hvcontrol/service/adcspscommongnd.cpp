// "ADC samples pes scond" dialog (placeholder form).
#include "adcspscommongnd.h"

TADCSPS *ADCSPS = nullptr;

TADCSPS::TADCSPS(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("ADCSPS"), QStringLiteral("ADC samples pes scond"), 0, parent)
{
}
