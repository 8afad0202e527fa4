// The program's display resolution table (res.cfg), read once on first use, and the one way every
// module window turns a number shown or typed beside a field into a physical value: in the unit of the
// table's exponent for the module's class, whatever that exponent is.
#pragma once

#include "access/cinit.h"

#include <QString>
#include <optional>
#include <vector>

namespace hvcontrol {

const access::CInit &displayResolution();

// Unit label of a voltage exponent: "kV" for 3, else "V".
QString voltageUnitName(double exponent);
// Unit label of a current exponent: "\u00B5A", "mA" or "A" for -6, -3 or 0; nothing for any other exponent
// (the labels keep what they show).
std::optional<QString> currentUnitName(double exponent);

enum class Quantity { Voltage, Current };

// Decimal exponent of the unit a class's values of a quantity are shown in (kV 3, V 0; uA -6, mA -3, A 0).
double displayExponent(Quantity q, unsigned deviceClass);
// A number shown or typed in the unit 10^fromExponent expressed in the unit 10^toExponent: one exact power
// of ten applied (a multiplication towards smaller units, a division towards larger ones), so a value that
// is already in the wanted unit passes unchanged.
double inUnit(double value, double fromExponent, double toExponent);
// A number typed beside a field of a class's quantity (in its display unit) in the unit 10^toExponent of
// volts or amperes (0 for volts and amperes, -3 for milliamperes, -6 for microamperes).
double typedValue(double typed, Quantity q, unsigned deviceClass, double toExponent = 0);

// The values a set value takes, in the unit a class shows its quantity in: 0 up to the nominal value in the
// channel's own polarity (a negative nominal voltage: from it up to 0), both signs for a channel that
// reports both polarities. A current is never negative.
struct AllowedRange {
    double low = 0;
    double high = 0;
    QString unit;
    // For a refused value inside the range that the module's frame cannot carry: the values nearest it that
    // the frame carries (in the same unit). Empty for a value outside the range.
    std::vector<double> nearest = {};
    bool contains(double typed) const;
};
// The range of a nominal value given in volts or amperes.
AllowedRange allowedRange(Quantity q, unsigned deviceClass, double nominal, bool bothPolarities = false);
// The refusal of a value outside its range: the beep and the "Input value don't match!" box, whose text
// names the value and then the range with its unit (and, for a value the module cannot take inside the range,
// the nearest values it takes).
void rejectValue(const QString &text, const AllowedRange &range);

}  // namespace hvcontrol
