// "Output Configuration": the user configuration of the selected channel with its supervision limits and
// failure actions, the hardware maxima, the channel's measurements and status, and switching it on and off.
#include "outputconfiguration.h"

#include "appstate.h"
#include "areawriter.h"
#include "channels.h"
#include "dialogutilities.h"
#include "siusb.h"
#include "statusdisplay.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace lvsupply {

namespace {

// Failure-action combo boxes, their errorAction rows, in the order the dialog applies them.
constexpr struct {
    int control;
    ErrorRow row;
} kActionCombos[] = {
    {1063, ErrorRow::minUSense},  {1065, ErrorRow::maxUSense},   {1066, ErrorRow::maxUModule},
    {1067, ErrorRow::maxCurrent}, {1068, ErrorRow::temperature}, {1093, ErrorRow::power},
    {1094, ErrorRow::timeout},
};

// The index of an entry is the two-bit code stored in errorAction: 0 ignores the failure and 3
// switches all channels off. The entries must therefore keep their order. The flag first changes
// only the wording of entry 0.
QComboBox *actionCombo(int id, bool first)
{
    auto *combo = named(new QComboBox, id);
    combo->addItems({first ? "Ignore this failure." : "Ignore the failure.", "Switch this channel off.",
                     "Switch this group off.", "Switch all channels off."});
    return combo;
}

QLabel *display(int id)
{
    auto *l = named(new QLabel, id);
    l->setMinimumWidth(80);
    return l;
}

// Every scale other than Current gets the voltage exponent, so a field with Scale::None has to be
// sorted out by the caller beforehand.
int exponentOf(const KEB &ch, Scale scale)
{
    return scale == Scale::Current ? ch.currentExponent : ch.voltageExponent;
}

// Writes a user field unless it exceeds its shown maximum (as the system configuration holds it now,
// after any maximum the expert changed in the same apply), which is refused with the getters' message.
bool writeBelowMaximum(int channel, UsrField f, std::int64_t raw)
{
    // The optional holds the maximum only when raw is above it; an empty one lets the write go
    // ahead.
    if (const std::optional<std::int64_t> limit = exceededMaximum(channel, f, raw)) {
        // Values without a scale are reported as stored. The others are turned into physical
        // values first, so that the message shows numbers in the unit the user typed.
        if (field(f).scale == Scale::None) {
            ValueTooLargeBox(static_cast<long long>(raw), static_cast<long long>(*limit));
        } else {
            // A physical value is the raw one times two to the exponent: at exponent -10, a raw
            // 6144 is reported as 6.0 and a limit of 5120 as 5.0.
            const int e = exponentOf(Connections::channel[channel], field(f).scale);
            ValueTooLargeBox(std::ldexp(double(raw), e), std::ldexp(double(*limit), e));
        }
        // False tells the getter that called this writer that the value was not accepted, so the
        // old one stays.
        return false;
    }
    return writeUserField(channel, f, raw);
}

}  // namespace

// refresh fills the controls that build creates, and it reads m_channel, so both have to come
// before it.
OutputConfigurationDialog::OutputConfigurationDialog(QWidget *parent) : ChannelConfigDialog(parent)
{
    setObjectName("OutputConfiguration");
    build();
    m_channel = selectedChannel;
    refresh();
}

