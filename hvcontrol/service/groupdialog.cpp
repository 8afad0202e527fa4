// Base of the group dialogs.
#include "groupdialog.h"

#include "prompt/prompt.h"
#include "ui/bitlist.h"
#include "ui/formparts.h"
#include "ui/intentry.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace hvcontrol {

namespace {

using namespace access;

// Runs a dialog that reads, edits, writes and erases one group definition of a module; a GroupKind
// row decides which controls exist and how the configuration word is divided. Init has to supply
// the module before Read, Apply or Erase can do anything. Read stores the module's answer in
// GroupTable and unpacks it into the controls. Apply checks the input, packs it over the kept bits
// of the GroupTable entry and passes the result to sendGroup; Erase passes a zeroed mask and word
// the same way. GroupTable is shared, so kept bits may stem from another group dialog.
struct FunctionItem {
    const char *text;
    // Held unshifted: Apply moves it left by 4 and Read compares it after a move right by 4, so it
    // has to fit into four bits.
    uint16_t code;
};

// Set functions of a set group.
constexpr FunctionItem kSetFunctions[] = {
    {"V set", GroupConfig::VSet}, {"I Set", GroupConfig::ISet}, {"V Bounds", GroupConfig::VBounds},
    {"I Bounds", GroupConfig::IBounds}, {"ON", GroupConfig::On}, {"EMCY", GroupConfig::Emcy},
};

// Channel status bits of status and monitoring groups: status item, monitoring item, bit.
struct ConditionItem {
    const char *check;
    const char *monitor;
    // Goes into the same bits 4-7 as the set functions; the type bits of the word tell which of
    // the two meanings applies.
    uint16_t code;
};
constexpr ConditionItem kConditions[] = {
    {"CheckIsOn", "MonitorIsOn", GroupConfig::IsOn},
    {"CheckIsRamping", "MonitorIsRamping", GroupConfig::IsRamping},
    {"CheckIsControlledCurrent", "MonitorIsControlledCurrent", GroupConfig::IsControlledCurrent},
    {"CheckIsControlledVoltage", "MonitorIsControlledVoltage", GroupConfig::IsControlledVoltage},
    {"CheckIsCurrentBounds", "MonitorIsCurrentBounds", GroupConfig::IsCurrentBounds},
    {"CheckIsVoltageBounds", "MonitorIsVoltageBounds", GroupConfig::IsVoltageBounds},
    {"CheckIsExternalInhibit", "MonitorIsExternalInhibit", GroupConfig::IsExternalInhibit},
    {"CheckIsTrip", "MonitorIsTrip", GroupConfig::IsTrip},
    {"CheckIsCurrentLimit", "MonitorIsCurrentLimit", GroupConfig::IsCurrentLimit},
    {"CheckIsVoltageLimit", "MonitorIsVoltageLimit", GroupConfig::IsVoltageLimit},
};

// The position of a text is the value stored in bits 12-13, so the order must not change: the
// third text has index 2 and is packed as 2 << 12 = 0x2000.
const QStringList kActions{"None", "Ramp down of group", "Switch OFF of group without ramp",
                           "Switch OFF of module without ramp"};

// The time-out covers the bits of both the master channel and the function, so a row of
// kGroupKinds with timeout set can have neither of the other two.
constexpr uint16_t kMasterBits = 0x000F, kFunctionBits = 0x00F0, kTimeoutBits = 0x0FFF;

// The items of a function list and their codes.
std::vector<std::pair<QString, uint16_t>> functionItems(GroupKind::Functions f)
{
    // The constructor takes the radio texts from this same list, so an item index of FunctionList
    // is also an index here. Read and Apply depend on that. The list is empty for NoFunctions.
    std::vector<std::pair<QString, uint16_t>> items;
    if (f == GroupKind::SetFunctions)
        for (const auto &i : kSetFunctions)
            items.emplace_back(QString::fromUtf8(i.text), i.code);
    if (f == GroupKind::StatusBits || f == GroupKind::MonitorBits)
        for (const auto &i : kConditions)
            items.emplace_back(QString::fromUtf8(f == GroupKind::StatusBits ? i.check : i.monitor), i.code);
    return items;
}

const char *functionListName(GroupKind::Functions f)
{
    switch (f) {
    case GroupKind::SetFunctions: return "RadioSetGrp";
    case GroupKind::StatusBits: return "RadioStatGrp";
    case GroupKind::MonitorBits: return "RadioMonGrp";
    // The constructor asks for a name only when the kind has functions, so NoFunctions does not
    // get here from it.
    default: return "";
    }
}

QLineEdit *edit(QWidget *parent, const char *name, const QString &text)
{
    auto *e = new QLineEdit(text, parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

// How the four dialogs differ. Bits: 0-3 master channel (set) or time-out 0-3 (trip); 4-7 function or
// time-out 4-7; 8 flag or time-out 8; 9-11 time-out (trip); 12-13 action; 14-15 type.
constexpr GroupKind kGroupKinds[] = {
    // objectName caption            type functions                 master action timeout kept    forced  clears  action
    //                                                                                                    action  first
    {"SetGrp",   "Set group",        0, GroupKind::SetFunctions, true,  false, false,  0x3E00, 0x0100, false, false},
    {"StatGrp",  "Status group",     1, GroupKind::StatusBits,   false, false, false,  0x3F00, 0x0000, false, false},
    {"MonGrp",   "Monitoring group", 2, GroupKind::MonitorBits,  false, true,  false,  0x0E00, 0x0100, true,  true},
    {"TrpGrp",   "Ttrip group",      3, GroupKind::NoFunctions,  false, true,  true,   0x0000, 0x0000, false, false},
};

void refuse(const QString &text) { platform::messageBox(text, QStringLiteral("Warning"), platform::Ok, platform::PromptIcon::Warning); }

}  // namespace

// The mask keeps the index inside the four rows: 4 gives row 0 and -1 gives row 3. The reference
// stays valid for the whole program run, which the dialogs need because they store it.
const GroupKind &groupKind(int type) { return kGroupKinds[type & 3]; }

// Controls the kind does not have are not created and their pointers stay null; the other methods
// test these pointers before they touch a control.
GroupDialog::GroupDialog(const GroupKind &kind, QWidget *parent)
    : ServiceDialogOf<THVMod24f>(QLatin1String(kind.objectName), QString::fromUtf8(kind.caption), 0, parent), m_kind(kind)
{
    auto *layout = new QVBoxLayout(this);
    auto *fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("Number"), this), 0, 0);
    GrpNbr = edit(this, "GrpNbr", QStringLiteral("0"));
    fields->addWidget(GrpNbr, 0, 1);
    if (kind.masterChannel) {
        fields->addWidget(new QLabel(QStringLiteral("Master channel"), this), 1, 0);
        MstrChn = edit(this, "MstrChn", QStringLiteral("0"));
        fields->addWidget(MstrChn, 1, 1);
    }
    if (kind.timeout) {
        fields->addWidget(new QLabel(QStringLiteral("Timeout time"), this), 2, 0);
        EdtTTout = edit(this, "EdtTTout", QStringLiteral("0"));
        fields->addWidget(EdtTTout, 2, 1);
        TimeOutUpDwn = new QSpinBox(this);
        TimeOutUpDwn->setObjectName(QStringLiteral("TimeOutUpDwn"));
        // 4095 is the largest value of the twelve time-out bits (0x0FFF); Apply uses the same
        // limit.
        TimeOutUpDwn->setRange(0, 4095);
        TimeOutUpDwn->setSingleStep(1);
        TimeOutUpDwn->setGroupSeparatorShown(false);
        TimeOutUpDwn->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        // The number is shown and typed in EdtTTout, so the spin box needs little more than its
        // arrows.
        TimeOutUpDwn->setFixedWidth(18);
        fields->addWidget(TimeOutUpDwn, 2, 2);
        fields->addWidget(new QLabel(QStringLiteral("ms"), this), 2, 3);
        // The up-down control steps the number in the field; a number typed in moves its position.
        connect(TimeOutUpDwn, &QSpinBox::valueChanged, this, [this](int v) {
            // setText does not emit textEdited, so this change does not come back through the
            // handler below.
            if (EdtTTout->text() != QString::number(v))
                EdtTTout->setText(QString::number(v));
        });
        // textEdited reports only the user's typing, so a Read that fills the field has to move
        // the spin box itself.
        connect(EdtTTout, &QLineEdit::textEdited, this, [this](const QString &t) {
            bool ok = false;
            const int v = t.toInt(&ok);
            // Unfinished or out-of-range text leaves the spin box where it was; Apply judges the
            // text itself.
            if (ok && v >= 0 && v <= 4095) {
                // Without the block, valueChanged would rewrite the text during typing: "007"
                // would turn into "7" at once.
                const QSignalBlocker block(TimeOutUpDwn);
                TimeOutUpDwn->setValue(v);
            }
        });
    }
    layout->addLayout(fields);

