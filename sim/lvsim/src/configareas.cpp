// Configuration areas of a simulated channel: the firmware information is read-only; the system and user
// configurations take one field per acknowledged write, at the field's own offset and width only.
#include "lvsim/configareas.h"
#include "lvsim/controller.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace sim::lvsim {

namespace {

// Fields of the system configuration as the channel module stores them: byte offset -> width.
// Offset 8 (module id) only changes through the identity write; the exponents travel as one word at 10.
constexpr std::uint8_t kSystemWidth[64] = {
    // 0: serial number, 4: option bits, 8: module id (read-only), 10: exponent word, 12..46: calibration,
    // phase and the hardware maxima, one 16-bit word each.
    4, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0,
    2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0,
};

// User configuration: 16-bit words at 0..22, 26 and 28; the two float gains of the scaling channels
// take 4 bytes at 2 and 6.
bool userFieldOk(std::uint32_t offset, std::size_t bytes)
{
    if (bytes == 4)
        return offset == 2 || offset == 6;
    if (bytes != 2 || offset % 2 != 0)
        return false;
    return offset <= 22 || offset == 26 || offset == 28;
}

std::mutex &refusalMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::tuple<int, std::uint32_t, std::uint32_t>, std::uint16_t> &refusals()
{
    static std::map<std::tuple<int, std::uint32_t, std::uint32_t>, std::uint16_t> table;
    return table;
}

std::atomic<unsigned> g_accepted{0};

int moduleIdOf(const Channel &ch)
{
    return ch.system[8] | (ch.system[9] << 8);
}

bool injectedRefusal(const Channel &ch, std::uint32_t area, std::uint32_t offset, std::uint16_t *status)
{
    std::lock_guard lock(refusalMutex());
    const auto it = refusals().find({moduleIdOf(ch), area, offset});
    if (it == refusals().end())
        return false;
    *status = it->second;
    return true;
}

std::uint16_t store(std::uint8_t *area, std::uint32_t offset, const std::uint8_t *bytes, std::size_t count)
{
    std::memcpy(area + offset, bytes, count);
    ++g_accepted;
    return 0;
}

// A 64-byte configuration area that takes one field per acknowledged write: an injected refusal first,
// then fieldStatus (0: the offset and width make a field of this area), then the store.
AreaHandler configArea(std::uint32_t area, std::array<std::uint8_t, 64> Channel::*data,
                       std::uint16_t (*fieldStatus)(std::uint32_t offset, std::size_t count))
{
    AreaHandler handler;
    handler.area = area;
    handler.size = 64;
    handler.acknowledgedWrite = [area, data, fieldStatus](Channel &ch, std::uint32_t offset, const std::uint8_t *bytes,
                                                          std::size_t count) -> std::uint16_t {
        std::uint16_t status = 0;
        if (injectedRefusal(ch, area, offset, &status))
            return status;
        if (const std::uint16_t refused = fieldStatus(offset, count))
            return refused;
        return store((ch.*data).data(), offset, bytes, count);
    };
    return handler;
}

const bool g_registered = [] {
    AreaHandler firmware;
    firmware.area = 0x0000;
    firmware.size = 20;
    firmware.acknowledgedWrite = [](Channel &, std::uint32_t, const std::uint8_t *, std::size_t) {
        return kStatusReadOnly;
    };
    registerAreaHandler(firmware);

    registerAreaHandler(configArea(0x1000, &Channel::system, [](std::uint32_t offset, std::size_t count) {
        if (offset >= 64)
            return kStatusBadField;
        if (kSystemWidth[offset] == 0xFF)
            return kStatusReadOnly;
        return kSystemWidth[offset] == count ? std::uint16_t{0} : kStatusBadField;
    }));
    registerAreaHandler(configArea(0x2000, &Channel::user, [](std::uint32_t offset, std::size_t count) {
        return userFieldOk(offset, count) ? std::uint16_t{0} : kStatusBadField;
    }));
    return true;
}();

}  // namespace

void refuseFieldWrite(int moduleId, std::uint32_t area, std::uint32_t offset, std::uint16_t status)
{
    std::lock_guard lock(refusalMutex());
    if (status == 0)
        refusals().erase({moduleId, area, offset});
    else
        refusals()[{moduleId, area, offset}] = status;
}

void clearFieldRefusals()
{
    std::lock_guard lock(refusalMutex());
    refusals().clear();
}

unsigned acceptedFieldWrites()
{
    return g_accepted.load();
}

}  // namespace sim::lvsim
