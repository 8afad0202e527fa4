// "Firmware update of all object-based modules" dialog (placeholder form).
#pragma once

#include "ui/accessfwd.h"
#include "ui/placeholderdialog.h"

class TFlashAllZXTs : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TFlashAllZXTs(QWidget *parent = nullptr);
    void SetModuleList(TCANComunicator *list) { m_moduleList = list; }
    TCANComunicator *moduleList() const { return m_moduleList; }

private:
    TCANComunicator *m_moduleList = nullptr;
};

extern TFlashAllZXTs *FlashAllZXTs;
