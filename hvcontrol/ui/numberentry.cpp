// Number entry of the module windows.
#include "numberentry.h"

#include "platform/prompt/beep.h"
#include "platform/prompt/prompt.h"

#include <QApplication>
#include <QLocale>
#include <cmath>

namespace hvcontrol {

QChar localeDecimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    // front() needs a non-empty string, so a locale that reports no separator falls back to '.'.
    return point.isEmpty() ? QLatin1Char('.') : point.front();
}

// The tests look at the separator, which never changes, so at most one of them applies; with any
// other separator the text passes through untouched. Further separators are left for parseFloat to
// refuse: with '.', "1,234,5" becomes "1.234,5", whose remaining ',' fails there.
QString applySeparatorRule(QString text, QChar separator)
{
    if (separator == QLatin1Char('.')) {
        const qsizetype i = text.indexOf(QLatin1Char(','));
        if (i >= 0)
            text[i] = QLatin1Char('.');
    }
    if (separator == QLatin1Char(',')) {
        const qsizetype i = text.indexOf(QLatin1Char('.'));
        if (i >= 0)
            text[i] = QLatin1Char(',');
    }
    return text;
}

namespace {
QString floatError(const QString &text)
{
    return QStringLiteral("'%1' is not a valid floating point value.").arg(text);
}
}  // namespace

// Both the error text and the refusal quote the text as typed, blanks included; only the trimmed
// copy is converted.
Conversion parseFloat(const QString &text, QChar separator)
{
    Conversion c;
    QString t = text.trimmed();
    // The C conversion below knows only '.': a text in the ',' convention must not hold one of its own.
    if (separator != QLatin1Char('.')) {
        if (t.contains(QLatin1Char('.'))) {
            c.error = floatError(text);
            return c;
        }
        // Every separator is replaced, not just the first, so "1,2,3" turns into "1.2.3" and fails
        // in the conversion instead of being cut short.
        t.replace(separator, QLatin1Char('.'));
    }
    bool ok = false;
    for (QChar ch : t)
        if (!(ch.isDigit() || ch == QLatin1Char('.') || ch == QLatin1Char('+') || ch == QLatin1Char('-') ||
              ch == QLatin1Char('e') || ch == QLatin1Char('E'))) {
            c.error = floatError(text);
            return c;
        }
    QLocale cLocale = QLocale::c();
    cLocale.setNumberOptions(QLocale::RejectGroupSeparator);
    const double v = cLocale.toDouble(t, &ok);
    if (!ok || !std::isfinite(v)) {
        c.error = floatError(text);
        return c;
    }
    c.value = v;
    return c;
}

Conversion parseInteger(const QString &text, qint64 min, qint64 max)
{
    Conversion c;
    bool ok = false;
    const qint64 v = QLocale::c().toLongLong(text.trimmed(), &ok);
    // The range is checked on the 64-bit integer, before the value is widened to double, where
    // whole numbers beyond 2^53 would lose digits.
    if (!ok || v < min || v > max) {
        c.error = QStringLiteral("'%1' is not a valid integer value.").arg(text);
        return c;
    }
    c.value = double(v);
    return c;
}

qint64 leadingInteger(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;  // leading blanks are skipped, as the platform's integer reading does
    bool negative = false;
    // The sign is consumed inside the assignment, so a '+' is skipped too and leaves negative
    // false. "-12abc" gives -12.
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    qint64 v = 0;
    for (; i < text.size() && text[i].isDigit(); ++i) {
        v = v * 10 + text[i].digitValue();
        // Stopping here keeps v below about 1.1e13, so the multiplication by ten cannot overflow.
        // For longer texts the result is only a prefix of the number, good enough to fail a range
        // check but not to be shown or written.
        if (v > (qint64(1) << 40))  // far beyond every range it is checked against
            break;
    }
    return negative ? -v : v;
}

