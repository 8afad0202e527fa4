// "Output Calibration": identity, exponents, option bits and calibration gains and offsets of the selected
// channel's system configuration; editable in expert mode only.
#include "outputcalibration.h"

#include "appstate.h"
#include "areawriter.h"
#include "calibrationwizard.h"
#include "channels.h"
#include "dialogutilities.h"
#include "siusb.h"
#include "syslog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace lvsupply {

namespace {

// Calibration rows: label, offset and gain controls, fields, and whether the scaling product has the row.
struct CalRow {
    const char *label;
    int offsetControl;
    int gainControl;
    SysField offset;
    SysField gain;
    bool allProducts;
};
// build and refresh both walk this table, while apply names the same controls one by one, so a new
// or changed row has to be carried over there by hand. With m_product17 set, two rows remain:
// USense (1053, 1074) and IModul (1055, 1076).
constexpr CalRow kCalRows[] = {
    {"USense", 1053, 1074, SysField::calUSenOffset, SysField::calUSenGain, true},
    {"UModul", 1052, 1075, SysField::calUModOffset, SysField::calUModGain, false},
    {"IModul", 1055, 1076, SysField::calIModOffset, SysField::calIModGain, true},
    {"UNominal", 1058, 1079, SysField::calUSetOffset, SysField::calUSetGain, false},
    {"INominal", 1057, 1078, SysField::calISetOffset, SysField::calISetGain, false},
};

// Option check boxes and their bits of the system flags, in the order the dialog applies them.
constexpr struct {
    int control;
    // Counted from the lowest bit: flags of 0x0A tick control 1117 (bit 1) and control 1119 (bit
    // 3).
    unsigned bit;
    const char *text;
} kOptionBoxes[] = {
    {1116, 0, "Input Stage Bias"},
    {1118, 2, "Master (Slave existing)"},
    {1119, 3, "Slave"},
    {1122, 4, "Power disable (only for test)"},
    {1117, 1, "Low Current Gain"},
    {1123, 5, "PCB Revision Cx"},
};

bool expertMode()
{
    return fCmdLine & FCMD_EXPERT;
}

}  // namespace

// build has to run before takeChannel, which searches the child widgets and, through refresh, uses
// m_wizard; that pointer is null until build has created the wizard.
OutputCalibrationDialog::OutputCalibrationDialog(QWidget *parent) : ChannelConfigDialog(parent)
{
    setObjectName("OutputCalibration");
    build();
    takeChannel();
}

void OutputCalibrationDialog::build()
{
    auto *layout = new QVBoxLayout(this);
    auto *identity = new QGridLayout;
    int row = 0;
    auto addRow = [&](const char *label, QWidget *a, QWidget *b = nullptr) {
        identity->addWidget(new QLabel(label), row, 0);
        identity->addWidget(a, row, 1);
        if (b)
            identity->addWidget(b, row, 2);
        ++row;
    };
    addRow("Module ID", numberEdit(1082));
    // The serial number has two controls: the decimal field 1077, which apply reads back, and the
    // label 1085, which refresh fills with the same number in hexadecimal.
    addRow("Serial Number", numberEdit(1077), named(new QLabel, 1085));
    addRow("Firmware", named(new QLabel, 1083));
    addRow("Voltage Exponent", numberEdit(1080));
    addRow("Current Exponent", numberEdit(1081));
    if (!m_product17)
        addRow("Phase", numberEdit(1084));
    layout->addLayout(identity);

    auto *cal = new QGridLayout;
    cal->addWidget(new QLabel("Offset"), 0, 1);
    cal->addWidget(new QLabel("Gain"), 0, 2);
    int calRow = 1;
    // calRow advances only for rows that are shown, so a skipped row leaves no gap in the grid;
    // row 0 holds the headings.
    for (const CalRow &r : kCalRows) {
        if (m_product17 && !r.allProducts)
            continue;
        cal->addWidget(new QLabel(r.label), calRow, 0);
        cal->addWidget(numberEdit(r.offsetControl), calRow, 1);
        cal->addWidget(numberEdit(r.gainControl), calRow, 2);
        ++calRow;
    }
    layout->addLayout(cal);

    m_wizard = new CalibrationWizard(m_product17, this);
    // The buttons are routed through the dialog and not handled in the wizard alone, because the
    // dialog's own fields have to be applied before the action runs.
    connect(m_wizard, &CalibrationWizard::buttonClicked, this, &OutputCalibrationDialog::wizardButton);
    layout->addWidget(m_wizard);

    if (!m_product17) {
        auto *options = new QGridLayout;
        int i = 0;
        // Two boxes per line: the sixth one (i = 5) lands in row 2, column 1.
        for (const auto &b : kOptionBoxes) {
            auto *box = named(new QCheckBox(b.text), b.control);
            options->addWidget(box, i / 2, i % 2);
            ++i;
            // Qt emits clicked for a click of the user but not for setChecked, so a box that is
            // set by the program does not start an apply.
            connect(box, &QCheckBox::clicked, this, &OutputCalibrationDialog::applyAndRefresh);
        }
        layout->addLayout(options);
    } else {
        // The scaling product derives its exponents itself.
        for (int id : {1080, 1081})
            qobject_cast<QLineEdit *>(GetDlgItem(this, id))->setReadOnly(true);
    }

    auto *buttons = new QHBoxLayout;
    QPushButton *ok = okButton();
    // OK is reached with the Enter key; it has no place on screen.
    ok->hide();
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancelButton());
    layout->addLayout(buttons);
}

