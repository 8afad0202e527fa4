// "Electronical polarity switch" dialog (placeholder form).
#include "polswitch.h"

TExgPolSwitch *ExgPolSwitch = nullptr;

TExgPolSwitch::TExgPolSwitch(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("ExgPolSwitch"), QStringLiteral("Electronical polarity switch"), 0, parent)
{
}

void TExgPolSwitch::ShowForModule(THVModulIOStd *module)
{
    m_module = module;
    exec();
}
