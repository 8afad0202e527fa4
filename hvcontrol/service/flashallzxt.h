// "Program flash of all selected types of ZXT modules": programs one firmware file into every module of
// the object-based command set that the module list holds, one after the other, in list order
// (TFlashAllZXTs, one global instance FlashAllZXTs). The run is the worker TAZXTPrThread's
// FlashAllObjSetModules on the loader engine.
#pragma once

#include "service/firmware/loaderdialog.h"
#include "ui/accessfwd.h"
#include "ui/modulelistuser.h"

class TFlashAllZXTs : public hvcontrol::firmware::LoaderDialog, public hvcontrol::ModuleListUser {
    Q_OBJECT
public:
    explicit TFlashAllZXTs(QWidget *parent = nullptr);

    // Display name of the module being programmed.
    QLabel *Modul;
    // Each module's result, one line per object-set module of the list, shown when the run ends.
    QLabel *Results;

    void Button1Click() override;

protected:
    void FormActivate() override;

private:
    class TAZXTPrThread;
};

extern TFlashAllZXTs *FlashAllZXTs;
