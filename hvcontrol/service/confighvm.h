// "Configurations of the module" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TConfig : public hvcontrol::ModuleKindDialog<hvcontrol::ModuleSetupPort> {
    Q_OBJECT
public:
    explicit TConfig(QWidget *parent = nullptr);
    QTimer *Timer1;
};

extern TConfig *Config;
