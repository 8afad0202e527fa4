// The program's display resolution table.
#include "resolution.h"

#include "numberentry.h"

#include "platform/prompt/prompt.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace hvcontrol {

// Converts values between powers of ten of a unit, and works out and reports the range a typed
// value must keep to. One table, built at the first call and shared from then on, gives the
// display exponent per device class; typed values and ranges both start from it. allowedRange sets
// the bounds in the display unit, contains tests against them, and rejectValue puts them into the
// message.
const access::CInit &displayResolution()
{
    static const access::CInit table;
    return table;
}

QString voltageUnitName(double exponent) { return exponent == 3 ? QStringLiteral("kV") : QStringLiteral("V"); }

// An exponent without a name gives no value, unlike the voltage names, where everything but 3 is
// "V".
std::optional<QString> currentUnitName(double exponent)
{
    if (exponent == -6)
        return QStringLiteral("\u00B5A");
    if (exponent == -3)
        return QStringLiteral("mA");
    if (exponent == 0)
        return QStringLiteral("A");
    return std::nullopt;
}

double displayExponent(Quantity q, unsigned deviceClass)
{
    const access::CInit &table = displayResolution();
    return q == Quantity::Voltage ? table.GetVoltageExponent(deviceClass) : table.GetCurrentExponent(deviceClass);
}

double inUnit(double value, double fromExponent, double toExponent)
{
    // From kV to V, d is 3 and 2.5 becomes 2500; from V to kV, d is -3 and 1500 is divided by 1000
    // to give 1.5.
    const double d = fromExponent - toExponent;
    if (d == 0)
        return value;
    // 10^k is exact for the whole exponents of the table; multiplying by 10^-k would round twice.
    return d > 0 ? value * std::pow(10.0, d) : value / std::pow(10.0, -d);
}

double typedValue(double typed, Quantity q, unsigned deviceClass, double toExponent)
{
    return inUnit(typed, displayExponent(q, deviceClass), toExponent);
}

bool AllowedRange::contains(double typed) const
{
    // A value the display rounds to a bound is still the bound: one part in a million of the range's width
    // is the rounding of the shown text, never a step of the module.
    const double slack = std::max(std::fabs(low), std::fabs(high)) * 1e-6;
    // For bounds 0 and 3000 the slack is 0.003, so 3000.002 passes and 3000.01 does not.
    return typed >= low - slack && typed <= high + slack;
}

AllowedRange allowedRange(Quantity q, unsigned deviceClass, double nominal, bool bothPolarities)
{
    const double e = displayExponent(q, deviceClass);
    // The nominal value is taken in the base unit and its sign dropped. With exponent 3, -3000
    // gives 3, so low becomes -3 below, and high becomes 3 only for both polarities.
    const double shown = inUnit(std::fabs(nominal), 0, e);
    AllowedRange r;
    if (q == Quantity::Current) {
        r.high = shown;
        r.unit = currentUnitName(e).value_or(QStringLiteral("A"));
        return r;
    }
    r.unit = voltageUnitName(e);
    if (bothPolarities) {
        r.low = -shown;
        r.high = shown;
    } else if (nominal < 0) {
        r.low = -shown;
    } else {
        r.high = shown;
    }
    return r;
}

void rejectValue(const QString &text, const AllowedRange &range)
{
    const QChar sep = localeDecimalSeparator();
    auto number = [sep](double v) {
        // A negated zero bound is turned into plain zero, so that no "-0" is shown.
        QString t = QString::number(v == 0 ? 0.0 : v, 'g', 7);
        if (t.contains(QLatin1Char('e'))) {
            // Seven significant digits without an exponent: "0.000001", "25500000".
            const int decimals = std::max(0, 6 - int(std::floor(std::log10(std::fabs(v)))));
            t = QString::number(v, 'f', decimals);
            // Without a point the zeros at the end belong to the number and must stay.
            if (t.contains(QLatin1Char('.'))) {
                while (t.endsWith(QLatin1Char('0')))
                    t.chop(1);
                if (t.endsWith(QLatin1Char('.')))
                    t.chop(1);
            }
        }
        if (sep != QLatin1Char('.'))
            t.replace(QLatin1Char('.'), sep);
        return t;
    };
    QString box = text + QStringLiteral("\nallowed: ") + number(range.low) + QStringLiteral(" .. ") + number(range.high) +
                  QLatin1Char(' ') + range.unit;
    if (!range.nearest.empty()) {
        QStringList values;
        for (double v : range.nearest)
            values << number(v);
        box += QStringLiteral("\nnearest values the module takes: ") + values.join(QStringLiteral(" or ")) +
               QLatin1Char(' ') + range.unit;
    }
    rejectValue(box);
}

}  // namespace hvcontrol
