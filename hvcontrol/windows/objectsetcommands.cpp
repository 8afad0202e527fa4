// Commands of the object-set windows: the family's own commands and dialogs (set values, ramp, bounds,
// switching by control word, kill, save-all, PWM calibration, device information, firmware, supplies).
#include "objectsetwindow.h"
#include "objectsetwindow_p.h"

#include "ui/cmdline.h"
#include "ui/numberentry.h"
#include "ui/resolution.h"

#include "access/cancom.h"
#include "access/modulio.h"
#include "access/services.h"
#include "platform/prompt/prompt.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace hvcontrol {

using namespace objectset;

// ---- commands ----

bool ObjectSetWindow::familyCommand(ClassicCmd cmd)
{
    using C = ClassicCmd;
    // Stands before the module check because choosing a record file needs no module. VME windows
    // pass on to the code below.
    if (cmd == C::SaveMeasurement && !m_objFamily.vme) {
        openRecordFile();
        return true;
    }
    // Without a module the common path runs, which addresses nothing.
    if (!GetModule())
        return false;
    switch (cmd) {
    // The flags are voltage and allChannels, so one dialog routine serves four commands.
    case C::SetVoltage: valueDialog(true, false); return true;
    case C::CurrentTrip: valueDialog(false, false); return true;
    case C::VoltageAll: valueDialog(true, true); return true;
    case C::CurrentTripAll: valueDialog(false, true); return true;
    case C::Ramp: rampDialog(); return true;
    // The last flag says whether the module's own channel selection is put back afterwards. On and
    // Off restore it; the emergency commands leave the module on the selected channel.
    case C::On: switchChannel(kControlOn, true, true); return true;
    case C::Off: switchChannel(kControlOn, false, true); return true;
    case C::EmcySet: switchChannel(kControlEmergency, true, false); return true;
    case C::EmcyReset: switchChannel(kControlEmergency, false, false); return true;
    case C::VoltageBound: Vbounds2Click(); return true;
    case C::CurrentBound: Ibounds2Click(); return true;
    case C::Kill: killToggle(); return true;
    case C::SaveAll: saveAll(); return true;
    case C::Pwm: pwmCalibration(); return true;
    case C::DeviceInfo: deviceInformation(); return true;
    case C::Flash: firmware(); return true;
    case C::Supplies: supplies(); return true;
    case C::HardwareLimits: hardwareLimitsDialog(GetModule()->GetDeviceClass(), true); return true;
    case C::AdcRate:
        // A dialog that is not registered gives a null port. The command is still reported as
        // handled, so the common path does not run in its place.
        if (AdcRatePort *p = port<AdcRatePort>()) {
            p->SetModule(GetModule());
            p->dialog()->exec();
        }
        return true;
    case C::BoundChooser:
        if (BoundsChooserPort *p = port<BoundsChooserPort>()) {
            p->SetDeviceClass(GetModule()->GetDeviceClass());
            p->dialog()->exec();
        }
        return true;
    case C::SetGroup: groupDialog(port<SetGroupPort>()); return true;
    case C::StatusGroup: groupDialog(port<StatusGroupPort>()); return true;
    case C::MonitoringGroup: groupDialog(port<MonitoringGroupPort>()); return true;
    case C::TripGroup: groupDialog(port<TripGroupPort>()); return true;
    case C::ChannelStatusControl: statusControl(port<ChannelStatusControlPort>(), true); return true;
    case C::ModuleStatusControl: statusControl(port<ModuleStatusControlPort>(), false); return true;
    case C::Filter: return true;  // no notch filter on these modules
    default: return false;
    }
}

// The 16-channel window appends to an existing file chosen with the open dialog; only the "text" filter
// opens it.
void ObjectSetWindow::openRecordFile()
{
    // Filter index 0 is the "text" entry; choosing through "all" has index 1 and is dropped. The
    // existence check keeps a typed new name from reaching the recorder.
    platform::FileRequest request;
    request.mode = platform::FileMode::Open;
    request.directory = QDir::current().filePath(QStringLiteral("Data"));
    request.filter = QStringLiteral("text (*.txt);;all (*.*)");
    const std::optional<platform::FileChoice> choice = platform::prompt().fileChoice(request);
    if (!choice || choice->filterIndex != 0 || !QFileInfo::exists(choice->path))
        return;
    recorder().chooseFile(choice->path);
}

