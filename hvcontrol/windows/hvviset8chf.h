// 8-channel 24-bit voltage and current module window (placeholder form on the module window base).
#pragma once

#include "access/modul244shp.h"
#include "ui/accessfwd.h"
#include "ui/windowtraits.h"

class THV658xxx : public hvcontrol::ModuleWindowOf<THVModul244SHP> {
    Q_OBJECT
public:
    explicit THV658xxx(QWidget *parent = nullptr);
};

extern THV658xxx *HV658xxx;
