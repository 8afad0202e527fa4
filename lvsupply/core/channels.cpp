// Channel objects, their configuration reads and the raw <-> physical conversions.
#include "channels.h"

#include "appstate.h"
#include "siusb.h"
#include "syslog.h"

#include <cmath>
#include <cstring>

// Converts between raw 16-bit values and physical quantities by powers of two, and reads the
// configuration and firmware records of the channel objects. The KEB conversions apply the
// exponents stored in their own object, and the read() methods return 0 only for a complete
// record.
int Connections::count = 0;
KEB Connections::channel[MAX_GUFS];

namespace lvsupply {

double rawToPhysical(int raw, int exponent) { return std::ldexp(static_cast<double>(raw), exponent); }

// Clamps first: with exponent -1 the largest value is 16383.5, and anything above gives 32767.
// Within the range it rounds halves away from zero: 2.3 is scaled to 4.6, raised to 5.1 and cut to
// 5, and -2.3 gives -5.
std::int16_t physicalToRaw(double value, int exponent) {
    if (!LV_CHECK(!std::isnan(value)))
        return 0;
    if (value > std::ldexp(32767.0, exponent))
        return 0x7FFF;
    if (value < std::ldexp(-32768.0, exponent))
        return -0x8000;
    double v = std::ldexp(value, -exponent);
    v += v >= 0 ? 0.5 : -0.5;
    return static_cast<std::int16_t>(std::trunc(v));
}

// Tests the range after rounding and before the cast: a scaled 32767.4 still gives 32767, while
// 32767.5 becomes 32768 and is refused. On refusal out stays untouched.
bool physicalToRawChecked(double value, int exponent, std::int16_t *out) {
    if (!std::isfinite(value))
        return false;
    double v = std::ldexp(value, -exponent);
    v += v >= 0 ? 0.5 : -0.5;
    v = std::trunc(v);
    if (v > 32767.0 || v < -32768.0)
        return false;
    *out = static_cast<std::int16_t>(v);
    return true;
}

}  // namespace lvsupply

KEB::KEB() { clear(); }

void KEB::clear() {
    moduleId = 255;
    // The casts limit each memset() to one data record of the object.
    std::memset(static_cast<MODULE_MEASURE_DATA *>(this), 0, sizeof(MODULE_MEASURE_DATA));
    std::memset(static_cast<MODULE_USER_CONFIG_DATA *>(this), 0, sizeof(MODULE_USER_CONFIG_DATA));
    std::memset(static_cast<MODULE_SYSTEM_CONFIG_DATA *>(this), 0, sizeof(MODULE_SYSTEM_CONFIG_DATA));
    std::memset(static_cast<MODULE_FIRMWARE_DATA *>(this), 0, sizeof(MODULE_FIRMWARE_DATA));
    presence = 0;
    screenLine = 0;
    statusWord1 = statusWord2 = 0;
}

double KEB::rawToVoltage(int raw) const { return lvsupply::rawToPhysical(raw, voltageExponent); }
double KEB::rawToCurrent(int raw) const { return lvsupply::rawToPhysical(raw, currentExponent); }
std::int16_t KEB::voltageToRaw(double volts) const { return lvsupply::physicalToRaw(volts, voltageExponent); }
std::int16_t KEB::currentToRaw(double amperes) const { return lvsupply::physicalToRaw(amperes, currentExponent); }

namespace {
// The flag word selects whether the record is read by memory address or by module area; a short
// read counts as a failure either way.
int readConfig(int idModule, std::uint32_t memoryBase, std::uint32_t area, void *record) {
    if (!LV_CHECK(idModule >= 0 && idModule < MAX_GUFS))
        return MEASURE_FAILED;
    int got;
    if (fCmdLine & FCMD_CONFIG_FROM_MEMORY) {
        std::uint32_t address = 0;
        if (!channelMemoryAddress(memoryBase, idModule, &address))
            return MEASURE_FAILED;
        got = CONTROL::ReadMemory(address, record, AREA_CONFIG_SIZE);
    } else {
        got = MODULE::ReadArea(static_cast<std::uint8_t>(ID_CHANNEL | idModule), area, 0, record, AREA_CONFIG_SIZE);
    }
    return got == AREA_CONFIG_SIZE ? 0 : MEASURE_FAILED;
}
}  // namespace

int MODULE_SYSTEM_CONFIG::read() {
    // The cast comes before the conversion to a void pointer, so that the bytes land at the start
    // of the data record.
    return readConfig(moduleId, MEM_SYSTEM_CONFIG, AREA_SYSTEM_CONFIG, static_cast<MODULE_SYSTEM_CONFIG_DATA *>(this));
}

int MODULE_USER_CONFIG::read() {
    return readConfig(moduleId, MEM_USER_CONFIG, AREA_USER_CONFIG, static_cast<MODULE_USER_CONFIG_DATA *>(this));
}

int MODULE_FIRMWARE::read() {
    auto *data = static_cast<MODULE_FIRMWARE_DATA *>(this);
    int got = 0;
    // With a moduleId out of range got stays 0, so a skipped read and a failed one end alike: the
    // name holds an error text and the version bytes are zero.
    if (LV_CHECK(moduleId < MAX_GUFS))
        got = MODULE::ReadArea(static_cast<std::uint8_t>(ID_CHANNEL | moduleId), AREA_FIRMWARE, 0, data,
                               AREA_FIRMWARE_SIZE);
    if (got == AREA_FIRMWARE_SIZE)
        return 0;
    std::memset(data->firmwareName, 0, sizeof data->firmwareName);
    std::strncpy(data->firmwareName, "! Read Error !", sizeof data->firmwareName);
    std::memset(data->firmwareVersionBytes, 0, sizeof data->firmwareVersionBytes);
    return MEASURE_FAILED;
}

void Connections::reset() {
    count = 0;
    for (auto &k : channel)
        k.clear();
}
