// "Colors" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TColorForm : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TColorForm(QWidget *parent = nullptr);
};

extern TColorForm *ColorForm;
