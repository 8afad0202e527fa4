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
    if (cmd == C::SaveMeasurement && !m_objFamily.vme) {
        openRecordFile();
        return true;
    }
    // Without a module the common path runs, which addresses nothing.
    if (!GetModule())
        return false;
    switch (cmd) {
    case C::SetVoltage: valueDialog(true, false); return true;
    case C::CurrentTrip: valueDialog(false, false); return true;
    case C::VoltageAll: valueDialog(true, true); return true;
    case C::CurrentTripAll: valueDialog(false, true); return true;
    case C::Ramp: rampDialog(); return true;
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
    p->Init(GetModule());
    p->dialog()->show();
}

void ObjectSetWindow::statusControl(StatusControlPort *p, bool channel)
{
    if (!p)
        return;
    p->SetOpener(traits().id);
    if (channel)
        static_cast<ChannelStatusControlPort *>(p)->SetChannel(uint8_t(selectedChannel()));
    p->dialog()->show();
}

void ObjectSetWindow::switchChannel(uint16_t bit, bool set, bool restoreChannel)
{
    access::THVMod24f *m = GetModule();
    const uint8_t remembered = m->GetChannel();
    m->SetChannel(uint8_t(selectedChannel()));
    access::HVValue word = m->GetChannelControl();
    // A control word that could not be read is not written: a stale word would switch the channel's
    // other bits back.
    if (valid(word.state)) {
        word.value = set ? uint16_t(word.value | bit) : uint16_t(word.value & ~bit);
        access::copyTime(word.time, access::kZeroTime);
        m->SetChannelControl(word);
    }
    if (restoreChannel)
        m->SetChannel(remembered);
}

void ObjectSetWindow::valueDialog(bool voltage, bool allChannels)
{
    access::THVMod24f *m = GetModule();
    const unsigned dc = m->GetDeviceClass();
    const double ev = displayResolution().GetVoltageExponent(dc);
    const double ei = displayResolution().GetCurrentExponent(dc);
    const int s = selectedChannel();
    const bool vme = m_objFamily.vme;
    const QString captionAll = voltage ? QStringLiteral("Input the set voltage for all channels ")
                                       : QStringLiteral("Input the set current for all channels ");
    if (allChannels) {
        const QString proposed = !voltage && vme ? ITrip[size_t(s)]->text() : QString();
        const std::optional<std::pair<double, QString>> entry = askNumber(
            {captionAll, QStringLiteral("of module ") + QString::number(adapter()->address()), proposed}, true);
        if (!entry)
            return;
        const auto &[v, ruled] = *entry;
        const double value = typedValue(v, voltage ? Quantity::Voltage : Quantity::Current, dc);
        if (vme && voltage) {
            const access::HVNominal n = m->GetNominalValues();
            if (!valid(n.state))
                return;  // no check against a nominal value that was never read
            if (value > std::fabs(double(n.voltage))) {
                rejectValue(ruled);
                return;
            }
        } else {
            bool answered = false;
            const int count = moduleChannels(&answered);
            if (!answered)
                return;
            for (int c = 0; c < count; ++c) {
                access::HVChannelNominal nom;
                onChannel(adapter(), c, [&] {
                    nom = voltage ? m->GetChannelNominalVoltage() : m->GetChannelNominalCurrent();
                });
                if (!valid(nom.state))
                    return;
                const bool over = voltage ? value > std::fabs(double(nom.voltage))
                                          : value > double(nom.current) + (vme ? 0.0 : 5e-10);
                if (over) {
                    platform::messageBox(ruled, QStringLiteral("Input value don't match!"), platform::Ok);
                    return;
                }
            }
        }
        adapter()->writeAll(voltage ? ClassicAdapter::RowItem::VoltageSet : ClassicAdapter::RowItem::CurrentTrip,
                            std::bit_cast<uint32_t>(float(value)));
        return;
    }
    const QString proposed = (voltage ? Vset : ITrip)[size_t(s)]->text();
    const QString caption = voltage ? QStringLiteral("Input a set voltage") : QStringLiteral("Input a set current");
    // Cancel sends nothing.
    const std::optional<std::pair<double, QString>> entry =
        askNumber({caption, QStringLiteral("for channel ") + QString::number(s), proposed}, false);
    if (!entry)
        return;
    const auto &[v, ruled] = *entry;
    access::HVChannelNominal nom;
    onChannel(adapter(), s, [&] { nom = voltage ? m->GetChannelNominalVoltage() : m->GetChannelNominalCurrent(); });
    if (!valid(nom.state))
        return;  // no check against a stale nominal value
    bool accepted = false;
    if (voltage) {
        accepted = v >= 0 && v * exponentScale(ev) <= std::fabs(double(nom.voltage));
    } else {
        const double limit = QString::asprintf("%1.3f", double(nom.current) * exponentScale(std::fabs(ei))).toDouble();
        accepted = v >= 0 && v <= limit;
    }
    if (!accepted) {
        // The shown text is the program's own formatting, always with a decimal point.
        const Conversion shown = parseFloat(proposed, QLatin1Char('.'));
        accepted = shown.ok() && v < *shown.value;
    }
    if (!accepted) {
        rejectValue(ruled);
        return;
    }
    const double value = typedValue(v, voltage ? Quantity::Voltage : Quantity::Current, dc);
    onChannel(adapter(), s, [&] {
        if (voltage)
            m->SetVoltage(floatRecord(value));
        else
            m->SetCurrent(floatRecord(value));
    });
}

