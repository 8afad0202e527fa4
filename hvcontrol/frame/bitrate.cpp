// "Bit rate" dialog.
#include "bitrate.h"

#include "dialogbuttons.h"
#include "mainwindowport.h"
#include "startuppause.h"
#include "ui/ports.h"

#include <QVBoxLayout>

// Lets the user pick one of five bit rates and, on Apply, either sends it to the modules through
// Nmt or keeps it for the caller, as SetMode chose beforehand. Every showing runs FormActivate,
// which clears m_applied, so a caller reads Applied() after the dialog closes and before it is
// shown again.
TBtrForm *BtrForm = nullptr;

TBtrForm::TBtrForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("BtrForm"));
    setWindowTitle(QStringLiteral("Bit rate"));
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // Only the rates the modules know can be picked; nothing typed in.
    ComboBox1->addItems({QStringLiteral("20"), QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("125"),
                         QStringLiteral("250")});
    ComboBox1->setCurrentIndex(-1);
    QHBoxLayout *buttons = hvcontrol::buttonRow(this, Button1, QStringLiteral("&Apply"), Button2, QStringLiteral("&Close"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(ComboBox1);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &TBtrForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TBtrForm::Button2Click);
}

void TBtrForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (auto *main = hvcontrol::port<hvcontrol::MainWindowPort>(); parentWidget() == nullptr && main)
        move(main->mainGeometry().center() - rect().center());
    FormActivate();
}

void TBtrForm::FormActivate()
{
    m_applied = false;
    // Index 3 is "125". A rate picked in an earlier showing stays, since only an empty selection
    // is replaced.
    if (ComboBox1->currentIndex() < 0)
        ComboBox1->setCurrentIndex(3);
}

void TBtrForm::Button1Click()
{
    // Nothing leaves without a rate from the list (not even the configuration-mode frames).
    if (ComboBox1->currentIndex() < 0)
        return;
    const int kbits = ComboBox1->currentText().toInt();
    if (m_mode == 0) {
        using hvcontrol::startupPause;
        // The rate goes out between the 0xC8 commands and the closing 0xC4, with a pause after
        // each call; keep this order.
        Nmt.SendCommand({1, 0xC8});
        startupPause(20);
        Nmt.SendCommand({1, 0xC8});
        startupPause(20);
        Nmt.SendCommand({1, 0xC8});
        startupPause(50);
        Nmt.SetBitRate(static_cast<uint16_t>(kbits));
        startupPause(50);
        Nmt.SendCommand({1, 0xC4});
        startupPause(20);
    } else if (m_mode == 1) {
        // The largest rate in the list, 250, fits an unsigned char; 500 would be cut to 244 here.
        m_bitRate = static_cast<unsigned char>(kbits);
        m_applied = true;
    }
}