QString generalFloatText(double value, QChar separator)
{
    QString t = QString::number(value, 'g', 15);
    if (separator != QLatin1Char('.'))
        t.replace(QLatin1Char('.'), separator);
    return t;
}

void showConversionError(const Conversion &c)
{
    platform::messageBox(c.error, QCoreApplication::applicationName(), platform::Ok, platform::PromptIcon::Error);
}

void rejectValue(const QString &text)
{
    platform::beep();
    platform::messageBox(text, QStringLiteral("Input value don't match!"), platform::Ok);
}

// The rule and the conversion must use the same separator, hence the single read of it. The ruled
// text is stored before the conversion, so the caller has it even when nothing is returned.
std::optional<double> typedNumber(const QString &text, QString *ruled)
{
    const QChar sep = localeDecimalSeparator();
    const QString t = applySeparatorRule(text, sep);
    if (ruled)
        *ruled = t;
    const Conversion c = parseFloat(t, sep);
    if (!c.ok()) {
        showConversionError(c);
        return std::nullopt;
    }
    return c.value;
}

// An empty result does not tell cancel, a vanished target and a bad text apart; for the bad text
// typedNumber has already shown its message, so callers need not report anything. Range checks
// remain with the caller, which gets the ruled text for its refusal.
std::optional<std::pair<double, QString>> askNumber(const platform::InputRequest &request,
                                                    const std::function<bool()> &stillValid)
{
    const std::optional<QString> answer = platform::prompt().input(request);
    if (stillValid && !stillValid())
        return std::nullopt;  // what the box was asked for is gone: nothing to write, nothing to refuse
    if (!answer)
        return std::nullopt;
    QString ruled;
    const std::optional<double> v = typedNumber(*answer, &ruled);
    if (!v)
        return std::nullopt;
    return std::pair{*v, ruled};
}

// ---- conversions ----

namespace {
// f * fullScale / Vn truncated, f the value plus an offset in single precision, clamped to Vn just above
// it. The product is single precision too where the module's own program took it so (16-bit values and the
// 8-channel trip modules: 0.03 V of 3000 V gives 1, not 0.99999997), double precision otherwise.
std::optional<uint32_t> voltageRaw(double volts, uint32_t vn, double clampMargin, uint32_t fullScale, double offset,
                                   bool singleProduct = true)
{
    // Written as !(volts >= 0) so that NaN is refused along with negative values. The range is
    // tested before the offset is added, so the offset cannot make a valid nominal value fail.
    if (vn == 0 || !(volts >= 0) || volts > double(vn))
        return std::nullopt;
    float f = float(volts + offset);
    if (f > float(vn) && f < float(vn) + float(clampMargin))
        f = float(vn);
    const double raw = singleProduct ? double(std::trunc(f * float(fullScale) / float(vn)))
                                     : std::trunc(double(f) * fullScale / vn);
    // Caps what the clamp above lets through, for example when the margin is 0.
    return uint32_t(std::min(raw, double(fullScale)));
}

std::optional<uint16_t> voltageRaw(double volts, uint32_t vn, double clampMargin)
{
    // The offset is Vn / 100000, half a raw step, which turns the truncation into rounding half
    // up. For 3000 V a step is 0.06 V and the offset 0.03 V: 0.03 V becomes 0.06 V and gives raw
    // 1. The cap at 50000 keeps the narrowing to 16 bits lossless.
    const std::optional<uint32_t> raw = voltageRaw(volts, vn, clampMargin, kClassicFullScale, double(vn) * 0.005 * 0.002);
    return raw ? std::optional<uint16_t>(uint16_t(*raw)) : std::nullopt;
}
}  // namespace

std::optional<uint16_t> rowVoltageRaw(double volts, uint32_t nominalVolts)
{
    return voltageRaw(volts, nominalVolts, 0.01 * nominalVolts);
}

