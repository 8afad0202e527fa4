// 16-channel module, object command set window (placeholder form on the module window base).
#pragma once

#include "access/mod24f.h"
#include "ui/accessfwd.h"
#include "ui/modulewindow.h"

class THV638xxxf : public hvcontrol::ModuleWindowOf<THVMod24f> {
    Q_OBJECT
public:
    explicit THV638xxxf(QWidget *parent = nullptr);
    void SetModuleList(TCANComunicator *list) { m_moduleList = list; }
    TCANComunicator *moduleList() const { return m_moduleList; }

private:
    TCANComunicator *m_moduleList = nullptr;
};

extern THV638xxxf *HV638xxxf;
