// Two-channel high-precision NIM module window (placeholder form on the module window base).
#pragma once

#include "access/nim2hp.h"
#include "ui/accessfwd.h"
#include "ui/windowtraits.h"

class THV736xxx : public hvcontrol::ModuleWindowOf<THVNIM2HP> {
    Q_OBJECT
public:
    explicit THV736xxx(QWidget *parent = nullptr);
};

extern THV736xxx *HV736xxx;
