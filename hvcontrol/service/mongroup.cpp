// "Monitoring group" dialog (placeholder form).
#include "mongroup.h"

TMonGrp *MonGrp = nullptr;

TMonGrp::TMonGrp(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("MonGrp"), QStringLiteral("Monitoring group"), 0, parent)
{
}
