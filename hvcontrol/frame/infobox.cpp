// About box.
#include "infobox.h"

#include <QEvent>
#include <QVBoxLayout>

const QString kProgramVersion = QStringLiteral("Version 1.54");

TAboutbox *Aboutbox = nullptr;

TAboutbox::TAboutbox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Aboutbox"));
    setWindowTitle(QStringLiteral("Info of ovradesk"));
    auto *layout = new QVBoxLayout(this);
    ProductLabel = new QLabel(QStringLiteral("ovradesk - high-voltage modules on CAN"), this);
    ProductLabel->setObjectName(QStringLiteral("ProductLabel"));
    MakerLabel = new QLabel(QStringLiteral("ovra laboratory power supplies"), this);
    MakerLabel->setObjectName(QStringLiteral("MakerLabel"));
    ReleaseLabel = new QLabel(this);
    ReleaseLabel->setObjectName(QStringLiteral("ReleaseLabel"));
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    layout->addWidget(ProductLabel);
    layout->addWidget(MakerLabel);
    layout->addWidget(ReleaseLabel);
    layout->addWidget(OKButton);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    // Has to follow the addWidget calls, because the size hint is worked out from the widgets in
    // the layout.
    setFixedSize(sizeHint());
}

// Writes the version text whenever the box is shown or its window becomes active; the constructor
// leaves that label empty. Each event then goes on to QDialog, without which the dialog would lose
// its normal handling of showing, keys and closing.
bool TAboutbox::event(QEvent *e)
{
    if (e->type() == QEvent::Show || e->type() == QEvent::WindowActivate)
        ReleaseLabel->setText(kProgramVersion);
    return QDialog::event(e);
}
