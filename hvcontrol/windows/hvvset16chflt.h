// 16-channel object-set window (device class 21): the object-set window with its own description.
#pragma once

#include "windows/objectsetwindow.h"

class THV638xxxf : public hvcontrol::ObjectSetWindow {
    Q_OBJECT
public:
    explicit THV638xxxf(QWidget *parent = nullptr);
};

extern THV638xxxf *HV638xxxf;
