// 16-channel module, object command set window (placeholder form on the module window base).
#pragma once

#include "access/mod24f.h"
#include "ui/accessfwd.h"
#include "ui/modulelistuser.h"
#include "ui/windowtraits.h"

class THV638xxxf : public hvcontrol::ModuleWindowOf<THVMod24f>, public hvcontrol::ModuleListUser {
    Q_OBJECT
public:
    explicit THV638xxxf(QWidget *parent = nullptr);
};

extern THV638xxxf *HV638xxxf;
