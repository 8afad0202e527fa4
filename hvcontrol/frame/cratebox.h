// "Connected crates which has been scanned!" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TCrateWin : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TCrateWin(QWidget *parent = nullptr);
};

extern TCrateWin *CrateWin;
