// "Temperature" dialog (placeholder form).
#include "modtemp.h"

TTempForm *TempForm = nullptr;

TTempForm::TTempForm(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("TempForm"), QStringLiteral("Temperature"), 0, parent)
{
}
