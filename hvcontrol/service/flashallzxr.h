// "Program flash of all selected types of ZXR modules": programs every listed classic module of one
// kind, one after the other, from one file (TFlashAllZXRs, one global instance FlashAllZXRs). The run
// is the worker TAZXRPrThread's FlashAllModules.
#pragma once

#include "ui/accessfwd.h"
#include "service/firmware/loaderdialog.h"

#include <QComboBox>
#include <atomic>

class TFlashAllZXRs : public hvcontrol::firmware::LoaderDialog {
    Q_OBJECT
public:
    explicit TFlashAllZXRs(QWidget *parent = nullptr);

    QLabel *DevClass;
    QComboBox *ModType;
    QLabel *Modul;

    void SetModuleList(TCANComunicator *list) { m_moduleList = list; }
    TCANComunicator *moduleList() const { return m_moduleList; }

    void Button1Click() override;

    // The item of ModType that selects an entry's command object; -1 for no classic object.
    static int kindItemOf(const hvcontrol::access::CommandObject *object);

protected:
    void FormActivate() override;

private:
    class TAZXRPrThread;
    TCANComunicator *m_moduleList = nullptr;
    hvcontrol::firmware::BootState m_state;
};

extern TFlashAllZXRs *FlashAllZXRs;
