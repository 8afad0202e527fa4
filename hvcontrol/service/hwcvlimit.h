// "Hardware limits": the voltage and current hardware limits of the module (or channel) that the window
// serving the module's device class shows, scaled with its nominal values and polled every 50 ms. Never
// writes. The hidden word "rufex" as first command-line parameter shows the raw readings instead.
#pragma once

#include "ui/ports.h"
#include "ui/servicedialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

class THWLim : public hvcontrol::ServiceDialog, public hvcontrol::Provides<hvcontrol::HardwareLimitsPort> {
    Q_OBJECT
public:
    explicit THWLim(QWidget *parent = nullptr);
    QTimer *Timer1;
    void SetModuleKind(unsigned char deviceClass) override { m_deviceClass = deviceClass; }
    void SetChannel(unsigned char channel) override { m_channel = channel; }
    unsigned char moduleKind() const { return m_deviceClass; }
    unsigned char channel() const { return m_channel; }

    QLabel *Label2, *UnitLabelV, *Label1, *UnitLabelI;
    QLineEdit *VLimit, *CLimit;
    QPushButton *Button1;

    void Timer1Timer();
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Scaled display: voltage limit = r3 * Vnom / vScale, current limit = r1 * Inom / iScale.
    void showScaled(double vnom, double inomA, double r3, double r1, double scale);
    void showUnsupported();
    void showRaw();

    unsigned char m_deviceClass = 0;
    unsigned char m_channel = 0;
};

extern THWLim *HWLim;
