// 8-channel high-voltage module with channel nominal values window (placeholder form: module selector, refresh timer and status labels).
#pragma once

#include "ui/accessfwd.h"
#include "ui/placeholderwindow.h"

class THV639xx3 : public hvcontrol::ModuleWindowOf<THVModul24SHP> {
    Q_OBJECT
public:
    explicit THV639xx3(QWidget *parent = nullptr);
    hvcontrol::access::CommandObject *shownCommandObject() const override;
};

extern THV639xx3 *HV639xx3;
