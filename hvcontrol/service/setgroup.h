// "Set group" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TSetGrp : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TSetGrp(QWidget *parent = nullptr);
};

extern TSetGrp *SetGrp;