void ObjectSetWindow::groupDialog(GroupDialogPort *p)
{
    if (!p)
        return;
    // The module has to be handed over before the dialog appears. show() returns at once, so the
    // window stays usable, unlike the dialogs run with exec().
    p->Init(GetModule());
    p->dialog()->show();
}

void ObjectSetWindow::statusControl(StatusControlPort *p, bool channel)
{
    if (!p)
        return;
    p->SetOpener(traits().id);
    // The cast holds only if the caller passes a ChannelStatusControlPort whenever channel is
    // true. familyCommand() does so for its two calls, and a new caller must keep to it.
    if (channel)
        static_cast<ChannelStatusControlPort *>(p)->SetChannel(uint8_t(selectedChannel()));
    p->dialog()->show();
}

// Switches one bit of the channel's control word by reading the word, changing the bit and writing
// the word back, since the module takes the word as a whole. With a bit of 0x0008, for example, a
// word of 0x0021 becomes 0x0029 when set, and clearing turns 0x0029 back into 0x0021.
void ObjectSetWindow::switchChannel(uint16_t bit, bool set, bool restoreChannel)
{
    access::THVMod24f *m = GetModule();
    const uint8_t remembered = m->GetChannel();
    // The control word calls take no channel number; they act on the channel selected in the
    // module object, so the selection must come first.
    m->SetChannel(uint8_t(selectedChannel()));
    access::HVValue word = m->GetChannelControl();
    // A control word that could not be read is not written: a stale word would switch the channel's
    // other bits back.
    if (valid(word.state)) {
        word.value = set ? uint16_t(word.value | bit) : uint16_t(word.value & ~bit);
        // The record still carries the time of the read, which is set to zero before the record is
        // used for writing.
        access::copyTime(word.time, access::kZeroTime);
        m->SetChannelControl(word);
    }
    if (restoreChannel)
        m->SetChannel(remembered);
}

// Gives the range a typed value must lie in, from the nominal value of the given channel. With
// magnitude set the sign is removed first, so a nominal of -2000 counts as 2000; boundDialog()
// needs this because a bound is a distance. No result means the value could not be checked, and
// callers then write nothing.
std::optional<AllowedRange> ObjectSetWindow::setRange(bool voltage, int channel, bool magnitude)
{
    access::THVMod24f *m = GetModule();
    if (!m)
        return std::nullopt;
    access::HVChannelNominal nom;
    onChannel(adapter(), channel, [&] { nom = voltage ? m->GetChannelNominalVoltage() : m->GetChannelNominalCurrent(); });
    if (!valid(nom.state))
        return std::nullopt;  // no check against a stale nominal value
    const double nominal = voltage ? double(nom.voltage) : double(nom.current);
    return allowedRange(voltage ? Quantity::Voltage : Quantity::Current, m->GetDeviceClass(),
                        magnitude ? std::fabs(nominal) : nominal);
}

