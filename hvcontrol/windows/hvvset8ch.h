// 8-channel high-voltage module window (placeholder form on the module window base).
#pragma once

#include "access/modul24shp.h"
#include "ui/accessfwd.h"
#include "ui/windowtraits.h"

class THV639xxx : public hvcontrol::ModuleWindowOf<THVModul24SHP> {
    Q_OBJECT
public:
    explicit THV639xxx(QWidget *parent = nullptr);
};

extern THV639xxx *HV639xxx;
