// "ID distribution service DBT / Network management service NMT" dialog (placeholder form).
#pragma once

#include "service/placeholderdialog.h"

class TDBTNMT : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TDBTNMT(QWidget *parent = nullptr);
};

extern TDBTNMT *DBTNMT;