void ObjectSetWindow::valueDialog(bool voltage, bool allChannels)
{
    access::THVMod24f *m = GetModule();
    const unsigned dc = m->GetDeviceClass();
    const int s = selectedChannel();
    const bool vme = m_objFamily.vme;
    const Quantity q = voltage ? Quantity::Voltage : Quantity::Current;
    if (allChannels) {
        const QString captionAll = voltage ? QStringLiteral("Input the set voltage for all channels ")
                                           : QStringLiteral("Input the set current for all channels ");
        // One text has to stand for all channels. Only the current entry of VME windows proposes
        // something, namely the selected row's field; the others open empty.
        const QString proposed = !voltage && vme && s < int(ITrip.size()) ? ITrip[size_t(s)]->text() : QString();
        const std::optional<std::pair<double, QString>> entry = askNumber(
            {captionAll, QStringLiteral("of module ") + QString::number(adapter()->address()), proposed});
        if (!entry)
            return;
        const auto &[v, ruled] = *entry;
        // The one value must be in every channel's range (each channel's nominal value and polarity): the
        // refusal names what all of them take.
        bool answered = false;
        const int count = moduleChannels(&answered);
        if (!answered)
            return;
        // No channel to take the value's range from: nothing is checked, so nothing is written.
        if (count <= 0) {
            platform::messageBox(QStringLiteral("The module reports no channels: no value was sent."),
                                 QStringLiteral("Warning"), platform::Ok, platform::PromptIcon::Warning);
            return;
        }
        std::optional<AllowedRange> common;
        // Reads the range of each channel before anything is sent. If a single one cannot be read
        // the whole command ends, so the channels never receive a value that was checked for just
        // some of them.
        for (int c = 0; c < count; ++c) {
            const std::optional<AllowedRange> range = setRange(voltage, c);
            if (!range)
                return;
            if (!common) {
                common = range;
            } else {
                // Keeps the overlap of the ranges. Channels that take 0 to 2000 and 0 to 1500
                // leave 0 to 1500, so 1800 is refused for both.
                common->low = std::max(common->low, range->low);
                common->high = std::min(common->high, range->high);
            }
        }
        if (common && !common->contains(v)) {
            rejectValue(ruled, *common);
            return;
        }
        // typedValue() converts after the range check, because the range is in the unit the user
        // types. The result is narrowed to float and travels as its bits, 1.0 as 0x3F800000, since
        // writeAll() takes a raw word.
        adapter()->writeAll(voltage ? ClassicAdapter::RowItem::VoltageSet : ClassicAdapter::RowItem::CurrentTrip,
                            std::bit_cast<uint32_t>(float(typedValue(v, q, dc))));
        return;
    }
    // A channel beyond the window's rows (a 12-channel module in the 8-row window) has no field to propose from.
    const auto &fields = voltage ? Vset : ITrip;
    const QString proposed = s < int(fields.size()) ? fields[size_t(s)]->text() : QString();
    const QString caption = voltage ? QStringLiteral("Input a set voltage") : QStringLiteral("Input a set current");
    // Cancel sends nothing.
    const std::optional<std::pair<double, QString>> entry =
        askNumber({caption, QStringLiteral("for channel ") + QString::number(s), proposed});
    if (!entry)
        return;
    const auto &[v, ruled] = *entry;
    writeSetValue(voltage, v, ruled, s);
}

// Checks and writes the set value of one channel. ruled is the entry's text, used for the refusal
// message, while typed is the number in the unit shown.
void ObjectSetWindow::writeSetValue(bool voltage, double typed, const QString &ruled, int channel)
{
    access::THVMod24f *m = GetModule();
    const std::optional<AllowedRange> range = setRange(voltage, channel);
    if (!range)
        return;
    // The comparison uses the number as typed; conversion to the module's unit follows below and
    // must not move ahead of it.
    if (!range->contains(typed)) {
        rejectValue(ruled, *range);
        return;
    }
    const double value = typedValue(typed, voltage ? Quantity::Voltage : Quantity::Current, m->GetDeviceClass());
    onChannel(adapter(), channel, [&] {
        if (voltage)
            m->SetVoltage(floatRecord(value));
        else
            m->SetCurrent(floatRecord(value));
    });
}

void ObjectSetWindow::rampDialog()
{
    const std::optional<std::pair<double, QString>> entry =
        askNumber({QStringLiteral("Input a ramp speed in % of V nominal per second"),
                   QStringLiteral("for channel ") + QString::number(selectedChannel()), Ramp->text()});
    if (!entry)
        return;  // Cancel sends nothing
    writeRampSpeed(entry->first, entry->second);
}

// Holds the range check and the write apart from the dialog, so the limits apply to every caller.
// Both ends, 0 and 100, are accepted.
void ObjectSetWindow::writeRampSpeed(double value, const QString &ruled)
{
    access::THVMod24f *m = GetModule();
    if (!m)
        return;
    // 0 to 100 % of the nominal voltage per second.
    if (value < 0 || value > 100) {
        rejectValue(ruled, rampRange());
        return;
    }
    // The write is not answered: the module's ramp is read first, so that a module that does not answer is
    // told (and its entry shown as not applied) and gets nothing written, as every other entry reads first.
    if (!valid(m->GetRampSpeed().state))
        return;
    // The ramp goes out in percent exactly as typed, 25 as 25.0, without the unit conversion that
    // set values and bounds go through.
    m->SetRampSpeed(floatRecord(value));
}

void ObjectSetWindow::Vbounds2Click() { boundDialog(true); }
void ObjectSetWindow::Ibounds2Click() { boundDialog(false); }

