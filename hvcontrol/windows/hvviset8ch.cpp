// 8-channel voltage-and-current-set window: the description of its family and what only it does (rows
// scaled with each channel's nominal values, set current, ramp in percent, module kill switch).
#include "hvviset8ch.h"

#include "ui/colorscfg.h"

#include "ui/cmdline.h"
#include "ui/numberentry.h"
#include "ui/ports.h"
#include "ui/resolution.h"

#include "platform/prompt/prompt.h"

#include <QDialog>
#include <QEvent>
#include <QLocale>
#include <QTime>
#include <cmath>

// Runs the window of an 8-channel module: tables describe its buttons, menus, keys and status
// words, and the class adds what differs from the shared classic window. refreshTick reads one row
// per timer tick, so a pass over eight channels takes eight ticks; it borrows the adapter's
// current channel for the row and hands it back. familyCommand opens the dialogs, which convert
// the typed value to a raw fraction of a nominal value before anything is written. Rows and set
// currents scale with each channel's own nominal values.
THV650xxx *HV650xxx = nullptr;

namespace {

using hvcontrol::ClassicCmd;
using C = ClassicCmd;
using E = hvcontrol::ClassicMenuEntry;
using hvcontrol::ClassicStatusRule;
using Item = hvcontrol::ClassicAdapter::RowItem;
namespace access = hvcontrol::access;

// Raw value that stands for 100 % of a nominal value, so vc / kFullScale is the volts of one raw
// step.
constexpr double kFullScale = hvcontrol::kClassicFullScale;

// Buttons are looked up by these names: eventFilter asks for ToolButton1 to show the kill hint and
// kFamily gives ToolButton8 as the hotkey button, so a renamed entry has to be renamed there too.
constexpr hvcontrol::ClassicToolButton kToolBar[] = {
    {"ToolButton5", "Adjustment", C::Adjustment, true, true},
    {"ToolButton9", "Show voltage supplies and modul temperature", C::Supplies},
    {"ToolButton1", "Kill", C::Kill},
    {"ToolButton7", "Status1 voltage limit", C::StatusWord1},
    {"ToolButton2", "Status2 hardware current limit", C::StatusWord2},
    {"ToolButton3", "Status3 software current trip", C::StatusWord3},
    {"ToolButton4", "", C::ResetSafety},
    {"ToolButton12", "Device information", C::DeviceInfo},
    {"MBox", "", C::None},
    {"ToolButton16", "Save mesurement", C::SaveMeasurement, true, true},
    {"ToolButton17", "Flash programming", C::Flash, true, true},
    {"ToolButton19", "Modul setup", C::ModuleSetup, true, true},
    {"ToolButton11", "", C::None},
    {"ToolButton10", "Enter a password", C::Password},
    {"ToolButton8", "Hotkeys disabled", C::Hotkeys, false, false, false},
    {"ToolButton18", "Help", C::Help},
    {"ToolButton6", "Exit", C::Exit},
};

// The list is flat and its order makes the structure: items belong to the Menu or Popup before
// them, and a Sub runs until its End. The shortcuts in the captions are only text; the keys
// themselves are in kKeys, where ctrl-f is 6, ctrl-m 13, ctrl-o 15 and ctrl-y 25.
constexpr E kMenus[] = {
    {E::Menu, "File1", "&Files"},
    {E::Item, "SaveAll", "&Save all set values to EEPROM", C::SaveAll, true},
    {E::Separator},
    {E::Item, "exit1", "&Exit", C::Exit},
    {E::Menu, "Groupinstructions1", "&Group  instructions"},
    {E::Item, "VsetGeneal", "Set &voltage general", C::VoltageAll},
    {E::Item, "Isetgeneral1", "Set &current general", C::CurrentTripAll},
    {E::Item, "RampFM", "&Ramp", C::Ramp},
    {E::Item, "HardwareLimits1", "&Hardware limits", C::HardwareLimits},
    {E::Item, "FilterFM", "1st &Filter notch frequency", C::Filter},
    {E::Separator},
    {E::Sub, "Instructionsforallchannels1", "&Instructions for all channels"},
    {E::Item, "OnFM", "On      (ctrl-o)", C::AllOn},
    {E::Item, "OffFM", "Off      (ctrl-f)", C::AllOff},
    {E::Separator},
    {E::Item, "Emergencyonctrly1", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "EmergencyFM", "Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Statistic2", "&Statistic", C::Statistic},
    {E::Menu, "SingleInstructions1", "&Single Instructions"},
    {E::Item, "SelectChFM", "&Select channel", C::SelectChannel},
    {E::Item, "Vset17", "Set &voltage", C::SetVoltage},
    {E::Item, "Iset17", "Set &current", C::CurrentTrip},
    {E::Separator},
    {E::Item, "On1", "&On", C::On},
    {E::Item, "Off1", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "E1", "Emergenc&y set", C::EmcySet},
    {E::Item, "Emergencyoff2", "E&mergency reset", C::EmcyReset},
    {E::Menu, "Timer1", "&Timer"},
    {E::Item, "LooptimeL1", "&Record time", C::RecordTime},
    {E::Menu, "Help1", "&Help"},
    {E::Item, "helpforovraHVM1", "&ovradesk", C::Help},
    {E::Popup, "PopupMenu1"},
    {E::Item, "V1", "&Set voltage", C::SetVoltage},
    {E::Item, "I1", "Set &current", C::CurrentTrip},
    {E::Separator},
    {E::Item, "ChannelOn1", "&On", C::On},
    {E::Item, "ChannelOff1", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "E2", "E&mergency set", C::EmcySet},
    {E::Item, "EMCYOFF1", "Emergenc&y reset", C::EmcyReset},
    {E::Popup, "PopupMenu2"},
    {E::Item, "Vsetgeneral1", "Set &voltage general", C::VoltageAll},
    {E::Item, "Isetgeneral2", "Set &current general", C::CurrentTripAll},
    {E::Item, "Ramp1", "&Ramp", C::Ramp},
    {E::Item, "hwlimit1", "&hardware limits", C::HardwareLimits},
    {E::Item, "Filter1", "1st &Filter notch frequency", C::Filter},
    {E::Separator},
    {E::Sub, "I2", "Instruction for &all channels"},
    {E::Item, "On3", "On      (ctrl-o)", C::AllOn},
    {E::Item, "On2", "Off      (ctrl-f)", C::AllOff},
    {E::Separator},
    {E::Item, "Emergencyonctrle1", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "Emergencyoff1", "Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Flash1", "Flash", C::Flash, true},
    {E::Separator},
    {E::Item, "Statistic1", "&Statistic", C::Statistic},
};

// No kill keys (the kill function is the tool-bar switch) and no fourth status word: digit 4 does nothing.
// I and P set currents, as the current column of this family does.
constexpr hvcontrol::ClassicKey kKeys[] = {
    {6, C::AllOff},         {13, C::AllEmcyReset},  {15, C::AllOn},        {25, C::AllEmcySet},
    {'1', C::StatusWord1},  {'2', C::StatusWord2},  {'3', C::StatusWord3}, {'5', C::ResetSafety},
    {'C', C::SelectChannel}, {'F', C::Off},         {'O', C::On},          {'G', C::VoltageAll},
    {'M', C::EmcyReset},    {'Y', C::EmcySet},      {'P', C::CurrentTripAll}, {'R', C::Ramp},
    {'I', C::CurrentTrip},  {'V', C::SetVoltage},
};


// The initialisers must keep the order in which ClassicFamily declares its fields. The fourth
// status word is null, in step with the tool bar and keys, which have no StatusWord4 command.
const hvcontrol::ClassicFamily kFamily{
    .traits = hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV650xxx),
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
        {"ErrI1", "ErrI", "Status&2 current limit", "Status error hardware current limit",
         "Group status error hardware current limit!", 0.0},
        {"ErrT1", "ErrT", "Status&3 software currrent trip", "Status error current trip ",
         "Group Status error current trip (GroupStatITrip)!", 0.0},
        {nullptr, nullptr, nullptr, nullptr, nullptr, 0.0},
    }},
    .statusTable = hvcontrol::setCurrentStatusTable(),
    .rowLayout = hvcontrol::ClassicRowLayout::SetCurrent,
    .hotkeyButton = "ToolButton8",
    .voltageAllCaption = "Input the setvoltage for all channels ",
    .nominalFromRelease2 = false,
    .colourColumns = hvcontrol::colourBit(hvcontrol::ColourVset) | hvcontrol::colourBit(hvcontrol::ColourVmeas) |
                     hvcontrol::colourBit(hvcontrol::ColourVnominal) | hvcontrol::colourBit(hvcontrol::ColourIset) |
                     hvcontrol::colourBit(hvcontrol::ColourImeas) | hvcontrol::colourBit(hvcontrol::ColourInominal) |
                     hvcontrol::colourBit(hvcontrol::ColourRamp) | hvcontrol::colourBit(hvcontrol::ColourStatus),
    .rowsUseChannelNominal = true,
};


}  // namespace

