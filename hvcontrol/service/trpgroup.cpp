// "Ttrip group" dialog (placeholder form).
#include "trpgroup.h"

TTrpGrp *TrpGrp = nullptr;

TTrpGrp::TTrpGrp(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("TrpGrp"), QStringLiteral("Ttrip group"), 0, parent)
{
}