    auto *lists = new QHBoxLayout;
    auto *members = new QVBoxLayout;
    members->addWidget(new QLabel(QStringLiteral("Channel members"), this));
    ChnListBox = new QListWidget(this);
    ChnListBox->setObjectName(QStringLiteral("ChnListBox"));
    // Two columns: items flow down and wrap into the second column.
    ChnListBox->setFlow(QListView::TopToBottom);
    ChnListBox->setWrapping(true);
    ChnListBox->setResizeMode(QListView::Adjust);
    members->addWidget(ChnListBox);
    lists->addLayout(members);
    if (kind.functions != GroupKind::NoFunctions) {
        QStringList texts;
        for (const auto &[text, code] : functionItems(kind.functions))
            texts << text;
        FunctionList = new RadioGroup(QLatin1String(functionListName(kind.functions)),
                                      kind.functions == GroupKind::MonitorBits ? QStringLiteral("Monitor") : QStringLiteral("Set"),
                                      texts, this);
        lists->addWidget(FunctionList);
    }
    if (kind.action) {
        RadioActGrp = new RadioGroup(QStringLiteral("RadioActGrp"), QStringLiteral("Action"), kActions, this);
        lists->addWidget(RadioActGrp);
    }
    layout->addLayout(lists);

    auto *buttons = new QHBoxLayout;
    // Enter in GrpNbr reads; none of the buttons may take it as the default button.
    ErsBtn = namedButton(this, "ErsBtn", QStringLiteral("&Erase"));
    RdBtn = namedButton(this, "RdBtn", QStringLiteral("&Read"));
    AplBtn = namedButton(this, "AplBtn", QStringLiteral("&Apply"));
    Button2 = namedButton(this, "Button2", QStringLiteral("&Close"));
    for (QPushButton *b : {ErsBtn, RdBtn, AplBtn, Button2})
        buttons->addWidget(b);
    layout->addLayout(buttons);