void OutputConfigurationDialog::build()
{
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    layout->addLayout(grid);
    int row = 0;
    grid->addWidget(new QLabel("value"), row, 1);
    grid->addWidget(new QLabel("failure action"), row, 2);
    grid->addWidget(new QLabel("maximum "), row, 3);
    ++row;
    // Null pointers leave their column empty, but the row still advances, so values, failure
    // actions and maxima stay aligned across the grid.
    auto addRow = [&](const char *label, QWidget *value, QWidget *combo = nullptr, QWidget *maximum = nullptr) {
        grid->addWidget(new QLabel(label), row, 0);
        if (value)
            grid->addWidget(value, row, 1);
        if (combo)
            grid->addWidget(combo, row, 2);
        if (maximum)
            grid->addWidget(maximum, row, 3);
        ++row;
    };

    addRow("Group (1...127)", numberEdit(1021));
    if (!m_product17) {
        addRow("Nominal Voltage [V]", numberEdit(1007), nullptr, numberEdit(1008));
        addRow("Current Limit [A]", numberEdit(1033), nullptr, numberEdit(1034));
        addRow("Ramp Up [V/s]", numberEdit(1029));
        addRow("Ramp Down [V/s]", numberEdit(1030));
    }
    addRow("Sense Voltage min. [V]", numberEdit(1069), actionCombo(1063, true));
    addRow("Sense Voltage max. [V]", numberEdit(1070), actionCombo(1065, false), numberEdit(1075));
    // With m_product17 set, a fixed text takes the place of the field, and controls 1071 and 1077
    // do not exist. The cast is needed because the two arms of the conditional would otherwise
    // have different pointer types. The temperature row works the same way with 1073 and 1081.
    addRow("Terminal Voltage max. [V]", m_product17 ? static_cast<QWidget *>(new QLabel("adjustable at QUEZBIL"))
                                                   : numberEdit(1071),
           actionCombo(1066, false), m_product17 ? nullptr : numberEdit(1077));
    addRow("Current max. [A]", numberEdit(1072), actionCombo(1067, false), numberEdit(1079));
    addRow("Temperature max. [°C]", m_product17 ? static_cast<QWidget *>(new QLabel("fixed Threshold")) : numberEdit(1073),
           actionCombo(1068, false), m_product17 ? nullptr : numberEdit(1081));
    addRow("Power max. [W]", numberEdit(1076), actionCombo(1093, false), numberEdit(1080));
    addRow("Communication Timeout", numberEdit(1078), actionCombo(1094, false));

    // The maximum column shows the hardware limits; only the expert may change them.
    for (int id : {1008, 1034, 1075, 1077, 1079, 1080, 1081}) {
        // Some of these controls are missing when m_product17 is set, and qobject_cast passes a
        // null pointer through as null, so those are skipped. This is only the starting state:
        // refresh decides again which maxima can be edited.
        if (auto *e = qobject_cast<QLineEdit *>(GetDlgItem(this, id)))
            e->setReadOnly(true);
    }

    // The two scaling factors take the place of the nominal values, ramps and regulation boxes;
    // refresh and apply split along the same flag, so a control added to one branch must be
    // handled in the same branch there.
    if (m_product17) {
        auto *group = new QGroupBox("QUEZBIL Channel Configuration");
        auto *g = new QGridLayout(group);
        g->addWidget(new QLabel("Voltage Scaling [V/V]"), 0, 0);
        g->addWidget(numberEdit(1031), 0, 1);
        g->addWidget(new QLabel("Example: 7V, 8V: 1.2, 15V: 2.0, 25V: 3.0"), 0, 2);
        g->addWidget(new QLabel("48V: 7.0"), 1, 2);
        g->addWidget(new QLabel("Current Scaling [A/V]"), 2, 0);
        g->addWidget(numberEdit(1032), 2, 1);
        g->addWidget(new QLabel("Example: 6A: 1.5, 12A: 3.0, 25A: 6.0"), 2, 2);
        g->addWidget(new QLabel("50A: 12.0, 100A: 24.0, 150A: 36.0"), 3, 2);
        layout->addWidget(group);
    } else {
        auto *flags = new QHBoxLayout;
        const struct {
            int id;
            const char *text;
        } boxes[] = {{1117, "No Ramp at Switch Off"},
                     {1118, "Moderate Regulation (Cable length > 1m)"},
                     {1119, "Slow Regulation (Cable length > 50m)"},
                     {1126, "reserved"}};
        for (const auto &b : boxes) {
            auto *box = named(new QCheckBox(b.text), b.id);
            flags->addWidget(box);
            // A click applies the whole dialog at once. The refresh that follows also shows what
            // apply did to the other box, since slow and moderate regulation depend on each other.
            connect(box, &QCheckBox::clicked, this, &OutputConfigurationDialog::applyAndRefresh);
        }
        layout->addLayout(flags);
    }

    auto *status = new QGroupBox("Status");
    auto *s = new QGridLayout(status);
    int srow = 0;
    auto addStatus = [&](const char *label, int id) {
        s->addWidget(new QLabel(label), srow, 0);
        s->addWidget(display(id), srow, 1);
        ++srow;
    };
    addStatus("State", 1086);
    addStatus("Flags", 1087);
    addStatus("Sense Voltage [V]", 1088);
    if (!m_product17)
        addStatus("Terminal Voltage [V]", 1091);
    addStatus("Current [A]", 1092);
    addStatus("Power of the load [W]", 1095);
    if (!m_product17)
        addStatus("Power of the module [W]", 1096);
    // Control 1097 serves both variants and changes only its label, so its content has to be read
    // together with m_product17.
    addStatus(m_product17 ? "QUEZBIL Status" : "Temperature [°C]", 1097);
    layout->addWidget(status);

    auto *buttons = new QHBoxLayout;
    auto *on = named(new QPushButton("ON"), 4);
    auto *off = named(new QPushButton("OFF"), 3);
    for (QPushButton *b : {on, off, okButton(), cancelButton()})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    // Both buttons go through switchChannel, which applies the fields first, so typed values reach
    // the module before the output is switched.
    connect(on, &QPushButton::clicked, this, [this] { switchChannel(true); });
    connect(off, &QPushButton::clicked, this, [this] { switchChannel(false); });
}

