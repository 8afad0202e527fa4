// "JQB crate monitoring unit" dialog (placeholder form).
#pragma once

#include "ui/accessfwd.h"
#include "ui/placeholderdialog.h"

class TCrateContr : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TCrateContr(QWidget *parent = nullptr);
    QTimer *CrateParamRefresh;
    void SetModuleList(TCANComunicator *list) { m_moduleList = list; }
    TCANComunicator *moduleList() const { return m_moduleList; }

private:
    TCANComunicator *m_moduleList = nullptr;
};

extern TCrateContr *CrateContr;
