// "ID distribution service DBT / Network management service NMT": gives a crate unit new identifiers
// (DBT on 0x7E8) and a new address (NMT on 0x7EA). Shown modally by the crate list for its selected crate.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <cstdint>
#include <optional>

class TDBTNMT : public QDialog {
    Q_OBJECT
public:
    explicit TDBTNMT(QWidget *parent = nullptr);

    // Texts as the crate list holds them: a leading blank, then hexadecimal digits.
    void SetDevice(const QString &address, const QString &adc, const QString &emcy, const QString &sub);

    QLineEdit *Device_ID, *Address, *SUB_ID, *EMCY_ID;
    QLabel *Label1, *Label2, *Label3;
    QPushButton *Button1, *Button2, *HD;
    QToolButton *ToolButton1;

    void FormActivate();
    void HDClick();
    void Button1Click();
    void Button2Click();
    void FormClose();
    void ToolButton1Click();

    bool hexDisplay() const { return HD->text() == QLatin1String("DEC"); }
    // The ADC identifier in the display in force (shown nowhere).
    QString adcText() const { return m_adc; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // A field read in the display in force; nothing (after a message naming the field) when the text is
    // no number there or above max.
    std::optional<uint16_t> readField(const QString &text, const QString &name, unsigned max) const;
    QString writeField(unsigned value) const;
    struct Fields {
        uint16_t address, adc, emcy, sub;
    };
    // The four fields, each checked; nothing after the first refusal's message.
    std::optional<Fields> readFields() const;

    QString m_adc;            // ADC identifier, display in force
    QString m_openedAddress;  // address at opening, hexadecimal
};

extern TDBTNMT *DBTNMT;
