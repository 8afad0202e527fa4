// "Set group" dialog: members, set function and master channel of a set group.
#pragma once

#include "service/groupdialog.h"

class TSetGrp : public hvcontrol::GroupDialogOf<0> {
    Q_OBJECT
public:
    explicit TSetGrp(QWidget *parent = nullptr);
};

extern TSetGrp *SetGrp;
