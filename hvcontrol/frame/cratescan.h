// Crate scan: a remote request on 0x7E8 of the CAN line, answered by every crate monitoring unit with its
// address and its ADC, EMCY and SUB identifiers. Used by the crate list and by the crate switch-off.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace hvcontrol {

struct CrateAnswer {
    uint8_t address = 0;
    uint16_t adc = 0, emcy = 0, sub = 0;  // identifiers, 11 bits each
};

// Sends the scan (up to 10 tries) and collects the answers: only frames on 0x7E7 of the line with 8 data
// bytes count (a module's report read meanwhile is dropped). Sorted by SUB identifier & 0xFFE, each
// identifier once. Empty when no crate answered.
std::vector<CrateAnswer> scanCrates();

// List texts: " %2x" of an identifier (& 0xFFE for the SUB identifier) and " %1x" of an address.
QString crateIdText(uint16_t id);
QString crateAddressText(uint8_t address);
// The number after the leading blank of a list text (hexadecimal); -1 when there is none.
int crateIdFromText(const QString &text);

}  // namespace hvcontrol