void ObjectSetWindow::rampDialog()
{
    access::THVMod24f *m = GetModule();
    const std::optional<std::pair<double, QString>> entry =
        askNumber({QStringLiteral("Input a ramp speed in % of V nominal per second"),
                   QStringLiteral("for channel ") + QString::number(selectedChannel()), Ramp->text()},
                  false);
    if (!entry)
        return;  // Cancel sends nothing
    const auto &[v, ruled] = *entry;
    if (v < 0 || v > 100) {
        rejectValue(ruled);
        return;
    }
    m->SetRampSpeed(floatRecord(v));
}

void ObjectSetWindow::Vbounds2Click() { boundDialog(true); }
void ObjectSetWindow::Ibounds2Click() { boundDialog(false); }

void ObjectSetWindow::boundDialog(bool voltage)
{
    access::THVMod24f *m = GetModule();
    if (!m)
        return;
    const int s = selectedChannel();
    const bool inRows = s < int(Panel.size());
    const QString old = inRows ? (voltage ? Vbound : Ibound)[size_t(s)]->text() : QString();
    const std::optional<std::pair<double, QString>> entry = askNumber(
        {voltage ? QStringLiteral("Input a bound for the voltage") : QStringLiteral("Input a bound for the current"),
         QStringLiteral("for channel ") + QString::number(s), old},
        false);
    if (!entry)
        return;  // Cancel sends nothing
    const auto &[v, ruled] = *entry;
    const unsigned dc = m->GetDeviceClass();
    onChannel(adapter(), s, [&, v = v, ruled = ruled] {
        const access::HVChannelNominal nom = voltage ? m->GetChannelNominalVoltage() : m->GetChannelNominalCurrent();
        if (!valid(nom.state))
            return;  // no check against a stale nominal value
        // The current bound's limit is the channel's nominal current in the unit the window shows.
        const double e = voltage ? displayResolution().GetVoltageExponent(dc)
                                 : displayResolution().GetCurrentExponent(dc);
        bool accepted = voltage ? v >= 0 && v * exponentScale(e) <= std::fabs(double(nom.voltage))
                                : v >= 0 && v <= QString::asprintf("%1.3f", double(nom.current) / exponentScale(e)).toDouble();
        if (!accepted) {
            const Conversion shown = parseFloat(old, QLatin1Char('.'));
            if (!shown.ok() && !old.isEmpty()) {
                showConversionError(shown);
                return;
            }
            accepted = shown.ok() && v < *shown.value;
        }
        if (!accepted) {
            rejectValue(ruled);
            return;
        }
        if (voltage)
            m->SetVoltageBounds(floatRecord(v * exponentScale(e)));
        else
            m->SetCurrentBounds(floatRecord(v * exponentScale(e)));
    });
}

void ObjectSetWindow::killToggle()
{
    access::THVMod24f *m = GetModule();
    m->GetModuleControl();
    const bool enabled = m->GetKillEnable() != 0;
    if (m->transferState() != access::TransferDone)
        return;  // the control word is unknown: nothing is switched
    m->SetKillEnable(!enabled);
    showKill(!enabled);
}

void ObjectSetWindow::hoverToolButton(QToolButton *b)
{
    access::THVMod24f *m = GetModule();
    if (!m || b != toolButton(m_objFamily.killButton))
        return;
    const bool enabled = m->GetKillEnable() != 0;
    if (m->transferState() != access::TransferDone)
        return;
    b->setToolTip(enabled ? QStringLiteral("Kill enable!") : QStringLiteral("Kill disable!"));
    showKill(enabled);
}

void ObjectSetWindow::saveAll()
{
    access::THVMod24f *m = GetModule();
    const uint16_t word = m->GetModuleControl();
    if (m->transferState() != access::TransferDone || (word & kSaveBit))
        return;
    access::THVModulIOStd::SendCommand({1, 0xC8});
    m->SetModuleControl(uint16_t(word | kSaveBit));
    saveProgress();
}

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
    for (int attempt = 0; attempt < 10 && !confirmed; ++attempt) {
        m->SetPwmCalibration(1);
        QThread::msleep(100);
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
    const bool refreshWasRunning = pauseRefresh();
    access::MainWindowService *main = access::Services::mainWindow();
    access::LogOnService *logOn = access::logOnService();
    const bool logOnRan = logOn && logOn->LogOnTimer().isEnabled();
    if (logOn)
        logOn->LogOnTimer().setEnabled(false);
    if (main)
        main->GesStatTimer().setEnabled(false);
    p->SetNoModuleList(0);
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

unsigned ObjectSetWindow::statusMaskChannels(int n)
{
    if (n == 4)
        return 16;
    bool answered = false;
    const int count = moduleChannels(&answered);
    return unsigned(answered ? std::clamp(count, 0, 16) : traits().channelCount);
}

void ObjectSetWindow::accessChanged()
{
    ClassicModuleWindow::accessChanged();
    if (QAction *flash = action("Flash1"))
        flash->setEnabled(serviceAccess().firmware);
    if (QAction *save = action("SaveAll"))
        save->setVisible(serviceAccess().setup);
}

}  // namespace hvcontrol
