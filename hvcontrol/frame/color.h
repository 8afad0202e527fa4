// "Colors" dialog: a colour per value column of the module windows, stored in CFG/Colors.cfg. Each check
// box carries its column's stored colour value; Apply gives the picked colour to the checked boxes.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QPushButton>
#include <array>

class TColorForm : public QDialog {
    Q_OBJECT
public:
    explicit TColorForm(QWidget *parent = nullptr);

    QComboBox *ColorBox1;  // named colours; item data: the stored colour value
    QFrame *Panel1;
    QCheckBox *cbVset, *cbVmeas, *cbVnom, *cbIset, *cbImeas, *cbItrip, *cbInom, *cbGrad, *cbStat;
    QPushButton *Button1, *Button2;

    void FormCreate();
    void Button1Click();
    void Button2Click();

    // The check boxes in file order, and the colour value one of them holds.
    std::array<QCheckBox *, 9> boxes() const;
    static int32_t colourOf(const QCheckBox *box);
    static void setColourOf(QCheckBox *box, int32_t value);
    // The value of the colour picked in ColorBox1.
    int32_t selectedColour() const;
};

extern TColorForm *ColorForm;
