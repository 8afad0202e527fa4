// 8-channel 24-bit voltage-and-current window: the description of its family and what only it does.
#include "hvviset8chf.h"

#include "ui/colorscfg.h"

#include "platform/prompt/prompt.h"
#include "ui/numberentry.h"
#include "ui/resolution.h"

#include <QEvent>
#include <cmath>

// Describes an 8-channel window with 24-bit values and supplies what the shared wide window needs
// for it. ClassicWideWindow does the refresh pass; this code restarts the timer ahead of it and
// provides the columns present, the ramp in percent, the module line and the terms of a general
// current entry. Raw ramps and set currents count in steps of 1e-7 of the nominal value.
// familyCommand stops the filter command and passes the others on, and currentDialog reads,
// proposes and writes the set current of one channel.
THV658xxx *HV658xxx = nullptr;

namespace {

using hvcontrol::ClassicCmd;
using C = ClassicCmd;
using E = hvcontrol::ClassicMenuEntry;

// Unlike the table of THV650xxx, this one has a button for the fourth status word. eventFilter
// looks up ToolButton1 and kFamily names ToolButton8, so these names must stay in step.
constexpr hvcontrol::ClassicToolButton kToolBar[] = {
    {"ToolButton5", "Adjustment", C::Adjustment, true, true},
    {"ToolButton9", "Show voltage supplies and modul temperature", C::Supplies},
    {"ToolButton1", "Kill", C::Kill},
    {"ToolButton7", "Status1 voltage limit", C::StatusWord1},
    {"ToolButton2", "Status2 hardware current limit", C::StatusWord2},
    {"ToolButton3", "Status3 software current trip", C::StatusWord3},
    {"ToolButton13", "Status4 INHIBIT", C::StatusWord4},
    {"ToolButton4", "Reset safety loop error", C::ResetSafety},
    {"ToolButton12", "Device information", C::DeviceInfo},
    {"MBox", "", C::None},
    {"ToolButton16", "Save mesurement", C::SaveMeasurement, true, true},
    {"ToolButton17", "Flash programming", C::Flash, true, true},
    {"ToolButton19", "Modul setup", C::ModuleSetup, true, true},
    {"ToolButton11", "", C::None},
    {"ToolButton10", "Enter a password", C::Password},
    {"ToolButton8", "", C::Hotkeys, false, false, false},
    {"ToolButton18", "Help", C::Help},
    {"ToolButton6", "Exit", C::Exit},
};

// "Set current" items run the current command of the window (the set current here).
constexpr E kMenus[] = {
    {E::Menu, "File1", "&Files"},
    {E::Item, "SaveAll", "&Save all set values to EEPROM", C::SaveAll, true},
    {E::Separator},
    {E::Item, "exit1", "&Exit", C::Exit},
    {E::Menu, "Groupinstructions1", "&Group  instructions"},
    {E::Item, "VsetGeneal", "Set &voltage general", C::VoltageAll},
    {E::Item, "IsetGeneral2", "Set &current general", C::CurrentTripAll},
    {E::Item, "RampFM", "&Ramp", C::Ramp},
    {E::Item, "Hardwarelimits1", "&Hardware limits", C::HardwareLimits},
    {E::Separator},
    {E::Sub, "Instructionsforallchannels1", "&Instructions for all channels"},
    {E::Item, "OnFM", "On       (ctrl-o)", C::AllOn},
    {E::Item, "OffFM", "Off      (ctrl-f)", C::AllOff},
    {E::Separator},
    {E::Item, "Emergencysdsdsdqwrweewwf1", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "EmergencyOffGen", "Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Statistic2", "&Statistic", C::Statistic},
    {E::Menu, "SingleInstructions1", "&Single Instructions"},
    {E::Item, "SelectChFM", "&Select channel", C::SelectChannel},
    {E::Item, "Vset17", "Set &voltage", C::SetVoltage},
    {E::Item, "Currenttrip1", "Set &current", C::CurrentTrip},
    {E::Separator},
    {E::Item, "On1", "&On", C::On},
    {E::Item, "Off1", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "Emergencyon1", "Emergenc&y set", C::EmcySet},
    {E::Item, "Emergencyoff2", "E&mergency reset", C::EmcyReset},
    {E::Menu, "Timer1", "&Timer"},
    {E::Item, "LooptimeL1", "&Record time", C::RecordTime},
    {E::Menu, "Help1", "&Help"},
    {E::Item, "helpforovraHVM1", "&ovradesk", C::Help},
    {E::Popup, "PopupMenu1"},
    {E::Item, "V1", "&Set voltage", C::SetVoltage},
    {E::Item, "Iset10", "Set &current", C::CurrentTrip},
    {E::Separator},
    {E::Item, "ChannelOn1", "&On", C::On},
    {E::Item, "ChannelOff1", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "Emergencyon2", "Emergenc&y set", C::EmcySet},
    {E::Item, "EMCYOFF1", "E&mergency reset", C::EmcyReset},
    {E::Popup, "PopupMenu2"},
    {E::Item, "Vsetgeneral1", "Set &voltage general", C::VoltageAll},
    {E::Item, "Isetgeneral1", "Set &current general", C::CurrentTripAll},
    {E::Item, "Ramp1", "&Ramp", C::Ramp},
    {E::Item, "hwlimit1", "&hardware limits", C::HardwareLimits},
    {E::Separator},
    {E::Sub, "I2", "Instruction for &all channels"},
    {E::Item, "On3", "On       (ctrl-o)", C::AllOn},
    {E::Item, "On2", "Off      (ctrl-f)", C::AllOff},
    {E::Separator},
    {E::Item, "Emergencyonctrlo1", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "Emergencyoff1", "E&mergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Flash1", "Flash", C::Flash, true},
    {E::Separator},
    {E::Item, "Statistic1", "&Statistic", C::Statistic},
};

// Key 4 is the kill switch; status word 4 has no key.
constexpr hvcontrol::ClassicKey kKeys[] = {
    {6, C::AllOff},         {13, C::AllEmcyReset},  {15, C::AllOn},      {25, C::AllEmcySet},
    {'1', C::StatusWord1},  {'2', C::StatusWord2},  {'3', C::StatusWord3}, {'4', C::Kill},
    {'C', C::SelectChannel}, {'F', C::Off},         {'O', C::On},        {'G', C::VoltageAll},
    {'I', C::CurrentTrip},  {'M', C::EmcyReset},    {'Y', C::EmcySet},   {'P', C::CurrentTripAll},
    {'R', C::Ramp},         {'V', C::SetVoltage},
};



// ErrC is the current limit here and ErrI the external inhibit, whereas ErrI is the current limit
// in the family of THV650xxx, so the names cannot be carried over from one to the other.
// currentUnit is the same mA that the constructor writes to UnitCmax3; change both together.
const hvcontrol::ClassicFamily kFamily{
    .traits = hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV658xxx),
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
        {"ErrC1", "ErrC", "Status&2 current limit", "Status error hardware current limit",
         "Group status error hardware current limit!", 0.0},
        {"ErrT1", "ErrT", "Status&3 software currrent trip", "Status error current trip ",
         "Group Status error current trip (GroupStatITrip)!", 0.0},
        {"ErrI1", "ErrI", "Status&4 external inhibit", "Status error external inhibit",
         "Group status error hardware external inhibit!", 0.0},
    }},
    .statusTable = hvcontrol::setCurrentStatusTable(),
    .rowLayout = hvcontrol::ClassicRowLayout::SetCurrent,
    .hotkeyButton = "ToolButton8",
    .currentUnit = "mA",
    .adjustmentHints = {"Averrage is true", "Averrage is false"},
    .colourColumns = hvcontrol::colourBit(hvcontrol::ColourVset) | hvcontrol::colourBit(hvcontrol::ColourVmeas) |
                     hvcontrol::colourBit(hvcontrol::ColourVnominal) | hvcontrol::colourBit(hvcontrol::ColourIset) |
                     hvcontrol::colourBit(hvcontrol::ColourImeas) | hvcontrol::colourBit(hvcontrol::ColourInominal) |
                     hvcontrol::colourBit(hvcontrol::ColourRamp) | hvcontrol::colourBit(hvcontrol::ColourStatus),
    .entryCurrentFirst = true,
    .rowsUseChannelNominal = true,
};

}  // namespace

