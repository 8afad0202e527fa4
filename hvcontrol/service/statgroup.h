// "Status group" dialog: members and checked channel status bit of a status group.
#pragma once

#include "service/groupdialog.h"

class TStatGrp : public hvcontrol::GroupDialogOf<1> {
    Q_OBJECT
public:
    explicit TStatGrp(QWidget *parent = nullptr);
};

extern TStatGrp *StatGrp;
