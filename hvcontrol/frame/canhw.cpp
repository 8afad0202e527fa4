// CAN hardware dialog and CFG/Can.cfg.
#include "canhw.h"

#include "ovrahvm.h"
#include "ui/scrcfg.h"

#include "platform/prompt/prompt.h"
#include "platform/support/paths.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>

TCAN_HW_Dialog *CAN_HW_Dialog = nullptr;

namespace {

const QString kCanCfg = QStringLiteral("CFG/Can.cfg");

template <class W>
W *named(W *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

}  // namespace

TCAN_HW_Dialog::TCAN_HW_Dialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CAN_HW_Dialog"));
    setWindowTitle(QStringLiteral("CAN hardware setup"));

    HwTypBox = named(new QListWidget(this), "HwTypBox");
    HwTypBox->addItems({QStringLiteral("PEAK ISA CAN"), QStringLiteral("PEAK Dongle CAN"),
                        QStringLiteral("PEAK Dongle EPP CAN"), QStringLiteral("PEAK USB CAN"),
                        QStringLiteral("PEAK PCI CAN"), QStringLiteral("SYS TEC USB CAN")});
    PortBox = named(new QComboBox(this), "PortBox");
    PortBox->addItems({"0x100", "0x120", "0x140", "0x200", "0x220", "0x240", "0x278", "0x2E8", "0x2F8", "0x300",
                       "0x320", "0x340", "0x378", "0x3BC", "0x3E8", "0x3F8"});
    PortBox->setCurrentIndex(-1);
    IntBox = named(new QComboBox(this), "IntBox");
    IntBox->addItems({"3", "4", "5", "7", "9", "10", "11", "12", "15"});
    IntBox->setCurrentIndex(-1);
    BtrRate = named(new QComboBox(this), "BtrRate");
    BtrRate->setEditable(true);
    BtrRate->addItems({"20", "50", "100", "125", "250"});
    BtrRate->setCurrentIndex(-1);
    BtrRate->setEditText(QString());
    ClrBox = named(new QCheckBox(QStringLiteral("Clear internal connection"), this), "ClrBox");
    CrCheckBox = named(new QCheckBox(QStringLiteral("Crate monitoring unit"), this), "CrCheckBox");
    CANline = named(new QLineEdit(QStringLiteral("0"), this), "CANline");
    UpDown1 = named(new QScrollBar(Qt::Vertical, this), "UpDown1");
    UpDown1->setRange(0, 15);
    UpDown1->setInvertedControls(true);
    UpDown1->setInvertedAppearance(true);
    UpDown1->setFixedSize(16, 24);
    Save = named(new QPushButton(QStringLiteral("&Save"), this), "Save");
    OK = named(new QPushButton(QStringLiteral("&OK"), this), "OK");

    auto *grid = new QGridLayout(this);
    auto *typeBox = new QGroupBox(QStringLiteral("Type of Hardware"), this);
    (new QGridLayout(typeBox))->addWidget(HwTypBox);
    grid->addWidget(typeBox, 0, 0, 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("I/O Address"), this), 0, 1);
    grid->addWidget(PortBox, 0, 2, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Interrupt"), this), 1, 1);
    grid->addWidget(IntBox, 1, 2, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Bit rate"), this), 2, 1);
    grid->addWidget(BtrRate, 2, 2, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("CAN line"), this), 3, 1);
    grid->addWidget(CANline, 3, 2);
    grid->addWidget(UpDown1, 3, 3);
    grid->addWidget(ClrBox, 4, 0);
    grid->addWidget(CrCheckBox, 5, 0);
    grid->addWidget(Save, 4, 2, 1, 2);
    grid->addWidget(OK, 5, 2, 1, 2);
    setFixedSize(sizeHint());

    connect(HwTypBox, &QListWidget::itemClicked, this, [this] { HwTypBoxClick(); });
    connect(UpDown1, &QScrollBar::valueChanged, this, [this](int v) { CANline->setText(QString::number(v)); });
    connect(Save, &QPushButton::clicked, this, &TCAN_HW_Dialog::SaveClick);
    connect(OK, &QPushButton::clicked, this, &TCAN_HW_Dialog::OKClick);
}

bool TCAN_HW_Dialog::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show)
        FormActivate();
    return QDialog::event(e);
}

void TCAN_HW_Dialog::FormActivate()
{
    setCanLineControlsEnabled(HwTypBox->currentRow() >= 3);
    update();
}

void TCAN_HW_Dialog::setCanLineControlsEnabled(bool on)
{
    CANline->setEnabled(on);
    UpDown1->setEnabled(on);
}

void TCAN_HW_Dialog::HwTypBoxClick()
{
    if (HwTypBox->currentRow() >= 3) {
        for (QComboBox *box : {PortBox, IntBox}) {
            box->setEditable(true);
            box->setEditText(QStringLiteral("0"));
        }
        setCanLineControlsEnabled(true);
    } else {
        CANline->setText(QStringLiteral("0"));
        setCanLineControlsEnabled(false);
    }
    update();
}

bool TCAN_HW_Dialog::LoadCanCfg()
{
    QFile file(platform::resolvePath(QDir::currentPath(), kCanCfg));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QStringList words = QString::fromLatin1(file.readAll())
                            .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    while (words.size() < 7)
        words << QString();

    const int type = hvcontrol::leadingInt(words[0]);
    // An index outside the list selects nothing, as the list box does.
    HwTypBox->setCurrentRow(type >= 0 && type < HwTypBox->count() ? type : -1);
    for (auto [box, word] : {std::pair{PortBox, words[1]}, std::pair{IntBox, words[2]}, std::pair{BtrRate, words[3]}}) {
        box->setEditable(true);
        box->setEditText(word);
    }
    ClrBox->setChecked(words[4].startsWith(QLatin1Char('0')));
    CrCheckBox->setChecked(words[5].startsWith(QLatin1Char('1')));
    if (HVMainForm)
        HVMainForm->ToolButton6->setEnabled(CrCheckBox->isChecked());
    const int line = hvcontrol::leadingInt(words[6]);
    {
        const QSignalBlocker block(UpDown1);
        UpDown1->setValue(line);
    }
    CANline->setText(QString::number(line));
    SetCANLine(static_cast<unsigned short>(line));
    return true;
}

bool TCAN_HW_Dialog::WriteCanCfg()
{
    QFile file(platform::resolvePathForWrite(QDir::currentPath(), kCanCfg));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        platform::FileRequest request;
        request.mode = platform::FileMode::Open;
        request.directory = platform::resolvePath(QDir::currentPath(), QStringLiteral("Cfg"));
        request.filter = QStringLiteral("*.cfg");
        const auto picked = platform::prompt().file(request);
        if (!picked)
            return false;
        file.setFileName(*picked);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return false;
    }
    const QByteArray text = QByteArray::number(HwTypBox->currentRow()) + '\n' + PortBox->currentText().toLatin1() +
                            '\n' + IntBox->currentText().toLatin1() + '\n' + BtrRate->currentText().toLatin1() +
                            '\n' + (ClrBox->isChecked() ? "0" : "1") + '\n' + (CrCheckBox->isChecked() ? "1" : "0") +
                            '\n' + CANline->text().toLatin1() + '\n';
    return file.write(text) == text.size();
}

void TCAN_HW_Dialog::SaveClick()
{
    if (!WriteCanCfg())
        return;
    // The saved settings take effect at the next start: stop scanning and polling with the old ones.
    if (HVMainForm) {
        HVMainForm->LogOnTimer->stop();
        HVMainForm->GesStatTimer->stop();
    }
}
