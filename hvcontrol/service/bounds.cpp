// "Bounds for voltage or curent" dialog (placeholder form).
#include "bounds.h"

TBoundForm *BoundForm = nullptr;

TBoundForm::TBoundForm(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("BoundForm"), QStringLiteral("Bounds for voltage or curent"), 0, parent)
{
}
