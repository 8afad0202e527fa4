// 8-channel window with per-channel nominal values: the description of its family and what only it does.
#include "hvvset8chm.h"

#include "ui/colorscfg.h"

#include "access/families.h"
#include "platform/prompt/prompt.h"
#include "ui/numberentry.h"
#include "ui/ports.h"

#include <QDialog>
#include <QLayout>

// Starts as null, and the constructor below does not assign it, so code that uses the pointer has
// to allow for null.
THV639xx3 *HV639xx3 = nullptr;

namespace {

using hvcontrol::ClassicCmd;
using C = ClassicCmd;
using E = hvcontrol::ClassicMenuEntry;

// The first string of an entry is a lookup key as well as a name: kFamily names "ToolButton1" as
// its hotkey button and refreshModuleItems() fetches "ToolButton15". Renaming an entry here
// therefore means changing those places too. Entries with C::None carry no command.
constexpr hvcontrol::ClassicToolButton kToolBar[] = {
    {"ToolButton5", "Adjustment", C::Adjustment, true, true},
    {"ToolButton9", "Show voltage supplies and modul temperature", C::Supplies},
    {"ToolButton7", "Status1 voltage limit", C::StatusWord1},
    {"ToolButton2", "Status2 hardware current limit", C::StatusWord2},
    {"ToolButton13", "Status3 software current trip", C::StatusWord3},
    {"ToolButton15", "Status4 sense line error", C::StatusWord4},
    {"ToolButton12", "Device information", C::DeviceInfo},
    {"MBox", "", C::None},
    {"ToolButton16", "Save mesurement", C::SaveMeasurement, true, true},
    {"ToolButton17", "Flash programming", C::Flash, true, true},
    {"ToolButton19", "Module setup", C::ModuleSetup, true, true},
    {"ToolButton11", "", C::None},
    {"ToolButton10", "Enter a password", C::Password},
    {"ToolButton1", "", C::Hotkeys, false, false, false},
    {"ToolButton18", "Help", C::Help},
    {"ToolButton6", "Exit", C::Exit},
};

// The channel popup's "&On" and "O&ff" switch the selected channel as the main menu's items do.
constexpr E kMenus[] = {
    {E::Menu, "File1", "&Files"},
    {E::Item, "SaveAll", "&Save all set values to EEPROM", C::SaveAll, true},
    {E::Separator},
    {E::Item, "exit1", "&Exit", C::Exit},
    {E::Menu, "Groupinstructions1", "&Group  instructions"},
    {E::Item, "VsetGeneal", "Set &voltage general", C::VoltageAll},
    {E::Item, "Currenttripgeneral1", "Current &trip general", C::CurrentTripAll},
    {E::Item, "RampFM", "&Ramp", C::Ramp},
    {E::Item, "HardwareLimits1", "&Hardware limits", C::HardwareLimits},
    {E::Item, "FilterFM", "1st &Filter notch frequency", C::Filter},
    {E::Separator},
    {E::Sub, "Instructionsforallchannels1", "&Instructions for all channels"},
    {E::Item, "OnFM", "On      (ctrl-o)", C::AllOn},
    {E::Item, "OffFM", "Off      (ctrl-f)", C::AllOff},
    {E::Separator},
    {E::Item, "Killenable2", "Kill enable      (ctrl-e)", C::AllKillEnable},
    {E::Item, "Killdisable2", "Kill disable      (ctrl-d)", C::AllKillDisable},
    {E::Separator},
    {E::Item, "Emergencyonctrly1", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "Emergencyoffctrlm1", "Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Statistic2", "&Statistic", C::Statistic},
    {E::Menu, "SingleInstructions1", "&Single Instructions"},
    {E::Item, "SelectChFM", "Select &channel", C::SelectChannel},
    {E::Item, "Vset17", "Set &voltage", C::SetVoltage},
    {E::Item, "Currenttrip1", "Current &trip", C::CurrentTrip},
    {E::Separator},
    {E::Item, "On1", "&On", C::On},
    {E::Item, "Off1", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "Killenable1", "Kill &enable", C::KillEnable},
    {E::Item, "Killdisable1", "Kill &disable", C::KillDisable},
    {E::Separator},
    {E::Item, "Emergencyon1", "Emergenc&y set", C::EmcySet},
    {E::Item, "Emergencyoff2", "E&mergency reset", C::EmcyReset},
    {E::Separator},
    {E::Item, "Downloadtobuffer1", "&Download to buffer", C::None, true, true},
    {E::Menu, "Timer1", "&Timer"},
    {E::Item, "LooptimeL1", "&Record time", C::RecordTime},
    {E::Menu, "Help1", "&Help"},
    {E::Item, "helpforovraHVM1", "&ovradesk", C::Help},
    {E::Popup, "PopupMenu1"},
    {E::Item, "MenuItem1", "&Set voltage", C::SetVoltage},
    {E::Item, "Iset10", "Set &current", C::CurrentTrip},
    {E::Separator},
    {E::Item, "MenuItem2", "&On", C::On},
    {E::Item, "MenuItem3", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "Killenable4", "Kill &enable", C::KillEnable},
    {E::Item, "Killdisable4", "Kill &disable", C::KillDisable},
    {E::Separator},
    {E::Item, "Emergencyon2", "Emergenc&y set", C::EmcySet},
    {E::Item, "MenuItem5", "E&mergency reset", C::EmcyReset},
    {E::Popup, "PopupMenu2"},
    {E::Item, "Vsetgeneral1", "Set &voltage general", C::VoltageAll},
    {E::Item, "Currenttripgeneral2", "Current &trip general", C::CurrentTripAll},
    {E::Item, "Ramp1", "&Ramp", C::Ramp},
    {E::Item, "hwlimit1", "&hardware limits", C::HardwareLimits},
    {E::Item, "Filter1", "1st &Filter notch frequency", C::Filter},
    {E::Separator},
    {E::Sub, "I2", "Instruction for &all channels"},
    {E::Item, "On3", "On      (ctrl-o)", C::AllOn},
    {E::Item, "On2", "Off      (ctrl-f)", C::AllOff},
    {E::Separator},
    {E::Item, "Killenable3", "Kill enable      (ctrl-e)", C::AllKillEnable},
    {E::Item, "Killdisable3", "Kill disable      (ctrl-d)", C::AllKillDisable},
    {E::Separator},
    {E::Item, "Emergencyonctrly2", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "Emergencyoffctrlm2", "Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Flash1", "Flash", C::Flash, true},
    {E::Separator},
    {E::Item, "Statistic1", "&Statistic", C::Statistic},
};

// Codes below 32 are the ASCII control codes, where Ctrl plus a letter gives the letter's place in
// the alphabet: 4 is Ctrl-D, 15 is Ctrl-O and 25 is Ctrl-Y. They run the commands for all channels
// and have to agree with the "(ctrl-d)" style hints written in the menu captions of kMenus. The
// plain letters D, E, F, O, M and Y run the same actions for the selected channel alone.
constexpr hvcontrol::ClassicKey kKeys[] = {
    {4, C::AllKillDisable}, {5, C::AllKillEnable}, {6, C::AllOff},       {13, C::AllEmcyReset},
    {15, C::AllOn},         {25, C::AllEmcySet},   {'1', C::StatusWord1}, {'2', C::StatusWord2},
    {'3', C::StatusWord3},  {'4', C::StatusWord4}, {'C', C::SelectChannel}, {'D', C::KillDisable},
    {'E', C::KillEnable},   {'F', C::Off},         {'O', C::On},         {'G', C::VoltageAll},
    {'M', C::EmcyReset},    {'Y', C::EmcySet},     {'P', C::CurrentTripAll}, {'R', C::Ramp},
    {'T', C::CurrentTrip},  {'V', C::SetVoltage},
};

// Joins the tables above with the texts and switches of this window; the constructor hands it to
// the base class. Both fallback nominal values are 0 and rowsUseChannelNominal is set, because the
// nominal values belong to the channels here and no fixed figure would fit them all. The four
// status entries stand in the order of the status words, so index 3 is the word that
// refreshModuleItems() captions anew.
const hvcontrol::ClassicFamily kFamily{
    .traits = hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV639xx3),
    .namePrefix = "ZXR ",
    .rowsPerBank = 8,
    .fallbackNominalVoltage = 0,
    .fallbackNominalCurrent = 0,
    .toolBar = kToolBar,
    .menus = kMenus,
    .keys = kKeys,
    .statusWords = {{
        {"ErrV1", "ErrV", "Status&1 voltage limit", "Status error hardware voltage limit",
         "Group status error hardware voltage limit!", 0.0},
        {"ErrI1", "ErrI", "Status&2 hardware current limit", "Status error hardware current limit",
         "Group status error hardware current limit!", 0.0},
        {"ErrT1", "ErrT", "Status&3 software currrent trip", "Status error current trip ",
         "Group Status error current trip (GroupStatITrip)!", 0.0},
        // The hidden status word resets words 1 to 3 only.
        {"ErrS1", "ErrS", "Status&4 sense line error", "Status fast regulation error",
         "Group status fast regulation error!", 0.0, false},
    }},
    .statusTable = hvcontrol::killEnableStatusTable(),
    .rowLayout = hvcontrol::ClassicRowLayout::NominalTrip,
    .hotkeyButton = "ToolButton1",
    .currentUnit = "mA",
    .adjustmentHints = {"Averrage is true", "Averrage is false"},
    .colourColumns = hvcontrol::colourBit(hvcontrol::ColourVset) | hvcontrol::colourBit(hvcontrol::ColourVmeas) |
                     hvcontrol::colourBit(hvcontrol::ColourImeas) | hvcontrol::colourBit(hvcontrol::ColourItrip) |
                     hvcontrol::colourBit(hvcontrol::ColourStatus),
    .filterAsksAgainOnFraction = true,
    .extendedDeviceInfo = false,
    .rowsUseChannelNominal = true,
};

}  // namespace

