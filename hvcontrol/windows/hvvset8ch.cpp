// 8-channel voltage-set window with software current trip: the description of its family and what only it
// does (available-channel panels, 24-bit values, two ramp formats, its filter entry).
#include "hvvset8ch.h"

#include "ui/colorscfg.h"

#include "ui/cmdline.h"
#include "ui/numberentry.h"
#include "ui/ports.h"
#include "ui/resolution.h"

#include <QDialog>
#include <QLayout>
#include <QLocale>
#include <QThread>
#include <QTime>

THV639xxx *HV639xxx = nullptr;

namespace {

using hvcontrol::ClassicCmd;
using C = ClassicCmd;
using E = hvcontrol::ClassicMenuEntry;
using hvcontrol::ClassicStatusRule;
using Item = hvcontrol::ClassicAdapter::RowItem;

constexpr double kFullScale = hvcontrol::kClassicWideFullScale;

constexpr hvcontrol::ClassicToolButton kToolBar[] = {
    {"ToolButton5", "Adjustment", C::Adjustment, true, true},
    {"ToolButton9", "Show voltage supplies and modul temperature", C::Supplies},
    {"ToolButton7", "Status1 voltage limit", C::StatusWord1},
    {"ToolButton2", "Status2 hardware current limit", C::StatusWord2},
    {"ToolButton13", "Status3 software current trip", C::StatusWord3},
    {"ToolButton15", "Status4 fast regulation error", C::StatusWord4},
    {"ToolButton1", "Reset safety loop error", C::ResetSafety},
    {"ToolButton12", "Device information", C::DeviceInfo},
    {"MBox", "", C::None},
    {"ToolButton16", "Save mesurement", C::SaveMeasurement, true, true},
    {"ToolButton17", "Flash programming", C::Flash, true, true},
    {"ToolButton19", "Modul setup", C::ModuleSetup, true, true},
    {"ToolButton11", "", C::None},
    {"ToolButton10", "Enter a password", C::Password},
    {"ToolButton3", "Hotkeys disabled", C::Hotkeys},
    {"ToolButton18", "Help", C::Help},
    {"ToolButton6", "Exit", C::Exit},
};

// The blanks before the key names differ between the main menu and the popup, as the captions read.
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
    {E::Item, "OnFM", "On        (ctrl-o)", C::AllOn},
    {E::Item, "OffFM", "Off       (ctrl-f)", C::AllOff},
    {E::Separator},
    {E::Item, "Killenable2", "Kill enable        (ctrl-e)", C::AllKillEnable},
    {E::Item, "Killdisable2", "Kill disable        (ctrl-d)", C::AllKillDisable},
    {E::Separator},
    {E::Item, "Emergencyonctrly1", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "EmergencyFM", "&Emergency reset    (ctrl-m)", C::AllEmcyReset},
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
    {E::Item, "E1", "Emergenc&y set", C::EmcySet},
    {E::Item, "Emergencyoff2", "E&mergency reset", C::EmcyReset},
    {E::Separator},
    {E::Item, "Downloadtobuffer1", "&Download to buffer", C::None, true},  // hidden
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
    {E::Item, "E2", "Emergenc&y set", C::EmcySet},
    {E::Item, "EMCYOFF1", "E&mergency reset", C::EmcyReset},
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
    {E::Item, "Emergencyonctrle1", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "Emergencyoff1", "Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Flash1", "Flash", C::Flash, true},
    {E::Separator},
    {E::Item, "Statistic1", "&Statistic", C::Statistic},
};

