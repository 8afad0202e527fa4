// Field tables of a channel's configuration areas.
#include "areafields.h"

#include <cstring>
#include <iterator>
#include <limits>

namespace lvsupply {

namespace {

using FT = FieldType;
using SC = Scale;

// System configuration, area 0x1000, in the order of SysField.
constexpr AreaField kSystemFields[] = {
    // name                                    offset bytes type     scale
    {"MODULE_SYSTEM_CONFIG::serialNumber",     0,     4,    FT::U32, SC::None},
    {"MODULE_SYSTEM_CONFIG::flags",            4,     4,    FT::U32, SC::None},
    // Low byte: voltage exponent, high byte: current exponent; always written as one word.
    {"MODULE_SYSTEM_CONFIG::exponent",         10,    2,    FT::U16, SC::None},
    {"MODULE_SYSTEM_CONFIG::calUModGain",      12,    2,    FT::U16, SC::None},
    {"MODULE_SYSTEM_CONFIG::calUModOffset",    14,    2,    FT::S16, SC::Voltage},
    {"MODULE_SYSTEM_CONFIG::calIModGain",      16,    2,    FT::U16, SC::None},
    {"MODULE_SYSTEM_CONFIG::calIModOffset",    18,    2,    FT::S16, SC::Current},
    {"MODULE_SYSTEM_CONFIG::calUSenGain",      20,    2,    FT::U16, SC::None},
    {"MODULE_SYSTEM_CONFIG::calUSenOffset",    22,    2,    FT::S16, SC::Voltage},
    {"MODULE_SYSTEM_CONFIG::calUSetGain",      24,    2,    FT::U16, SC::None},
    {"MODULE_SYSTEM_CONFIG::calUSetOffset",    26,    2,    FT::S16, SC::Voltage},
    {"MODULE_SYSTEM_CONFIG::calISetGain",      28,    2,    FT::U16, SC::None},
    {"MODULE_SYSTEM_CONFIG::calISetOffset",    30,    2,    FT::S16, SC::Current},
    {"MODULE_SYSTEM_CONFIG::phase",            32,    2,    FT::U16, SC::None},
    {"MODULE_SYSTEM_CONFIG::maxUnom",          34,    2,    FT::S16, SC::Voltage},
    {"MODULE_SYSTEM_CONFIG::maxInom",          36,    2,    FT::S16, SC::Current},
    {"MODULE_SYSTEM_CONFIG::maxUSense",        38,    2,    FT::S16, SC::Voltage},
    {"MODULE_SYSTEM_CONFIG::maxUTerminal",     40,    2,    FT::S16, SC::Voltage},
    {"MODULE_SYSTEM_CONFIG::maxCurrent",       42,    2,    FT::S16, SC::Current},
    {"MODULE_SYSTEM_CONFIG::maxTemperature",   44,    2,    FT::S16, SC::None},
    {"MODULE_SYSTEM_CONFIG::maxPower",         46,    2,    FT::U16, SC::None},
};
// Rows are reached by the numeric value of SysField, so a missing or extra row stops the build
// here. The count cannot tell two swapped rows apart: a new field has to take the same position in
// the enum and in the table.
static_assert(std::size(kSystemFields) == std::size_t(SysField::Count));

// User configuration, area 0x2000, in the order of UsrField.
constexpr AreaField kUserFields[] = {
    // name                                    offset bytes type     scale
    {"MODULE_USER_CONFIG::idGroup",            0,     2,    FT::U16, SC::None},
    {"MODULE_USER_CONFIG::ugain",              2,     4,    FT::F32, SC::None},
    {"MODULE_USER_CONFIG::Unom",               2,     2,    FT::S16, SC::Voltage},
    {"MODULE_USER_CONFIG::Inom",               4,     2,    FT::S16, SC::Current},
    {"MODULE_USER_CONFIG::igain",              6,     4,    FT::F32, SC::None},
    {"MODULE_USER_CONFIG::rampUp",             6,     2,    FT::U16, SC::None},
    {"MODULE_USER_CONFIG::rampDown",           8,     2,    FT::U16, SC::None},
    {"MODULE_USER_CONFIG::errorAction",        10,    2,    FT::U16, SC::None},
    {"MODULE_USER_CONFIG::minUSense",          12,    2,    FT::S16, SC::Voltage},
    {"MODULE_USER_CONFIG::maxUSense",          14,    2,    FT::S16, SC::Voltage},
    {"MODULE_USER_CONFIG::maxUModule",         16,    2,    FT::S16, SC::Voltage},
    {"MODULE_USER_CONFIG::maxCurrent",         18,    2,    FT::S16, SC::Current},
    {"MODULE_USER_CONFIG::maxTemperature",     20,    2,    FT::S16, SC::None},
    {"MODULE_USER_CONFIG::maxPower",           22,    2,    FT::U16, SC::None},
    {"MODULE_USER_CONFIG::maxTimeout",         26,    2,    FT::U16, SC::None},
    {"MODULE_USER_CONFIG::flags",              28,    2,    FT::U16, SC::None},
};
// Some rows cover the same bytes: ugain fills offsets 2 to 5, where Unom (2) and Inom (4) lie, and
// igain fills 6 to 9, where rampUp (6) and rampDown (8) lie. Storing one of them therefore changes
// what the others read.
static_assert(std::size(kUserFields) == std::size_t(UsrField::Count));

}  // namespace

// A const at namespace scope is private to its source file unless it was declared extern before,
// so both layouts depend on the declarations in the included header. The last member counts rows,
// not bytes.
const AreaLayout kSystemArea = {0x1000, "system", kSystemFields, std::size(kSystemFields)};
const AreaLayout kUserArea = {0x2000, "user", kUserFields, std::size(kUserFields)};

// The index is not checked, so Count must not be passed. The reference points into a static table
// and stays valid for the whole run.
const AreaField &field(SysField f)
{
    return kSystemFields[std::size_t(f)];
}

const AreaField &field(UsrField f)
{
    return kUserFields[std::size_t(f)];
}

ProductMask productMask(int productId)
{
    return productId == 17 ? kProduct17 : kProductsFull;
}

// Both fields of each pair have the same type and scale, so exceededMaximum can compare their raw
// values without converting them. A new pair has to keep to this.
std::optional<SysField> userFieldMaximum(UsrField f)
{
    switch (f) {
    case UsrField::Unom: return SysField::maxUnom;
    case UsrField::Inom: return SysField::maxInom;
    case UsrField::maxUModule: return SysField::maxUTerminal;
    case UsrField::maxTemperature: return SysField::maxTemperature;
    case UsrField::maxUSense: return SysField::maxUSense;
    case UsrField::maxCurrent: return SysField::maxCurrent;
    case UsrField::maxPower: return SysField::maxPower;
    default: return std::nullopt;
    }
}

std::int64_t fieldValue(const std::uint8_t *record, const AreaField &f)
{
    // Putting the value together byte by byte works at odd addresses and with either host byte
    // order: 0x34, 0x12 gives 0x1234.
    std::uint32_t v = 0;
    for (unsigned i = 0; i < f.bytes; ++i)
        v |= std::uint32_t(record[f.offset + i]) << (8 * i);
    switch (f.type) {
    case FieldType::S16:
        // The cast to a signed 16-bit type restores the sign before widening: 0xFFFE becomes -2,
        // where an unsigned field would give 65534.
        return std::int16_t(std::uint16_t(v));
    case FieldType::U16:
    case FieldType::U32:
    case FieldType::F32:
        return v;
    }
    return v;
}

// The value comes in as 64 bits so that one outside the field is still recognisable. -1 for a U16
// field and 32768 for an S16 field are refused here; encodeField would cut them to the patterns
// 0xFFFF and 0x8000.
bool fieldFits(const AreaField &f, std::int64_t value)
{
    switch (f.type) {
    case FieldType::U16:
        return value >= 0 && value <= 0xFFFF;
    case FieldType::S16:
        return value >= -32768 && value <= 32767;
    case FieldType::U32:
    case FieldType::F32:
        return value >= 0 && value <= 0xFFFFFFFFll;
    }
    return false;
}

// Negative values work because the conversion to unsigned is modulo 2^32: -2 becomes 0xFFFFFFFE,
// and a two-byte field gets 0xFE, 0xFF. The buffer needs room for f.bytes bytes.
void encodeField(std::uint8_t *out, const AreaField &f, std::int64_t value)
{
    const auto v = std::uint32_t(value);
    for (unsigned i = 0; i < f.bytes; ++i)
        out[i] = std::uint8_t(v >> (8 * i));
}

void storeField(std::uint8_t *record, const AreaField &f, std::int64_t value)
{
    encodeField(record + f.offset, f, value);
}

}  // namespace lvsupply
