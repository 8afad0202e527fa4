// "Set group" dialog (placeholder form).
#pragma once

#include "service/placeholderdialog.h"

class TSetGrp : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TSetGrp(QWidget *parent = nullptr);
};

extern TSetGrp *SetGrp;