// The base constructor runs first with kFamily, and the body relies on that: it uses the filter
// widgets, StatusLabel1 and the "Help1" menu, which must exist by then.
THV639xx3::THV639xx3(QWidget *parent)
    : hvcontrol::ClassicModuleWindowOf<THVModul24SHP, hvcontrol::ClassicWideWindow>(kFamily, parent)
{
    // The filter field only carries the proposal of the filter command.
    for (QWidget *w : {static_cast<QWidget *>(FilterLabel1), static_cast<QWidget *>(Filter),
                       static_cast<QWidget *>(FilterLabel2)})
        w->hide();
    Filter->setText(QStringLiteral("Filter"));
    // The available-channel count, shown with the channel-count access code.
    QWidget *bottom = StatusLabel1->parentWidget();
    // The three labels are children of the panel that holds StatusLabel1, so Qt deletes them
    // together with that panel and nothing here has to free them. The object names make them
    // reachable through findChild().
    ChannelAvLabel = new QLabel(QStringLiteral("Channels aviable"), bottom);
    ChannelAvLabel->setObjectName(QStringLiteral("ChannelAvLabel"));
    ChAviable = new QLabel(QStringLiteral("-"), bottom);
    ChAviable->setObjectName(QStringLiteral("ChAviable"));
    ChAviableP = new QLabel(QStringLiteral("-"), bottom);
    ChAviableP->setObjectName(QStringLiteral("ChAviableP"));
    // Added to the layout but hidden at first; accessChanged() decides when they are seen.
    // readColumns() writes their texts whether they are visible or not.
    for (QLabel *l : {ChannelAvLabel, ChAviable, ChAviableP}) {
        bottom->layout()->addWidget(l);
        l->hide();
    }
    // A click on the top-level "&Help" opens the help as well.
    if (auto *help = findChild<QMenu *>(QStringLiteral("Help1")))
        connect(help, &QMenu::aboutToShow, this, [this] { run(C::Help); });
}

