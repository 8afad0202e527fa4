// "Bounds for voltage or curent" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TBoundForm : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TBoundForm(QWidget *parent = nullptr);
};

extern TBoundForm *BoundForm;
