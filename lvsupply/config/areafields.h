// Field tables of a channel's configuration areas (system configuration 0x1000, user configuration 0x2000):
// one description per field, used by the area writers, the two configuration dialogs and the file branches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lvsupply {

enum class FieldType : std::uint8_t { U16, S16, U32, F32 };
// How a raw field turns into a physical value: by the channel's voltage or current exponent, or not at all.
enum class Scale : std::uint8_t { None, Voltage, Current };

// Products that use a field: 16 and 18 (and an unknown product, treated like them) or 17.
enum ProductMask : std::uint8_t { kProductsFull = 1, kProduct17 = 2, kProductsAll = 3 };
ProductMask productMask(int productId);

struct AreaField {
    const char *name;       // as in the log line and the error caption ("MODULE_SYSTEM_CONFIG::flags")
    std::uint16_t offset;   // byte offset within the area
    std::uint8_t bytes;     // width written by the acknowledged write
    FieldType type;
    Scale scale;
};

struct AreaLayout {
    std::uint16_t area;      // data area address
    const char *logWord;     // "system" or "user" in the write log lines
    const AreaField *fields;
    std::size_t count;
};

// System configuration fields with a field writer; idModule changes only through the identity write.
enum class SysField : std::uint8_t {
    serialNumber, flags, exponent,
    calUModGain, calUModOffset, calIModGain, calIModOffset, calUSenGain, calUSenOffset,
    calUSetGain, calUSetOffset, calISetGain, calISetOffset,
    phase, maxUnom, maxInom, maxUSense, maxUTerminal, maxCurrent, maxTemperature, maxPower,
    Count
};

// User configuration fields; ugain and igain overlay Unom/Inom and rampUp/rampDown on product 17.
enum class UsrField : std::uint8_t {
    idGroup, ugain, Unom, Inom, igain, rampUp, rampDown, errorAction,
    minUSense, maxUSense, maxUModule, maxCurrent, maxTemperature, maxPower, maxTimeout, flags,
    Count
};

extern const AreaLayout kSystemArea;
extern const AreaLayout kUserArea;
const AreaField &field(SysField f);
const AreaField &field(UsrField f);

// The hardware maximum (a system field) that bounds a user field, shown beside it in the user configuration
// dialog; none for a field without one.
std::optional<SysField> userFieldMaximum(UsrField f);

// Raw value of a field inside a record image (little-endian; signed types sign-extended, F32 as its bits).
std::int64_t fieldValue(const std::uint8_t *record, const AreaField &f);
// Stores a value; the caller has checked it with fieldFits.
void storeField(std::uint8_t *record, const AreaField &f, std::int64_t value);
// True when the value is representable in the field (F32: any 32-bit pattern); nothing is ever wrapped.
bool fieldFits(const AreaField &f, std::int64_t value);
// Little-endian bytes of a value for the wire (bytes = f.bytes).
void encodeField(std::uint8_t *out, const AreaField &f, std::int64_t value);

// Failure-action rows of errorAction: bit position of each 2-bit row.
enum class ErrorRow : std::uint8_t { minUSense, maxUSense, maxUModule, maxCurrent, temperature, power, timeout, Count };
constexpr unsigned errorRowShift(ErrorRow row)
{
    return row == ErrorRow::timeout ? 14u : 2u * unsigned(row);
}
// errorAction with the two bits of the row replaced by value (0..3).
constexpr std::uint16_t withErrorAction(std::uint16_t word, ErrorRow row, unsigned value)
{
    const unsigned shift = errorRowShift(row);
    return std::uint16_t((word & ~(3u << shift)) | ((value & 3u) << shift));
}

}  // namespace lvsupply
