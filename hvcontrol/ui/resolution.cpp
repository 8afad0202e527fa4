// The program's display resolution table.
#include "resolution.h"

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

}  // namespace hvcontrol
