// 16-channel voltage-set window: the description of its family.
#include "hvvset16ch.h"

#include "ui/colorscfg.h"

// Describes one family of module window purely as data: tool bar, menus, status words and status
// bits are constant tables, gathered into kFamily and passed to the shared classic window by the
// constructor. Buttons and menu entries hold no code; each carries a ClassicCmd, so a button and a
// menu entry with the same command ask for the same action. The tables stand before kFamily
// because its initialiser names them. The global window pointer starts as null and the constructor
// does not set it.
THV638xxx *HV638xxx = nullptr;

namespace {

using hvcontrol::ClassicCmd;
using C = ClassicCmd;
using E = hvcontrol::ClassicMenuEntry;
using hvcontrol::ClassicStatusRule;
using R = ClassicStatusRule;

// The row order is the order of the bar; the numbers in the object names say nothing about
// position, as ToolButton5 comes first and ToolButton6 last. MBox and ToolButton11 carry C::None
// because they have no command of their own. The four StatusWord commands go with the four
// statusWords rows of kFamily, so a status word added or moved there needs its button checked
// here.
constexpr hvcontrol::ClassicToolButton kToolBar[] = {
    {"ToolButton5", "Adjustment", C::Adjustment, true, true},
    {"ToolButton9", "Show voltage supplies and modul temperature", C::Supplies},
    {"ToolButton7", "Status1 voltage limit", C::StatusWord1},
    {"ToolButton2", "Status2 hardware current limit", C::StatusWord2},
    {"ToolButton13", "Status3 software current trip", C::StatusWord3},
    {"ToolButton15", "Status4 fast regulation error", C::StatusWord4},
    {"ToolButton1", "Reset safety loop error or error hardware voltage limit to low ", C::ResetSafety},
    {"ToolButton12", "Device information", C::DeviceInfo},
    {"MBox", "", C::None},
    {"ToolButton16", "Save mesurement", C::SaveMeasurement, true, true},
    {"ToolButton17", "Flash programming", C::Flash, true, true},
    {"ToolButton19", "Module setup", C::ModuleSetup, true, true},
    {"ToolButton20", "Calibration PWM false", C::Pwm, true, true, false},
    {"ToolButton11", "", C::None},
    {"ToolButton10", "Enter a password", C::Password},
    {"ToolButton3", "Hotkeys disabled", C::Hotkeys},
    {"ToolButton18", "Help", C::Help},
    {"ToolButton6", "Exit", C::Exit},
};

// A flat list whose nesting comes from its markers: Menu or Popup begins a new menu, Sub opens a
// submenu and End closes it. Instructionsforallchannels1 holds six commands up to its End, after
// which Statistic1 belongs to Groupinstructions1 again; without that End it would slip into the
// submenu. A command offered both in the menu bar and in a popup has two entries with different
// object names. The ctrl hints are only label text: the keys come from classicKeyTable(), so a
// change to one must be carried to the other.
constexpr E kMenus[] = {
    {E::Menu, "File1", "&File"},
    {E::Item, "SaveAll", "&Save all set values to EEPROM", C::SaveAll, true},
    {E::Separator},
    {E::Item, "Exit1", "&Exit", C::Exit},
    {E::Menu, "Groupinstructions1", "&Group  instructions"},
    {E::Item, "VsetGeneal", "Set &voltage general", C::VoltageAll},
    {E::Item, "Itripgeneral1", "Current &trip general", C::CurrentTripAll},
    {E::Item, "RampFM", "&Ramp", C::Ramp},
    {E::Item, "HardwareLimits1", "&Hardware limits", C::HardwareLimits},
    {E::Item, "FilterFM", "1st &Filter notch frequency", C::Filter},
    {E::Separator},
    {E::Sub, "Instructionsforallchannels1", "&Instructions for all channels"},
    {E::Item, "OnFM", "On       (ctrl-o)", C::AllOn},
    {E::Item, "OffFM", "Off      (ctrl-f)", C::AllOff},
    {E::Separator},
    {E::Item, "Killenable2", "Kill enable       (ctrl-e)", C::AllKillEnable},
    {E::Item, "Killdisable2", "Kill disable       (ctrl-d)", C::AllKillDisable},
    {E::Separator},
    {E::Item, "Emergancyon1", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "EmergencyFM", "&Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Statistic1", "&Statistic", C::Statistic},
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
    {E::Item, "E1", "Emergenc&y set", C::EmcySet},
    {E::Item, "Emergencyoff2", "E&mergency reset", C::EmcyReset},
    {E::Menu, "Timer1", "&Timer"},
    {E::Item, "LooptimeL1", "&Record time", C::RecordTime},
    {E::Menu, "Help1", "&Help"},
    {E::Item, "helpforovraHVM1", "&ovradesk", C::Help},
    {E::Popup, "PopupMenu1"},
    {E::Item, "V1", "Set &voltage", C::SetVoltage},
    {E::Item, "I1", "Current &trip", C::CurrentTrip},
    {E::Separator},
    {E::Item, "ChannelOn1", "&On", C::On},
    {E::Item, "ChannelOff1", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "ChannelKilena1", "Kill &enable", C::KillEnable},
    {E::Item, "ChannelKildis1", "Kill &disable", C::KillDisable},
    {E::Separator},
    {E::Item, "EMCYOFF1", "Emergenc&y set", C::EmcySet},
    {E::Item, "E2", "E&mergency reset", C::EmcyReset},
    {E::Popup, "PopupMenu2"},
    {E::Item, "Vsetgeneral1", "Set &voltage general", C::VoltageAll},
    {E::Item, "Currenttripgeneral1", "Current &trip general", C::CurrentTripAll},
    {E::Item, "Ramp1", "&Ramp", C::Ramp},
    {E::Item, "hwlimit1", "&hardware limits", C::HardwareLimits},
    {E::Item, "Filter1", "1st &Filter notch frequency", C::Filter},
    {E::Separator},
    {E::Sub, "Instructionforallchannels1", "Instruction for &all channels"},
    {E::Item, "On3", "On       (ctrl-o)", C::AllOn},
    {E::Item, "On2", "Off       (ctrl-f)", C::AllOff},
    {E::Separator},
    {E::Item, "Killenable3", "Kill enable       (ctrl-e)", C::AllKillEnable},
    {E::Item, "Killdisable3", "Kill disable       (ctrl-d)", C::AllKillDisable},
    {E::Separator},
    {E::Item, "Emergencyonctrly1", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "Emergencyoff1", "Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Flash", "Flash", C::Flash, true},
    {E::Separator},
    {E::Item, "Statistic2", "&Statistic", C::Statistic},
};

// The current trip is shown from release 2.0 on.
constexpr auto kStatusTable = hvcontrol::classicstatus::join(
    hvcontrol::classicstatus::kOnOffKillEnable, hvcontrol::classicstatus::kRampEmergency,
    std::array<ClassicStatusRule, 4>{{
        {0x4000, 0x4000, "Current err", R::Red},
        {0x8000, 0x8000, "Voltage err", R::Red},
        {0x0001, 0x0001, "Current trip", R::Red, true},
        {0x0002, 0x0002, "Fast err", R::Red},
    }});

// Designated initialisers must follow the order in which ClassicFamily declares its members, so a
// new field goes at its declared place, not at the end. With eight rows to a bank the 16 channels
// fill two banks. The window id in traits must stay the one of this class. The statusWords rows
// stand in the order of StatusWord1 to StatusWord4, and the 2.0 in the third matches the release
// from which kStatusTable shows the trip. The colour bits are joined with OR, so a column left out
// here is simply not in the mask.
const hvcontrol::ClassicFamily kFamily{
    .traits = hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV638xxx),
    .namePrefix = "ZXR ",
    .rowsPerBank = 8,
    .fallbackNominalVoltage = 500,
    .fallbackNominalCurrent = 2500,
    .toolBar = kToolBar,
    .menus = kMenus,
    .keys = hvcontrol::classicKeyTable(),
    .statusWords = {{
        {"ErrV1", "ErrV", "Status&1 voltage limit", "Status error hardware voltage limit",
         "Group status error hardware voltage limit!", 0.0},
        {"ErrI1", "ErrI", "Status&2 hardware current limit", "Status error hardware current limit",
         "Group status error hardware current limit!", 0.0},
        {"ErrT1", "ErrT", "Status&3 software currrent trip", "Status error current trip ",
         "Group Status error current trip (GroupStatITrip)!", 2.0},
        {"ErrS1", "ErrS", "Status&4 fast regulation error", "Status fast regulation error",
         "Group status fast regulation error!", 3.0},
    }},
    .statusTable = kStatusTable,
    .colourColumns = hvcontrol::colourBit(hvcontrol::ColourVset) | hvcontrol::colourBit(hvcontrol::ColourVmeas) |
                     hvcontrol::colourBit(hvcontrol::ColourImeas) | hvcontrol::colourBit(hvcontrol::ColourItrip) |
                     hvcontrol::colourBit(hvcontrol::ColourStatus),
};

}  // namespace

// The template argument fixes the module type this window works with, and kFamily supplies
// everything that differs in look. kFamily has static storage, so it outlives the window even if
// the base keeps only a reference to it.
THV638xxx::THV638xxx(QWidget *parent) : hvcontrol::ClassicModuleWindowOf<THVModul16Std>(kFamily, parent) {}
