// Values of the 16-channel I/O-card window: the channel nominal writes, the sequence download, the trigger
// time and the row entry of the set current.
#include "hvviset16ch.h"
#include "hvviset16ch_p.h"

#include "sequencefile.h"

#include "ui/numberentry.h"

#include "platform/prompt/prompt.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

using namespace hvcontrol::iocard16;

namespace {

void pauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Whether the nominal-value frame carries the value being set exactly: a two-digit voltage mantissa, a
// current mantissa of at most 255 over a power of ten of whole nanoamperes. The value a command leaves
// alone goes back as the card reported it and is not checked.
bool voltageCarriedExactly(uint16_t volts)
{
    uint8_t b[2];
    return access::THVChannelIOStd::encodeNominalVoltage(volts, b) && access::nominalVoltage(b[0], b[1]) == volts;
}

bool currentCarriedExactly(uint64_t nanoamperes)
{
    uint8_t b[2];
    return access::THVChannelIOStd::encodeNominalCurrent(nanoamperes, b) &&
           access::nominalCurrentNa(b[0], b[1]) == nanoamperes;
}

// The values a nominal frame carries exactly nearest a refused one inside [low, high], one below and one
// above it where there is one. Every value a frame carries is a mantissa of at most 255 times a power of ten,
// so those are the candidates.
template <class Carried>
std::vector<uint64_t> nearestCarried(uint64_t value, uint64_t low, uint64_t high, Carried carried)
{
    std::optional<uint64_t> below, above;
    for (uint64_t power = 1; power <= high; power *= 10)
        for (uint64_t mantissa = 1; mantissa <= 255; ++mantissa) {
            const uint64_t c = mantissa * power;
            if (c < low || c > high || !carried(c))
                continue;
            if (c < value && (!below || c > *below))
                below = c;
            if (c > value && (!above || c < *above))
                above = c;
        }
    std::vector<uint64_t> out;
    for (const std::optional<uint64_t> &v : {below, above})
        if (v)
            out.push_back(*v);
    return out;
}

}  // namespace

// ---- nominal values, sequence, trigger time ----

void THV613xxx::writeChannelNominal(int ch, bool voltage, uint64_t value, const access::HVNominal &reported)
{
    THVModulIOStd *m = GetModule();
    // A write carries both values: the one left alone goes back as the card reported it. One that no
    // frame can carry would leave the bracket open around nothing, so nothing goes out at all.
    uint8_t other[2];
    const bool carried = voltage ? THVModulIOStd::encodeReportedCurrent(reported.current, other)
                                 : THVModulIOStd::encodeReportedVoltage(reported.voltage, other);
    if (!carried) {
        hvcontrol::rejectValue(
            voltage ? QStringLiteral("The nominal current of channel %1 (%2 nA) cannot be sent back with a new "
                                     "nominal voltage: nothing was sent.")
                          .arg(ch)
                          .arg(reported.current)
                    : QStringLiteral("The nominal voltage of channel %1 (%2 V) cannot be sent back with a new "
                                     "nominal current: nothing was sent.")
                          .arg(ch)
                          .arg(reported.voltage));
        return;
    }
    // Everything is converted and checked before the bracket opens; once it is open it is closed.
    THVModulIOStd::SendCommand({1, 0xC8});
    pauseMs(20);
    onChannel(ch, [&] {
        if (voltage)
            m->SetChannelNominalVoltage(uint16_t(value), reported);
        else
            m->SetChannelNominalCurrent(value, reported);
    });
    pauseMs(20);
    THVModulIOStd::SendCommand({1, 0xC4});
    pauseMs(20);
}

void THV613xxx::nominalVoltage()
{
    const bool wasRunning = pauseRefresh();
    const int s = selectedChannel();
    if (const std::optional<access::HVNominal> n = channelNominal(s)) {
        const double e = voltageExponent();
        const double scale = std::pow(10.0, e);
        const std::optional<QString> answer = platform::prompt().input(
            {QStringLiteral("Input a new Vnominal"), QStringLiteral("for channel ") + QString::number(s),
             QString::number(qint64(std::trunc(n->voltage / scale)))});
        if (answer && !answer->isEmpty()) {
            QString ruled = hvcontrol::applySeparatorRule(*answer, hvcontrol::localeDecimalSeparator());
            const hvcontrol::Conversion c = hvcontrol::parseInteger(ruled, std::numeric_limits<qint64>::min(),
                                                                    std::numeric_limits<qint64>::max());
            if (!c.ok()) {
                hvcontrol::showConversionError(c);
            } else {
                const double v = std::trunc(*c.value * scale);
                const uint16_t volts = v >= 100 && v <= 30000 ? uint16_t(v) : 0;
                if (volts != 0 && voltageCarriedExactly(volts)) {
                    writeChannelNominal(s, true, volts, *n);
                } else {
                    hvcontrol::AllowedRange range{100 / scale, 30000 / scale, UnitVnomLabel1->text()};
                    auto carried = [](uint64_t c) { return voltageCarriedExactly(uint16_t(c)); };
                    if (volts != 0)
                        for (uint64_t near : nearestCarried(volts, 100, 30000, carried))
                            range.nearest.push_back(double(near) / scale);
                    hvcontrol::rejectValue(*answer, range);
                }
            }
        }
    }
    resumeRefresh(wasRunning);
}

