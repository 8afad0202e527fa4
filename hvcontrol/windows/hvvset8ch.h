// 8-channel high-voltage module window (placeholder form: module selector, refresh timer and status labels).
#pragma once

#include "ui/accessfwd.h"
#include "ui/placeholderwindow.h"

class THV639xxx : public hvcontrol::ModuleWindowOf<THVModul24SHP> {
    Q_OBJECT
public:
    explicit THV639xxx(QWidget *parent = nullptr);
    hvcontrol::access::CommandObject *shownCommandObject() const override;
};

extern THV639xxx *HV639xxx;
