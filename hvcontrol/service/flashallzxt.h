// "Firmware update of all object-based modules" dialog (placeholder form).
#pragma once

#include "ui/accessfwd.h"
#include "ui/modulelistuser.h"
#include "ui/placeholderdialog.h"

class TFlashAllZXTs : public hvcontrol::PlaceholderDialog, public hvcontrol::ModuleListUser {
    Q_OBJECT
public:
    explicit TFlashAllZXTs(QWidget *parent = nullptr);
};

extern TFlashAllZXTs *FlashAllZXTs;