THV658xxx::THV658xxx(QWidget *parent)
    : hvcontrol::ClassicModuleWindowOf<THVModul244SHP, hvcontrol::ClassicWideWindow>(kFamily, parent)
{
    // The module line shows the filter word under its own caption; there is no filter command.
    FilterLabel1->setText(QStringLiteral("Samples per second"));
    FilterLabel2->hide();
    UnitCmax3->setText(QStringLiteral("mA"));
}

void THV658xxx::refreshTick()
{
    // The period runs from the start of each pass; a timer that is off (the worker refreshes, or the
    // window is closed) stays off.
    if (TimerHVChRefresh->isActive())
        TimerHVChRefresh->start();
    // The pass runs after the restart, so its own duration is not added to the period: with an
    // interval of 500 ms and a pass of 200 ms, the next tick is due 300 ms after the pass ends.
    ClassicWideWindow::refreshTick();
}

void THV658xxx::activated()
{
    // The qualified name starts at ClassicModuleWindow, so an activated() in a class between that
    // one and this would be passed over. The kill caption changes only when killEnable gives an
    // answer.
    ClassicModuleWindow::activated();
    if (hvcontrol::ClassicAdapter *a = adapter())
        if (const std::optional<bool> kill = a->killEnable())
            showKillCaption(*kill);
}

