// CAN hardware dialog and CFG/Can.cfg.
#include "canhw.h"

#include "mainwindowport.h"
#include "ui/ports.h"

#include "platform/entry/typedtext.h"
#include "platform/prompt/prompt.h"
#include "platform/support/atomicfile.h"
#include "platform/support/paths.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <limits>

// Edits the CAN adapter settings and keeps them in a text file of seven lines, one value each, in
// the order of kFields. LoadCanCfg sends the file's text through readCanCfgText, which puts a
// default in place of a faulty value, and then fills the controls; WriteCanCfg builds the same
// seven lines from the controls. SaveClick writes and, if that worked, stops two timers of the
// main window. The line that GetCANLine returns is set by the load; later edits of the CANline box
// reach only the file.
TCAN_HW_Dialog *CAN_HW_Dialog = nullptr;

namespace {

const QString kCanCfg = QStringLiteral("CFG/Can.cfg");

// The bit rates (kbit/s) the CAN libraries' bus-timing tables hold: the dialog's list, and all that Save takes.
const QStringList kBitRates = {QStringLiteral("20"), QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("125"),
                               QStringLiteral("250")};

// Hands the widget back with its own type, so that it can be created, named and stored in a typed
// member in one expression.
template <class W>
W *named(W *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// A word the program shows in an editable box (the file's, or an adapter's default): the program's text,
// which the next value typed replaces whole, even when the box already showed it as the user's typing.
void showProgramWord(QComboBox *box, const QString &word)
{
    // The box must already be editable: otherwise it has no line edit and the text is not taken.
    // Callers therefore call setEditable(true) first.
    box->setEditText(word);
    if (QLineEdit *edit = box->lineEdit())
        platform::takeAsProgramText(edit);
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
    BtrRate->addItems(kBitRates);
    BtrRate->setCurrentIndex(-1);
    BtrRate->setEditText(QString());
    ClrBox = named(new QCheckBox(QStringLiteral("Clear internal connection"), this), "ClrBox");
    CrCheckBox = named(new QCheckBox(QStringLiteral("Crate monitoring unit"), this), "CrCheckBox");
    CANline = named(new QLineEdit(QStringLiteral("0"), this), "CANline");
    UpDown1 = named(new QScrollBar(Qt::Vertical, this), "UpDown1");
    UpDown1->setRange(0, 15);
    // With the appearance inverted the larger values lie at the top, as expected of up-down
    // arrows; a vertical scroll bar otherwise has its minimum there.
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

    // A pick by keyboard counts as a click.
    connect(HwTypBox, &QListWidget::itemClicked, this, [this] { HwTypBoxClick(); });
    // This signal also comes from setCurrentRow in code, so LoadCanCfg blocks it. A mouse click on
    // another row raises both signals and runs HwTypBoxClick twice, with the same result as once.
    connect(HwTypBox, &QListWidget::currentRowChanged, this, [this] { HwTypBoxClick(); });
    connect(UpDown1, &QScrollBar::valueChanged, this, [this](int v) { CANline->setText(QString::number(v)); });
    connect(Save, &QPushButton::clicked, this, &TCAN_HW_Dialog::SaveClick);
    connect(OK, &QPushButton::clicked, this, &TCAN_HW_Dialog::OKClick);
}

bool TCAN_HW_Dialog::event(QEvent *e)
{
    // Both events can come for one showing, and activation comes again whenever the user returns
    // to the dialog. FormActivate only derives the enabled state from the selected row, so
    // repeating it loses no input.
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show)
        FormActivate();
    return QDialog::event(e);
}

void TCAN_HW_Dialog::FormActivate()
{
    // Rows 0 to 2 are the ISA and dongle adapters; from row 3 (PEAK USB CAN) on, the CAN line can
    // be set. With nothing selected the row is -1 and the controls are disabled.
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
            // "0" is in neither box's list, so the box has to accept free text before it can show
            // it.
            box->setEditable(true);
            showProgramWord(box, QStringLiteral("0"));
        }
        setCanLineControlsEnabled(true);
    } else {
        CANline->setText(QStringLiteral("0"));
        setCanLineControlsEnabled(false);
    }
    update();
}

