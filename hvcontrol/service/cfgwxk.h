// "Configuration of the NIM module" dialog (placeholder form).
#pragma once

#include "service/placeholderdialog.h"

class TCfgNIM : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TCfgNIM(QWidget *parent = nullptr);
    void SetModuleKind(unsigned char deviceClass);
    unsigned char moduleKind() const { return m_deviceClass; }

private:
    unsigned char m_deviceClass = 0;
};

extern TCfgNIM *CfgNIM;
