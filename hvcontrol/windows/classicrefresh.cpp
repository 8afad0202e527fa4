// Refresh of the classic windows: one channel row and the module items per tick, the channel status
// texts and colours, the module name and the unit of the shown values.
#include "classicwindow.h"

#include "ui/cmdline.h"
#include "ui/formparts.h"
#include "ui/resolution.h"

#include "platform/entry/typedtext.h"

#include <QLocale>
#include <QTime>

namespace hvcontrol {

namespace {

const QColor kLime(0x00, 0xFF, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);

}  // namespace

namespace {
using namespace classicstatus;
constexpr auto kSetCurrentStatus = join(kOnOff, kRampEmergency, kErrors);
// With the sense line error (0x0080) and not working (0x0040) bits.
constexpr auto kKillEnableStatus = join(kOnOffKillEnable, kRampEmergency, kErrors,
                                        std::array<ClassicStatusRule, 2>{{
                                            {0x0080, 0x0080, "Sense err", R::Red},
                                            {0x0040, 0x0040, "don't work", R::Red},
                                        }});
}  // namespace

std::span<const ClassicStatusRule> setCurrentStatusTable() { return kSetCurrentStatus; }

std::span<const ClassicStatusRule> killEnableStatusTable() { return kKillEnableStatus; }

QString ClassicModuleWindow::showV(double nominal, double value) const
{
    const unsigned dc = shownCommandObject() ? shownCommandObject()->GetDeviceClass() : 0;
    return displayResolution().FormatValue('V', float(nominal), float(value), dc);
}

QString ClassicModuleWindow::showC(double nominal, double value) const
{
    const unsigned dc = shownCommandObject() ? shownCommandObject()->GetDeviceClass() : 0;
    return displayResolution().FormatValue('C', float(nominal), float(value), dc);
}

// ---- refresh ----

void ClassicModuleWindow::showStatus(int row, uint16_t word, bool release2)
{
    // A trip, current error or voltage error the channel newly reports is latched in status word 3, 2 or 1,
    // at once or some ticks later: while the row shows it and the word, as shown, lacks the channel's bit,
    // the word is awaited (read again at every tick, readAwaitedStatusWords), so that the status-word line
    // never contradicts the row for longer than a tick.
    //   awaited bit:  clear -> set    the row newly shows the event, its word shown without the channel
    //                 set   -> clear  the word is shown with the channel's bit (by any read), the row no
    //                                 longer shows the event, or another module is shown
    // Only the event's appearance sets it: a word the user reset while the event lasts is not read again.
    struct Latch {
        uint16_t bit;
        int word;
    };
    static constexpr Latch kLatches[] = {{0x0001, 3}, {0x4000, 2}, {0x8000, 1}};
    const size_t i = size_t(row - 1);
    if (i < m_rowStatus.size()) {
        const uint16_t appeared = uint16_t(word & ~m_rowStatus[i]);
        m_rowStatus[i] = word;
        const uint16_t channelBit = uint16_t(1u << i);
        for (const Latch &l : kLatches) {
            uint16_t &awaited = m_awaitedLatches[size_t(l.word - 1)];
            if (!(word & l.bit))
                awaited &= uint16_t(~channelBit);
            else if ((appeared & l.bit) && !(m_shownStatusWords[size_t(l.word - 1)] & channelBit) &&
                     statusWordShown(l.word))
                awaited |= channelBit;
        }
    }
    QString text;
    QColor background = m_statusColour;
    bool matched = false;
    for (const ClassicStatusRule &r : m_family.statusTable) {
        if ((word & r.mask) != r.value || (r.fromRelease2 && !release2))
            continue;
        matched = true;
        text = QString::fromUtf8(r.text);
        switch (r.background) {
        case ClassicStatusRule::StatusColour: background = m_statusColour; break;
        case ClassicStatusRule::Lime: background = kLime; break;
        case ClassicStatusRule::Red: background = kRed; break;
        case ClassicStatusRule::LimeIfOn: background = (word & 0x0400) ? kLime : m_statusColour; break;
        }
    }
    // A word that no rule names leaves the field as it was.
    if (!matched)
        return;
    QLineEdit *f = Status[size_t(row - 1)];
    showText(f, text);
    setFieldBackground(f, background);
}

ClassicAdapter::Reading ClassicModuleWindow::showRowItem(QLineEdit *field, ClassicAdapter::RowItem item, double nominal,
                                                         double scale)
{
    using Item = ClassicAdapter::RowItem;
    const bool entry = item == Item::VoltageSet || item == Item::CurrentTrip;
    ClassicAdapter *a = adapter();
    if (!a || (entry && platform::holdsUserText(field)))
        return {};
    const ClassicAdapter::Reading r = a->read(item);
    if (!r.ok)
        return r;
    const double value = r.raw * scale;
    if (!entry && calibrationWordGiven())
        showText(field, QString::number(r.raw));
    else
        showText(field, item == Item::VoltageSet || item == Item::VoltageMeasured ? showV(nominal, value)
                                                                                  : showC(nominal, value));
    return r;
}

void ClassicModuleWindow::showRowStatus(int row, bool release2)
{
    ClassicAdapter *a = adapter();
    if (!a)
        return;
    if (const ClassicAdapter::Reading st = a->read(ClassicAdapter::RowItem::Status); st.ok)
        showStatus(row, uint16_t(st.raw), release2);
    readAwaitedStatusWords();
}

void ClassicModuleWindow::readAwaitedStatusWords()
{
    for (int n = 1; n <= int(m_awaitedLatches.size()); ++n) {
        uint16_t &awaited = m_awaitedLatches[size_t(n - 1)];
        awaited &= uint16_t(~m_shownStatusWords[size_t(n - 1)]);
        if (!awaited)
            continue;
        ShowGroupStatus(n);
        awaited &= uint16_t(~m_shownStatusWords[size_t(n - 1)]);
    }
}

void ClassicModuleWindow::refreshTick()
{
    // No module (none handed over, or it left the list): nothing to ask.
    ClassicAdapter *a = adapter();
    if (!a)
        return;
    const int count = traits().channelCount;

    // A read that fails shows what the module answered last.
    const access::HVDeviceInfo info = a->deviceInfo();
    const double release = access::releaseNumber(QString::fromLatin1(info.release));
    const bool release2 = release >= 2.0;
    const int major = int(release);
    showText(LTime, QLocale().toString(QTime::currentTime(), QStringLiteral("hh:mm:ss")));

    double vnom = m_family.fallbackNominalVoltage;
    double inom = double(m_family.fallbackNominalCurrent) * 1e-9;
    if (release2 || !m_family.nominalFromRelease2) {
        const access::HVNominal n = a->nominal();
        vnom = n.voltage;
        inom = double(n.current) * 1e-9;
    }

    const uint8_t remembered = a->channel();
    const int row = m_cursor;
    a->setChannel(uint8_t(row - 1));
    showText(Vmax2, showV(vnom, vnom));
    showText(Cmax2, showC(inom, inom));
    m_recorder.countTick();
    // Each pass assembles its own line from its first row on.
    if (row == 1)
        m_recorder.startLine();

    if (vnom != 0 && inom != 0) {
        const size_t i = size_t(row - 1);
        const double fs = kClassicFullScale;
        using Item = ClassicAdapter::RowItem;
        showRowItem(Vset[i], Item::VoltageSet, vnom, vnom / fs);
        const ClassicAdapter::Reading vm = showRowItem(Vmeas[i], Item::VoltageMeasured, vnom, vnom / fs);
        // The family says whether the second current is read before the measured current.
        auto entryCurrent = [&] {
            if (release2)
                showRowItem(ITrip[i], Item::CurrentTrip, inom, inom / fs);
        };
        if (m_family.entryCurrentFirst)
            entryCurrent();
        const ClassicAdapter::Reading im =
            showRowItem(Imeas[i], Item::CurrentMeasured, inom, (release2 ? 1.0 : 2.0) * inom / fs);
        m_recorder.addRow(Vmeas[i]->text() + QLatin1Char(';') + vm.time + QLatin1Char(';') + Imeas[i]->text() +
                          QLatin1Char(';') + im.time + QLatin1Char(';'));
        if (!m_family.entryCurrentFirst)
            entryCurrent();
        showRowStatus(row, release2);
        refreshRowExtras(row);
    }

    if (row == count && m_recorder.rowsInLine() == count && m_recorder.lineDue(TimerHVChRefresh->interval()))
        writeRecordLine();

    m_cursor = row >= count ? 1 : row + 1;
    a->setChannel(remembered);

    if (vnom != 0) {
        if (const std::optional<uint32_t> r = a->ramp())
            showText(Ramp, showV(vnom, *r * vnom / kClassicFullScale));
    }
    if (const std::optional<uint16_t> w = a->filter()) {
        if (major >= 4)
            showText(Filter, QString::number(*w));
        else if (const std::optional<uint32_t> hz = filterFrequency(*w))
            showText(Filter, QString::number(*hz));
    }
    showSafetyLoop(a->generalStatus());
    showModuleName(a->address());
}

void ClassicModuleWindow::showModuleName(unsigned address)
{
    showText(StatusLabel3, QLatin1String(m_family.namePrefix) + (address < 10 ? QStringLiteral("0") : QString()) +
                          QString::number(address));
}

}  // namespace hvcontrol
