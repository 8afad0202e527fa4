// "Hardware limits" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class THWLim : public hvcontrol::ModuleKindDialog<hvcontrol::HardwareLimitsPort> {
    Q_OBJECT
public:
    explicit THWLim(QWidget *parent = nullptr);
    QTimer *Timer1;
    void SetChannel(unsigned char channel) override { m_channel = channel; }
    unsigned char channel() const { return m_channel; }

private:
    unsigned char m_channel = 0;
};

extern THWLim *HWLim;
