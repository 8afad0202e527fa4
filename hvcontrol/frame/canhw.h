// CAN hardware dialog: adapter type, I/O port and interrupt, bit rate, options and CAN line; CFG/Can.cfg.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <optional>

namespace hvcontrol {
// A number as the dialog's fields hold it: decimal, or hexadecimal with a "0x" prefix, within [min, max];
// nothing for any other text (empty, garbage, out of range). Always in the C locale.
std::optional<int> canFieldNumber(const QString &text, int min, int max);

// The seven lines of CFG/Can.cfg read from its text: each value is a valid number for its line (a missing or
// faulty one replaced by its default, with a problem line that says so).
struct CanCfgText {
    QStringList values;
    QStringList problems;
};
CanCfgText readCanCfgText(const QByteArray &text);
}  // namespace hvcontrol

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

    // Reads CFG/Can.cfg from the working folder into the controls, one value per line; false when the file
    // is missing. A value that is missing or not a number is reported (file and line) and the field takes
    // its default instead; CanCfgFaulty() then holds until the next read.
    bool LoadCanCfg();
    bool CanCfgFaulty() const { return m_cfgFaulty; }
    // Writes CFG/Can.cfg through a temporary file (or a file picked when it cannot be written); false when
    // nothing was written. An empty field is written as its default, so that every value keeps its line.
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
    bool m_cfgFaulty = false;
};

extern TCAN_HW_Dialog *CAN_HW_Dialog;
