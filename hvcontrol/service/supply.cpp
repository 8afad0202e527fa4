// "Voltage supplies and temperature of module" dialog (placeholder form).
#include "supply.h"

TSupplies *Supplies = nullptr;

TSupplies::TSupplies(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("Supplies"), QStringLiteral("Voltage supplies and temperature of module"), 9, parent),
      hvcontrol::Provides<hvcontrol::SuppliesPort>(this)
{
    SupplyTimer = addPollTimer(QStringLiteral("SupplyTimer"), 100, hvcontrol::access::DialogTimerId::SupplyTimer);
}

void TSupplies::SetModule(unsigned short nominalVoltage, unsigned char deviceClass)
{
    m_nominal = nominalVoltage;
    m_deviceClass = deviceClass;
    setInfo(QStringLiteral("Supplies of a module of device class %1").arg(deviceClass));
}