THV650xxx::THV650xxx(QWidget *parent) : hvcontrol::ClassicModuleWindowOf<THVModul8Std>(kFamily, parent)
{
    UnitRampLabel1->setText(QStringLiteral("% of Vnominal / sec"));
    Ramp->setText(QStringLiteral("Ramp"));
    Filter->setText(QStringLiteral("Filter"));
}

void THV650xxx::activated()
{
    // After the base has run, the kill caption is set from the state the module reports; without
    // an answer it stays as it was.
    ClassicModuleWindowOf::activated();
    if (hvcontrol::ClassicAdapter *a = adapter())
        if (const std::optional<bool> kill = a->killEnable())
            showKillCaption(*kill);
}

void THV650xxx::updateUnitLabels()
{
    // The base has to run first: UnitGradLabel is built from the text UnitVmax3 has afterwards, so
    // kV there gives kV/sec. The module ramp is a percentage in any voltage unit, so its label is
    // written again.
    ClassicModuleWindowOf::updateUnitLabels();
    UnitRampLabel1->setText(QStringLiteral("% of Vnominal / sec"));
    UnitGradLabel->setText(UnitVmax3->text() + QStringLiteral("/sec"));
}

void THV650xxx::refreshTick()
{
    THVModul8Std *m = GetModule();
    hvcontrol::ClassicAdapter *a = adapter();
    if (!m || !a)
        return;
    // The next tick is due one interval after the start of this one.
    if (TimerHVChRefresh->isActive())
        TimerHVChRefresh->start();

    // One read of the channel count per tick; the window has eight rows, so a larger count stays at 8.
    const int count = std::min<int>(a->deviceInfo().channels, int(Panel.size()));
    showText(LTime, QLocale().toString(QTime::currentTime(), QStringLiteral("hh:mm:ss")));

    const access::HVNominal nominal = a->nominal();
    const double vnom = nominal.voltage;
    const double inom = double(nominal.current) * 1e-9;

    // The adapter has one current channel. It is switched to the row's channel for this tick and
    // put back further down, so a return added in between would leave the adapter on the refreshed
    // row's channel.
    const uint8_t remembered = a->channel();
    int row = refreshCursor();
    if (row > std::max(count, 1))
        row = 1;  // the module reports fewer channels than before
    a->setChannel(uint8_t(row - 1));
    showText(Vmax2, showV(vnom, vnom));
    showText(Cmax2, showC(inom, inom));
    hvcontrol::MeasurementRecorder &rec = recorder();
    // Every tick with a module is counted, but a record line starts only at row 1. A row whose
    // nominal values fail adds nothing, so the line falls short of count and is not written.
    rec.countTick();
    if (row == 1)
        rec.startLine();

    double rampNominal = vnom;
    // Every value of the row is a fraction of the channel's own nominal values: a channel whose nominal
    // values could not be read is left as it was (another channel's values must never scale it).
    const std::optional<access::HVNominal> cn =
        vnom != 0 && inom != 0 && row <= count ? a->channelNominal() : std::nullopt;
    // This is also empty when the module reports no channels: row is then 1 and count 0, so the
    // row is skipped while the module line below is still refreshed.
    if (cn) {
        const size_t i = size_t(row - 1);
        const double vc = cn->voltage;
        const double ic = double(cn->current) * 1e-9;
        rampNominal = vc;
        showText(Vnom[i], showV(vc, vc));
        showText(Inom[i], showC(ic, ic));
        showRowItem(Vset[i], Item::VoltageSet, vc, vc / kFullScale);
        const hvcontrol::ClassicAdapter::Reading vm = showRowItem(Vmeas[i], Item::VoltageMeasured, vc, vc / kFullScale);
        showRowItem(ITrip[i], Item::CurrentTrip, ic, ic / kFullScale);
        const hvcontrol::ClassicAdapter::Reading im = showRowItem(Imeas[i], Item::CurrentMeasured, ic, ic / kFullScale);
        // Four fields per channel, each closed by a semicolon: voltage, its time, current, its
        // time. The texts are taken from the row's fields, so these must be filled first.
        rec.addRow(Vmeas[i]->text() + QLatin1Char(';') + vm.time + QLatin1Char(';') + Imeas[i]->text() +
                   QLatin1Char(';') + im.time + QLatin1Char(';'));
        if (const std::optional<uint32_t> ramp = a->ramp())
            showText(Grad[i], showV(vc, *ramp * vc / kFullScale));
        showRowStatus(row, true);
    }

    // The line is complete at the last channel the module reports, whatever their number.
    if (count > 0 && row == count && rec.rowsInLine() == count && rec.lineDue(TimerHVChRefresh->interval()))
        writeRecordLine();
    // The cursor moves on even when the row could not be read, so one silent channel does not hold
    // up the others. With no channels it stays at 1.
    setRefreshCursor(row < count ? row + 1 : 1);
    for (size_t k = 0; k < Panel.size(); ++k)
        Panel[k]->setVisible(int(k) < count);
    // Restored before the reads that follow, so the ramp of the module line is not read with the
    // row's channel selected.
    a->setChannel(remembered);

    // The inverse of applyRamp, with 500 raw steps to one percent: a raw ramp of 5000 is shown as
    // 10 with three decimals.
    if (rampNominal != 0)
        if (const std::optional<uint32_t> ramp = a->ramp())
            showText(Ramp, QLocale().toString(*ramp * 0.002, 'f', 3));  // % of nominal per second
    if (const std::optional<uint16_t> w = a->filter())
        if (const std::optional<uint32_t> hz = hvcontrol::filterFrequency(*w))
            showText(Filter, QString::number(*hz));
    showSafetyLoop(a->generalStatus());
    showModuleName(a->address());
}

