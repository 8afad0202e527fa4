// "Ttrip group" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TTrpGrp : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TTrpGrp(QWidget *parent = nullptr);
};

extern TTrpGrp *TrpGrp;
