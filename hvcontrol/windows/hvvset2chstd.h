// Two-channel NIM module window (placeholder form on the module window base).
#pragma once

#include "access/nim2std.h"
#include "ui/accessfwd.h"
#include "ui/windowtraits.h"

class THV720xxx : public hvcontrol::ModuleWindowOf<THVNIM2Std> {
    Q_OBJECT
public:
    explicit THV720xxx(QWidget *parent = nullptr);
};

extern THV720xxx *HV720xxx;
