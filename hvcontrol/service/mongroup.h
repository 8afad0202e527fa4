// "Monitoring group" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TMonGrp : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TMonGrp(QWidget *parent = nullptr);
};

extern TMonGrp *MonGrp;
