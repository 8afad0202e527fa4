// "Temperature" dialog: sends a module temperature value (0.1 degC steps) to every module on identifier 4.
#pragma once

#include "access/nmt.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>

class TTempForm : public QDialog {
    Q_OBJECT
public:
    explicit TTempForm(QWidget *parent = nullptr);

    QLabel *TemperatureLabel;
    QLineEdit *Temperature;
    QPushButton *Button1, *Button2;

    void Button1Click();
    void Button2Click() { close(); }

    // The field's value: an optional sign and decimal digits only, within -32768..32767.
    static std::optional<int16_t> parseTemperature(const QString &text);

private:
    hvcontrol::access::TNmt Nmt;
};

extern TTempForm *TempForm;
