// Refresh of the object-set windows: one channel row and the module items per tick (floats through the
// resolution table), the channel status field and its colours, the record line and the kill caption.
#include "objectsetwindow.h"
#include "objectsetwindow_p.h"

#include "ui/cmdline.h"
#include "ui/formparts.h"
#include "ui/resolution.h"

#include "platform/entry/typedtext.h"

#include <QLocale>
#include <QThread>
#include <QTime>

namespace hvcontrol {

using namespace objectset;

namespace {

const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);

}  // namespace

// ---- refresh ----

void ObjectSetWindow::showChannelStatus(int c, uint16_t status, uint16_t control)
{
    // The control word decides the text and the status word decides whether green is set: a
    // channel switched on that does not yet report on reads "On" over its previous background.
    QLineEdit *f = Status[size_t(c)];
    QString text;
    // Left empty, it means the background is not touched below.
    std::optional<QColor> colour;
    if (control & kControlOn) {
        text = QStringLiteral("On");
        if (status & kControlOn)
            colour = kGreen;  // else the field keeps its colour until the channel reports on
    } else {
        text = QStringLiteral("Off");
        colour = statusColour();
    }
    // Rules run in table order without stopping at a match. The last match supplies the text, but
    // red stays once any match has set it, even if a later rule that is not red replaces the text.
    for (const ObjectStatusRule &r : m_objFamily.statusRules)
        if ((status & r.mask) == r.mask && (status & r.clear) == 0) {
            text = QString::fromUtf8(r.text);
            if (r.red)
                colour = kRed;
        }
    showText(f, text);
    if (colour)
        setFieldBackground(f, *colour);
    // Only the VME form creates the CC and CV fields; in the 16-channel window these lists are
    // empty and must not be indexed.
    if (m_objFamily.vme) {
        setFieldBackground(CC[size_t(c)], (status & 0x0040) ? kYellow : kWhite);
        setFieldBackground(CV[size_t(c)], (status & 0x0080) ? kYellow : kWhite);
    }
}