std::optional<uint32_t> wideVoltageRaw(double volts, uint32_t nominalVolts, double stepVolts, double clampMargin,
                                       bool singleProduct)
{
    // Handled here because voltageRaw refuses every value when the nominal is zero, while the
    // 24-bit modules accept 0.
    if (nominalVolts == 0)
        return volts == 0 ? std::optional<uint32_t>(0) : std::nullopt;
    return voltageRaw(volts, nominalVolts, clampMargin < 0 ? 0.01 * nominalVolts : clampMargin, kClassicWideFullScale,
                      stepVolts, singleProduct);
}

std::optional<uint32_t> rowVoltageRaw24(double volts, uint32_t nominalVolts)
{
    return wideVoltageRaw(volts, nominalVolts, double(nominalVolts) * 1e-8, -1, true);
}

std::optional<uint32_t> dialogVoltageRaw24(double value, double exponent, uint32_t nominalVolts, bool generalRule)
{
    const double volts = value * std::pow(10.0, exponent);
    // The all-channel dialog of a 250 V module adds a fixed 25 uV instead of a tenth of a raw step.
    const double offset = generalRule && nominalVolts == 250 ? 0.000025 : double(nominalVolts) * 1e-8;
    // The integer division is intended to give whole volts: 250 V has a margin of 2 V, not 2.5 V,
    // and a nominal below 100 V has none, leaving the cap in voltageRaw to limit the result.
    return wideVoltageRaw(volts, nominalVolts, offset, generalRule ? double(nominalVolts / 100) : -1, true);
}

std::optional<uint32_t> dialogCurrentTripRaw24(double value, double exponent, uint64_t nominalNanoamps)
{
    const std::optional<uint32_t> raw = wideDialogCurrentRaw(value, exponent, nominalNanoamps, 0.000005, false);
    // The slack can lift the raw value past full scale, and wideDialogCurrentRaw caps only at 24
    // bits. With 1 mA nominal shown in mA, 1.000005 gives about 10000050, cut here to 10000000.
    return raw ? std::optional(std::min(*raw, kClassicWideFullScale)) : std::nullopt;
}

std::optional<uint16_t> rowCurrentTripRaw(double microamps, uint64_t nominalNanoamps)
{
    if (nominalNanoamps == 0 || !(microamps >= 0) || microamps > double(nominalNanoamps) / 1000.0)
        return std::nullopt;
    // The factor 1000 brings microamperes to the nominal's nanoamperes, and 0.5 rounds to the
    // nearest step: 25 uA of 100000 nA gives 12500.
    const double raw = std::trunc(double(kClassicFullScale) * 1000.0 * microamps / double(nominalNanoamps) + 0.5);
    return uint16_t(std::min(raw, double(kClassicFullScale)));
}

std::optional<uint16_t> dialogVoltageRaw(double value, double exponent, uint32_t nominalVolts, bool generalRule)
{
    const double volts = value * std::pow(10.0, exponent);
    return voltageRaw(volts, nominalVolts, generalRule ? double(nominalVolts / 100) : 0.01 * nominalVolts);
}

std::optional<uint16_t> dialogCurrentTripRaw(double value, double exponent, uint64_t nominalNanoamps)
{
    // Nominal current in the display unit: 1000000 nA with exponent -3 gives 1, so an entry of 0.5
    // becomes raw 25000. A zero nominal gives n = 0, which must be refused before the division by
    // n below.
    const double n = double(nominalNanoamps) * 1e-9 / std::pow(10.0, exponent);
    if (nominalNanoamps == 0 || !(value >= 0) || value > n)
        return std::nullopt;
    const double raw = std::trunc(value * kClassicFullScale / n + 0.5);
    return uint16_t(std::min(raw, double(kClassicFullScale)));
}

