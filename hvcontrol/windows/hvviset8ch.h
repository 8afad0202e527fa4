// 8-channel voltage and current module window (placeholder form on the module window base).
#pragma once

#include "access/modul8std.h"
#include "ui/accessfwd.h"
#include "ui/windowtraits.h"

class THV650xxx : public hvcontrol::ModuleWindowOf<THVModul8Std> {
    Q_OBJECT
public:
    explicit THV650xxx(QWidget *parent = nullptr);
};

extern THV650xxx *HV650xxx;