void OutputConfigurationDialog::channelMessage(int message)
{
    // A poll updates only the measurements and the status. A full refresh here would replace text
    // the user has typed but not yet applied.
    if (message == xakvo::MSG_REFRESH) {
        updateStatus();
    } else if (message == xakvo::MSG_CHANNEL_CHANGED) {
        m_channel = selectedChannel;
        refresh();
    }
}

void OutputConfigurationDialog::refresh()
{
    KEB *channel = readChannel();
    // Without a channel only the title is reset; the fields, the editable state and the status
    // below are left as they were.
    if (!channel) {
        setWindowTitle("Output Configuration");
        return;
    }
    KEB &ch = *channel;
    const int c = m_channel;
    SetWindowTextF(this, "U%d Output Configuration", c);
    auto showScaled = [&](int id, double value) { SetDlgItemDouble(this, id, value, "%.3f"); };
    auto showCombo = [&](int id, ErrorRow row) {
        // Each failure action takes two bits of errorAction. With a shift of 4, an errorAction of
        // 0x20 gives index 2, which switches the group off. The mask keeps the index within the
        // four entries.
        if (auto *combo = qobject_cast<QComboBox *>(GetDlgItem(this, id)))
            combo->setCurrentIndex(int((ch.errorAction >> errorRowShift(row)) & 3));
    };
    SetDlgItemInt32(this, 1021, ch.idGroup, "%i");
    showScaled(1069, userPhysical(c, UsrField::minUSense));
    showCombo(1063, ErrorRow::minUSense);
    showScaled(1070, userPhysical(c, UsrField::maxUSense));
    showCombo(1065, ErrorRow::maxUSense);
    // This action is shown in both variants, although the voltage limit that belongs to it has a
    // field only when m_product17 is not set.
    showCombo(1066, ErrorRow::maxUModule);
    showScaled(1072, userPhysical(c, UsrField::maxCurrent));
    showCombo(1067, ErrorRow::maxCurrent);
    showCombo(1068, ErrorRow::temperature);
    SetDlgItemInt32(this, 1076, ch.MODULE_USER_CONFIG_DATA::maxPower, "%i");
    showCombo(1093, ErrorRow::power);
    SetDlgItemInt32(this, 1078, ch.maxTimeout, "%i");
    showCombo(1094, ErrorRow::timeout);

    if (m_product17) {
        // The scaling factors are floating-point members and are shown directly, without any
        // exponent.
        SetDlgItemDouble(this, 1031, ch.ugain, "%.3f");
        SetDlgItemDouble(this, 1032, ch.igain, "%.3f");
    } else {
        showScaled(1007, userPhysical(c, UsrField::Unom));
        showScaled(1033, userPhysical(c, UsrField::Inom));
        SetDlgItemInt32(this, 1029, ch.rampUp, "%i");
        SetDlgItemInt32(this, 1030, ch.rampDown, "%i");
        SetDlgItemInt32(this, 1073, ch.MODULE_USER_CONFIG_DATA::maxTemperature, "%i");
        showScaled(1071, userPhysical(c, UsrField::maxUModule));
        SetCheckBox(this, 1117, ch.MODULE_USER_CONFIG_DATA::flags & 0x1);
        SetCheckBox(this, 1118, ch.MODULE_USER_CONFIG_DATA::flags & 0x2);
        SetCheckBox(this, 1119, ch.MODULE_USER_CONFIG_DATA::flags & 0x4);
        SetCheckBox(this, 1126, ch.MODULE_USER_CONFIG_DATA::flags & 0x8);
        showScaled(1008, systemPhysical(c, SysField::maxUnom));
        showScaled(1034, systemPhysical(c, SysField::maxInom));
        showScaled(1077, systemPhysical(c, SysField::maxUTerminal));
        SetDlgItemInt32(this, 1081, ch.MODULE_SYSTEM_CONFIG_DATA::maxTemperature, "%i");
    }
    showScaled(1075, systemPhysical(c, SysField::maxUSense));
    showScaled(1079, systemPhysical(c, SysField::maxCurrent));
    SetDlgItemInt32(this, 1080, ch.MODULE_SYSTEM_CONFIG_DATA::maxPower, "%i");

    const bool expert = fCmdLine & FCMD_EXPERT;
    // Controls that this variant lacks are skipped, so the lists below may name them.
    auto setEditable = [&](int id, bool editable) {
        if (auto *e = qobject_cast<QLineEdit *>(GetDlgItem(this, id)))
            e->setReadOnly(!editable);
    };
    // These two conditions have to match the ones in apply: a maximum that can be edited here but
    // is not read there would lose the user's input at the next refresh.
    for (int id : {1008, 1034, 1077, 1081})
        setEditable(id, expert && !m_product17);
    // With m_product17 set, the maxima for sense voltage, current and power are open to every
    // user, not only to the expert.
    for (int id : {1075, 1079, 1080})
        setEditable(id, expert || m_product17);

    updateStatus();
}