namespace {

// One line of the file: its default (what an empty or unreadable value turns into) and its valid range.
struct CfgField {
    const char *name;
    const char *fallback;
    int min, max;
};
// The position is the line number in the file minus one, and the code below uses these indexes
// directly, so reordering the rows changes the file format. The full int range means that any
// whole number will do; the problem text then says "a number" instead of naming limits. Each
// fallback must itself lie within its row's range, because LoadCanCfg relies on that.
constexpr CfgField kFields[7] = {
    {"adapter type", "0", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()},
    {"I/O address", "0", 0, 0xFFFF},
    {"interrupt", "0", 0, 0xFFFF},
    {"bit rate", "125", 0, 0xFF},
    {"clear internal connection", "1", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()},
    {"crate monitoring unit", "0", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()},
    {"CAN line", "0", 0, 15},
};

}  // namespace

std::optional<int> hvcontrol::canFieldNumber(const QString &text, int min, int max)
{
    bool ok = false;
    const QString t = text.trimmed();
    // The base is given explicitly, so "0x378" is 888 and "010" is ten, not octal. A bare "0x"
    // leaves no digits and fails. Parsing in 64 bits lets 4294967296 be rejected by the range
    // check below instead of wrapping to 0 in an int.
    const qlonglong v = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2).toLongLong(&ok, 16)
                                                                                : t.toLongLong(&ok, 10);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return static_cast<int>(v);
}

hvcontrol::CanCfgText hvcontrol::readCanCfgText(const QByteArray &text)
{
    CanCfgText out;
    // Line by line: an empty line stays in its place instead of shifting every later value up.
    QStringList &values = out.values;
    values = QString::fromLatin1(text).split(QLatin1Char('\n'));
    values.resize(7);
    for (int i = 0; i < 7; ++i) {
        const CfgField &f = kFields[i];
        values[i] = values[i].trimmed();
        if (canFieldNumber(values[i], f.min, f.max))
            continue;
        const QString what = values[i].isEmpty()
                                 ? QStringLiteral("the %1 is missing").arg(QLatin1String(f.name))
                                 : QStringLiteral("the %1 \"%2\" is not %3")
                                       .arg(QLatin1String(f.name), values[i].left(40),
                                            f.min == std::numeric_limits<int>::min()
                                                ? QStringLiteral("a number")
                                                : QStringLiteral("a number from %1 to %2").arg(f.min).arg(f.max));
        // The last two texts go in with a single arg call, so a "%" sequence inside the file's
        // value is not taken for a place marker.
        out.problems << QStringLiteral("Line %1: %2; %3 is used instead.").arg(i + 1).arg(what, QLatin1String(f.fallback));
        values[i] = QLatin1String(f.fallback);
    }
    return out;
}

bool TCAN_HW_Dialog::LoadCanCfg()
{
    // Cleared before the file is opened: a missing file returns false with no fault noted and
    // leaves the controls as they were.
    m_cfgFaulty = false;
    const QString path = platform::resolvePath(QDir::currentPath(), kCanCfg);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const hvcontrol::CanCfgText cfg = hvcontrol::readCanCfgText(file.readAll());
    const QStringList &values = cfg.values;
    const QStringList &problems = cfg.problems;
    if (!problems.isEmpty()) {
        m_cfgFaulty = true;
        platform::messageBox(QStringLiteral("The CAN hardware settings in %1 cannot be read as they are.\n%2\n"
                                            "Please check the settings and save them.")
                                 .arg(QDir::toNativeSeparators(path), problems.join(QLatin1Char('\n'))),
                             QStringLiteral("ovradesk"), platform::Ok, platform::PromptIcon::Warning);
    }

    // Dereferenced without a check because readCanCfgText has left a valid number in each line;
    // the same holds for the CAN line below.
    const int type = *hvcontrol::canFieldNumber(values[0], kFields[0].min, kFields[0].max);
    {
        // Reading the file is not the user picking an adapter: the pick's defaults must not overwrite it.
        const QSignalBlocker block(HwTypBox);
        // An index outside the list selects nothing, as the list box does.
        HwTypBox->setCurrentRow(type >= 0 && type < HwTypBox->count() ? type : -1);
    }
    // The file may hold an address or interrupt that is not in the lists, so the boxes are made
    // editable and show its word as written, "0x378" staying hexadecimal.
    for (auto [box, word] : {std::pair{PortBox, values[1]}, std::pair{IntBox, values[2]}, std::pair{BtrRate, values[3]}}) {
        box->setEditable(true);
        showProgramWord(box, word);
    }
    // The two options are stored in opposite senses: "0" ticks ClrBox, while "1" ticks CrCheckBox.
    // WriteCanCfg mirrors this, so change both together.
    ClrBox->setChecked(values[4].startsWith(QLatin1Char('0')));
    CrCheckBox->setChecked(values[5].startsWith(QLatin1Char('1')));
    if (auto *main = hvcontrol::port<hvcontrol::MainWindowPort>())
        main->setCrateButtonEnabled(CrCheckBox->isChecked());
    const int line = *hvcontrol::canFieldNumber(values[6], kFields[6].min, kFields[6].max);
    {
        const QSignalBlocker block(UpDown1);
        UpDown1->setValue(line);
    }
    // Set directly, since valueChanged is blocked above and would not come anyway when the bar
    // already stood at this value.
    CANline->setText(QString::number(line));
    SetCANLine(static_cast<unsigned short>(line));
    return true;
}

