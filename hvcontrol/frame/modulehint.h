// What the module map's hint says about a module: serial number, device class, firmware release and the
// nominal values of its family, read from the module.
#pragma once

#include "access/families.h"

#include <QString>

namespace hvcontrol {

// Number in the general format: up to 15 significant digits, no trailing zeros, the locale's separator.
QString generalNumber(double value);
// Number with at most four decimals, no trailing zeros and no leading zero before the separator
// (0.0015 gives ".0015"); 0 gives "0".
QString hashFourNumber(double value);

// Reads the module's values over the bus (in its family's order) and builds the hint text.
QString readModuleHint(access::CommandKind kind, void *object);

}  // namespace hvcontrol