void ObjectSetWindow::boundDialog(bool voltage)
{
    access::THVMod24f *m = GetModule();
    if (!m)
        return;
    const int s = selectedChannel();
    // The selected channel may lie beyond the rows of this window. Its bound can still be written,
    // but there is no field to propose an old value from.
    const bool inRows = s < int(Panel.size());
    const QString old = inRows ? (voltage ? Vbound : Ibound)[size_t(s)]->text() : QString();
    const std::optional<std::pair<double, QString>> entry = askNumber(
        {voltage ? QStringLiteral("Input a bound for the voltage") : QStringLiteral("Input a bound for the current"),
         QStringLiteral("for channel ") + QString::number(s), old});
    if (!entry)
        return;  // Cancel sends nothing
    const auto &[v, ruled] = *entry;
    // A bound is a distance from the set value: 0 up to the channel's nominal value, whatever its polarity.
    const std::optional<AllowedRange> range = setRange(voltage, s, true);
    if (!range)
        return;
    if (!range->contains(v)) {
        rejectValue(ruled, *range);
        return;
    }
    const unsigned dc = m->GetDeviceClass();
    // The bound is typed in the unit of the display for this device class, and the exponent scales
    // it for the module. As with set values, the range check comes before the scaling.
    const double e = voltage ? displayResolution().GetVoltageExponent(dc) : displayResolution().GetCurrentExponent(dc);
    // v is a structured binding, which some compilers refuse to capture by reference, so it is
    // copied into the lambda under the same name.
    onChannel(adapter(), s, [&, v = v] {
        if (voltage)
            m->SetVoltageBounds(floatRecord(v * exponentScale(e)));
        else
            m->SetCurrentBounds(floatRecord(v * exponentScale(e)));
    });
}

// Reads the present state and writes its opposite. The transfer check has to sit between the two:
// after a failed read the opposite of an unknown state could enable the kill function unasked.
void ObjectSetWindow::killToggle()
{
    access::THVMod24f *m = GetModule();
    m->GetModuleControl();
    const bool enabled = m->GetKillEnable() != 0;
    if (m->transferState() != access::TransferDone)
        return;  // the control word is unknown: nothing is switched
    m->SetKillEnable(!enabled);
    // Shows the state just requested; it is not read back from the module here.
    showKill(!enabled);
}

void ObjectSetWindow::hoverToolButton(QToolButton *b)
{
    access::THVMod24f *m = GetModule();
    if (!m || b != toolButton(m_objFamily.killButton))
        return;
    // Hovering asks the module, so the tooltip and the kill display also pick up a change made
    // elsewhere. After a failed transfer both keep what they showed.
    const bool enabled = m->GetKillEnable() != 0;
    if (m->transferState() != access::TransferDone)
        return;
    b->setToolTip(enabled ? QStringLiteral("Kill enable!") : QStringLiteral("Kill disable!"));
    showKill(enabled);
}

// Does nothing if the control word could not be read or if its save bit is already set, so a save
// in progress is not started a second time.
void ObjectSetWindow::saveAll()
{
    access::THVMod24f *m = GetModule();
    const uint16_t word = m->GetModuleControl();
    if (m->transferState() != access::TransferDone || (word & kSaveBit))
        return;
    access::THVModulIOStd::SendCommand({1, 0xC8});
    // The word read above goes back with the save bit added, which leaves the other control bits
    // as they were. saveProgress() comes last, once both the command and the bit are sent.
    m->SetModuleControl(uint16_t(word | kSaveBit));
    saveProgress();
}

// Works as a toggle: a calibration that is on gets switched off with one write, otherwise it is
// switched on and confirmed by reading back.
void ObjectSetWindow::pwmCalibration()
{
    access::THVMod24f *m = GetModule();
    QToolButton *b = toolButton("ToolButton20");
    const bool on = m->GetPwmCalibration();
    if (m->transferState() != access::TransferDone)
        return;
    if (on) {
        m->SetPwmCalibration(0);
        if (b)
            b->setToolTip(QStringLiteral("Calibration PWM false"));
        return;
    }
    bool confirmed = false;
    // Up to ten tries with a pause of 100 ms each, so a module that never confirms holds the
    // window for at least a second. The loop ends with the first confirmed read.
    for (int attempt = 0; attempt < 10 && !confirmed; ++attempt) {
        m->SetPwmCalibration(1);
        QThread::msleep(100);
        // The flag is read first and the transfer state examined second, so that the state belongs
        // to this read. A failed read counts as not confirmed.
        confirmed = m->GetPwmCalibration() && m->transferState() == access::TransferDone;
    }
    // A module that never reported on is not shown as calibrating.
    if (b)
        b->setToolTip(confirmed ? QStringLiteral("Calibration PWM true") : QStringLiteral("Calibration PWM false"));
}

