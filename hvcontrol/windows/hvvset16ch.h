// 16-channel high-voltage module window (placeholder form on the module window base).
#pragma once

#include "access/modul16std.h"
#include "ui/accessfwd.h"
#include "ui/windowtraits.h"

class THV638xxx : public hvcontrol::ModuleWindowOf<THVModul16Std> {
    Q_OBJECT
public:
    explicit THV638xxx(QWidget *parent = nullptr);
};

extern THV638xxx *HV638xxx;
