// "Hardware limits" dialog (placeholder form).
#pragma once

#include "service/placeholderdialog.h"

class THWLim : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit THWLim(QWidget *parent = nullptr);
    QTimer *Timer1;
    void SetChannel(unsigned char channel) { m_channel = channel; }
    unsigned char channel() const { return m_channel; }
    void SetModuleKind(unsigned char deviceClass);
    unsigned char moduleKind() const { return m_deviceClass; }

private:
    unsigned char m_channel = 0;
    unsigned char m_deviceClass = 0;
};

extern THWLim *HWLim;
