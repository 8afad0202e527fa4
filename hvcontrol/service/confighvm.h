// "Configurations of the module" dialog (placeholder form).
#pragma once

#include "service/placeholderdialog.h"

class TConfig : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TConfig(QWidget *parent = nullptr);
    QTimer *Timer1;
    void SetModuleKind(unsigned char deviceClass);
    unsigned char moduleKind() const { return m_deviceClass; }

private:
    unsigned char m_deviceClass = 0;
};

extern TConfig *Config;
