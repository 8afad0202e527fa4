// VME multi-channel module window (placeholder form on the module window base).
#pragma once

#include "access/mod24f.h"
#include "ui/accessfwd.h"
#include "ui/modulewindow.h"

class THV690xxx : public hvcontrol::ModuleWindowOf<THVMod24f> {
    Q_OBJECT
public:
    explicit THV690xxx(QWidget *parent = nullptr);
    void SetModuleList(TCANComunicator *list) { m_moduleList = list; }
    TCANComunicator *moduleList() const { return m_moduleList; }

private:
    TCANComunicator *m_moduleList = nullptr;
};

extern THV690xxx *HV690xxx;
