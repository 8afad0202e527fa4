// "Bit rate" dialog (placeholder form).
#include "bitrate.h"

TBtrForm *BtrForm = nullptr;

TBtrForm::TBtrForm(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("BtrForm"), QStringLiteral("Bit rate"), 0, parent)
{
}
