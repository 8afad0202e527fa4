// "Configuration of the NIM module" dialog (placeholder form).
#include "cfgwxk.h"

TCfgNIM *CfgNIM = nullptr;

TCfgNIM::TCfgNIM(QWidget *parent) : hvcontrol::ModuleKindDialog<hvcontrol::NimSetupPort>(QStringLiteral("CfgNIM"), QStringLiteral("Configuration of the NIM module"), 13, parent)
{
}
