// "Module Status / Control" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TModStatCtrlInfo : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TModStatCtrlInfo(QWidget *parent = nullptr);
    QTimer *MdStatTimer;
};

extern TModStatCtrlInfo *ModStatCtrlInfo;
