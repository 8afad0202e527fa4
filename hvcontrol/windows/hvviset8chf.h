// 8-channel 24-bit voltage and current module window (placeholder form: module selector, refresh timer and status labels).
#pragma once

#include "ui/accessfwd.h"
#include "ui/placeholderwindow.h"

class THV658xxx : public hvcontrol::ModuleWindowOf<THVModul244SHP> {
    Q_OBJECT
public:
    explicit THV658xxx(QWidget *parent = nullptr);
    hvcontrol::access::CommandObject *shownCommandObject() const override;
};

extern THV658xxx *HV658xxx;
