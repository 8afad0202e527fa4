// 16-channel module, object command set window (placeholder form: module selector, refresh timer and status labels).
#pragma once

#include "ui/accessfwd.h"
#include "ui/placeholderwindow.h"

class THV638xxxf : public hvcontrol::ModuleWindowOf<THVMod24f> {
    Q_OBJECT
public:
    explicit THV638xxxf(QWidget *parent = nullptr);
    hvcontrol::access::CommandObject *shownCommandObject() const override;
    void SetModuleList(TCANComunicator *list) { m_moduleList = list; }
    TCANComunicator *moduleList() const { return m_moduleList; }

private:
    TCANComunicator *m_moduleList = nullptr;
};

extern THV638xxxf *HV638xxxf;
