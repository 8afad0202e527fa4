// Profile options dialog: whether a profile's serial numbers have to fit the modules' (CFG/InitORDSK.cfg).
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

class TPrfDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPrfDlg(QWidget *parent = nullptr);

    QLabel *Label1;
    QCheckBox *ProfSnChkBox;
    QPushButton *Button1;

    // Stores the option in CFG/InitORDSK.cfg and closes; a file that cannot be written is reported and the
    // dialog stays open.
    void Button1Click();

private:
    void load();
};

extern TPrfDlg *PrfDlg;