void OutputConfigurationDialog::updateStatus()
{
    if (m_channel < 0 || m_channel >= MAX_GUFS)
        return;
    xakvo::ShowChannelStatus(this, Connections::channel[m_channel]);
}

// The order matters: hardware maxima first, then the user values checked against them, then flags
// and failure actions, and the nominal values at the end. The getters are independent of each
// other, so one refused value does not stop the rest.
void OutputConfigurationDialog::apply()
{
    const int c = m_channel;
    if (c < 0 || c >= MAX_GUFS)
        return;
    KEB &ch = Connections::channel[c];
    const bool expert = fCmdLine & FCMD_EXPERT;

    // Each getter writes a changed value through the field writer and keeps it only when accepted.
    auto sysScaled = [&](int id, SysField f) {
        // v starts as the stored raw value, which the getter needs to tell an edited field from an
        // untouched one.
        auto v = std::int16_t(systemValue(c, f));
        GetDlgItemScaled16(this, id, v, exponentOf(ch, field(f).scale),
                           [&](std::int16_t n) { return writeSystemField(c, f, n); });
    };
    // User values pass through writeBelowMaximum, while the system helpers write directly, since
    // the system fields are themselves the limits.
    auto usrScaled = [&](int id, UsrField f) {
        auto v = std::int16_t(userValue(c, f));
        GetDlgItemScaled16(this, id, v, exponentOf(ch, field(f).scale),
                           [&](std::int16_t n) { return writeBelowMaximum(c, f, n); });
    };
    auto sysU16 = [&](int id, SysField f) {
        auto v = std::uint16_t(systemValue(c, f));
        GetDlgItemUInt16(this, id, v, "%d", [&](std::uint16_t n) { return writeSystemField(c, f, n); });
    };
    auto sysS16 = [&](int id, SysField f) {
        auto v = std::int16_t(systemValue(c, f));
        GetDlgItemInt16(this, id, v, "%d", [&](std::int16_t n) { return writeSystemField(c, f, n); });
    };
    auto usrU16 = [&](int id, UsrField f) {
        auto v = std::uint16_t(userValue(c, f));
        GetDlgItemUInt16(this, id, v, "%d", [&](std::uint16_t n) { return writeBelowMaximum(c, f, n); });
    };
    auto usrS16 = [&](int id, UsrField f) {
        auto v = std::int16_t(userValue(c, f));
        GetDlgItemInt16(this, id, v, "%d", [&](std::int16_t n) { return writeBelowMaximum(c, f, n); });
    };

    // With a maximum of 20 V, raising it to 30 V and typing a nominal voltage of 25 V in one go
    // works only because the maximum is written first; in the other order the 25 V would be
    // refused.
    if (expert && !m_product17) {
        sysScaled(1008, SysField::maxUnom);
        sysScaled(1034, SysField::maxInom);
        sysScaled(1077, SysField::maxUTerminal);
        sysS16(1081, SysField::maxTemperature);
    }
    if (expert || m_product17) {
        sysScaled(1075, SysField::maxUSense);
        sysScaled(1079, SysField::maxCurrent);
        sysU16(1080, SysField::maxPower);
    }
    usrU16(1021, UsrField::idGroup);
    usrScaled(1069, UsrField::minUSense);
    usrScaled(1070, UsrField::maxUSense);
    usrScaled(1072, UsrField::maxCurrent);
    usrU16(1076, UsrField::maxPower);
    usrU16(1078, UsrField::maxTimeout);

    if (m_product17) {
        // C++17 does not let a lambda capture a structured binding by name, hence the copy f = f.
        // These factors go straight to writeUserFloat and are not compared with a maximum.
        for (auto [id, f] : {std::pair{1031, UsrField::ugain}, std::pair{1032, UsrField::igain}}) {
            float v = f == UsrField::ugain ? ch.ugain : ch.igain;
            GetDlgItemFloat(this, id, v, "%f", [&, f = f](float n) { return writeUserFloat(c, f, n); });
        }
    } else {
        usrScaled(1071, UsrField::maxUModule);
        usrS16(1073, UsrField::maxTemperature);
        usrU16(1029, UsrField::rampUp);
        usrU16(1030, UsrField::rampDown);

        // All four boxes are gathered into one value and written once, so the module is never
        // given slow regulation without the moderate one in between.
        const auto old = std::uint16_t(userValue(c, UsrField::flags));
        bool noRamp = old & 1, moderate = old & 2, slow = old & 4, reserved = old & 8;
        GetCheckBox(this, 1117, noRamp);
        // The results are kept because the rule below depends on which box the user touched, not
        // only on the final states.
        const bool moderateChanged = GetCheckBox(this, 1118, moderate);
        const bool slowChanged = GetCheckBox(this, 1119, slow);
        GetCheckBox(this, 1126, reserved);
        // Slow regulation needs the moderate one; dropping the moderate one drops the slow one too.
        if (slowChanged && slow)
            moderate = true;
        else if (moderateChanged && !moderate)
            slow = false;
        // Bits above the lowest four are carried over from old. Ticking slow from 0x0 gives 0x6,
        // as moderate is set along with it; clearing moderate from 0x6 gives 0x0.
        const auto flags = std::uint16_t((old & ~0xFu) | (noRamp ? 1 : 0) | (moderate ? 2 : 0) | (slow ? 4 : 0) |
                                         (reserved ? 8 : 0));
        // Without this comparison each apply would write the flags to the module, even when no box
        // was changed.
        if (flags != old)
            writeUserField(c, UsrField::flags, flags);
    }

    for (const auto &combo : kActionCombos) {
        // Read from ch inside the loop, so each row starts from errorAction as the rows before it
        // left it.
        auto current = std::uint32_t((ch.errorAction >> errorRowShift(combo.row)) & 3);
        GetComboSelection(this, combo.control, current,
                          [&](std::uint32_t value) { return setErrorAction(c, combo.row, value & 3); });
    }

    // The nominal values go last, so the supervision limits and failure actions from the same
    // apply have already been handled when a new voltage or current is written.
    if (!m_product17) {
        usrScaled(1007, UsrField::Unom);
        usrScaled(1033, UsrField::Inom);
    }
}

void OutputConfigurationDialog::switchChannel(bool on)
{
    // The count is taken before apply, because only a difference afterwards shows that something
    // was refused during this very call; refusals from earlier actions must not block switching
    // on.
    const unsigned refusals = DlgRefusals();
    apply();
    // Puts the values actually in force back into the fields, so that after a refusal the user
    // sees what the channel really holds.
    refresh();
    // apply returns silently for a channel out of range, so the check is needed again before the
    // number is merged into the address below.
    if (m_channel < 0 || m_channel >= MAX_GUFS)
        return;
    // A value the dialog or the module refused keeps the channel off: the user switches on again after
    // looking at the message.
    // Switching off always goes through.
    if (on && DlgRefusals() != refusals)
        return;
    // Names the action for any message about a failed switch, for instance "U5 ON" for channel 5.
    const std::string what = "U" + std::to_string(m_channel) + (on ? " ON" : " OFF");
    switchOrTell(std::uint8_t(ID_CHANNEL | m_channel), on ? SWITCH_ON : SWITCH_OFF, what.c_str());
}

}  // namespace lvsupply
