// VME multi-channel object-set window (device classes 20, 23, 24, 25): the object-set window with its
// own description.
#pragma once

#include "windows/objectsetwindow.h"

class THV690xxx : public hvcontrol::ObjectSetWindow {
    Q_OBJECT
public:
    explicit THV690xxx(QWidget *parent = nullptr);
};

extern THV690xxx *HV690xxx;
