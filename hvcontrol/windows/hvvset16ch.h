// 16-channel high-voltage module window (placeholder form: module selector, refresh timer and status labels).
#pragma once

#include "ui/accessfwd.h"
#include "ui/placeholderwindow.h"

class THV638xxx : public hvcontrol::ModuleWindowOf<THVModul16Std> {
    Q_OBJECT
public:
    explicit THV638xxx(QWidget *parent = nullptr);
    hvcontrol::access::CommandObject *shownCommandObject() const override;
};

extern THV638xxx *HV638xxx;