const hvcontrol::ClassicFamily kFamily{
    .traits = hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV639xxx),
    .namePrefix = "ZXR ",
    .rowsPerBank = 8,
    .fallbackNominalVoltage = 0,
    .fallbackNominalCurrent = 0,
    .toolBar = kToolBar,
    .menus = kMenus,
    .keys = hvcontrol::classicKeyTable(),
    .statusWords = {{
        {"ErrV1", "ErrV", "Status&1 voltage limit", "Status error hardware voltage limit",
         "Group status error hardware voltage limit!", 0.0},
        {"ErrI1", "ErrI", "Status&2 hardware current limit", "Status error hardware current limit",
         "Group status error hardware current limit!", 0.0},
        {"ErrT1", "ErrT", "Status&3 software currrent trip", "Status error current trip ",
         "Group Status error current trip (GroupStatITrip)!", 0.0},
        // The fourth word always asks before it resets.
        {"ErrS1", "ErrS", "Status&4 fast regulation error", "Status fast regulation error",
         "Group status fast regulation error!", 0.0, false},
    }},
    .statusTable = hvcontrol::killEnableStatusTable(),
    .currentUnit = "mA",
    .adjustmentHints = {"Averrage is true", "Averrage is false"},
    .nominalFromRelease2 = false,
    .colourColumns = hvcontrol::colourBit(hvcontrol::ColourVset) | hvcontrol::colourBit(hvcontrol::ColourVmeas) |
                     hvcontrol::colourBit(hvcontrol::ColourImeas) | hvcontrol::colourBit(hvcontrol::ColourItrip) |
                     hvcontrol::colourBit(hvcontrol::ColourStatus),
    .extendedDeviceInfo = false,
};

}  // namespace

THV639xxx::THV639xxx(QWidget *parent) : hvcontrol::ClassicModuleWindowOf<THVModul24SHP>(kFamily, parent)
{
    if (QAction *download = action("Downloadtobuffer1"))
        download->setVisible(false);
    // The filter group stays hidden: the word is set from the menus only.
    Filter->hide();
    for (QLabel *l : centralWidget()->findChildren<QLabel *>())
        if (l->text() == QLatin1String("1st Filter notch frequency") || l->text() == QLatin1String("Hz"))
            l->hide();
    UnitRampLabel1->setText(QStringLiteral("V/sec"));

    auto *line = new QHBoxLayout;
    ChannelAvLabel = new QLabel(QStringLiteral("Channels aviable"), centralWidget());
    ChannelAvLabel->setObjectName(QStringLiteral("ChannelAvLabel"));
    ChAviable = new QLabel(QStringLiteral("-"), centralWidget());
    ChAviable->setObjectName(QStringLiteral("ChAviable"));
    ChAviableP = new QLabel(QStringLiteral("-"), centralWidget());
    ChAviableP->setObjectName(QStringLiteral("ChAviableP"));
    for (QLabel *l : {ChannelAvLabel, ChAviable, ChAviableP}) {
        line->addWidget(l);
        l->hide();
    }
    line->addStretch(1);
    if (auto *layout = qobject_cast<QBoxLayout *>(centralWidget()->layout()))
        layout->insertLayout(layout->count() - 1, line);
}

std::optional<double> THV639xxx::release()
{
    hvcontrol::ClassicAdapter *a = adapter();
    if (!a)
        return std::nullopt;
    const hvcontrol::access::HVDeviceInfo info = a->deviceInfo();
    if (info.state != hvcontrol::access::kStateValid)
        return std::nullopt;
    return hvcontrol::access::releaseNumber(QString::fromLatin1(info.release));
}

void THV639xxx::updateUnitLabels()
{
    ClassicModuleWindowOf::updateUnitLabels();
    // The ramp is a speed: its unit keeps "/sec" in either display unit.
    UnitRampLabel1->setText(UnitVmax3->text() + QStringLiteral("/sec"));
}