bool OutputCalibrationDialog::editable() const
{
    // Outside expert mode only Cancel reacts.
    return expertMode();
}

void OutputCalibrationDialog::channelMessage(int message)
{
    // A poll only feeds the wizard's averages. Calling refresh for it would overwrite whatever the
    // user is typing in the fields at that moment.
    if (message == xakvo::MSG_CHANNEL_CHANGED)
        takeChannel();
    else if (message == xakvo::MSG_REFRESH)
        m_wizard->sample(m_channel);
}

void OutputCalibrationDialog::wizardButton(int id)
{
    if (!editable())
        return;
    // apply can move the channel to another module id and change m_channel with it, so the action
    // gets the member as it stands afterwards, not a copy taken before.
    apply();
    m_wizard->action(id, m_channel);
    refresh();
}

void OutputCalibrationDialog::takeChannel()
{
    m_channel = selectedChannel;
    if (!expertMode()) {
        syslog(LOG_DEBUG, "-------- Setting all child windows to read only");
        // findChildren descends through all levels, so fields inside the wizard are locked as well
        // as the dialog's own.
        for (QLineEdit *e : findChildren<QLineEdit *>()) {
            e->setReadOnly(true);
            syslog(LOG_DEBUG, "-------- Found child window %x, sen message returns %d",
                   unsigned(reinterpret_cast<quintptr>(e)), 1);
        }
        // Clicking an option box no longer toggles it.
        for (QCheckBox *b : findChildren<QCheckBox *>()) {
            b->setAttribute(Qt::WA_TransparentForMouseEvents);
            b->setFocusPolicy(Qt::NoFocus);
        }
        // Nothing but Cancel reacts here, and the controls say so: fields, option boxes and the wizard's
        // Sto, Cal and All buttons are shown disabled.
        for (QWidget *w : findChildren<QWidget *>()) {
            const bool control = qobject_cast<QLineEdit *>(w) || qobject_cast<QCheckBox *>(w) ||
                                 (qobject_cast<QPushButton *>(w) && w != GetDlgItem(this, 2));
            if (control)
                w->setEnabled(false);
        }
    }
    refresh();
}

void OutputCalibrationDialog::refresh()
{
    // The wizard is refreshed even when no channel comes back. In that case the title loses its
    // channel number and none of the fields below are filled, so the pointer must not be used
    // before the test.
    KEB *channel = readChannel();
    m_wizard->refresh();
    if (!channel) {
        setWindowTitle("Output Calibration");
        return;
    }
    KEB &ch = *channel;
    const int c = m_channel;

    SetWindowTextF(this, "U%d Output Calibration%s", c, expertMode() ? "" : " (read only)");
    SetDlgItemInt32(this, 1082, ch.MODULE_SYSTEM_CONFIG_DATA::idModule, "%i");
    // Shown as a signed number: 0xFFFFFFFF reads -1 here and 0xFFFFFFFF in label 1085. apply
    // starts from the same signed value and casts back to unsigned when writing.
    SetDlgItemInt32(this, 1077, std::int32_t(ch.serialNumber), "%i");
    SetDlgItemTextF(this, 1085, "0x%X", unsigned(ch.serialNumber));
    SetDlgItemTextF(this, 1083, "%s", firmwareText(ch).c_str());
    SetDlgItemInt32(this, 1080, ch.voltageExponent, "%i");
    SetDlgItemInt32(this, 1081, ch.currentExponent, "%i");
    if (!m_product17) {
        SetDlgItemInt32(this, 1084, ch.phase, "%i");
        // Both the system and the user record of the channel have a member called flags, so the
        // record has to be named.
        for (const auto &b : kOptionBoxes)
            SetCheckBox(this, b.control, (ch.MODULE_SYSTEM_CONFIG_DATA::flags >> b.bit) & 1);
    }
    for (const CalRow &r : kCalRows) {
        if (m_product17 && !r.allProducts)
            continue;
        // Offsets are shown as physical values, gains as the plain stored number. apply makes the
        // same distinction with its scaled and gain helpers.
        SetDlgItemDouble(this, r.offsetControl, systemPhysical(c, r.offset), "%.3f");
        SetDlgItemInt32(this, r.gainControl, std::int32_t(systemValue(c, r.gain)), "%i");
    }
}

