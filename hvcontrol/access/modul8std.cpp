// modul8std: device class 6, 8 channels, voltage and current set per channel, 16-bit values; window THV650xxx.
#include "modul8std.h"

namespace hvcontrol::access {

namespace {
using enum Item;
using E = Encoding;
// Describes the 8-channel 16-bit family, with voltage and current set per channel, to the shared
// ClassicCommand base. Its constant item table and its single-window link set go to the base in
// the channel constructor, and the accessors afterwards refer to items only.
constexpr Scope Ch = Scope::Channel, Mod = Scope::Module;

// Set values share code 0xA0: voltage on P1, current on P2. CurrentTripStatus carries
// ZeroOnFailedRead, a mark no other row here has. The two all-channel rows are NotStoredOnWrite,
// so a written value is not kept as if it had been read.
constexpr ItemDef kModul8Std[] = {
    // item              code  page  encoding       scope  exceptions
    {VoltageSet,         0xA0, P1,   E::Bits16,     Ch},
    {CurrentSet,         0xA0, P2,   E::Bits16,     Ch},
    {VoltageMeasured,    0x80, P1,   E::Bits16,     Ch},
    {CurrentMeasured,    0x90, P1,   E::Bits16,     Ch},
    {ChannelNominal,     0x90, P2,   E::Nominal,    Ch},
    {ChannelStatus,      0xB0, P1,   E::Bits16,     Ch},
    {GeneralStatus,      0xC0, P1,   E::Byte,       Mod},
    {Supplies,           0xC0, P2,   E::Supplies,   Mod},
    {RampSpeed,          0xD0, P1,   E::Bits16,     Mod},
    {ChannelOnMask,      0xCC, P1,   E::Bits16,     Mod},
    {EmergencyMask,      0xD4, P1,   E::Bits16,     Mod},
    {VoltageAll,         0xE4, P1,   E::Bits16,     Mod,   NotStoredOnWrite},
    {CurrentAll,         0xE4, P2,   E::Bits16,     Mod,   NotStoredOnWrite},
    {NominalValues,      0xF4, P1,   E::Nominal,    Mod},
    {Filter,             0xF0, P1,   E::Filter15,   Mod},
    {VoltageLimitStatus, 0xC4, P1,   E::Bits16,     Mod},
    {CurrentLimitStatus, 0xC8, P1,   E::Bits16,     Mod},
    {CurrentTripStatus,  0xF8, P1,   E::Bits16,     Mod,   ZeroOnFailedRead},
    {DeviceInfo,         0xE0, P1,   E::DeviceInfo, Mod},
    {BitRate,            0xDC, P1,   E::Bits16,     Mod},
    {ErrorThreshold,     0xD8, P2,   E::Bits16,     Mod},
    {HwVoltageLimit,     0xE8, P1,   E::Bits16,     Mod},
    {HwCurrentLimit,     0xE8, P2,   E::Bits16,     Mod},
};

const FamilyLinks &links8()
{
    // A function-local static is initialized once, even when several threads make the first call.
    static const FamilyLinks links = singleWindowLinks(
        ModuleWindowId::HV650xxx, kSumErrorWarning, false, false);
    return links;
}
}  // namespace

THVChannel8Std::THVChannel8Std() : ClassicCommand(links8(), kModul8Std)
{
    // Runs after the base is built and before anyone can read the names.
    clearChannelNames(ChannelNames);
}

}  // namespace hvcontrol::access