void THV639xxx::refreshTick()
{
    THVModul24SHP *m = GetModule();
    hvcontrol::ClassicAdapter *a = adapter();
    if (!m || !a)
        return;
    showText(LTime, QLocale().toString(QTime::currentTime(), QStringLiteral("hh:mm:ss")));

    // Channels present: bit n of the mask for channel n, read every tick so a change shows at once.
    const uint16_t present = m->GetChannelAvailMask();
    const uint16_t count = m->GetChannelsAvailable();
    showText(ChAviableP, QString::number(count));
    if (count != 0)
        showText(ChAviable, QString::number(count));
    for (size_t i = 0; i < Panel.size(); ++i)
        Panel[i]->setVisible((present >> i) & 1u);

    const hvcontrol::access::HVNominal nominal = a->nominal();
    const double vnom = nominal.voltage;
    const double inom = double(nominal.current) * 1e-9;
    showText(Vmax2, showV(vnom, vnom));
    showText(Cmax2, showC(inom, inom));

    const uint8_t remembered = a->channel();
    const int row = refreshCursor();
    a->setChannel(uint8_t(row - 1));
    hvcontrol::MeasurementRecorder &rec = recorder();
    rec.countTick();
    if (row == 1)
        rec.startLine();

    const size_t i = size_t(row - 1);
    // A module whose channels scale by their own nominal values shows each row in its channel's; a channel
    // whose nominal values could not be read is shown as one whose values are unknown.
    double vrow = vnom, irow = inom;
    if (vnom != 0 && inom != 0 && ((present >> i) & 1u) && rowsUseChannelNominal()) {
        const std::optional<hvcontrol::access::HVNominal> own = a->channelNominal();
        vrow = own ? double(own->voltage) : 0;
        irow = own ? double(own->current) * 1e-9 : 0;
    }
    if (vrow != 0 && irow != 0 && ((present >> i) & 1u)) {
        showRowItem(Vset[i], Item::VoltageSet, vrow, vrow / kFullScale);
        const hvcontrol::ClassicAdapter::Reading vm = showRowItem(Vmeas[i], Item::VoltageMeasured, vrow, vrow / kFullScale);
        // The module needs a pause between the two measurements.
        QThread::msleep(10);
        const hvcontrol::ClassicAdapter::Reading im = showRowItem(Imeas[i], Item::CurrentMeasured, irow, irow / kFullScale);
        rec.addRow(Vmeas[i]->text() + QLatin1Char(';') + vm.time + QLatin1Char(';') + Imeas[i]->text() +
                   QLatin1Char(';') + im.time + QLatin1Char(';'));
        showRowItem(ITrip[i], Item::CurrentTrip, irow, irow / kFullScale);
        showRowStatus(row, true);
    } else {
        // An absent channel (or unknown nominal values) keeps its place in the line with empty fields.
        rec.addRow(QStringLiteral(";;;;"));
    }

    const int rows = int(Panel.size());
    if (row == rows && rec.rowsInLine() == rows && rec.lineDue(TimerHVChRefresh->interval()))
        writeRecordLine();
    setRefreshCursor(row >= rows ? 1 : row + 1);
    a->setChannel(remembered);

    if (const std::optional<double> vramp = vnom != 0 ? rampNominal(vnom) : std::nullopt; vramp && *vramp != 0) {
        // Above release 3.1 the ramp is a 24-bit speed (10^7 = nominal per second), else 16-bit (50000);
        // with the release unread the field keeps its text.
        if (const std::optional<double> r = release()) {
            if (*r > 3.1) {
                if (const std::optional<uint32_t> ramp = a->rampLong())
                    showText(Ramp, showV(*vramp, *ramp * *vramp / kFullScale));
            } else if (const std::optional<uint32_t> ramp = a->ramp()) {
                showText(Ramp, showV(*vramp, *ramp * *vramp * 2e-5));
            }
        }
    }
    showSafetyLoop(a->generalStatus());
    showModuleName(a->address());
}

std::optional<double> THV639xxx::rampNominal(double moduleNominal)
{
    // The ramp is a share of the nominal voltage per second: of each channel's own on a module whose channels
    // scale by their own nominal values, so the speed is shown and typed in that of the selected channel.
    if (!rowsUseChannelNominal())
        return moduleNominal;
    const std::optional<hvcontrol::access::HVNominal> own = channelNominal(selectedChannel());
    return own ? std::optional<double>(own->voltage) : std::nullopt;
}

std::optional<uint32_t> THV639xxx::rowRaw(Item item, double value, const Nominals &n, int /*channel*/)
{
    // Volts and milliamperes (rowUnitExponent), from whatever unit the row shows.
    if (item == Item::VoltageSet)
        return hvcontrol::rowVoltageRaw24(value, uint32_t(n.vnom));
    return hvcontrol::wideRowCurrentRaw(value, n.inomNano);
}

