// "Ttrip group" dialog: members, time-out (0..4095 ms) and action of a trip group.
#pragma once

#include "service/groupdialog.h"

class TTrpGrp : public hvcontrol::GroupDialogOf<3> {
    Q_OBJECT
public:
    explicit TTrpGrp(QWidget *parent = nullptr);
};

extern TTrpGrp *TrpGrp;