// Each tick reads one channel row, then the module items, and moves m_refreshChannel on. With 8
// channels at the 60 ms interval a given row is therefore renewed about every 480 ms. The recorder
// line grows along the same cycle: begun at channel 0, one piece per tick, written at the last
// channel.
void ObjectSetWindow::refreshTick()
{
    // No module (a flash-all worker took it): nothing is read.
    access::THVMod24f *m = GetModule();
    if (!m)
        return;
    const bool vme = m_objFamily.vme;
    const int rows = int(Panel.size());
    const access::HVDeviceInfo info = m->GetDeviceInfo();
    // A module that reports no channel keeps the cycle on channel 0.
    const int count = std::min(rows, int(info.channels));
    MeasurementRecorder &rec = recorder();
    rec.countTick();

    // The stored index can exceed the count when a module with fewer channels is now shown; the
    // cycle then restarts at 0.
    const int c = m_refreshChannel < count ? m_refreshChannel : 0;
    const size_t i = size_t(c);
    // The channel reads below work on the module's current channel, so the one found here is put
    // back after the row. A return added in between would leave the wrong channel selected.
    const uint8_t remembered = m->GetChannel();
    m->SetChannel(uint8_t(c));
    // Panels start disabled, and hidden in the VME form, so rows beyond the module's channel count
    // stay that way.
    Panel[i]->setVisible(true);
    Panel[i]->setEnabled(true);

    // This return value is dropped because both nominal values are taken from the struct returned
    // by the next call.
    m->GetChannelNominalVoltage();
    const access::HVChannelNominal nom = m->GetChannelNominalCurrent();
    const double vnom = nom.voltage, inom = nom.current;
    if (vme && valid(nom.state)) {
        showText(Vnom[i], fmt('V', std::fabs(vnom), vnom));
        showText(Inom[i], fmt('C', inom, inom));
    }
    // True while the field holds no text typed by the user, so that the refresh may overwrite it.
    auto editable = [](const QLineEdit *e) { return !platform::holdsUserText(e); };

    if (editable(Vset[i])) {
        const access::HVValue24 r = m->GetVoltageSet();
        // The 16-channel window tests again after the read, so that typing begun meanwhile is
        // kept.
        if (valid(r.state) && (vme || editable(Vset[i])))
            showText(Vset[i], fmt('V', std::fabs(vnom), asFloat(r.value)));
    }
    const access::HVValue24 vm = m->GetVoltageMeasured();
    if (valid(vm.state))
        showText(Vmeas[i], fmt('V', std::fabs(vnom), asFloat(vm.value)));
    // Each cycle assembles its own line from channel 0 on.
    if (c == 0)
        rec.startLine();
    // The piece takes the text on show, so after a failed read it repeats the last value
    // displayed.
    QString piece = Vmeas[i]->text() + QLatin1Char(';') + timeText(vm.time) + QLatin1Char(';');

    if (!vme || editable(Vset[i])) {
        const access::HVValue24 b = m->GetVoltageBounds();
        if (valid(b.state) && editable(Vset[i]))
            showText(Vbound[i], fmt('V', std::fabs(vnom), asFloat(b.value)));
    }
    if (editable(ITrip[i])) {
        const access::HVValue24 t = m->GetCurrentSet();
        if (valid(t.state) && (vme || editable(ITrip[i])))
            showText(ITrip[i], fmt('C', inom, asFloat(t.value)));
    }
    const access::HVValue24 im = m->GetCurrentMeasured();
    if (valid(im.state))
        showText(Imeas[i], fmt('C', inom, asFloat(im.value)));
    piece += Imeas[i]->text() + QLatin1Char(';') + timeText(im.time) + QLatin1Char(';');
    rec.addRow(piece);

    // A line is written once per cycle, over the channels actually read.
    if (c == count - 1 && rec.rowsInLine() == count && rec.lineDue(TimerHVChRefresh->interval())) {
        const access::HVValue24 t = m->GetSupplyValue6();
        const double celsius = asFloat(t.value);
        // Four significant digits come first, then two decimals: 123.456 becomes 123.5 and is
        // written as 123.50. The zero case also drops a negative sign.
        const double rounded = celsius == 0 ? 0 : QString::number(celsius, 'g', 4).toDouble();
        rec.writeLine(QLocale().toString(rounded, 'f', 2) + QLatin1Char(';') + timeText(t.time) + QLatin1Char(';'));
    }

    if (editable(Vset[i])) {
        const access::HVValue24 b = m->GetCurrentBounds();
        if (valid(b.state) && editable(Vset[i]))
            showText(Ibound[i], fmt('C', std::fabs(inom), asFloat(b.value)));
    }
    if (vme) {
        const access::HVValue24 r = m->GetRampSpeed();
        // The speed is read as a percentage of nominal voltage per second and shown in volts per
        // second: 20 at 4000 V nominal gives 800.
        if (valid(r.state))
            showText(Grad[i], fmt('V', std::fabs(vnom), std::fabs(vnom) * asFloat(r.value) * 0.01));
    }

    const access::HVValue status = m->GetChannelStatus();
    const access::HVValue control = m->GetChannelControl();
    if (!vme && !pwmCalibrationWordGiven() && !finalCalibrationWordGiven())
        m->GetChannelEventStatus();  // keeps the module's event bits moving; the window shows none
    if (valid(status.state))
        showChannelStatus(c, status.value, control.value);

    // With no channels reported, this also stays at 0.
    m_refreshChannel = c + 1 >= count ? 0 : c + 1;
    m->SetChannel(remembered);

    if (editable(Ramp)) {
        const access::HVValue24 r = m->GetRampSpeed();
        if (valid(r.state))
            showText(Ramp, fmt('R', std::fabs(vnom), asFloat(r.value)));
    }
    // A VME module of class 20 has no module nominal values, and its fields are hidden.
    if (!vme || m->GetDeviceClass() != 20) {
        const access::HVNominal n = m->GetNominalValues();
        if (valid(n.state)) {
            showText(Vmax2, fmt('V', n.voltage, n.voltage));
            // The nominal current arrives in nanoamperes: 10000000 becomes 0.01 A. With a current
            // exponent of -3 the 16-channel window then shows 10.
            const double amps = double(n.current) * 1e-9;
            if (vme)
                showText(Imax2, fmt('C', amps, amps));
            else
                showText(Imax2, QString::number(amps / std::pow(10.0, displayResolution().GetCurrentExponent(
                                                                       m->GetDeviceClass())),
                                                 'g', 15));
        }
    }
    showText(StatusLabel3, shownModuleName());
    const uint16_t general = m->GetGeneralStatus();
    // The status word carries no state of its own, so the transfer state must be tested before
    // another transfer replaces it. After a failure the old text stays.
    if (m->transferState() == access::TransferDone)
        showText(SafetyL, (general & 0x0400) ? QStringLiteral("Safety loop is closed")
                                             : QStringLiteral("Safety loop is open"));
    const bool kill = m->GetKillEnable() != 0;
    if (m->transferState() == access::TransferDone)
        showKill(kill);
    showText(LTime, QLocale().toString(QTime::currentTime(), QStringLiteral("hh:mm:ss")));
    if (!vme)
        QThread::yieldCurrentThread();
}

void ObjectSetWindow::showKill(bool enabled)
{
    if (QToolButton *b = toolButton(m_objFamily.killButton))
        b->setProperty("imageIndex", enabled ? m_objFamily.killImageOn : m_objFamily.killImageOff);
}

}  // namespace hvcontrol
