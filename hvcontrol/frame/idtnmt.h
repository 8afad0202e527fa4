// "ID distribution service DBT / Network management service NMT" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TDBTNMT : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TDBTNMT(QWidget *parent = nullptr);
};

extern TDBTNMT *DBTNMT;