// Rows count from 1 while ChLabel counts from 0, so row 1 reads ChLabel[0]. A row of 0 would wrap
// round to a huge index and must not be passed.
platform::InputRequest THV639xx3::renameRequest(int row) const
{
    // Every row's box has the same caption.
    const QString text = ChLabel[size_t(row - 1)]->text();
    return {QStringLiteral("Input a new text for channel"), text, text};
}

// The base class applies its own access rules first, then the channel-count labels follow the koru
// flag, so this window has the last word on them.
void THV639xx3::accessChanged()
{
    ClassicWideWindow::accessChanged();
    for (QLabel *l : {ChannelAvLabel, ChAviable, ChAviableP})
        l->setVisible(serviceAccess().koru);
}

// Returning true tells the caller that the command is dealt with, and false that it is not.
// Without an adapter there is no device class to pass on, so every command is left to the caller.
bool THV639xx3::familyCommand(ClassicCmd cmd)
{
    if (!adapter())
        return false;
    switch (cmd) {
    case C::ModuleSetup:
        // The module kind has to be set before exec(), which blocks until the dialog is closed.
        // When no setup dialog is registered the command still counts as handled and does nothing.
        if (auto *p = hvcontrol::port<hvcontrol::ModuleSetupPort>()) {
            p->SetModuleKind(adapter()->deviceClass());
            p->dialog()->exec();
        }
        return true;
    default: return ClassicWideWindow::familyCommand(cmd);
    }
}

// Starts from the columns now in use and replaces just what was read, so a failed transfer leaves
// the former value standing instead of blanking the window.
THV639xx3::Columns THV639xx3::readColumns(const hvcontrol::access::HVDeviceInfo &)
{
    hvcontrol::ClassicAdapter *a = adapter();
    Columns c = columns();
    // A mask that could not be read keeps the columns shown before.
    if (const std::optional<uint16_t> mask = a->availableMask())
        c.shown = uint16_t(*mask & 0xFF);
    // The pass runs over all eight rows whatever the mask says. With a mask of 0x0F, for example,
    // four columns are shown and eight are visited.
    c.pass = 8;  // unavailable columns are visited too
    // ChAviableP shows every count that was read, 0 included, while ChAviable skips a 0 and keeps
    // its last text. After reads of 8 and then 0 the labels show 0 and 8. A failed read changes
    // neither.
    if (const std::optional<uint16_t> n = a->channelsAvailable()) {
        showText(ChAviableP, QString::number(*n));
        if (*n != 0)
            showText(ChAviable, QString::number(*n));
    }
    return c;
}