// row counts from 1 and must not be less: row 3 shows channel number 2 and the text of ChLabel[2],
// while row 0 would wrap to a huge index.
platform::InputRequest THV658xxx::renameRequest(int row) const
{
    // Every row's box has the same caption and prompts the channel number.
    return {QStringLiteral("Input a new text for channel"), QString::number(row - 1), ChLabel[size_t(row - 1)]->text()};
}

bool THV658xxx::familyCommand(ClassicCmd cmd)
{
    if (!adapter())
        return false;
    // Answering true marks the command as handled, so it stops here and does not reach the base.
    if (cmd == C::Filter)
        return true;  // the filter word is only shown here
    return ClassicWideWindow::familyCommand(cmd);
}

bool THV658xxx::eventFilter(QObject *watched, QEvent *event)
{
    // MouseMove counts as well as Enter, so the hint is also shown when the pointer is already
    // over the kill button; the event still goes on to the base.
    if ((event->type() == QEvent::Enter || event->type() == QEvent::MouseMove) && watched == toolButton("ToolButton1"))
        showKillHint(toolButton("ToolButton1"));
    return ClassicWideWindow::eventFilter(watched, event);
}

THV658xxx::Columns THV658xxx::readColumns(const hvcontrol::access::HVDeviceInfo &info)
{
    // More channels than columns: the rows, the cursor and the panels stay within the eight columns.
    const int n = std::min<int>(info.channels, int(Panel.size()));
    // The first value is a mask with one bit per channel: three channels give 7 and eight give
    // 255. With no channels the mask is 0, but the second value stays at 1 so that the row cursor
    // keeps a valid position.
    return {uint16_t((1u << n) - 1), std::max(n, 1)};
}

std::optional<double> THV658xxx::rampPercent(const hvcontrol::access::HVDeviceInfo &)
{
    // The adapter is used unchecked, so this may run only while a module is shown. An empty result
    // says that the ramp was not read, which differs from a ramp of 0.
    const std::optional<uint32_t> ramp = adapter()->rampLong();
    if (!ramp)
        return std::nullopt;
    // One raw step is 1e-7 of the nominal value: 100000 gives 1 percent and 10000000 gives 100.
    return double(*ramp) * 100 * 1e-7;
}

void THV658xxx::refreshModuleItems(const hvcontrol::access::HVDeviceInfo &)
{
    // A word of 0 is treated like a missing reading: the field keeps its last text.
    if (const std::optional<uint16_t> w = adapter()->filter(); w && *w != 0)
        showText(Filter, QString::number(*w));
    showText(StatusLabel3, shownModuleName());
}

std::optional<uint16_t> THV658xxx::generalVoltageNominal()
{
    const hvcontrol::access::HVNominal n = adapter()->nominal();
    // The record carries its own state, and a voltage from one that is not valid must not serve as
    // a scale for the entry.
    if (n.state != hvcontrol::access::kStateValid)
        return std::nullopt;
    return n.voltage;
}

THV658xxx::CurrentEntry THV658xxx::generalCurrentEntry() const
{
    // The exponent is read at the time of the call, so the entry follows the displayed unit.
    // currentDialog passes the same 0.00005 to its conversion, so a change to that number concerns
    // both.
    return {"Input the set current for all channels ", currentExponent(), 0.00005, true};
}

// Each step that yields nothing ends the method, so a write is reached only with the nominal
// current, the present set current and a typed number at hand.
void THV658xxx::currentDialog()
{
    using namespace hvcontrol;
    ClassicAdapter *a = adapter();
    const int s = selectedChannel();
    const std::optional<access::HVNominal> n = channelNominal(s);
    if (!n)
        return;
    const double e = currentExponent();
    const double ic = double(n->current) * 1e-9;
    // The proposal is the module's set current, not the field's text.
    ClassicAdapter::Reading set;
    onChannel(a, s, [&] { set = a->read(ClassicAdapter::RowItem::CurrentTrip); });
    if (!set.ok)
        return;
    // raw * 1e-7 is the fraction of the channel's nominal current: 5000000 on a channel with 1 mA
    // nominal current proposes 0.5 mA.
    const QString proposed = showC(ic, double(set.raw) * ic * 1e-7);
    const std::optional<QString> answer =
        askText({QStringLiteral("Input a set current"), QStringLiteral("for channel ") + QString::number(s), proposed});
    if (!answer || answer->isEmpty())
        return;
    QString ruled;
    const std::optional<double> i = dialogNumber(*answer, &ruled);
    if (!i)
        return;
    // The typed number is still in the displayed unit and the nominal current in nanoamperes; the
    // conversion joins the two. The ruled text and the nominal current go along for the case of a
    // refusal.
    writeOrReject(s, ClassicAdapter::RowItem::CurrentTrip, wideDialogCurrentRaw(*i, e, n->current, 0.00005, false), ruled,
                  double(n->current));
}
