// About box: program title, maker and the version text.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

// The program's version text.
extern const QString kProgramVersion;

class TAboutbox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutbox(QWidget *parent = nullptr);

    QLabel *ProductLabel;
    QLabel *MakerLabel;
    QLabel *ReleaseLabel;
    QPushButton *OKButton;

protected:
    bool event(QEvent *e) override;
};

extern TAboutbox *Aboutbox;