std::optional<uint32_t> THV650xxx::dialogRaw(Item item, double value, const Nominals &n, int channel)
{
    if (item != Item::VoltageSet || channel < 0)
        return ClassicModuleWindowOf::dialogRaw(item, value, n, channel);
    // The single-channel dialog scales with the selected channel's nominal voltage.
    const std::optional<access::HVNominal> cn = channelNominal(channel);
    // There is no fallback to the module's nominal voltage, as it would set another voltage than
    // the one typed: on a 4 kV channel of a module with 6 kV nominal, 2 kV is half of full scale,
    // not a third.
    if (!cn)
        return std::nullopt;
    Nominals channelValues = n;
    channelValues.vnom = cn->voltage;
    return ClassicModuleWindowOf::dialogRaw(item, value, channelValues, channel);
}

// An empty result means nothing to refuse, which covers a ramp that was written as well as a
// missing module; otherwise the caller gets the text and the allowed range.
std::optional<THV650xxx::RampRefusal> THV650xxx::applyRamp(double value, const QString &ruled, const Nominals & /*n*/)
{
    // Percent of the nominal voltage per second, 0.008 to 10 (raw 4 to 5000).
    hvcontrol::ClassicAdapter *a = adapter();
    if (!a)
        return std::nullopt;
    // The negated comparison refuses a NaN as well. The limit lies just under 0.008 so that a
    // typed 0.008, which binary cannot hold exactly, still passes.
    if (!(value >= 0.0079999) || value > 10.0)
        return RampRefusal{ruled, shownRampRange(0.008, 10)};
    // The added 0.0005 is a quarter of a raw step and keeps trunc from losing a step to binary
    // rounding: 0.008 gives 4.25 and so 4, and 10 gives 5000.25 and so 5000.
    a->setRamp(uint32_t(std::trunc((value + 0.0005) * 500)));
    return std::nullopt;
}

