// "Configuration of the NIM module" dialog (placeholder form).
#include "cfgwxk.h"

TCfgNIM *CfgNIM = nullptr;

TCfgNIM::TCfgNIM(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("CfgNIM"), QStringLiteral("Configuration of the NIM module"), 13, parent)
{
}

void TCfgNIM::SetModuleKind(unsigned char deviceClass)
{
    m_deviceClass = deviceClass;
    setInfo(windowTitle() + QStringLiteral(": device class %1").arg(deviceClass));
}
