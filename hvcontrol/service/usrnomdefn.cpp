// "User nominal values" dialog (placeholder form).
#include "usrnomdefn.h"

TuserDefinition *userDefinition = nullptr;

TuserDefinition::TuserDefinition(QWidget *parent) : hvcontrol::PlaceholderDialogOf<THVMod24f>(QStringLiteral("userDefinition"), QStringLiteral("User nominal values"), 0, parent)
{
}
