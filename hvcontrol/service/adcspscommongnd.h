// ADC sample-rate dialog of the object-set modules: reads the rate when shown, writes the chosen one on OK.
#pragma once

#include "access/mod24f.h"
#include "ui/ports.h"
#include "ui/servicedialog.h"

class QComboBox;
class QPushButton;

class TADCSPS : public hvcontrol::ServiceDialogOf<THVMod24f>, public hvcontrol::Provides<hvcontrol::AdcRatePort> {
    Q_OBJECT
public:
    explicit TADCSPS(QWidget *parent = nullptr);

    void SetModule(THVMod24f *module) override { ServiceDialogOf<THVMod24f>::SetModule(module); }

    // Reads the rate and selects its item; a rate not in the list clears the selection.
    void FormActivate();
    void Button1Click();  // OK: writes the selected rate, waits 100 ms, result 1
    void Button2Click();  // Cancel: result 2, nothing written

    QComboBox *CB_ADC_SPS;
    QPushButton *Button1, *Button2;

protected:
    void showEvent(QShowEvent *event) override;
    void reject() override { Button2Click(); }
};

extern TADCSPS *ADCSPS;