bool TCAN_HW_Dialog::WriteCanCfg()
{
    // A bit rate the libraries have no bus timing for would be refused, or run at another rate, at the next
    // start: it is refused now and nothing is written. An empty field is saved as the default rate.
    const QString rate = BtrRate->currentText().trimmed();
    // Comparing the parsed number rather than the text accepts "0x7D" as 125. "60" is a number but
    // not in the list, and "300" exceeds the field's range; both are refused.
    const std::optional<int> kbit = hvcontrol::canFieldNumber(rate, kFields[3].min, kFields[3].max);
    if (!rate.isEmpty() && !(kbit && kBitRates.contains(QString::number(*kbit)))) {
        platform::messageBox(QStringLiteral("The bit rate \"%1\" cannot be used: the CAN libraries run at %2 kbit/s.\n"
                                            "The CAN hardware settings were not saved.")
                                 .arg(rate.left(40), kBitRates.join(QLatin1String(", "))),
                             QStringLiteral("ovradesk"), platform::Ok, platform::PromptIcon::Warning);
        return false;
    }
    // An empty field becomes its fallback, because an empty line would be reported as missing at
    // the next load.
    auto text = [](const QString &value, int field) {
        const QString t = value.trimmed();
        return (t.isEmpty() ? QByteArray(kFields[field].fallback) : t.toLatin1()) + '\n';
    };
    const QByteArray data = QByteArray::number(HwTypBox->currentRow()) + '\n' + text(PortBox->currentText(), 1) +
                            text(IntBox->currentText(), 2) + text(BtrRate->currentText(), 3) +
                            (ClrBox->isChecked() ? "0" : "1") + '\n' + (CrCheckBox->isChecked() ? "1" : "0") + '\n' +
                            text(CANline->text(), 6);

    const QString path = platform::resolvePathForWrite(QDir::currentPath(), kCanCfg);
    // An empty string means success; otherwise the text says why the write failed and goes into
    // the caption of the file prompt.
    const QString error = platform::writeFileAtomically(path, data);
    if (error.isEmpty())
        return true;
    // The settings can still be kept in a file the user picks.
    platform::FileRequest request;
    request.mode = platform::FileMode::Open;
    request.caption = QStringLiteral("%1 cannot be written (%2): save the CAN settings to").arg(path, error);
    request.directory = platform::resolvePath(QDir::currentPath(), QStringLiteral("Cfg"));
    request.filter = QStringLiteral("*.cfg");
    const auto picked = platform::prompt().file(request);
    // Cancelling the prompt counts as not saved, with no further message.
    if (!picked)
        return false;
    const QString pickedError = platform::writeFileAtomically(*picked, data);
    if (pickedError.isEmpty())
        return true;
    platform::messageBox(QStringLiteral("The CAN hardware settings were not saved.\n%1: %2").arg(*picked, pickedError),
                         QStringLiteral("ovradesk"), platform::Ok, platform::PromptIcon::Error);
    return false;
}

void TCAN_HW_Dialog::SaveClick()
{
    // When nothing was written the timers keep running, as the old settings remain in force.
    if (!WriteCanCfg())
        return;
    // The saved settings take effect at the next start: stop scanning and polling with the old ones.
    if (auto *main = hvcontrol::port<hvcontrol::MainWindowPort>()) {
        main->logOnTimer()->stop();
        main->generalStatusTimer()->stop();
    }
}
