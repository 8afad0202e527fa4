// "Status group" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TStatGrp : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TStatGrp(QWidget *parent = nullptr);
};

extern TStatGrp *StatGrp;
