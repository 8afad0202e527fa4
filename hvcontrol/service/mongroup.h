// "Monitoring group" dialog: members, monitored channel status bit and action of a monitoring group.
#pragma once

#include "service/groupdialog.h"

class TMonGrp : public hvcontrol::GroupDialogOf<2> {
    Q_OBJECT
public:
    explicit TMonGrp(QWidget *parent = nullptr);
};

extern TMonGrp *MonGrp;