    // Read, Apply and Erase are the user's commands: they ask a module given up on as well. A group the module
    // did not take stays as typed, its typed field marked.
    QLineEdit *typed = MstrChn ? MstrChn : EdtTTout;
    connect(GrpNbr, &QLineEdit::returnPressed, this, [this] { command([this] { GrpNbrKeyPress(); }); });
    connect(RdBtn, &QPushButton::clicked, this, [this] { command([this] { RdBtnClick(); }); });
    // typed is null for status and monitoring groups, which have neither a master channel nor a
    // time-out field. It is captured by value because the local variable ends with the
    // constructor.
    connect(AplBtn, &QPushButton::clicked, this, [this, typed] { applyEntry(typed, [this] { AplBtnClick(); }); });
    connect(ErsBtn, &QPushButton::clicked, this, [this, typed] { applyEntry(typed, [this] { ErsBtnClick(); }); });
    connect(Button2, &QPushButton::clicked, this, &GroupDialog::Button2Click);
}

void GroupDialog::Init(THVMod24f *module)
{
    SetModule(module);
    ChnListBox->clear();
    // Reset before the module is tested, so that without a module the list is empty and the mask
    // loops do nothing.
    m_channelCount = 0;
    if (!module)
        return;
    m_channelCount = clampChannelCount(module->GetDeviceInfo().channels);
    // Rows are added in ascending order because showMembers and memberMask use the row number as
    // the channel's bit number.
    for (int i = 0; i < m_channelCount; ++i) {
        auto *item = new QListWidgetItem(QString::number(i), ChnListBox);
        // Without the selectable flag a row has only its check mark as state.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

std::optional<uint8_t> GroupDialog::groupNumber()
{
    // Text that readInteger does not accept ends here without a message from this method; only a
    // number outside the range is refused below.
    const auto n = readInteger(GrpNbr->text());
    if (!n)
        return std::nullopt;
    if (*n < 0 || *n >= kGroupCount) {
        refuse(QStringLiteral("Group number %1 is out of range: use 0 to %2!").arg(*n).arg(kGroupCount - 1));
        return std::nullopt;
    }
    return uint8_t(*n);
}

// refusal needs %1 for the typed value and %2 for the limit. With max 15, a typed 16 gives "Master
// channel 16 does not exist: use 0 to 15!".
std::optional<unsigned> GroupDialog::boundedField(QLineEdit *field, unsigned max, const QString &refusal)
{
    const auto v = readInteger(field->text());
    if (!v)
        return std::nullopt;
    if (*v < 0 || *v > max) {
        refuse(refusal.arg(*v).arg(max));
        return std::nullopt;
    }
    return unsigned(*v);
}

void GroupDialog::showMembers(uint16_t mask)
{
    // Bit i belongs to row i: mask 0x0005 checks channels 0 and 2 and clears the others. Bits
    // beyond the last row are not shown, and memberMask does not return them.
    for (int i = 0; i < m_channelCount && i < ChnListBox->count(); ++i)
        ChnListBox->item(i)->setCheckState((mask >> i) & 1 ? Qt::Checked : Qt::Unchecked);
}

uint16_t GroupDialog::memberMask() const
{
    // The shift binds tighter than the or, so each checked row adds one bit: rows 0 and 3 give
    // 0x0009.
    uint16_t mask = 0;
    for (int i = 0; i < m_channelCount && i < ChnListBox->count(); ++i)
        if (ChnListBox->item(i)->checkState() == Qt::Checked)
            mask = uint16_t(mask | 1u << i);
    return mask;
}

void GroupDialog::GrpNbrKeyPress()
{
    THVMod24f *module = GetModule();
    // Evaluated before the module is tested, so a wrong number is reported even when no module is
    // set.
    const auto n = groupNumber();
    if (!module || !n)
        return;
    const GroupEntry entry = module->GetGroup(*n);
    if (!entry.state)
        return;  // unanswered: nothing is shown as the module's group
    // Stored before the type is compared, so that a following Apply takes its kept bits from the
    // module's present word even if the group had another type.
    GroupTable[*n] = entry;
    if (GroupConfig::type(entry.config) != m_kind.type) {
        // A group of another type: nothing of it is shown as this type's.
        showMembers(0);
        // -1 means no selection; Apply then refuses until the user picks a function.
        if (FunctionList)
            FunctionList->setItemIndex(-1);
        if (RadioActGrp && m_kind.otherTypeClearsAction)
            RadioActGrp->setItemIndex(-1);
        // The master channel and time-out fields keep their former text here.
        return;
    }
    showMembers(entry.mask);
    if (MstrChn)
        MstrChn->setText(QString::number(entry.config & kMasterBits));
    if (FunctionList) {
        const auto items = functionItems(m_kind.functions);
        // Brings the function down to the unshifted form of the item codes: 0x4130 & 0x00F0 =
        // 0x0030, shifted right by 4 gives 3.
        const uint16_t code = uint16_t((entry.config & kFunctionBits) >> 4);
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].second == code)
                FunctionList->setItemIndex(int(i));  // a code without an item leaves the selection
    }
    if (RadioActGrp)
        RadioActGrp->setItemIndex(GroupConfig::action(entry.config));
    if (EdtTTout) {
        EdtTTout->setText(QString::number(entry.config & kTimeoutBits));
        // The field already holds the number, so the spin box only has to follow without
        // signalling.
        const QSignalBlocker block(TimeOutUpDwn);
        TimeOutUpDwn->setValue(entry.config & kTimeoutBits);
    }
}

