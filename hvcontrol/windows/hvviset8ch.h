// 8-channel voltage and current module window (placeholder form: module selector, refresh timer and status labels).
#pragma once

#include "ui/accessfwd.h"
#include "ui/placeholderwindow.h"

class THV650xxx : public hvcontrol::ModuleWindowOf<THVModul8Std> {
    Q_OBJECT
public:
    explicit THV650xxx(QWidget *parent = nullptr);
    hvcontrol::access::CommandObject *shownCommandObject() const override;
};

extern THV650xxx *HV650xxx;
