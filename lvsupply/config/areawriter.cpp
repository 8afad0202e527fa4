// Acknowledged single-field writes of a channel's system and user configuration, and the firmware text.
#include "areawriter.h"

#include "channels.h"
#include "dialogutilities.h"
#include "syslog.h"

#include <cstdio>
#include <cstring>

namespace lvsupply {

namespace {

// The write paths ask here; the readers below test the same range themselves and answer null or 0
// instead.
bool channelInRange(int channel)
{
    // 0x80 | 127 is the controller's own address: never a channel.
    return LV_CHECK(channel >= 0 && channel < MAX_GUFS);
}

// The order of the steps matters. The callers pass a null record for a channel out of range, so
// the range is tested before anything else; the fit is tested before encodeField narrows the
// value; and the record is touched last, after status 0.
bool writeField(int channel, const AreaLayout &area, const AreaField &f, std::uint8_t *record, std::int64_t value)
{
    if (!channelInRange(channel))
        return false;
    if (!fieldFits(f, value)) {
        syslog(LOG_WARNING, "write %s data %d(%s) -> channel %d: value %lld does not fit the field", area.logWord,
               int(f.offset), f.name, channel, static_cast<long long>(value));
        return false;
    }
    // Four bytes hold the widest fields of both tables (U32 and F32); only the first f.bytes of
    // them are sent.
    std::uint8_t bytes[4];
    encodeField(bytes, f, value);
    const std::uint16_t status =
        MODULE::WriteAreaAck(std::uint8_t(ID_CHANNEL | channel), area.area, f.offset, bytes, f.bytes);
    if (status != 0) {
        SetLastError(status);
        syslog(LOG_WARNING, "write %s data %d(%s) -> channel %d FAIL(%d)", area.logWord, int(f.offset), f.name, channel,
               int(status));
        SystemErrorBox("%s: Error Code 0x%X", f.name, unsigned(status));
        // The box is the user's refusal to look at, as a value the dialog refused: nothing acts on it (ON).
        CountDlgRefusal();
        return false;
    }
    storeField(record, f, value);
    syslog(LOG_DEBUG, "write %s data %d(%s) -> channel %d OK", area.logWord, int(f.offset), f.name, channel);
    return true;
}

const KEB *channelObject(int channel)
{
    if (channel < 0 || channel >= MAX_GUFS)
        return nullptr;
    return &Connections::channel[channel];
}

}  // namespace

std::uint8_t *systemRecord(int channel)
{
    if (channel < 0 || channel >= MAX_GUFS)
        return nullptr;
    // Binding the reference first selects the system configuration part of the channel object. A
    // reinterpret_cast of the object itself would keep the object's own address, which need not be
    // where that part starts.
    MODULE_SYSTEM_CONFIG_DATA &data = Connections::channel[channel];
    return reinterpret_cast<std::uint8_t *>(&data);
}

std::uint8_t *userRecord(int channel)
{
    if (channel < 0 || channel >= MAX_GUFS)
        return nullptr;
    MODULE_USER_CONFIG_DATA &data = Connections::channel[channel];
    return reinterpret_cast<std::uint8_t *>(&data);
}

bool writeSystemField(int channel, SysField f, std::int64_t raw)
{
    return writeField(channel, kSystemArea, field(f), systemRecord(channel), raw);
}

bool writeUserField(int channel, UsrField f, std::int64_t raw)
{
    return writeField(channel, kUserArea, field(f), userRecord(channel), raw);
}

bool setVoltageExponent(int channel, std::int8_t exponent)
{
    if (!channelInRange(channel))
        return false;
    // The cast to eight unsigned bits keeps a negative exponent out of the high byte: with 0xFA00
    // in the record, -3 (0xFD) gives 0xFAFD. Sign-extended, it would set all upper bits and fail
    // the U16 fit test.
    const auto word = std::uint16_t(systemValue(channel, SysField::exponent));
    return writeSystemField(channel, SysField::exponent, (word & 0xFF00u) | std::uint8_t(exponent));
}

bool setCurrentExponent(int channel, std::int8_t exponent)
{
    if (!channelInRange(channel))
        return false;
    const auto word = std::uint16_t(systemValue(channel, SysField::exponent));
    return writeSystemField(channel, SysField::exponent, (word & 0x00FFu) | (unsigned(std::uint8_t(exponent)) << 8));
}

namespace {

// Indexes the channel without a check, so callers test the range first. They also refuse
// Scale::None beforehand; the plain cast at the end would drop any fraction.
std::int64_t toRaw(int channel, Scale scale, double value)
{
    const KEB &ch = Connections::channel[channel];
    switch (scale) {
    case Scale::Voltage:
        return ch.voltageToRaw(value);
    case Scale::Current:
        return ch.currentToRaw(value);
    case Scale::None:
        break;
    }
    return static_cast<std::int64_t>(value);
}

double toPhysical(int channel, Scale scale, std::int64_t raw)
{
    const KEB &ch = Connections::channel[channel];
    switch (scale) {
    case Scale::Voltage:
        return ch.rawToVoltage(int(raw));
    case Scale::Current:
        return ch.rawToCurrent(int(raw));
    case Scale::None:
        break;
    }
    return double(raw);
}

}  // namespace

bool writeSystemPhysical(int channel, SysField f, double value)
{
    if (!channelInRange(channel) || !LV_CHECK(field(f).scale != Scale::None))
        return false;
    return writeSystemField(channel, f, toRaw(channel, field(f).scale, value));
}

bool writeUserPhysical(int channel, UsrField f, double value)
{
    if (!channelInRange(channel) || !LV_CHECK(field(f).scale != Scale::None))
        return false;
    return writeUserField(channel, f, toRaw(channel, field(f).scale, value));
}

bool writeUserFloat(int channel, UsrField f, float value)
{
    if (!LV_CHECK(field(f).type == FieldType::F32))
        return false;
    // The float travels as its bit pattern, not as a number: 1.0f is sent as 0x3F800000. Going
    // through an unsigned type keeps the pattern of a negative float positive in 64 bits, as
    // fieldFits requires.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return writeUserField(channel, f, bits);
}

bool setErrorAction(int channel, ErrorRow row, unsigned value)
{
    // A value above 3 has to be stopped here, because withErrorAction masks it to two bits and 4
    // would silently become 0.
    if (!channelInRange(channel) || !LV_CHECK(value <= 3))
        return false;
    // For row maxUModule the shift is 4, so value 2 on an empty word gives 0x0020; for timeout the
    // shift is 14, and value 3 gives 0xC000.
    const auto word = std::uint16_t(userValue(channel, UsrField::errorAction));
    return writeUserField(channel, UsrField::errorAction, withErrorAction(word, row, value));
}

// The 0 returned for a channel out of range looks like a stored 0, so callers that must tell them
// apart check the channel themselves.
std::int64_t systemValue(int channel, SysField f)
{
    const std::uint8_t *record = systemRecord(channel);
    return record ? fieldValue(record, field(f)) : 0;
}

std::int64_t userValue(int channel, UsrField f)
{
    const std::uint8_t *record = userRecord(channel);
    return record ? fieldValue(record, field(f)) : 0;
}

// An empty result means either that the field has no maximum or that the value is within it. The
// limit itself is allowed: with a maximum of 500, raw 500 passes and 501 returns 500.
std::optional<std::int64_t> exceededMaximum(int channel, UsrField f, std::int64_t raw)
{
    const std::optional<SysField> max = userFieldMaximum(f);
    if (!max)
        return std::nullopt;
    const std::int64_t limit = systemValue(channel, *max);
    return raw > limit ? std::optional(limit) : std::nullopt;
}

double systemPhysical(int channel, SysField f)
{
    // The object is used only as a range test, needed because toPhysical indexes the channel array
    // directly.
    return channelObject(channel) ? toPhysical(channel, field(f).scale, systemValue(channel, f)) : 0.0;
}

double userPhysical(int channel, UsrField f)
{
    return channelObject(channel) ? toPhysical(channel, field(f).scale, userValue(channel, f)) : 0.0;
}

std::string firmwareText(const MODULE_FIRMWARE_DATA &firmware)
{
    char text[64];
    // The precision stops reading at the end of the name field, so a name that fills it needs no
    // terminating zero.
    std::snprintf(text, sizeof text, "%.*s %u.%u.%u.%u", int(sizeof firmware.firmwareName), firmware.firmwareName,
                  unsigned(firmware.firmwareVersionBytes[3]), unsigned(firmware.firmwareVersionBytes[2]),
                  unsigned(firmware.firmwareVersionBytes[1]), unsigned(firmware.firmwareVersionBytes[0]));
    return text;
}

}  // namespace lvsupply
