// Channel and module commands of the classic windows: the command dispatch and its dialogs (set values,
// masks, ramp, filter, kill, save, firmware, supplies, calibration and adjustment).
#include "classicwindow.h"
#include "classicwindow_p.h"

#include "ui/formparts.h"
#include "ui/help.h"
#include "ui/ports.h"
#include "ui/resolution.h"

#include "access/modulio.h"
#include "access/requestpass.h"
#include "access/services.h"
#include "platform/prompt/prompt.h"

#include <QDialog>
#include <limits>

namespace hvcontrol {

// ---- commands ----

void ClassicModuleWindow::run(ClassicCmd cmd)
{
    using C = ClassicCmd;
    using M = ClassicAdapter::Mask;
    const CommandPass pass(this);
    if (familyCommand(cmd))
        return;
    // Commands that need no module.
    switch (cmd) {
    case C::Exit: close(); return;
    case C::Help: openProgramHelp(); return;
    case C::Hotkeys: setHotkeyMode(!m_hotkeys); return;
    case C::Password: passwordEntry(); return;
    case C::Statistic: toggleRecording(); return;
    case C::SaveMeasurement: chooseRecordFile(); return;
    case C::RecordTime: recordTimeDialog(); return;
    case C::SelectChannel: selectChannelDialog(); return;
    default: break;
    }
    ClassicAdapter *a = adapter();
    if (!a)
        return;  // no module shown: a command has nothing to address
    switch (cmd) {
    case C::SetVoltage: valueDialog(ClassicAdapter::RowItem::VoltageSet, false); break;
    case C::CurrentTrip: valueDialog(ClassicAdapter::RowItem::CurrentTrip, false); break;
    case C::On: channelMaskCommand(M::On, true); break;
    case C::Off: channelMaskCommand(M::On, false); break;
    case C::KillEnable: channelMaskCommand(M::KillEnable, true); break;
    case C::KillDisable: channelMaskCommand(M::KillEnable, false); break;
    case C::EmcySet: channelMaskCommand(M::Emergency, true); break;
    case C::EmcyReset: channelMaskCommand(M::Emergency, false); break;
    case C::VoltageAll: valueDialog(ClassicAdapter::RowItem::VoltageSet, true); break;
    case C::CurrentTripAll: valueDialog(ClassicAdapter::RowItem::CurrentTrip, true); break;
    case C::Ramp: rampDialog(); break;
    case C::Filter: filterDialog(); break;
    case C::AllOn: a->writeMask(M::On, 0xFFFF); break;
    case C::AllOff: a->writeMask(M::On, 0); break;
    case C::AllKillEnable: a->writeMask(M::KillEnable, 0xFFFF); break;
    case C::AllKillDisable: a->writeMask(M::KillEnable, 0); break;
    case C::AllEmcySet: a->writeMask(M::Emergency, 0xFFFF); break;
    case C::AllEmcyReset: a->writeMask(M::Emergency, 0); break;
    case C::HardwareLimits: hardwareLimitsDialog(a->deviceClass(), false); break;
    case C::SaveAll: saveAll(); break;
    case C::Kill: killSwitch(); break;
    case C::Flash: flash(); break;
    case C::Supplies: supplies(); break;
    case C::StatusWord1: statusWordButton(1); break;
    case C::StatusWord2: statusWordButton(2); break;
    case C::StatusWord3: statusWordButton(3); break;
    case C::StatusWord4: statusWordButton(4); break;
    case C::ResetSafety:
        a->resetSafetyLoop();
        setTextColour(StatusLabel1, Qt::black);
        StatusLabel1->clear();
        break;
    case C::DeviceInfo: deviceInformation(); break;
    case C::ModuleSetup:
        if (ModuleSetupPort *p = port<ModuleSetupPort>()) {
            p->SetModuleKind(a->deviceClass());
            p->dialog()->show();
        }
        break;
    case C::Pwm: pwmCalibration(); break;
    case C::Adjustment: adjustment(); break;
    default: break;
    }
}

void ClassicModuleWindow::hardwareLimitsDialog(unsigned deviceClass, bool perChannel)
{
    if (HardwareLimitsPort *p = port<HardwareLimitsPort>()) {
        p->SetModuleKind(deviceClass);
        if (perChannel)
            p->SetChannel(uint8_t(selectedChannel()));
        p->dialog()->exec();
    }
}

std::optional<ClassicModuleWindow::Nominals> ClassicModuleWindow::readNominals()
{
    ClassicAdapter *a = adapter();
    if (!a)
        return std::nullopt;
    // A write whose reads failed writes nothing: neither a stale value nor the older firmware's default
    // for a release that was never read goes out.
    const access::HVDeviceInfo info = a->deviceInfo();
    if (info.state != access::kStateValid)
        return std::nullopt;
    Nominals n;
    n.release2 = !m_family.nominalFromRelease2 || access::releaseNumber(QString::fromLatin1(info.release)) >= 2.0;
    if (!n.release2) {
        n.vnom = m_family.fallbackNominalVoltage;
        n.inomNano = m_family.fallbackNominalCurrent;
    } else {
        const access::HVNominal nominal = a->nominal();
        if (nominal.state != access::kStateValid)
            return std::nullopt;
        n.vnom = nominal.voltage;
        n.inomNano = nominal.current;
    }
    n.inom = double(n.inomNano) * 1e-9;
    return n;
}

std::optional<std::pair<double, QString>> ClassicModuleWindow::askNumber(const platform::InputRequest &request)
{
    // No box writes once its module is gone.
    const access::CommandObject *shown = shownCommandObject();
    return hvcontrol::askNumber(request, [&] { return shownCommandObject() == shown; });
}

std::optional<QString> ClassicModuleWindow::askText(const platform::InputRequest &request)
{
    const access::CommandObject *shown = shownCommandObject();
    std::optional<QString> answer = platform::prompt().input(request);
    if (shownCommandObject() != shown)
        return std::nullopt;  // the module left the list (or another is shown) while the box was open
    return answer;
}

QString ClassicModuleWindow::modulePrompt(ClassicAdapter *a)
{
    return QStringLiteral("of module ") + QString::number(a->address());
}

std::optional<uint32_t> ClassicModuleWindow::dialogRaw(ClassicAdapter::RowItem item, double value, const Nominals &n,
                                                       int channel)
{
    ClassicAdapter *a = adapter();
    const access::CInit &table = displayResolution();
    const std::optional<uint16_t> raw =
        item == ClassicAdapter::RowItem::CurrentTrip
            ? dialogCurrentTripRaw(value, table.GetCurrentExponent(a->deviceClass()), n.inomNano)
            : dialogVoltageRaw(value, table.GetVoltageExponent(a->deviceClass()), uint32_t(n.vnom), channel < 0);
    return raw ? std::optional<uint32_t>(*raw) : std::nullopt;
}

std::optional<access::HVNominal> ClassicModuleWindow::channelNominal(int channel)
{
    ClassicAdapter *a = adapter();
    if (!a)
        return std::nullopt;
    std::optional<access::HVNominal> n;
    onChannel(a, channel, [&] { n = a->channelNominal(); });
    return n;
}

bool ClassicModuleWindow::rowsUseChannelNominal()
{
    // The two 8-channel windows of the 24-bit command class list each other's modules: class 3 scales each
    // channel by its own nominal values, classes 1 and 2 by the module's, whatever nominal values their
    // channels report, whichever of the two windows shows them.
    using access::ModuleWindowId;
    if (ClassicAdapter *a = adapter()) {
        const std::optional<ModuleWindowId> own = access::moduleFamily(a->deviceClass()).window;
        if (own == ModuleWindowId::HV639xx3 || own == ModuleWindowId::HV639xxx)
            return own == ModuleWindowId::HV639xx3;
    }
    return m_family.rowsUseChannelNominal;
}

uint32_t ClassicModuleWindow::allChannelMask() const
{
    uint32_t mask = 0;
    for (size_t c = 0; c < Panel.size(); ++c)
        if (!Panel[c]->isHidden())
            mask |= 1u << c;
    return mask;
}

bool ClassicModuleWindow::writeAllChannels(ClassicAdapter::RowItem item, uint64_t reference,
                                           const std::function<std::optional<uint32_t>(uint64_t)> &convert,
                                           uint64_t *lowest, bool ownNominals)
{
    ClassicAdapter *a = adapter();
    if (!a)
        return true;
    const bool voltage = item == ClassicAdapter::RowItem::VoltageSet;
    struct Target {
        int channel;
        uint64_t nominal;
    };
    std::vector<Target> targets;
    const uint32_t mask = allChannelMask();
    for (int c = 0; c < 32; ++c) {
        if (!(mask >> c & 1u))
            continue;
        if (!ownNominals || !a->hasChannelNominal()) {
            targets.push_back({c, reference});
            continue;
        }
        const std::optional<access::HVNominal> n = channelNominal(c);
        if (!n)
            return true;  // a channel whose nominal value is unknown gets no value converted for another
        targets.push_back({c, voltage ? n->voltage : n->current});
    }
    if (lowest) {
        *lowest = reference;
        for (const Target &t : targets)
            *lowest = std::min(*lowest, t.nominal);
    }
    const bool uniform =
        std::all_of(targets.begin(), targets.end(), [&](const Target &t) { return t.nominal == reference; });
    if (uniform) {
        const std::optional<uint32_t> raw = convert(reference);
        if (raw)
            a->writeAll(item, *raw);
        return raw.has_value();
    }
    // Mixed nominal values: one raw fraction would set each channel to another value.
    std::vector<uint32_t> raws;
    for (const Target &t : targets) {
        const std::optional<uint32_t> raw = convert(t.nominal);
        if (!raw)
            return false;
        raws.push_back(*raw);
    }
    for (size_t k = 0; k < targets.size(); ++k)
        onChannel(a, targets[k].channel, [&] { a->write(item, raws[k]); });
    return true;
}

AllowedRange ClassicModuleWindow::classicRange(ClassicAdapter::RowItem item, double nominal) const
{
    const access::CommandObject *m = shownCommandObject();
    const unsigned dc = m ? m->GetDeviceClass() : 0;
    return item == ClassicAdapter::RowItem::VoltageSet ? allowedRange(Quantity::Voltage, dc, nominal)
                                                       : allowedRange(Quantity::Current, dc, nominal * 1e-9);
}

void ClassicModuleWindow::killSwitch()
{
    ClassicAdapter *a = adapter();
    const std::optional<bool> on = a->killEnable();
    if (!on)
        return;  // the switch's state is unknown: nothing is switched
    a->setKillEnable(!*on);
    // Control writes send the status byte last read with one bit changed: read it again, so that a
    // safety-loop reset right after this does not send the old kill bit back.
    a->generalStatus();
    showKillCaption(!*on);
}

void ClassicModuleWindow::showKillCaption(bool killEnabled)
{
    if (QLabel *l = findChild<QLabel *>(QStringLiteral("ErrT")))
        l->setText(killEnabled ? QStringLiteral("Status&3 software current trip")
                               : QStringLiteral("Status&3 software current limit"));
}

void ClassicModuleWindow::showKillHint(QToolButton *button)
{
    if (ClassicAdapter *a = adapter())
        if (const std::optional<bool> on = a->killEnable())
            button->setToolTip(*on ? QStringLiteral("Kill enable!") : QStringLiteral("Kill disable!"));
}

void ClassicModuleWindow::channelMaskCommand(ClassicAdapter::Mask mask, bool set)
{
    ClassicAdapter *a = adapter();
    onChannel(a, m_selected, [&] {
        // A mask that could not be read is not written: a stale mask would switch other channels.
        const std::optional<uint16_t> current = a->readMask(mask);
        if (!current)
            return;
        const uint16_t bit = uint16_t(1u << m_selected);
        a->writeMask(mask, set ? uint16_t(*current | bit) : uint16_t(*current & ~bit));
    });
}

void ClassicModuleWindow::valueDialog(ClassicAdapter::RowItem item, bool allChannels)
{
    ClassicAdapter *a = adapter();
    const bool current = item == ClassicAdapter::RowItem::CurrentTrip;
    const std::optional<Nominals> n = readNominals();
    if (!n || (current && !n->release2))
        return;  // older firmware has no current trip of its own
    const int s = m_selected;
    const QString proposed = (current ? ITrip : Vset)[allChannels ? 0 : size_t(s)]->text();
    QString caption;
    if (allChannels)
        caption = current ? QStringLiteral("Input a threshold of software current trip")
                          : QString::fromUtf8(m_family.voltageAllCaption);
    else
        caption = current ? QStringLiteral("Input a threshold for software current trip ")
                          : QStringLiteral("Input a set voltage");
    const QString prompt = allChannels ? modulePrompt(a) : QStringLiteral("for channel ") + QString::number(s);
    const std::optional<std::pair<double, QString>> entry = askNumber({caption, prompt, proposed});
    if (!entry)
        return;
    const auto &[v, ruled] = *entry;
    if (allChannels) {
        // Each channel converts with the nominal value its row shows and converts with: its own where the
        // family's rows show it, else the module's (so does older firmware's stand-in for all).
        const uint64_t reference = current ? n->inomNano : uint64_t(n->vnom);
        const bool own = n->release2 && rowsUseChannelNominal();
        uint64_t lowest = reference;
        const bool written = writeAllChannels(
            item, reference,
            [&, v = v](uint64_t nominal) {
                Nominals c = *n;
                if (own) {
                    if (current) {
                        c.inomNano = nominal;
                        c.inom = double(nominal) * 1e-9;
                    } else {
                        c.vnom = double(nominal);
                    }
                }
                return dialogRaw(item, v, c, -1);
            },
            &lowest, own);
        if (!written)  // out of range for a channel: told, nothing written
            rejectValue(ruled, classicRange(item, double(lowest)));
        return;
    }
    const std::optional<uint32_t> raw = dialogRaw(item, v, *n, s);
    if (!raw) {
        // The range of the nominal value the family's dialog converts with: the channel's where its rows
        // show it.
        double nominal = current ? double(n->inomNano) : n->vnom;
        if (rowsUseChannelNominal())
            if (const std::optional<access::HVNominal> c = channelNominal(s))
                nominal = current ? double(c->current) : double(c->voltage);
        rejectValue(ruled, classicRange(item, nominal));
        return;
    }
    onChannel(a, s, [&] { a->write(item, *raw); });
}

void ClassicModuleWindow::rampDialog()
{
    ClassicAdapter *a = adapter();
    const std::optional<Nominals> n = readNominals();
    if (!n)
        return;
    const QString proposed = Ramp->text();
    const std::optional<std::pair<double, QString>> entry =
        askNumber({QStringLiteral("Input the ramp speed "), modulePrompt(a), proposed});
    if (!entry)
        return;
    const auto &[r, ruled] = *entry;
    if (const std::optional<RampRefusal> refusal = applyRamp(r, ruled, *n))
        rejectValue(refusal->first, refusal->second);
}

AllowedRange ClassicModuleWindow::shownRampRange(double low, double high) const
{
    return {low, high, UnitRampLabel1->text()};
}

std::optional<ClassicModuleWindow::RampRefusal> ClassicModuleWindow::applyRamp(double value, const QString &ruled,
                                                                               const Nominals &n)
{
    ClassicAdapter *a = adapter();
    if (!a)
        return std::nullopt;
    const double e = displayResolution().GetVoltageExponent(a->deviceClass());
    const std::optional<double> raw = rampRawUnnarrowed(value, e, uint32_t(n.vnom));
    // Raw 4 to 40000 of the full scale, in the unit the ramp is typed in.
    const double step = n.vnom / kClassicFullScale;
    const AllowedRange range = shownRampRange(inUnit(4 * step, 0, e), inUnit(40000 * step, 0, e));
    if (!raw)
        return RampRefusal{ruled, range};  // no nominal voltage: no ramp can be converted
    // The range is checked on the whole value: a speed beyond 16 bits must not wrap into the range. The box
    // names the speed as typed, in the unit of its range.
    if (!rampRawAccepted(*raw))
        return RampRefusal{ruled, range};
    a->setRamp(uint32_t(*raw));
    return std::nullopt;
}

void ClassicModuleWindow::filterDialog()
{
    ClassicAdapter *a = adapter();
    const std::optional<uint16_t> word = a->filter();
    if (!word)
        return;
    // A filter word 0 has no frequency: the field keeps its text.
    if (const std::optional<uint32_t> hz = filterFrequency(*word))
        Filter->setText(QString::number(*hz));
    const platform::InputRequest request{QStringLiteral("Input the first filter notch frequency "), modulePrompt(a),
                                         Filter->text()};
    std::optional<qint64> hertz;
    // Families that take whole hertz only ask again while the answer has a decimal separator.
    if (m_family.filterAsksAgainOnFraction) {
        hertz = askWholeNumber(request);
    } else if (const std::optional<QString> answer = askText(request)) {
        const Conversion c = parseInteger(*answer, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
        if (!c.ok())
            showConversionError(c);
        else
            hertz = qint64(*c.value);
    }
    if (!hertz)
        return;
    if (const std::optional<uint16_t> w = filterWord(*hertz))
        adapter()->setFilter(*w);
}

std::optional<qint64> ClassicModuleWindow::askWholeNumber(const platform::InputRequest &request)
{
    std::optional<QString> answer;
    do
        answer = askText(request);
    while (answer && (answer->contains(QLatin1Char(',')) || answer->contains(QLatin1Char('.'))));
    if (!answer)
        return std::nullopt;
    const Conversion c = parseInteger(*answer, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    if (!c.ok()) {
        showConversionError(c);
        return std::nullopt;
    }
    return qint64(*c.value);
}

void ClassicModuleWindow::saveAll()
{
    ClassicAdapter *a = adapter();
    const std::optional<bool> saving = a->saveBit();
    if (!saving)
        return;  // the state of the save bit is unknown: nothing is switched
    if (*saving) {
        a->setSaveBit(false);
        return;
    }
    access::THVModulIOStd::SendCommand({1, 0xC8});
    a->setSaveBit(true);
    saveProgress();
}

void ClassicModuleWindow::saveProgress()
{
    // The whole refresh engine rests meanwhile (timer or worker), and the frame's general-status poll.
    const bool refreshWasRunning = pauseRefresh();
    access::MainWindowService *main = access::Services::mainWindow();
    if (main)
        main->GesStatTimer().setEnabled(false);
    if (ProgressPort *p = port<ProgressPort>()) {
        p->SetSteps(20);
        p->dialog()->exec();
    }
    if (main)
        main->GesStatTimer().setEnabled(true);
    resumeRefresh(refreshWasRunning);
}

void ClassicModuleWindow::flash()
{
    ClassicAdapter *a = adapter();
    ModuleFirmwarePort *p = port<ModuleFirmwarePort>();
    if (!p)
        return;
    const bool refreshWasRunning = pauseRefresh();
    p->SetCanId(a->identifier());
    p->dialog()->exec();
    resumeRefresh(refreshWasRunning);
}

void ClassicModuleWindow::supplies()
{
    ClassicAdapter *a = adapter();
    const std::optional<Nominals> n = readNominals();
    if (!n || !n->release2)
        return;
    if (SuppliesPort *p = port<SuppliesPort>()) {
        p->SetModule(uint16_t(n->vnom), a->deviceClass());
        p->dialog()->show();
    }
}

void ClassicModuleWindow::pwmCalibration()
{
    ClassicAdapter *a = adapter();
    if (a->deviceClass() != 0)
        return;
    const std::optional<bool> on = a->pwmCalibration();
    if (!on)
        return;
    a->setPwmCalibration(!*on);
    if (QToolButton *b = toolButton("ToolButton20"))
        setHint(b, *on ? QStringLiteral("Clibration PWM false") : QStringLiteral("Clibration PWM true"));
}

void ClassicModuleWindow::adjustment()
{
    ClassicAdapter *a = adapter();
    if (const std::optional<bool> on = a->adjustment())
        a->setAdjustment(!*on);
}

}  // namespace hvcontrol
