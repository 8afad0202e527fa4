// "Channel Status / Control" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TChnStatCtrlInfo : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TChnStatCtrlInfo(QWidget *parent = nullptr);
    QTimer *ChStatTimer;
};

extern TChnStatCtrlInfo *ChnStatCtrlInfo;
