// "Temperature" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TTempForm : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TTempForm(QWidget *parent = nullptr);
};

extern TTempForm *TempForm;