void THV613xxx::nominalCurrent()
{
    const bool wasRunning = pauseRefresh();
    const int s = selectedChannel();
    if (const std::optional<access::HVNominal> n = channelNominal(s)) {
        const double amperes = double(n->current) * 1e-9;
        const std::optional<QString> answer =
            platform::prompt().input({QStringLiteral("Input a set Inominal"), QStringLiteral("for channel ") + QString::number(s),
                                      showC(amperes, amperes)});
        if (answer && !answer->isEmpty()) {
            const std::optional<double> value = hvcontrol::typedNumber(*answer);
            const double e = currentExponent();
            // A frame carries a mantissa of 1 to 255 times a negative power of ten of amperes: 1 nA up to
            // 25.5 A. The dialog never took less than 0.0000001 of its unit.
            const uint64_t lowest = access::nominalCurrentNa(1, uint8_t(-9));
            const uint64_t highest = access::nominalCurrentNa(255, uint8_t(-1));
            hvcontrol::AllowedRange range{std::max(0.0000001, hvcontrol::inUnit(double(lowest) * 1e-9, 0, e)),
                                          hvcontrol::inUnit(double(highest) * 1e-9, 0, e), UnitInomLabel1->text()};
            if (!value) {
                // the conversion's message was shown
            } else if (*value < range.low * (1 - 1e-9) || *value > range.high * (1 + 1e-9)) {
                hvcontrol::rejectValue(*answer, range);
            } else {
                // Whole nanoamperes only: the text of the value in the platform's general form must be an
                // integer (a fraction of a nanoampere is refused before any frame goes out).
                const QString nanoText = hvcontrol::generalFloatText(*value * 1e9 * std::pow(10.0, e), QLatin1Char('.'));
                const hvcontrol::Conversion whole = hvcontrol::parseInteger(nanoText, 1, std::numeric_limits<qint64>::max());
                if (!whole.ok()) {
                    hvcontrol::showConversionError(whole);
                } else if (const uint64_t nano = uint64_t(*whole.value); !currentCarriedExactly(nano)) {
                    for (uint64_t near : nearestCarried(nano, lowest, highest, currentCarriedExactly))
                        range.nearest.push_back(hvcontrol::inUnit(double(near) * 1e-9, 0, e));
                    hvcontrol::rejectValue(*answer, range);
                } else {
                    writeChannelNominal(s, false, nano, *n);
                }
            }
        }
    }
    resumeRefresh(wasRunning);
}

void THV613xxx::downloadSequence()
{
    THVModulIOStd *m = GetModule();
    platform::FileRequest request;
    request.mode = platform::FileMode::Open;
    request.directory = QDir::current().filePath(QStringLiteral("Data"));
    request.filter = QStringLiteral("text (*.txt);;all (*.*)");
    const std::optional<QString> path = platform::prompt().file(request);
    if (path) {
        QString fault;
        hvcontrol::SequenceFile file;
        QFile f(*path);
        if (!f.open(QIODevice::ReadOnly)) {
            fault = QStringLiteral("The sequence file %1 cannot be read: %2").arg(*path, f.errorString());
        } else {
            // One byte more than the limit tells a file that is too large.
            const QByteArray bytes = f.read(qint64(hvcontrol::kSequenceFileLimit));
            if (f.error() != QFileDevice::NoError)
                fault = QStringLiteral("The sequence file %1 cannot be read: %2").arg(*path, f.errorString());
            else
                file = hvcontrol::parseSequenceFile(std::string_view(bytes.constData(), size_t(bytes.size())));
            if (fault.isEmpty() && !file.ok())
                fault = QString::fromStdString(file.error);
        }
        if (!fault.isEmpty())
            platform::messageBox(fault + QStringLiteral("\nNo entry was sent."), QStringLiteral("Download sequence"),
                                 platform::Ok, platform::PromptIcon::Error);
        else
            for (const access::SequenceStep &step : file.steps)
                m->DownloadToBuffer(step);
    }
    // Also after Cancel or a faulty file the card is told that the download ended.
    m->FinishDownload(true);
}

void THV613xxx::triggerTime()
{
    THVModulIOStd *m = GetModule();
    const uint16_t t = m->GetTriggerTime();
    if (!answered())
        return;
    const std::optional<QString> answer = platform::prompt().input(
        {QStringLiteral("Input the trigger time[\u00B5s] - 4 \u00B5s"), modulePrompt(adapter()), QString::number(uint32_t(t) * 4)});
    if (!answer || answer->isEmpty())
        return;
    const QString ruled = hvcontrol::applySeparatorRule(*answer, hvcontrol::localeDecimalSeparator());
    const hvcontrol::Conversion c =
        hvcontrol::parseInteger(ruled, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    if (!c.ok()) {
        hvcontrol::showConversionError(c);
        return;
    }
    const qint64 n = qint64(*c.value);
    if (n < 4 || n > 65535) {
        hvcontrol::rejectValue(QString::number(n), {4, 65535, QStringLiteral("\u00B5s")});
        return;
    }
    m->SetTriggerTime(uint16_t(n / 4));
}

// ---- row entry ----

void THV613xxx::ApplySetCurrent(const QString &text, int channel)
{
    THVModulIOStd *m = GetModule();
    if (!m || m->GetDeviceClass() == 4)
        return;  // a class-4 card has no set currents
    const std::optional<Nominals> n = rowNominals(channel);
    if (!n)
        return;
    // The row's raw value takes microamperes.
    const std::optional<std::pair<double, QString>> value =
        rowNumber(Iset[size_t(channel)], hvcontrol::ClassicAdapter::RowItem::CurrentTrip, text, -6);
    if (!value)
        return;
    const std::optional<access::HVValue> v =
        acceptedValue(hvcontrol::rowCurrentTripRaw(value->first, n->inomNano), value->second,
                      classicRange(hvcontrol::ClassicAdapter::RowItem::CurrentTrip, double(n->inomNano)));
    if (!v)
        return;
    // The row shows channel N + 8's set value (as the set-current dialog writes it): the entry goes there.
    onChannel(channel + 8, [&] { m->SetVoltage(*v); });
}
