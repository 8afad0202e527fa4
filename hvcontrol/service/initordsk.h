// Profile options dialog: whether a profile's serial numbers have to fit the modules' (CFG/InitORDSK.cfg).
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>

class TPrfDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPrfDlg(QWidget *parent = nullptr);

    QCheckBox *ProfSnChkBox;
    QPushButton *CloseBtn;

private:
    void load();
    void CloseBtnClick();
};

extern TPrfDlg *PrfDlg;
