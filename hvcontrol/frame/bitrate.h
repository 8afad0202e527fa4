// "Bit rate" dialog: sends a CAN bit rate to every module on identifier 4 (mode 0), or only keeps the
// choice for its caller (mode 1).
#pragma once

#include "access/nmt.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>

class TBtrForm : public QDialog {
    Q_OBJECT
public:
    explicit TBtrForm(QWidget *parent = nullptr);

    // 0: Apply sends the rate to the modules; 1: Apply keeps it for GetBitRate.
    void SetMode(unsigned char mode) { m_mode = mode; }
    unsigned char mode() const { return m_mode; }
    // The rate (kbit/s) kept by the last Apply in mode 1; 0 before the first.
    unsigned char GetBitRate() const { return m_bitRate; }
    // Whether Apply kept a rate in this showing of the dialog (mode 1); a dialog closed without Apply
    // leaves it false, so its caller sends nothing.
    bool Applied() const { return m_applied; }

    QComboBox *ComboBox1;
    QPushButton *Button1, *Button2;

    void FormActivate();
    void Button1Click();
    void Button2Click() { close(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    hvcontrol::access::TNmt Nmt;
    unsigned char m_mode = 0;
    unsigned char m_bitRate = 0;
    bool m_applied = false;
};

extern TBtrForm *BtrForm;
