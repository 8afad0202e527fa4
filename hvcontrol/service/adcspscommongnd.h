// "ADC samples pes scond" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TADCSPS : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TADCSPS(QWidget *parent = nullptr);
};

extern TADCSPS *ADCSPS;
