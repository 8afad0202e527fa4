// "ID distribution service DBT / Network management service NMT" dialog (placeholder form).
#include "idtnmt.h"

TDBTNMT *DBTNMT = nullptr;

TDBTNMT::TDBTNMT(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("DBTNMT"), QStringLiteral("ID distribution service DBT / Network management service NMT"), 0, parent)
{
}