// Everything that can fail comes before the first change to the table, so a refusal or a failed
// write leaves the channel where it was. Moving 5 to 9 writes id 9 to the module, copies entry 5
// to entry 9, marks entry 5 absent and selects 9.
bool OutputCalibrationDialog::changeModuleId()
{
    const int old = m_channel;
    KEB &ch = Connections::channel[old];
    std::int32_t id = ch.MODULE_SYSTEM_CONFIG_DATA::idModule;
    // An id that was not changed has to end here: further down the channel would find its own
    // entry present and be refused as already used.
    if (!GetDlgItemInt32(this, 1082, id, "%d"))
        return false;
    // The table holds module ids 0..126; 0x80 | 127 would address the controller itself.
    if (id < 0 || id >= MAX_GUFS) {
        RefusalBox("Output Calibration", "Module ID %d is out of range (0...%d)", int(id), MAX_GUFS - 1);
        return false;
    }
    // Needs the range check above, because id is used as an index into the table.
    if (Connections::channel[id].present()) {
        RefusalBox("Output Calibration", "Module ID %d is already used by module with serial number %d", int(id),
                   int(Connections::channel[id].presence));
        return false;
    }
    if (MODULE::WriteIdentity(ch.serialNumber, std::uint16_t(id), ch.idGroup) != 0)
        return false;
    KEB &moved = Connections::channel[id];
    // The copy takes the whole entry along, including the old id, which is why both id members are
    // set right after it.
    moved = ch;
    moved.MODULE_SYSTEM_CONFIG_DATA::idModule = std::uint16_t(id);
    moved.moduleId = std::uint16_t(id);
    // Must follow the copy: ch refers to the old entry, and clearing it earlier would make the
    // moved channel absent too.
    ch.presence = 0;
    ch.moduleId = 255;
    m_channel = id;
    selectedChannel = id;
    return true;
}

void OutputCalibrationDialog::apply()
{
    if (m_channel < 0 || m_channel >= MAX_GUFS || !expertMode())
        return;
    m_wizard->apply();
    const bool moved = changeModuleId();
    // Taken only after changeModuleId, since a move changes m_channel. An index or reference taken
    // earlier would send all the writes below to the vacated entry.
    const int c = m_channel;
    KEB &ch = Connections::channel[c];
    bool exponentChanged = false;

    // The exponent is looked up at each call, so an exponent accepted earlier in the same apply
    // already counts for the offsets. The text 1.000 stands for 1024 counts at exponent -10 and
    // for 2048 at -11.
    auto scaled = [&](int control, SysField f) {
        auto v = std::int16_t(systemValue(c, f));
        const int e = field(f).scale == Scale::Current ? ch.currentExponent : ch.voltageExponent;
        GetDlgItemScaled16(this, control, v, e, [&](std::int16_t n) { return writeSystemField(c, f, n); });
    };
    auto gain = [&](int control, SysField f) {
        auto v = std::uint16_t(systemValue(c, f));
        GetDlgItemUInt16(this, control, v, "%d", [&](std::uint16_t n) { return writeSystemField(c, f, n); });
    };

    if (!m_product17) {
        std::int8_t voltage = ch.voltageExponent, current = ch.currentExponent;
        exponentChanged |= GetDlgItemInt8(this, 1080, voltage, "%d",
                                          [&](std::int8_t n) { return setVoltageExponent(c, n); });
        // The |= operator evaluates its right side even when exponentChanged is already true, so
        // the current exponent is read whatever came of the voltage exponent.
        exponentChanged |= GetDlgItemInt8(this, 1081, current, "%d",
                                          [&](std::int8_t n) { return setCurrentExponent(c, n); });
        gain(1084, SysField::phase);
        auto serial = std::int32_t(ch.serialNumber);
        GetDlgItemInt32(this, 1077, serial, "%d", [&](std::int32_t n) {
            return writeSystemField(c, SysField::serialNumber, std::uint32_t(n));
        });
        scaled(1052, SysField::calUModOffset);
        gain(1075, SysField::calUModGain);
        scaled(1058, SysField::calUSetOffset);
        gain(1079, SysField::calUSetGain);
        scaled(1057, SysField::calISetOffset);
        gain(1078, SysField::calISetGain);
    }
    scaled(1053, SysField::calUSenOffset);
    gain(1074, SysField::calUSenGain);
    scaled(1055, SysField::calIModOffset);
    gain(1076, SysField::calIModGain);

    if (!m_product17) {
        for (const auto &b : kOptionBoxes) {
            // Read again for each box, so that every bit builds on the previous write. Starting
            // from 0x01, ticking bit 2 gives 0x05, and ticking bit 3 then has to start from 0x05
            // to give 0x0D.
            auto flags = std::uint32_t(ch.MODULE_SYSTEM_CONFIG_DATA::flags);
            GetCheckBoxBit(this, b.control, flags, b.bit,
                           [&](std::uint32_t n) { return writeSystemField(c, SysField::flags, n); });
        }
    }
    // The handlers run last, when all fields have been applied, so other dialogs see the finished
    // state. Calling an empty std::function throws, hence the test of each handler.
    if (exponentChanged && m_exponentChanged)
        m_exponentChanged();
    if (moved && m_moduleIdChanged)
        m_moduleIdChanged();
}

}  // namespace lvsupply