void THV650xxx::setCurrentDialog()
{
    hvcontrol::ClassicAdapter *a = adapter();
    THVModul8Std *m = GetModule();
    const int s = selectedChannel();
    access::HVNominal cn;
    hvcontrol::ClassicAdapter::Reading now;
    // Both reads share one onChannel call, so the nominal and the set current belong to the same
    // channel and can be combined below.
    onChannel(a, s, [&] {
        cn = m->GetChannelNominal();
        now = a->read(Item::CurrentTrip);
    });
    if (cn.state != access::kStateValid)
        return;  // without the channel's nominal current nothing can be converted
    // A set current that was not read is another read's record (often another channel's): nothing is proposed
    // that this channel did not answer, and nothing is written from it.
    if (!now.ok)
        return;
    const double ic = double(cn.current) * 1e-9;
    // The raw value is a fraction of full scale: half of kFullScale on a channel with 1 mA nominal
    // current proposes 0.5 mA.
    const QString proposed = showC(ic, now.raw * ic / kFullScale);
    const std::optional<QString> answer =
        askText({QStringLiteral("Input a set current"), QStringLiteral("for channel ") + QString::number(s), proposed});
    if (!answer || answer->isEmpty())
        return;  // Cancel, an empty answer and a module gone meanwhile write nothing
    QString ruled;
    const std::optional<double> v = dialogNumber(*answer, &ruled);
    if (!v)
        return;
    const double e = hvcontrol::displayResolution().GetCurrentExponent(a->deviceClass());
    // The typed number is in the displayed unit, whose power of ten is e, while cn.current is in
    // nanoamperes. No result means the entry is refused, with the range taken from the same
    // nominal current.
    const std::optional<uint16_t> raw = hvcontrol::dialogSetCurrentRaw(*v, e, cn.current, false);
    if (!raw) {
        hvcontrol::rejectValue(ruled, classicRange(Item::CurrentTrip, double(cn.current)));
        return;
    }
    onChannel(a, s, [&] { a->write(Item::CurrentTrip, *raw); });
}