void GroupDialog::AplBtnClick()
{
    // Everything is checked before GroupTable or the bus is touched: a refused input changes nothing.
    THVMod24f *module = GetModule();
    const auto n = groupNumber();
    if (!module || !n)
        return;
    // Kinds without these fields leave the zeros, which change nothing when they are or-ed into
    // the word.
    unsigned master = 0, timeout = 0;
    if (MstrChn) {
        // The limits 15 here and 4095 below are the full widths of the two fields, so neither
        // value can spill into neighbouring bits.
        const auto m = boundedField(MstrChn, 15, QStringLiteral("Master channel %1 does not exist: use 0 to %2!"));
        if (!m)
            return;
        master = *m;
    }
    if (EdtTTout) {
        const auto t = boundedField(EdtTTout, 4095, QStringLiteral("Timeout time %1 ms is out of range: use 0 to %2 ms!"));
        if (!t)
            return;
        timeout = *t;
    }
    const auto items = functionItems(m_kind.functions);
    auto checkFunction = [&] {
        // This test has to pass before the word is built: an index of -1 would reach outside
        // items.
        if (FunctionList && FunctionList->itemIndex() < 0) {
            refuse(QStringLiteral("Select a function of the group first!"));
            return false;
        }
        return true;
    };
    auto checkAction = [&] {
        if (RadioActGrp && RadioActGrp->itemIndex() < 0) {
            refuse(QStringLiteral("Select an action of the group first!"));
            return false;
        }
        return true;
    };
    // The order only decides which message comes first. && stops at the first refusal, so the user
    // gets one message even if both selections are missing.
    if (m_kind.actionBeforeFunction ? !(checkAction() && checkFunction()) : !(checkFunction() && checkAction()))
        return;

    // Works on a copy; the table entry changes only in sendGroup, once the module has answered.
    GroupEntry entry = GroupTable[*n];
    entry.mask = memberMask();
    // Old function and action bits drop out unless they are kept. For a monitoring group, a stored
    // 0x3A45 & 0x0E00 leaves 0x0A00; with 2 << 14 = 0x8000 and the forced 0x0100 this makes
    // 0x8B00. Action 1 then adds 0x1000, giving 0x9B00 before the function.
    uint16_t word = uint16_t((entry.config & m_kind.keptBits) | m_kind.type << 14 | m_kind.forcedBits);
    word = uint16_t(word | master | timeout);
    if (FunctionList)
        word = uint16_t(word | items[size_t(FunctionList->itemIndex())].second << 4);
    if (RadioActGrp)
        word = uint16_t(word | RadioActGrp->itemIndex() << 12);
    entry.config = word;
    sendGroup(*module, *n, entry);
}

void GroupDialog::ErsBtnClick()
{
    THVMod24f *module = GetModule();
    const auto n = groupNumber();
    if (!module || !n)
        return;
    GroupEntry entry = GroupTable[*n];
    entry.mask = 0;
    // Clears the type bits and the kept and forced bits too, so the erased word carries type 0,
    // the type of a set group. The controls keep what they show.
    entry.config = 0;
    sendGroup(*module, *n, entry);
}

void GroupDialog::sendGroup(THVMod24f &module, uint8_t n, const GroupEntry &entry)
{
    // The write has no answer of its own: the module is asked first. One that does not answer gets nothing
    // written, and GroupTable keeps what it had.
    if (!module.GetGroup(n).state)
        return;
    module.SetGroup(entry, n);
    // The word just sent is now the source of the kept bits for the next Apply to this number,
    // from whichever group dialog it comes.
    GroupTable[n] = entry;
}

}  // namespace hvcontrol
