// CAN hardware dialog: adapter type, I/O port and interrupt, bit rate, options and CAN line; CFG/Can.cfg.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>

class TCAN_HW_Dialog : public QDialog {
    Q_OBJECT
public:
    explicit TCAN_HW_Dialog(QWidget *parent = nullptr);

    QListWidget *HwTypBox;
    QComboBox *PortBox;
    QComboBox *IntBox;
    QComboBox *BtrRate;
    QCheckBox *ClrBox;
    QCheckBox *CrCheckBox;
    QLineEdit *CANline;
    QScrollBar *UpDown1;  // the up-down arrows beside CANline (0..15, no wrap)
    QPushButton *Save;
    QPushButton *OK;

    // The CAN line of every identifier word; set once at start-up from Can.cfg, not by later edits.
    unsigned short GetCANLine() const { return CANLine; }
    void SetCANLine(unsigned short line) { CANLine = line; }

    // Reads CFG/Can.cfg from the working folder into the controls; false when the file is missing.
    bool LoadCanCfg();
    // Writes CFG/Can.cfg (or a file picked when it cannot be created); false when nothing was written.
    bool WriteCanCfg();

    void HwTypBoxClick();
    void SaveClick();
    void OKClick() { accept(); }

protected:
    bool event(QEvent *e) override;

private:
    void FormActivate();
    void setCanLineControlsEnabled(bool on);
    unsigned short CANLine = 0;
};

extern TCAN_HW_Dialog *CAN_HW_Dialog;
