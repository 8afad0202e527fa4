// "Voltage supplies and temperature of module" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TSupplies : public hvcontrol::PlaceholderDialog, public hvcontrol::Provides<hvcontrol::SuppliesPort> {
    Q_OBJECT
public:
    explicit TSupplies(QWidget *parent = nullptr);
    QTimer *SupplyTimer;
    void SetModule(unsigned short nominalVoltage, unsigned char deviceClass) override;
    unsigned char deviceClass() const { return m_deviceClass; }

private:
    unsigned short m_nominal = 0;
    unsigned char m_deviceClass = 0;
};

extern TSupplies *Supplies;
