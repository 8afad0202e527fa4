// VME multi-channel object-set window: the description of its family.
#include "vmecanhviset12ch.h"

#include "ui/colorscfg.h"
#include "ui/windowtraits.h"

// Describes one window family as constant tables and passes them to the shared object-set window,
// which receives everything particular to this family through kFamily. Tool buttons, menu items
// and keys name the same command values, so one action can be offered in several places, such as
// Kill on the tool bar or On in a menu, a popup and a key. The tables also refer to each other by
// object name and by order, so a change in one often needs a matching change in another. The
// global window pointer starts as null and must be tested before use.
THV690xxx *HV690xxx = nullptr;

namespace {

using C = hvcontrol::ClassicCmd;
using E = hvcontrol::ClassicMenuEntry;

// ToolButton1 and ToolButton8 are named again in kFamily as the kill button and the hotkey button,
// so renaming either here needs the same change there. The numbers in the names do not follow the
// order of the table: ToolButton5 stands first and ToolButton1 third. The buttons for StatusWord1
// to StatusWord4 match the keys 1 to 4 and the four statusWords entries of kFamily. MBox and
// ToolButton11 carry no command.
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
    {"ToolButton8", "Hotkeys disabled", C::Hotkeys},
    {"ToolButton18", "Help", C::Help},
    {"ToolButton6", "Exit", C::Exit},
};

// A flat list in which order gives the structure: each Sub is closed by its own End, while a Menu
// or Popup has no End and is followed directly by the next one. Go by the command, not the object
// name: On2 carries AllOff and Emergancyoffctrly1 carries AllEmcyReset. A key shown in a caption
// is only text; the binding is in kKeys, where a control key is its letter's place in the
// alphabet, so ctrl-o is 15 and gives AllOn. A changed shortcut therefore needs both tables
// edited.
constexpr E kMenus[] = {
    {E::Menu, "File1", "&Files"},
    {E::Item, "SaveAll", "&Save all set values to EEPROM", C::SaveAll, true},
    {E::Separator},
    {E::Item, "exit1", "&Exit", C::Exit},
    {E::Menu, "SingleInstructions1", "&Single channel access"},
    {E::Item, "SelectChFM", "&Select channel", C::SelectChannel},
    {E::Item, "Vset17", "Set &voltage", C::SetVoltage},
    {E::Item, "Currenttrip1", "Set &current", C::CurrentTrip},
    {E::Separator},
    {E::Sub, "Bounds1", "&Bounds"},
    {E::Item, "VBounds1", "V bounds      (ctrl-V)", C::VoltageBound},
    {E::Item, "IBounds1", "I bounds      (ctrl-I)", C::CurrentBound},
    {E::End},
    {E::Separator},
    {E::Item, "StatusControl1", "Status / Control", C::ChannelStatusControl},
    {E::Separator},
    {E::Item, "On1", "&On", C::On},
    {E::Item, "Off1", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "Emergencyoff2", "Emergenc&y set", C::EmcySet},
    {E::Item, "Emergencyoff3", "E&mergency reset", C::EmcyReset},
    {E::Menu, "G1", "&Group access"},
    {E::Item, "Setgroup1", "&Set group", C::SetGroup},
    {E::Item, "Statusgroup1", "&Status group", C::StatusGroup},
    {E::Item, "Monitoringgroup1", "&Monitoring group", C::MonitoringGroup},
    {E::Item, "N13", "&Trip group", C::TripGroup},
    {E::Menu, "GroupCom", "&Module access"},
    {E::Item, "VsetGeneal", "Set &voltage general", C::VoltageAll},
    {E::Item, "IsetGeneral2", "Set &current general", C::CurrentTripAll},
    {E::Item, "RampFM", "&Ramp", C::Ramp},
    {E::Item, "Hardwarelimits1", "&Hardware limits", C::HardwareLimits},
    {E::Item, "ADC_SPS_ComGND", "ADC SPS", C::AdcRate},
    {E::Separator},
    {E::Item, "StatusControl2", "Status / Control", C::ModuleStatusControl},
    {E::Separator},
    {E::Sub, "Instructionsforallchannels1", "&Instructions for all channels"},
    {E::Item, "OnFM", "On      (ctrl-o)", C::AllOn},
    {E::Item, "OffFM", "Off      (ctrl-f)", C::AllOff},
    {E::Separator},
    {E::Item, "EmergencyOffGen", "Emergency set      (ctrl-y)", C::AllEmcySet},
    {E::Item, "Emergancyoffctrly1", "Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Statistic2", "&Statistic", C::Statistic},
    {E::Menu, "Time1", "&Timer"},
    {E::Item, "LooptimeL1", "&Record time", C::RecordTime},
    {E::Menu, "Help1", "&Help"},
    {E::Item, "helpforovraHVM1", "&Help for hvdesk", C::Help},
    {E::Popup, "PopupMenu1"},
    {E::Item, "V1", "&Set voltage", C::SetVoltage},
    {E::Item, "Iset10", "Set &current", C::CurrentTrip},
    {E::Sub, "Bounds2", "&Bounds"},
    {E::Item, "VboundsctrlV1", "V bounds      (ctrl-V)", C::VoltageBound},
    {E::Item, "IboundsctrlI1", "I bounds      (ctrl-I)", C::CurrentBound},
    {E::End},
    {E::Separator},
    {E::Item, "ChannelOn1", "&On", C::On},
    {E::Item, "ChannelOff1", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "EMCYOFF1", "Emergenc&y set", C::EmcySet},
    {E::Item, "Emergencyoff4", "E&mergency reset", C::EmcyReset},
    {E::Popup, "PopupMenu2"},
    {E::Item, "Vsetgeneral1", "Set &voltage general", C::VoltageAll},
    {E::Item, "Isetgeneral1", "Set &current general", C::CurrentTripAll},
    {E::Item, "Ramp1", "&Ramp", C::Ramp},
    {E::Item, "hwlimit1", "&hardware limits", C::HardwareLimits},
    {E::Separator},
    {E::Sub, "I2", "Instruction for &all channels"},
    {E::Item, "On3", "On      (ctrl-o)", C::AllOn},
    {E::Item, "On2", "Off      (ctrl-f)", C::AllOff},
    {E::Item, "Emergencyoff1", "Emergency set      (ctrl-y)", C::AllEmcySet},
    {E::Item, "Emergencyresetctrlm1", "Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Flash1", "Flash", C::None, true},
    {E::Separator},
    {E::Item, "Statistic1", "&Statistic", C::None},
};

