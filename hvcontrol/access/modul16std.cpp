// modul16std: device class 0, 16 channels, 16-bit values; window THV638xxx.
#include "modul16std.h"

namespace hvcontrol::access {

namespace {
using enum Item;
using E = Encoding;
// Ties the shared ClassicCommand base to the 16-channel module family. A constant table gives each
// item its command code, page, encoding and scope, and a lazily built link set names the family's
// window and warnings. The channel constructor hands both to the base, so the accessors of the
// channel and module classes only have to name an item.
constexpr Scope Ch = Scope::Channel, Mod = Scope::Module;

// A code is unique only together with its page: 0x80 is VoltageMeasured on P1 but CurrentTrip on
// P2. Channel codes end in a zero nibble, which leaves room for channels 0 to 15.
constexpr ItemDef kModul16Std[] = {
    // item              code  page  encoding                  scope  exceptions
    {VoltageSet,         0xA0, P1,   E::Bits16,                Ch},
    {VoltageMeasured,    0x80, P1,   E::Bits16,                Ch},
    {CurrentMeasured,    0x90, P1,   E::Bits16,                Ch},
    {ChannelStatus,      0xB0, P1,   E::Bits16,                Ch},
    {CurrentTrip,        0x80, P2,   E::Bits16,                Ch},
    {GeneralStatus,      0xC0, P1,   E::Byte,                  Mod},
    {Supplies,           0xC0, P2,   E::SuppliesOrTemperature, Mod},
    {RampSpeed,          0xD0, P1,   E::Bits16,                Mod},
    {ChannelOnMask,      0xCC, P1,   E::Bits16,                Mod,   NotStoredOnWrite},  // kept from reads only
    {KillEnableMask,     0xEC, P1,   E::Bits16,                Mod},
    {EmergencyMask,      0xD4, P1,   E::Bits16,                Mod},
    {VoltageAll,         0xE4, P1,   E::Bits16,                Mod,   NotStoredOnWrite},
    {CurrentAll,         0xE4, P2,   E::Bits16,                Mod,   NotStoredOnWrite},
    {NominalValues,      0xF4, P1,   E::Nominal,               Mod},
    {Filter,             0xF0, P1,   E::Filter15,              Mod},
    {VoltageLimitStatus, 0xC4, P1,   E::Bits16,                Mod},
    {CurrentLimitStatus, 0xC8, P1,   E::Bits16,                Mod},
    {CurrentTripStatus,  0xF8, P1,   E::Bits16,                Mod},
    {FastErrorStatus,    0xE0, P2,   E::Bits16,                Mod},
    {DeviceInfo,         0xE0, P1,   E::DeviceInfoSixteen,     Mod},  // always 16 channels
    {BitRate,            0xDC, P1,   E::Bits16,                Mod},
    {ErrorThreshold,     0xD8, P2,   E::Bits16,                Mod},
    {RelayMask,          0xD4, P2,   E::Byte,                  Mod},
    {HwVoltageLimit,     0xE8, P1,   E::Bits16,                Mod},
    {HwCurrentLimit,     0xE8, P2,   E::Bits16,                Mod},
    {PwmCalibration,     0xDC, P2,   E::Flag,                  Mod},
};

// Built on the first call and kept until the program ends, so the reference given to the base
// constructor does not dangle.
const FamilyLinks &links16()
{
    // Only this family warns of a too low hardware voltage limit, and turns the bus status red.
    static const FamilyLinks links = singleWindowLinks(
        ModuleWindowId::HV638xxx, kSumErrorWarning, true, true);
    return links;
}
}  // namespace

THVChannel::THVChannel() : ClassicCommand(links16(), kModul16Std)
{
    // The name array has no initializer, so its cells are indeterminate until this call.
    clearChannelNames(ChannelNames);
}

}  // namespace hvcontrol::access
