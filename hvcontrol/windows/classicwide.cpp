// Classic windows of the 8-channel 24-bit modules with nominal values per channel.
#include "classicwide.h"

#include "ui/cmdline.h"
#include "ui/ports.h"
#include "ui/resolution.h"

#include <QDialog>
#include <QLocale>
#include <QTime>
#include <cmath>

namespace hvcontrol {

ClassicWideWindow::ClassicWideWindow(const ClassicFamily &family, QWidget *parent) : ClassicModuleWindow(family, parent)
{
    UnitRampLabel1->setText(QStringLiteral("% of Vnominal / sec"));
}

void ClassicWideWindow::updateUnitLabels()
{
    ClassicModuleWindow::updateUnitLabels();
    UnitRampLabel1->setText(QStringLiteral("% of Vnominal / sec"));
    if (const access::CommandObject *m = shownCommandObject(); m && UnitGradLabel)
        UnitGradLabel->setText(voltageUnitName(displayExponent(Quantity::Voltage, m->GetDeviceClass())) +
                               QStringLiteral("/sec"));
}

double ClassicWideWindow::currentExponent() const
{
    const access::CommandObject *m = shownCommandObject();
    return m ? displayExponent(Quantity::Current, m->GetDeviceClass()) : 0;
}

// ---- refresh ----

void ClassicWideWindow::refreshTick()
{
    ClassicAdapter *a = adapter();
    if (!a)
        return;
    const access::HVDeviceInfo info = a->deviceInfo();
    m_columns = readColumns(info);
    showText(LTime, QLocale().toString(QTime::currentTime(), QStringLiteral("hh:mm:ss")));

    const access::HVNominal module = a->nominal();
    const double moduleInom = double(module.current) * 1e-9;
    showText(Vmax2, showV(module.voltage, module.voltage));
    showText(Cmax2, showC(moduleInom, moduleInom));

    const uint8_t remembered = a->channel();
    int row = refreshCursor();
    if (row < 1 || row > m_columns.pass)
        row = 1;
    const size_t i = size_t(row - 1);
    a->setChannel(uint8_t(row - 1));
    recorder().countTick();
    // Each pass assembles its own line from its first row on, whether that row's channel is shown or not.
    if (row == 1)
        recorder().startLine();

    double lastVnom = module.voltage;
    // The row scales by the channel's own nominal values, or the module's for a module whose channels take
    // those (rowsUseChannelNominal); its nominal fields show what it scales by. A channel whose nominal
    // values could not be read is left as it was: another channel's values must never scale its fields.
    std::optional<access::HVNominal> nominal;
    if (module.voltage != 0 && module.current != 0 && (m_columns.shown >> i & 1u))
        nominal = rowsUseChannelNominal() ? a->channelNominal() : std::optional(module);
    if (nominal) {
        const double vc = nominal->voltage;
        const double ic = double(nominal->current) * 1e-9;
        const double step = 1.0 / kClassicWideFullScale;
        using Item = ClassicAdapter::RowItem;
        showText(Vnom[i], showV(vc, vc));
        showText(Inom[i], showC(ic, ic));
        showRowItem(Vset[i], Item::VoltageSet, vc, vc * step);
        const ClassicAdapter::Reading vm = showRowItem(Vmeas[i], Item::VoltageMeasured, vc, vc * step);
        // The family says whether the set current or trip threshold is read before the measured current.
        auto entryCurrent = [&] { showRowItem(ITrip[i], Item::CurrentTrip, ic, ic * step); };
        if (family().entryCurrentFirst)
            entryCurrent();
        const ClassicAdapter::Reading im = showRowItem(Imeas[i], Item::CurrentMeasured, ic, ic * step);
        recorder().addRow(Vmeas[i]->text() + QLatin1Char(';') + vm.time + QLatin1Char(';') + Imeas[i]->text() +
                          QLatin1Char(';') + im.time + QLatin1Char(';'));
        if (!family().entryCurrentFirst)
            entryCurrent();
        if (const std::optional<uint32_t> ramp = a->rampLong())
            showText(Grad[i], showV(vc, double(*ramp) * vc * step));
        showRowStatus(row, true);
        lastVnom = vc;
    }
    // The line is complete at the last row of the pass, however many channels the module has.
    if (row == m_columns.pass && recorder().rowsInLine() > 0 && recorder().lineDue(TimerHVChRefresh->interval()))
        writeRecordLine();
    setRefreshCursor(row >= m_columns.pass ? 1 : row + 1);
    // Families that read the device information again hide the columns beyond the count it gives now.
    if (columnsReadAgain())
        m_columns.shown = readColumns(a->deviceInfo()).shown;
    for (size_t c = 0; c < Panel.size(); ++c)
        Panel[c]->setVisible(m_columns.shown >> c & 1u);
    a->setChannel(remembered);

    if (lastVnom != 0)
        if (const std::optional<double> percent = rampPercent(info)) {
            QLocale l;
            l.setNumberOptions(QLocale::OmitGroupSeparator);
            showText(Ramp, l.toString(*percent, 'f', 2));
        }
    refreshModuleItems(info);
    showSafetyLoop(a->generalStatus());
}

// ---- commands ----

bool ClassicWideWindow::familyCommand(ClassicCmd cmd)
{
    ClassicAdapter *a = adapter();
    if (!a)
        return false;  // no module shown: the common handling runs (or refuses)
    switch (cmd) {
    case ClassicCmd::SetVoltage: voltageDialog(); return true;
    case ClassicCmd::CurrentTrip: currentDialog(); return true;
    case ClassicCmd::VoltageAll: generalVoltage(); return true;
    case ClassicCmd::CurrentTripAll: generalCurrent(); return true;
    case ClassicCmd::Ramp: wideRampDialog(); return true;
    case ClassicCmd::HardwareLimits: hardwareLimitsDialog(a->deviceClass(), true); return true;
    case ClassicCmd::Supplies: {
        // No firmware condition: every module of these families reports its nominal values.
        const access::HVNominal n = a->nominal();
        if (n.state != access::kStateValid)
            return true;
        if (SuppliesPort *p = port<SuppliesPort>()) {
            p->SetModule(n.voltage, a->deviceClass());
            p->dialog()->show();
        }
        return true;
    }
    default: return false;
    }
}

std::optional<access::HVNominal> ClassicWideWindow::scaleNominal(int channel)
{
    if (rowsUseChannelNominal())
        return channelNominal(channel);
    ClassicAdapter *a = adapter();
    if (!a)
        return std::nullopt;
    const access::HVNominal n = a->nominal();
    return n.state == access::kStateValid ? std::optional(n) : std::nullopt;
}

void ClassicWideWindow::channelDialog(
    const char *caption, ClassicAdapter::RowItem item,
    const std::function<std::optional<uint32_t>(double, const access::HVNominal &)> &convert)
{
    const int s = selectedChannel();
    QLineEdit *proposal = (item == ClassicAdapter::RowItem::VoltageSet ? Vset : ITrip)[size_t(s)];
    const std::optional<std::pair<double, QString>> entry =
        askNumber({QLatin1String(caption), QStringLiteral("for channel ") + QString::number(s), proposal->text()});
    if (!entry)
        return;
    const std::optional<access::HVNominal> n = scaleNominal(s);
    if (!n)
        return;
    writeOrReject(s, item, convert(entry->first, *n), entry->second,
                  item == ClassicAdapter::RowItem::VoltageSet ? double(n->voltage) : double(n->current));
}

void ClassicWideWindow::voltageDialog()
{
    const unsigned dc = adapter()->deviceClass();
    // In the display unit; one raw step is added before the truncation.
    channelDialog("Input a set voltage", ClassicAdapter::RowItem::VoltageSet, [&](double v, const access::HVNominal &n) {
        return wideVoltageRaw(typedValue(v, Quantity::Voltage, dc), n.voltage, n.voltage * 1e-7);
    });
}

uint32_t ClassicWideWindow::allChannelMask() const { return m_columns.shown; }

void ClassicWideWindow::allChannelsDialog(const char *caption, ClassicAdapter::RowItem item, uint64_t reference,
                                          const std::function<std::optional<uint32_t>(double, uint64_t)> &convert)
{
    QLineEdit *proposal = (item == ClassicAdapter::RowItem::VoltageSet ? Vset : ITrip)[0];
    const std::optional<std::pair<double, QString>> entry =
        askNumber({QLatin1String(caption), modulePrompt(adapter()), proposal->text()});
    if (!entry)
        return;
    // A value beyond a channel's nominal value is told, not dropped silently.
    uint64_t lowest = reference;
    if (!writeAllChannels(item, reference, [&](uint64_t nominal) { return convert(entry->first, nominal); }, &lowest,
                          rowsUseChannelNominal()))
        rejectValue(entry->second, classicRange(item, double(lowest)));
}

void ClassicWideWindow::generalVoltage()
{
    const std::optional<uint16_t> reference = generalVoltageNominal();
    if (!reference)
        return;
    const VoltageEntry ve = generalVoltageEntry();
    const unsigned dc = adapter()->deviceClass();
    allChannelsDialog(ve.caption, ClassicAdapter::RowItem::VoltageSet, *reference, [&](double v, uint64_t nominal) {
        return wideVoltageRaw(typedValue(v, Quantity::Voltage, dc), uint32_t(nominal),
                              ve.addsStep ? double(nominal) * 1e-7 : 0);
    });
}

void ClassicWideWindow::generalCurrent()
{
    const access::HVNominal module = adapter()->nominal();
    if (module.state != access::kStateValid)
        return;
    const CurrentEntry ce = generalCurrentEntry();
    allChannelsDialog(ce.caption, ClassicAdapter::RowItem::CurrentTrip, module.current, [&](double i, uint64_t nominal) {
        return wideDialogCurrentRaw(i, ce.exponent, nominal, ce.slack, ce.nearNominal);
    });
}

void ClassicWideWindow::wideRampDialog()
{
    ClassicAdapter *a = adapter();
    const std::optional<std::pair<double, QString>> entry =
        askNumber({QLatin1String(rampCaption()), modulePrompt(a), Ramp->text()});
    if (!entry)
        return;
    // The form is read after the box: a module whose release could not be read gets no ramp at all.
    const std::optional<bool> longForm = rampLongForm();
    if (!longForm)
        return;
    const std::optional<uint32_t> raw = wideRampRaw(entry->first, *longForm);
    if (!raw) {
        rejectValue(entry->second, shownRampRange(0.04, 10));
        return;
    }
    if (!(a = adapter()))
        return;
    if (*longForm)
        a->setRampLong(*raw);
    else
        a->setRamp(*raw);
}

// ---- row entry ----

void ClassicWideWindow::ApplySetVoltage(const QString &text, int channel)
{
    if (!adapter())
        return;
    const std::optional<access::HVNominal> n = scaleNominal(channel);
    if (!n)
        return;
    // The typed value to the nearest raw step: half a step is added before the truncation. The 16-bit modules'
    // offset of Vn / 100000 would be a hundred steps on this scale and set the module above the value typed.
    writeRowEntry(Vset[size_t(channel)], channel, ClassicAdapter::RowItem::VoltageSet, text, 0, n->voltage,
                  [&](double volts) { return wideVoltageRaw(volts, n->voltage, n->voltage * 0.5e-7); });
}

void ClassicWideWindow::ApplyCurrentTrip(const QString &text, int channel)
{
    if (!adapter())
        return;
    const std::optional<access::HVNominal> n = scaleNominal(channel);
    if (!n)
        return;
    // The row's raw value takes milliamperes.
    writeRowEntry(ITrip[size_t(channel)], channel, ClassicAdapter::RowItem::CurrentTrip, text, -3, double(n->current),
                  [&](double milliamps) { return wideRowCurrentRaw(milliamps, n->current); });
}

}  // namespace hvcontrol
