// "Progress" dialog (placeholder form).
#include "progressform.h"

TPForm *PForm = nullptr;

TPForm::TPForm(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("PForm"), QStringLiteral("Progress"), 0, parent),
      hvcontrol::Provides<hvcontrol::ProgressPort>(this)
{
}