void THV650xxx::setCurrentAllDialog()
{
    hvcontrol::ClassicAdapter *a = adapter();
    const std::optional<Nominals> n = readNominals();
    if (!n)
        return;
    const std::optional<std::pair<double, QString>> entry = askNumber(
        {QStringLiteral("Input the set current for all channels "), modulePrompt(a), ITrip[0]->text()});
    if (!entry)
        return;
    const double e = hvcontrol::displayResolution().GetCurrentExponent(a->deviceClass());
    // Each channel's set current is a fraction of its own nominal current.
    uint64_t lowest = n->inomNano;
    // The lambda gets a nominal current and returns the raw value for it, so one typed current
    // becomes different raw values: 1 mA is half of full scale at 2 mA nominal and a quarter at 4
    // mA. An empty result refuses the entry.
    const bool written = writeAllChannels(
        Item::CurrentTrip, n->inomNano,
        [&](uint64_t nominal) -> std::optional<uint32_t> {
            const std::optional<uint16_t> raw = hvcontrol::dialogSetCurrentRaw(entry->first, e, nominal, true);
            return raw ? std::optional<uint32_t>(*raw) : std::nullopt;
        },
        &lowest);
    // lowest was handed over by address, so the range shown can follow a channel whose nominal
    // current is below the module's.
    if (!written)
        hvcontrol::rejectValue(entry->second, classicRange(Item::CurrentTrip, double(lowest)));
}

void THV650xxx::filterDialog()
{
    hvcontrol::ClassicAdapter *a = adapter();
    // The field holds what the refresh read last; 30 to 100 Hz are written as the word 19200 div f.
    const std::optional<qint64> hz =
        askWholeNumber({QStringLiteral("Input the first filter notch frequency "), modulePrompt(a), Filter->text()});
    if (!hz)
        return;
    if (const std::optional<uint16_t> w = hvcontrol::filterWord(*hz))
        a->setFilter(*w);
}

bool THV650xxx::familyCommand(ClassicCmd cmd)
{
    if (!adapter())
        return false;  // the commands below address the module shown
    // The current-trip commands mean the set current in this family and are redirected to its own
    // dialogs, which rely on the adapter test above. The default case leaves other commands, Kill
    // among them, to the caller.
    switch (cmd) {
    case C::CurrentTrip: setCurrentDialog(); return true;
    case C::CurrentTripAll: setCurrentAllDialog(); return true;
    case C::Filter: filterDialog(); return true;
    case C::HardwareLimits: hardwareLimitsDialog(adapter()->deviceClass(), true); return true;
    default: return false;
    }
}

bool THV650xxx::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Enter || type == QEvent::MouseMove) && watched == toolButton("ToolButton1"))
        showKillHint(toolButton("ToolButton1"));
    // Showing the hint does not use up the event: the base still gets it, so its own handling of
    // the button goes on.
    return ClassicModuleWindowOf::eventFilter(watched, event);
}
