// 16-channel object-set window: the description of its family.
#include "hvvset16chflt.h"

#include "ui/colorscfg.h"
#include "ui/windowtraits.h"

// Describes a second 16-channel window as data, this time for the object-set base window. The
// tables for tool bar, menus, keys and status bits feed kFamily, which nests a classic description
// inside the object-set one and is passed to the base by the constructor. A button, a menu entry
// and a key lead to the same action when they carry the same ClassicCmd. Some strings tie the
// tables together, such as the object name of the kill button, so a rename has to be made in every
// place that uses it.
THV638xxxf *HV638xxxf = nullptr;

namespace {

using C = hvcontrol::ClassicCmd;
using E = hvcontrol::ClassicMenuEntry;

// ToolButton4 is also named by killButton in kFamily, next to the two image numbers for its on and
// off state. Renaming the row alone would leave that field pointing at a button that does not
// exist. The rows run from left to right as listed, whatever the numbers in the names.
constexpr hvcontrol::ClassicToolButton kToolBar[] = {
    {"ToolButton5", "Adjustment", C::Adjustment, true, true},
    {"ToolButton9", "Show voltage supplies and modul temperature", C::Supplies},
    {"ToolButton4", "Kill", C::Kill},
    {"ToolButton7", "Status1 voltage limit", C::StatusWord1},
    {"ToolButton2", "Status2 hardware current limit", C::StatusWord2},
    {"ToolButton13", "Status3 software current trip", C::StatusWord3},
    {"ToolButton15", "Status4 fast regulation error", C::StatusWord4},
    {"ToolButton1", "Reset safety loop error or error hardware voltage limit to low ", C::ResetSafety},
    {"ToolButton12", "Device information", C::DeviceInfo},
    {"MBox", "", C::None},
    {"ToolButton16", "Save mesurement", C::SaveMeasurement, true, true},
    {"ToolButton17", "Flash programming", C::Flash, true, true},
    {"ToolButton19", "Modul setup", C::ModuleSetup, true, true},
    {"ToolButton20", "Calibration PWM false", C::Pwm, true, true, false},
    {"ToolButton11", "", C::None},
    {"ToolButton10", "Enter a password", C::Password},
    {"ToolButton3", "Hotkeys disabled", C::Hotkeys},
    {"ToolButton18", "Help", C::Help},
    {"ToolButton6", "Exit", C::Exit},
};

// Sub and End must pair up: Bounds2 holds the two bound entries, and its End returns the following
// entries to SingleInstr1. The same submenu stands in PopupMenu1 under other object names. Go by
// the command and not by the object name when changing an entry: FilterFM, for example, carries
// C::AdcRate here. The ctrl hints are label text and have to agree with kKeys, where ctrl-V is 22
// and ctrl-I is 9.
constexpr E kMenus[] = {
    {E::Menu, "File1", "&File"},
    {E::Item, "SaveAll", "&Save all set values to EEPROM", C::SaveAll, true},
    {E::Separator},
    {E::Item, "Exit1", "&Exit", C::Exit},
    {E::Menu, "SingleInstr1", "&Single channel access"},
    {E::Item, "SelectChFM", "Select &channel", C::SelectChannel},
    {E::Item, "Vset17", "Set &voltage", C::SetVoltage},
    {E::Item, "Currenttrip1", "Current &trip", C::CurrentTrip},
    {E::Separator},
    {E::Sub, "Bounds2", "&Bounds"},
    {E::Item, "Vbounds2", "V bounds      (ctrl-V)", C::VoltageBound},
    {E::Item, "Ibounds2", "I bounds      (ctrl-I)", C::CurrentBound},
    {E::End},
    {E::Separator},
    {E::Item, "Status18", "Status / Control", C::ChannelStatusControl},
    {E::Separator},
    {E::Item, "On1", "&On", C::On},
    {E::Item, "Off1", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "Emergencyoff2", "Emergenc&y set", C::EmcySet},
    {E::Item, "Emergencyoff3", "E&mergency reset", C::EmcyReset},
    {E::Separator},
    {E::Item, "Downloadtobuffer1", "&Download to buffer", C::None, true},
    {E::Menu, "GroupAccess1", "&Group access"},
    {E::Item, "SetGroup1", "&Set group", C::SetGroup},
    {E::Item, "StatusGroup1", "S&tatus group", C::StatusGroup},
    {E::Item, "Monitoringgroup1", "&Monitoring group", C::MonitoringGroup},
    {E::Item, "T1", "&Trip group", C::TripGroup},
    {E::Menu, "GroupInstr1", "&Module access"},
    {E::Item, "VsetGeneal", "Set &voltage general", C::VoltageAll},
    {E::Item, "Itripgeneral1", "Current &trip general", C::CurrentTripAll},
    {E::Item, "RampFM", "&Ramp", C::Ramp},
    {E::Item, "HardwareLimits1", "&Hardware limits", C::HardwareLimits},
    {E::Item, "FilterFM", "ADC SPS", C::AdcRate},
    {E::Separator},
    {E::Item, "StatusControl2", "Status / Control", C::ModuleStatusControl},
    {E::Separator},
    {E::Sub, "Instructionsforallchannels1", "&Instructions for all channels"},
    {E::Item, "OnFM", "On      (ctrl-o)", C::AllOn},
    {E::Item, "OffFM", "Off      (ctrl-f)", C::AllOff},
    {E::Separator},
    {E::Item, "EmergencyFM", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "N14", "Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::Separator},
    {E::Item, "Killenable2", "Kill enable", C::None},
    {E::Item, "Killdisable2", "Kill disable", C::None},
    {E::End},
    {E::Separator},
    {E::Item, "Statistic2", "&Statistic", C::Statistic},
    {E::Menu, "Time1", "&Timer"},
    {E::Item, "LooptimeL1", "&Record time", C::RecordTime},
    {E::Menu, "Help1", "&Help"},
    {E::Item, "helpforovraHVM1", "&ovradesk", C::Help},
    {E::Popup, "PopupMenu1"},
    {E::Item, "V1", "Set &voltage", C::SetVoltage},
    {E::Item, "I1", "Current &trip", C::CurrentTrip},
    {E::Separator},
    {E::Sub, "Bounds1", "&Bounds"},
    {E::Item, "Vbounds1", "V bounds      (ctrl-V)", C::VoltageBound},
    {E::Item, "Ibounds1", "I bounds      (ctrl-I)", C::CurrentBound},
    {E::End},
    {E::Separator},
    {E::Item, "ChannelOn1", "&On", C::On},
    {E::Item, "ChannelOff1", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "EMCYOFF1", "Emergenc&y set", C::EmcySet},
    {E::Item, "Emergencyreset1", "E&mergency reset", C::EmcyReset},
    {E::Popup, "PopupMenu2"},
    {E::Item, "Vsetgeneral1", "Set &voltage general", C::VoltageAll},
    {E::Item, "Currenttripgeneral1", "Current &trip general", C::CurrentTripAll},
    {E::Item, "Ramp1", "&Ramp", C::Ramp},
    {E::Item, "hwlimit1", "&hardware limits", C::HardwareLimits},
    {E::Separator},
    {E::Sub, "I2", "Instruction for &all channels"},
    {E::Item, "On3", "&On", C::AllOn},
    {E::Item, "On2", "O&ff", C::AllOff},
    {E::Item, "Emergencyoff1", "&Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "Emergencyresetctrlm1", "E&mergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Flash1", "Flash", C::None, true},
    {E::Separator},
    {E::Item, "Statistic1", "&Statistic", C::Statistic},
};

// Numbers below 32 are control characters, the letter's place in the alphabet: ctrl-O is 15 and
// switches all channels on, while a plain O switches on only the selected one. F and 6, M and 13,
// and Y and 25 pair up in the same way, but V sets a voltage while 22 sets a voltage bound.
// Letters are listed as capitals only. The commands for all channels without a control code have
// letters of their own, G for the voltage and P for the trip.
constexpr hvcontrol::ClassicKey kKeys[] = {
    {6, C::AllOff},          {9, C::CurrentBound},    {13, C::AllEmcyReset},   {15, C::AllOn},
    {22, C::VoltageBound},   {25, C::AllEmcySet},     {'1', C::StatusWord1},   {'2', C::StatusWord2},
    {'3', C::StatusWord3},   {'5', C::ResetSafety},   {'B', C::BoundChooser},  {'C', C::SelectChannel},
    {'F', C::Off},           {'G', C::VoltageAll},    {'M', C::EmcyReset},     {'O', C::On},
    {'P', C::CurrentTripAll}, {'R', C::Ramp},         {'T', C::CurrentTrip},   {'V', C::SetVoltage},
    {'Y', C::EmcySet},
};

// Later rules overwrite earlier texts: the last matching bit names the state.
constexpr hvcontrol::ObjectStatusRule kStatusRules[] = {
    {0x0040, 0, "Current ctrl", false}, {0x0080, 0, "Voltage ctrl", false}, {0x0400, 0, "CBound error", true},
    {0x0800, 0, "VBound error", true},  {0x4000, 0, "CLimit error", true},  {0x8000, 0, "VLimit error", true},
    {0x2000, 0, "Trip", true},          {0x0010, 0, "Ramp", false},
};

// The inner classic part holds what both kinds of window share, and the outer fields belong to the
// object-set window alone. The classic statusTable stays empty because the status texts come from
// kStatusRules. There the order decides: a status with bits 0x0400, 0x2000 and 0x0010 set matches
// CBound error, then Trip, then Ramp, and ends up as Ramp, so a rule that must win has to stand
// later. Both levels use designated initialisers, which must keep the declared order of the
// members. The id in traits has to match this class.
const hvcontrol::ObjectSetFamily kFamily{
    .classic =
        {
            .traits = hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV638xxxf),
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
                {"ErrI1", "ErrI", "Status&2 hardware current limit", "Status error hardware current limit",
                 "Group status error hardware current limit!", 0.0},
                {"ErrT1", "ErrT", "Status&3 software currrent trip", "Status error hardware current trip",
                 "Group status error hardware current trip!", 0.0},
                {"ErrS1", "ErrS", "Status&4 fast regulation error", "Status fast regulation error",
                 "Group status fast regulation error!", 0.0, true, 16},
            }},
            .statusTable = {},
            .currentUnit = "mA",
            .adjustmentHints = {"Adjust is true!", "Adjust is false!"},
            .nominalFromRelease2 = false,
            .colourColumns = hvcontrol::colourBit(hvcontrol::ColourVset) | hvcontrol::colourBit(hvcontrol::ColourVmeas) |
                             hvcontrol::colourBit(hvcontrol::ColourImeas) | hvcontrol::colourBit(hvcontrol::ColourItrip) |
                             hvcontrol::colourBit(hvcontrol::ColourStatus),
            .hoverReadsOnEnter = true,
            .passwordCancelKeeps = true,
        },
    .vme = false,
    .currentField = "Itrip",
    .killButton = "ToolButton4",
    .killImageOn = 20,
    .killImageOff = 19,
    .statusRules = kStatusRules,
    .presetStatusColour = QColor(0xFF, 0xFF, 0xFF),
};

}  // namespace

// Passes the whole nested description, not just its classic part, since the object-set base needs
// both levels. kFamily lives as long as the program, so a reference to it stays valid for the life
// of the window.
THV638xxxf::THV638xxxf(QWidget *parent) : hvcontrol::ObjectSetWindow(kFamily, parent) {}
