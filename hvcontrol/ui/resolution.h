// The program's display resolution table (res.cfg), read once on first use.
#pragma once

#include "access/cinit.h"

#include <QString>
#include <optional>

namespace hvcontrol {

const access::CInit &displayResolution();

// Unit label of a voltage exponent: "kV" for 3, else "V".
QString voltageUnitName(double exponent);
// Unit label of a current exponent: "\u00B5A", "mA" or "A" for -6, -3 or 0; nothing for any other exponent
// (the labels keep what they show).
std::optional<QString> currentUnitName(double exponent);

}  // namespace hvcontrol
