// The program's display resolution table.
#include "resolution.h"

#include <cmath>

namespace hvcontrol {

const access::CInit &displayResolution()
{
    static const access::CInit table;
    return table;
}

QString voltageUnitName(double exponent) { return exponent == 3 ? QStringLiteral("kV") : QStringLiteral("V"); }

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

}  // namespace hvcontrol
