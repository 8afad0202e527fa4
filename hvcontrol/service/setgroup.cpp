// "Set group" dialog (placeholder form).
#include "setgroup.h"

TSetGrp *SetGrp = nullptr;

TSetGrp::TSetGrp(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("SetGrp"), QStringLiteral("Set group"), 0, parent)
{
}
