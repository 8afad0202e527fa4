// Bounds chooser: runs the voltage-bound or current-bound command of the window serving a device class.
#pragma once

#include "ui/ports.h"
#include "ui/servicedialog.h"

class QPushButton;

class TBoundForm : public hvcontrol::ServiceDialog, public hvcontrol::Provides<hvcontrol::BoundsChooserPort> {
    Q_OBJECT
public:
    explicit TBoundForm(QWidget *parent = nullptr);

    void SetDeviceClass(unsigned char deviceClass) override { m_deviceClass = deviceClass; }
    unsigned char deviceClass() const { return m_deviceClass; }

    void Button2Click();  // "&V bounds"
    void Button1Click();  // "&I bounds"

    QPushButton *Button2, *Button1;

private:
    // The bound commands of the window serving the device class; null for classes without bounds.
    hvcontrol::BoundCommands *commands() const;
    unsigned char m_deviceClass = 0;
};

extern TBoundForm *BoundForm;