std::optional<uint16_t> dialogSetCurrentRaw(double value, double exponent, uint64_t nominalNanoamps, bool generalRule)
{
    const double scale = std::pow(10.0, exponent);
    const double n = double(nominalNanoamps) * 1e-9 / scale;
    if (!(value >= 0) || value > n + 0.00005)
        return std::nullopt;
    // Comes after the range check, so a zero nominal still refuses anything above the 0.00005
    // tolerance.
    if (nominalNanoamps == 0)
        return uint16_t(0);
    if (generalRule && value > n && value < n + n / 100)
        value = n;
    // The small addend only lifts products that fall just short of a whole number through binary
    // rounding; it does not round to nearest, so 12499.9 stays 12499.
    const double raw = std::trunc(value * scale * kClassicFullScale / (double(nominalNanoamps) * 1e-9) + 0.00005);
    return uint16_t(std::min(raw, double(kClassicFullScale)));
}

std::optional<double> rampRawUnnarrowed(double value, double exponent, uint32_t nominalVolts)
{
    if (nominalVolts == 0 || !std::isfinite(value))
        return std::nullopt;
    // Adds half a raw step before truncating. For 1000 V, a speed of 10 V/s becomes 10.01 and
    // 500.5, hence raw 500. Negative speeds are not refused here; rampRawAccepted must be applied
    // before the result is narrowed.
    const double f = value * std::pow(10.0, exponent) + double(nominalVolts) / 100000.0;
    return std::trunc(double(kClassicFullScale) / double(nominalVolts) * f);
}

std::optional<uint32_t> filterFrequency(uint16_t word)
{
    if (word == 0)
        return std::nullopt;
    return 19200u / word;
}

std::optional<uint16_t> filterWord(qint64 hertz)
{
    if (hertz < 30 || hertz > 100)
        return std::nullopt;
    // The range keeps the word between 192 and 640. The truncation does not show on reading back:
    // 70 Hz gives 274, and filterFrequency(274) gives 70 again.
    return uint16_t(19200 / hertz);
}

std::optional<uint32_t> wideDialogCurrentRaw(double value, double exponent, uint64_t nominalNanoamps, double slack,
                                             bool nearNominal)
{
    const double scale = std::pow(10.0, exponent);
    const double n = double(nominalNanoamps) * 1e-9 / scale;  // nominal in the display unit
    if (!(value >= 0) || value > n + slack)
        return std::nullopt;
    if (nominalNanoamps == 0)
        return 0u;
    if (nearNominal && value > n && value < n + n / 100)
        value = n;
    const double raw = std::trunc(double(float(value)) * scale * kClassicWideFullScale / (double(nominalNanoamps) * 1e-9) + 0.00005);
    // The limit is the 24-bit maximum, not full scale, so an entry within the slack may come out
    // above 10000000; a caller that must not exceed nominal caps it itself.
    return uint32_t(std::min(raw, double(0xFFFFFF)));
}

std::optional<uint32_t> wideRowCurrentRaw(double milliamps, uint64_t nominalNanoamps)
{
    if (!(milliamps >= 0) || milliamps > double(nominalNanoamps) * 1e-6)
        return std::nullopt;
    if (nominalNanoamps == 0)
        return 0u;
    // In single precision 1e13 is 9999999827968, so 1 mA of 1000000 nA gives 9999999.83; the 0.5
    // added below brings it back to full scale, 10000000.
    const double k = double(float(1e13));
    const double raw = std::trunc(double(float(milliamps)) * k / double(nominalNanoamps) + 0.5);
    return uint32_t(std::min(raw, double(kClassicWideFullScale)));
}

std::optional<uint32_t> wideRampRaw(double percent, bool longForm)
{
    // The lower bound sits just under 0.04 so that an entry of 0.04 cannot fail through binary
    // rounding; NaN is refused too.
    if (!(percent >= 0.03999) || percent > 10)
        return std::nullopt;
    // At the upper bound of 10 percent this gives 1000000 in the long form and 5000 in the short
    // one, which fits 16 bits.
    return uint32_t(std::trunc(percent * (longForm ? 1e7 : 50000.0) * 0.01));
}

}  // namespace hvcontrol
