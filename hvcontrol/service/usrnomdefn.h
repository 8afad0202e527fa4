// "User nominal values" dialog (placeholder form).
#pragma once

#include "access/mod24f.h"
#include "ui/accessfwd.h"
#include "ui/placeholderdialog.h"

class TuserDefinition : public hvcontrol::PlaceholderDialogOf<THVMod24f> {
    Q_OBJECT
public:
    explicit TuserDefinition(QWidget *parent = nullptr);
};

extern TuserDefinition *userDefinition;