// The bound keys ctrl-V and ctrl-I do nothing in this window.
constexpr hvcontrol::ClassicKey kKeys[] = {
    {6, C::AllOff},          {13, C::AllEmcyReset},  {15, C::AllOn},          {25, C::AllEmcySet},
    {'1', C::StatusWord1},   {'2', C::StatusWord2},  {'3', C::StatusWord3},   {'4', C::StatusWord4},
    {'B', C::BoundChooser},  {'C', C::SelectChannel}, {'F', C::Off},          {'G', C::VoltageAll},
    {'I', C::CurrentTrip},   {'M', C::EmcyReset},    {'O', C::On},            {'P', C::CurrentTripAll},
    {'R', C::Ramp},          {'V', C::SetVoltage},   {'Y', C::EmcySet},
};

// The first two rows carry each other's bit in the second column, 0x0040 with 0x0080 and the
// reverse, so a change to one of these masks belongs in both rows. The other rows have 0 there.
// Each first mask is a single bit used by no other row. The flag at the end is true for the two
// limit errors, the trip and INHIBIT, and false for the control modes, the ramp and EMCY.
constexpr hvcontrol::ObjectStatusRule kStatusRules[] = {
    {0x0040, 0x0080, "Current ctrl", false}, {0x0080, 0x0040, "Voltage ctrl", false},
    {0x4000, 0, "CLimit error", true},       {0x8000, 0, "VLimit error", true},
    {0x2000, 0, "Trip", true},               {0x1000, 0, "INHIBIT", true},
    {0x0010, 0, "Ramp", false},              {0x0020, 0, "EMCY", false},
};

// Designated initialisers must keep the order in which the members are declared, so a new entry
// cannot simply go at the end. The statusWords entries stand in the order of StatusWord1 to
// StatusWord4: voltage limit, current limit, trip, inhibit; only the inhibit entry sets the two
// extra values. The tool bar, menu, key and rule tables have static storage, so they outlive any
// window that refers to them. The button names given here must match names in kToolBar exactly.
const hvcontrol::ObjectSetFamily kFamily{
    .classic =
        {
            .traits = hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV690xxx),
            .namePrefix = "",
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
                {"ErrT1", "ErrT", "Status&3 software currrent trip", "Status error hardware current trip",
                 "Group status error hardware current trip!", 0.0},
                {"ErrI1", "ErrI", "Status&4 external inhibit", "Status error external inhibit",
                 "Group status error hardware external inhibit!", 0.0, true, 16},
            }},
            .statusTable = {},
            .hotkeyButton = "ToolButton8",
            .currentUnit = "mA",
            .adjustmentHints = {"Adjust is true!", "Adjust is false!"},
            .nominalFromRelease2 = false,
            .colourColumns = hvcontrol::colourBit(hvcontrol::ColourVset) | hvcontrol::colourBit(hvcontrol::ColourVmeas) |
                             hvcontrol::colourBit(hvcontrol::ColourImeas) | hvcontrol::colourBit(hvcontrol::ColourItrip) |
                             hvcontrol::colourBit(hvcontrol::ColourStatus),
            .hoverReadsOnEnter = true,
            .passwordCancelKeeps = true,
        },
    .vme = true,
    .currentField = "Iset",
    .killButton = "ToolButton1",
    .killImageOn = 19,
    .killImageOff = 16,
    .statusRules = kStatusRules,
    .presetStatusColour = QColor(0x80, 0x80, 0x80),
};

}  // namespace

// The class adds no set-up of its own; a different button, menu or status text is made in the
// tables above, not here. kFamily must already be initialised when this runs, so no static object
// in another source file should create the window.
THV690xxx::THV690xxx(QWidget *parent) : hvcontrol::ObjectSetWindow(kFamily, parent) {}
