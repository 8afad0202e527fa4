// VME multi-channel module window (placeholder form on the module window base).
#pragma once

#include "access/mod24f.h"
#include "ui/accessfwd.h"
#include "ui/modulelistuser.h"
#include "ui/windowtraits.h"

class THV690xxx : public hvcontrol::ModuleWindowOf<THVMod24f>, public hvcontrol::ModuleListUser {
    Q_OBJECT
public:
    explicit THV690xxx(QWidget *parent = nullptr);
};

extern THV690xxx *HV690xxx;