void ObjectSetWindow::deviceInformation()
{
    access::THVMod24f *m = GetModule();
    const access::HVDeviceInfo info = m->GetDeviceInfo();
    const QString address = QString::number(adapter()->address());
    QString tag = QStringLiteral("    ZXT: ");
    bool onlyAddress = false;
    // In VME windows the device class decides the text: 20 gets its own tag, 24 and 25 keep the
    // default one, and the rest show the bare address. Other windows use the default tag for all
    // classes.
    if (m_objFamily.vme) {
        const unsigned dc = m->GetDeviceClass();
        if (dc == 20)
            tag = QStringLiteral("    KQF ");
        else if (dc != 24 && dc != 25)
            onlyAddress = true;
    }
    const QString text = onlyAddress ? address
                                     : QStringLiteral("Device: ") + QString::fromLatin1(info.serial) +
                                           QStringLiteral("    Firmware release: ") + QString::fromLatin1(info.release) +
                                           QStringLiteral("    Channel number: ") + QString::number(info.channels) +
                                           tag + address;
    platform::messageBox(text, QStringLiteral("Device information of HV module"), platform::Ok);
}

void ObjectSetWindow::firmware()
{
    access::THVMod24f *m = GetModule();
    ObjectFirmwarePort *p = port<ObjectFirmwarePort>();
    if (!p)
        return;
    // The refresh and the timers are stopped before the loader dialog opens and started again
    // after it closes, since exec() keeps delivering timer events that would send traffic in
    // between.
    const bool refreshWasRunning = pauseRefresh();
    access::MainWindowService *main = access::Services::mainWindow();
    access::LogOnService *logOn = access::logOnService();
    const bool logOnRan = logOn && logOn->LogOnTimer().isEnabled();
    if (logOn)
        logOn->LogOnTimer().setEnabled(false);
    if (main)
        main->GesStatTimer().setEnabled(false);
    p->SetNoModuleList(0);
    // Clears the lowest bit of the identifier, so 0x1A1 and 0x1A0 both give 0x1A0.
    p->SetCanId(uint16_t(m->GetIdentifier() & ~1u));
    p->SetModuleList(moduleList());
    // While the loader works, no other traffic of the module list reaches the bus.
    if (m_objFamily.vme && moduleList())
        moduleList()->Busy = 1;
    p->dialog()->exec();
    if (m_objFamily.vme && moduleList())
        moduleList()->Busy = 0;
    if (main)
        main->GesStatTimer().setEnabled(true);
    // The log-on timer is started again only if it was running before, so one that had been
    // stopped on purpose stays stopped.
    if (logOn && logOnRan)
        logOn->LogOnTimer().setEnabled(true);
    resumeRefresh(refreshWasRunning);
}

void ObjectSetWindow::supplies()
{
    access::THVMod24f *m = GetModule();
    const access::HVChannelNominal nom = m->GetChannelNominalVoltage();
    if (!valid(nom.state))
        return;
    if (SuppliesPort *p = port<SuppliesPort>()) {
        // The fraction is cut off and the value limited before the cast, because converting a
        // double outside the range of uint16_t is undefined in C++. 2000.7 becomes 2000 and 70000
        // becomes 65535.
        p->SetModule(uint16_t(std::clamp(std::trunc(double(nom.voltage)), 0.0, 65535.0)), m->GetDeviceClass());
        p->dialog()->show();
    }
}

int ObjectSetWindow::selectableChannels()
{
    bool answered = false;
    const int n = moduleChannels(&answered);
    return answered ? n : 0;  // a channel count never read accepts no channel
}

// Tells how many channels a status mask covers. The fourth word uses all 16 bits; for the others a
// count of 12 gives 12 and a count of 24 is held to 16. When the count cannot be read the window's
// own channel count is used, whereas selectableChannels() falls back to 0.
unsigned ObjectSetWindow::statusMaskChannels(int n)
{
    if (n == 4)
        return 16;
    bool answered = false;
    const int count = moduleChannels(&answered);
    return unsigned(answered ? std::clamp(count, 0, 16) : traits().channelCount);
}

// The base class sets its own access state first and the two actions are adjusted afterwards.
// Without the right the flash entry stays visible but greyed, while the save entry disappears.
// Either action may be absent from a family's menus, hence the null checks.
void ObjectSetWindow::accessChanged()
{
    ClassicModuleWindow::accessChanged();
    if (QAction *flash = action("Flash1"))
        flash->setEnabled(serviceAccess().firmware);
    if (QAction *save = action("SaveAll"))
        save->setVisible(serviceAccess().setup);
}

}  // namespace hvcontrol