namespace {
// Above release 3.1 the ramp is the 24-bit speed; nothing while the release is unknown (the read failed).
std::optional<bool> longRamp(const hvcontrol::access::HVDeviceInfo &info)
{
    // The release text means something only in a valid record. An empty result is a third answer
    // beside yes and no, and callers must not treat it as the short form.
    if (info.state != hvcontrol::access::kStateValid)
        return std::nullopt;
    // The comparison is strict: release 3.1 itself still uses the short form, and 3.2 uses the
    // 24-bit one.
    return hvcontrol::access::releaseNumber(QString::fromLatin1(info.release)) > 3.1;
}
}  // namespace

// Picks the ramp register by firmware release and turns its raw count into percent of the nominal
// voltage per second. Nothing is returned when either the release or the ramp itself could not be
// read.
std::optional<double> THV639xx3::rampPercent(const hvcontrol::access::HVDeviceInfo &)
{
    hvcontrol::ClassicAdapter *a = adapter();
    // Read again for the release: the one of the pass's start may be from before a module switch.
    const std::optional<bool> longForm = longRamp(a->deviceInfo());
    if (!longForm)
        return std::nullopt;
    // One count is a ten-millionth of the nominal voltage per second: raw 10000 gives 10000 * 1e-7
    // * 100 = 0.1 %. The full 100 % is raw 10000000, which needs the 24-bit form.
    if (*longForm) {
        const std::optional<uint32_t> r = a->rampLong();
        return r ? std::optional(double(*r) * 1e-7 * 100) : std::nullopt;
    }
    // The short form is 200 times coarser, with 2e-5 of the nominal voltage for one count: raw 500
    // gives 1 % and raw 50000 gives 100 %, which still fits 16 bits.
    const std::optional<uint32_t> r = a->ramp();
    return r ? std::optional(double(*r) * 2e-5 * 100) : std::nullopt;
}

// Asks the module for its device information on each call rather than keeping an answer, so the
// form fits the module addressed now. Without an adapter the form is unknown, just as after a
// failed read.
std::optional<bool> THV639xx3::rampLongForm()
{
    hvcontrol::ClassicAdapter *a = adapter();
    return a ? longRamp(a->deviceInfo()) : std::nullopt;
}

void THV639xx3::refreshModuleItems(const hvcontrol::access::HVDeviceInfo &)
{
    // The fourth word is a regulation error on these modules, whatever the form says.
    if (QToolButton *b = toolButton("ToolButton15")) {
        b->setEnabled(true);
        // Qt shows and hides a widget in a tool bar through the QAction that holds it, not through
        // the widget's own visibility. That object is kept in the button's "visibleAction"
        // property, which must be set before this runs because it is used without a null check.
        b->property("visibleAction").value<QObject *>()->setProperty("visible", true);
        b->setToolTip(QStringLiteral("Status4 regulation error"));
    }
    // "ErrS" is the caption name given by the fourth status entry of kFamily. Its text there
    // speaks of a sense line error, so it is replaced here to match the tooltip above.
    if (auto *caption = findChild<QLabel *>(QStringLiteral("ErrS"))) {
        showText(caption, QStringLiteral("Status&4 regulation error"));
        caption->show();
    }
    ErrValue[3]->show();
    // This reaches the entry of the main menu; the popup's ramp entry is a separate action,
    // "Ramp1".
    if (QAction *ramp = action("RampFM")) {
        ramp->setEnabled(true);
        ramp->setVisible(true);
    }
    showModuleName(adapter()->address());
}

// The channels may differ in nominal voltage, so the selected channel's value serves as the scale
// for an entry meant for all of them. If that value is not available, nothing is returned instead
// of a guess.
std::optional<uint16_t> THV639xx3::generalVoltageNominal()
{
    const std::optional<hvcontrol::access::HVNominal> n = scaleNominal(selectedChannel());
    return n ? std::optional(n->voltage) : std::nullopt;
}

// The exponent is taken once, before the dialog opens, and captured by value, so the number typed
// is converted in the unit that was current at that moment.
void THV639xx3::currentDialog()
{
    // In the unit its column shows, with the nominal current of the channel written.
    const double e = currentExponent();
    channelDialog("Input a threshold for software current trip ", hvcontrol::ClassicAdapter::RowItem::CurrentTrip,
                  [e](double i, const hvcontrol::access::HVNominal &n) {
                      // The closing 0 and false are the same settings that generalCurrentEntry()
                      // hands over, which keeps the entry for one channel and the entry for all
                      // channels in step. A change to one belongs in both.
                      return hvcontrol::wideDialogCurrentRaw(i, e, n.current, 0, false);
                  });
}
