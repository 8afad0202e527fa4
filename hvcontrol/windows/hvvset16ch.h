// 16-channel voltage-set window (device class 0): the classic window with its own description.
#pragma once

#include "access/modul16std.h"
#include "ui/accessfwd.h"
#include "windows/classicwindow.h"
#include "ui/windowtraits.h"

class THV638xxx : public hvcontrol::ClassicModuleWindowOf<THVModul16Std> {
    Q_OBJECT
public:
    explicit THV638xxx(QWidget *parent = nullptr);
};

extern THV638xxx *HV638xxx;
