// "Electronical polarity switch" dialog (placeholder form).
#include "polswitch.h"

TExgPolSwitch *ExgPolSwitch = nullptr;

TExgPolSwitch::TExgPolSwitch(QWidget *parent)
    : hvcontrol::PlaceholderDialogOf<THVModulIOStd>(QStringLiteral("ExgPolSwitch"),
                                                   QStringLiteral("Electronical polarity switch"), 0, parent),
      hvcontrol::Provides<hvcontrol::PolaritySwitchPort>(this)
{
}

void TExgPolSwitch::ShowForModule(THVModulIOStd *module)
{
    SetModule(module);
    exec();
}
