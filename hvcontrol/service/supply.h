// "Voltage supplies and temperature of module": the internal supplies and the temperature of the module
// that the window serving its device class shows, refreshed while the dialog is open. Never writes.
#pragma once

#include "ui/ports.h"
#include "ui/servicedialog.h"

#include "access/hvframes.h"

#include <array>

class QLabel;
class QLineEdit;
class QToolButton;

class TSupplies : public hvcontrol::ServiceDialog, public hvcontrol::Provides<hvcontrol::SuppliesPort> {
    Q_OBJECT
public:
    explicit TSupplies(QWidget *parent = nullptr);
    QTimer *SupplyTimer;
    void SetModule(unsigned short nominalVoltage, unsigned char deviceClass) override;
    unsigned char deviceClass() const { return m_deviceClass; }

    // Rows 1 to 5 (+24 V, +15 V, +5 V, -15 V, -5 V) and the temperature row.
    std::array<QLabel *, 5> VccLabel{};
    std::array<QLineEdit *, 5> VccEdit{};
    QLabel *Label5, *Temp1;
    QLineEdit *Temp;
    QToolButton *ToolButton1;

    void SupplyTimerTimer();
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    unsigned short m_nominal = 0;
    unsigned char m_deviceClass = 0;
    hvcontrol::access::HVSupplies m_supplies;
};

extern TSupplies *Supplies;
