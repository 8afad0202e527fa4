// "Colors" dialog (placeholder form).
#include "color.h"

TColorForm *ColorForm = nullptr;

TColorForm::TColorForm(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("ColorForm"), QStringLiteral("Colors"), 0, parent)
{
}
