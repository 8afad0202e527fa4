// 8-channel high-voltage module with channel nominal values window (placeholder form on the module window base).
#pragma once

#include "access/modul24shp.h"
#include "ui/accessfwd.h"
#include "ui/windowtraits.h"

class THV639xx3 : public hvcontrol::ModuleWindowOf<THVModul24SHP> {
    Q_OBJECT
public:
    explicit THV639xx3(QWidget *parent = nullptr);
};

extern THV639xx3 *HV639xx3;