std::optional<uint32_t> THV639xxx::dialogRaw(Item item, double value, const Nominals &n, int channel)
{
    const hvcontrol::access::CInit &table = hvcontrol::displayResolution();
    const unsigned dc = adapter()->deviceClass();
    Nominals c = n;
    if (channel >= 0 && rowsUseChannelNominal()) {
        // A single channel's dialog converts with that channel's nominal values (the all-channel dialogs hand
        // each channel's own in n).
        const std::optional<hvcontrol::access::HVNominal> own = channelNominal(channel);
        if (!own)
            return std::nullopt;
        c = n.ofChannel(*own);
    }
    if (item == Item::VoltageSet)
        return hvcontrol::dialogVoltageRaw24(value, table.GetVoltageExponent(dc), uint32_t(c.vnom), channel < 0);
    return hvcontrol::dialogCurrentTripRaw24(value, table.GetCurrentExponent(dc), c.inomNano);
}

std::optional<THV639xxx::RampRefusal> THV639xxx::applyRamp(double value, const QString &ruled, const Nominals &n)
{
    THVModul24SHP *m = GetModule();
    hvcontrol::ClassicAdapter *a = adapter();
    if (!m || !a)
        return std::nullopt;
    // The form of the write follows the release: unread, nothing is written.
    const std::optional<double> rel = release();
    if (!rel)
        return std::nullopt;
    const std::optional<double> channelScale = rampNominal(n.vnom);
    if (!channelScale)
        return std::nullopt;  // the selected channel's nominal value is unread: nothing is written
    const double vn = *channelScale;
    const bool longForm = *rel > 3.1;
    // The raw range of the form written, in the unit the speed is typed in.
    const double e = hvcontrol::displayExponent(hvcontrol::Quantity::Voltage, a->deviceClass());
    const double step = longForm ? vn / kFullScale : vn / 50000.0;
    const hvcontrol::AllowedRange range = shownRampRange(hvcontrol::inUnit((longForm ? 4000 : 20) * step, 0, e),
                                                    hvcontrol::inUnit((longForm ? 1000001 : 5000) * step, 0, e));
    if (vn == 0 || !std::isfinite(value))
        return RampRefusal{ruled, range};  // no nominal voltage: no speed can be converted
    const double r = hvcontrol::typedValue(value, hvcontrol::Quantity::Voltage, a->deviceClass());
    // A refused speed is named as typed, in the unit of its range.
    if (longForm) {
        const double raw = std::trunc(double(float(r + vn * 1e-8)) * (kFullScale / vn));
        if (raw < 4000 || raw > 1000001)
            return RampRefusal{ruled, range};
        m->SetRampSpeedLong(uint32_t(raw));
    } else {
        const double raw = std::trunc(double(float(r + vn * 1e-5)) * (50000.0 / vn));
        if (raw < 20 || raw > 5000)
            return RampRefusal{ruled, range};
        m->SetRampSpeed(uint16_t(raw));
    }
    return std::nullopt;
}

void THV639xxx::filterDialog()
{
    hvcontrol::ClassicAdapter *a = adapter();
    const std::optional<uint16_t> word = a->filter();
    if (!word)
        return;
    Filter->setText(QString::number(*word));
    // The word is written as typed: 5 to 100; anything else writes nothing.
    const std::optional<qint64> n = askWholeNumber({QStringLiteral("Input the first filter notch frequency "),
                                                    QStringLiteral("of module ") + QString::number(a->address()),
                                                    Filter->text()});
    if (n && *n >= 5 && *n <= 100)
        a->setFilter(uint16_t(*n));
}

bool THV639xxx::familyCommand(ClassicCmd cmd)
{
    if (!adapter())
        return false;  // the commands below address the module shown
    switch (cmd) {
    case C::Filter:
        filterDialog();
        return true;
    case C::ModuleSetup:
        // The setup dialog of this family is modal.
        if (auto *p = hvcontrol::port<hvcontrol::ModuleSetupPort>()) {
            p->SetModuleKind(adapter()->deviceClass());
            p->dialog()->exec();
        }
        return true;
    default:
        return false;
    }
}

void THV639xxx::accessChanged()
{
    ClassicModuleWindow::accessChanged();
    const bool on = serviceAccess().koru;
    for (QLabel *l : {ChannelAvLabel, ChAviable, ChAviableP})
        l->setVisible(on);
}

