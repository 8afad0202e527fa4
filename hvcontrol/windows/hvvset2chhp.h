// Two-channel high-precision NIM module window (placeholder form: module selector, refresh timer and status labels).
#pragma once

#include "ui/accessfwd.h"
#include "ui/placeholderwindow.h"

class THV736xxx : public hvcontrol::ModuleWindowOf<THVNIM2HP> {
    Q_OBJECT
public:
    explicit THV736xxx(QWidget *parent = nullptr);
    hvcontrol::access::CommandObject *shownCommandObject() const override;
};

extern THV736xxx *HV736xxx;
