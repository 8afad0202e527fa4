// Two-channel NIM module window (placeholder form: module selector, refresh timer and status labels).
#pragma once

#include "ui/accessfwd.h"
#include "ui/placeholderwindow.h"

class THV720xxx : public hvcontrol::ModuleWindowOf<THVNIM2Std> {
    Q_OBJECT
public:
    explicit THV720xxx(QWidget *parent = nullptr);
    hvcontrol::access::CommandObject *shownCommandObject() const override;
};

extern THV720xxx *HV720xxx;
