// "User nominal values" dialog (placeholder form).
#include "usrnomdefn.h"

TuserDefinition *userDefinition = nullptr;

TuserDefinition::TuserDefinition(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("userDefinition"), QStringLiteral("User nominal values"), 0, parent)
{
}
