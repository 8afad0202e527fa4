// "Status group" dialog (placeholder form).
#include "statgroup.h"

TStatGrp *StatGrp = nullptr;

TStatGrp::TStatGrp(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("StatGrp"), QStringLiteral("Status group"), 0, parent)
{
}
