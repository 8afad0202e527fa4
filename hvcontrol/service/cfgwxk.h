// "Configuration of the NIM module" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TCfgNIM : public hvcontrol::ModuleKindDialog<hvcontrol::NimSetupPort> {
    Q_OBJECT
public:
    explicit TCfgNIM(QWidget *parent = nullptr);
};

extern TCfgNIM *CfgNIM;
