// Acknowledged single-field writes of a channel's system and user configuration, and the firmware text.
#pragma once

#include "areafields.h"

#include <cstdint>
#include <optional>
#include <string>

struct MODULE_FIRMWARE_DATA;

namespace lvsupply {

// One field writer for every table row. Writes the raw value with one acknowledged area write to module
// (channel | 0x80) and returns true when the module accepted it; only then does the channel object take
// the value. A refusal (or a failed exchange, status 0xFFFF) is logged, shown with "<field>: Error Code 0x<status>"
// (counted as a dialog refusal, DlgRefusals) and leaves the record alone. Values that do not fit the field, and
// channels outside 0..126 (0xFF would address the controller), are refused without any exchange.
bool writeSystemField(int channel, SysField f, std::int64_t raw);
bool writeUserField(int channel, UsrField f, std::int64_t raw);

// Exponent word: the new low (voltage) or high (current) byte with the other byte as the record holds it.
bool setVoltageExponent(int channel, std::int8_t exponent);
bool setCurrentExponent(int channel, std::int8_t exponent);

// Physical values of scaled fields, converted with the channel's exponents (saturating at the 16-bit range).
bool writeSystemPhysical(int channel, SysField f, double value);
bool writeUserPhysical(int channel, UsrField f, double value);
// The 32-bit float fields ugain and igain of product 17.
bool writeUserFloat(int channel, UsrField f, float value);

// One failure-action row of errorAction (value 0..3), the other rows as the record holds them.
bool setErrorAction(int channel, ErrorRow row, unsigned value);

// Record images of a channel object (64 bytes each), for the table-driven readers of the dialogs and files.
std::uint8_t *systemRecord(int channel);
std::uint8_t *userRecord(int channel);
// Raw value of a field of a channel as the program holds it.
std::int64_t systemValue(int channel, SysField f);
std::int64_t userValue(int channel, UsrField f);
// The channel's hardware maximum of a user field (raw, as its system configuration holds it now) when raw is
// above it: such a value is refused wherever it comes from (typed, read from a file). None when it is not.
std::optional<std::int64_t> exceededMaximum(int channel, UsrField f, std::int64_t raw);
// Physical value of a scaled field (raw for unscaled ones).
double systemPhysical(int channel, SysField f);
double userPhysical(int channel, UsrField f);

// "%.*s %u.%u.%u.%u": the name (at most 16 characters), then version bytes 19, 18, 17, 16.
std::string firmwareText(const MODULE_FIRMWARE_DATA &firmware);

}  // namespace lvsupply
