// "Configurations of the module" dialog (placeholder form).
#include "confighvm.h"

TConfig *Config = nullptr;

TConfig::TConfig(QWidget *parent) : hvcontrol::ModuleKindDialog<hvcontrol::ModuleSetupPort>(QStringLiteral("Config"), QStringLiteral("Configurations of the module"), 12, parent)
{
    Timer1 = addPollTimer(QStringLiteral("Timer1"), 1000, hvcontrol::access::DialogTimerId::ConfigTimer1);
}
