// "JQB crate monitoring unit" dialog (placeholder form).
#pragma once

#include "ui/accessfwd.h"
#include "ui/modulelistuser.h"
#include "ui/placeholderdialog.h"

class TCrateContr : public hvcontrol::PlaceholderDialog, public hvcontrol::ModuleListUser {
    Q_OBJECT
public:
    explicit TCrateContr(QWidget *parent = nullptr);
    QTimer *CrateParamRefresh;
};

extern TCrateContr *CrateContr;
