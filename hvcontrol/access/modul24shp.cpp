// modul24shp: device classes 1, 2, 3, 8 channels, 24-bit values; windows THV639xxx and THV639xx3.
#include "modul24shp.h"

namespace hvcontrol::access {

namespace {
using enum Item;
using E = Encoding;
// Describes the 24-bit modules of three device classes to the shared ClassicCommand base. The item
// table is common to them, but the window is not: the links hold functions that look up the device
// class of the object at hand each time they are called. The channel constructor passes table and
// links to the base, and one static link set therefore serves all three classes.
constexpr Scope Ch = Scope::Channel, Mod = Scope::Module;

// RampSpeed and RampSpeedLong are two readings of code 0xD0 on P1, the second through the
// RampTimes200 encoding. Moving one to another code or page means moving both.
constexpr ItemDef kModul24SHP[] = {
    // item              code  page  encoding            scope  exceptions
    {VoltageSet,         0xA0, P1,   E::Bits24,          Ch},
    {VoltageMeasured,    0x80, P1,   E::Bits24,          Ch},
    {CurrentMeasured,    0x90, P1,   E::Bits24,          Ch},
    {ChannelStatus,      0xB0, P1,   E::Bits16,          Ch},
    {CurrentTrip,        0x80, P2,   E::Bits24,          Ch},
    {ChannelNominal,     0x90, P2,   E::Nominal,         Ch},
    {GeneralStatus,      0xC0, P1,   E::Byte,            Mod},
    {Supplies,           0xC0, P2,   E::Supplies,        Mod},
    {RampSpeed,          0xD0, P1,   E::Bits16,          Mod},
    {RampSpeedLong,      0xD0, P1,   E::RampTimes200,    Mod},
    {ChannelOnMask,      0xCC, P1,   E::Bits16,          Mod},
    {KillEnableMask,     0xEC, P1,   E::Bits16,          Mod},
    {EmergencyMask,      0xD4, P1,   E::Bits16,          Mod},
    {VoltageAll,         0xE4, P1,   E::Bits24,          Mod,   NotStoredOnWrite},
    {CurrentAll,         0xE4, P2,   E::Bits24,          Mod,   NotStoredOnWrite},
    {NominalValues,      0xF4, P1,   E::Nominal,         Mod},
    {Filter,             0xF0, P1,   E::Filter15,        Mod},
    {VoltageLimitStatus, 0xC4, P1,   E::Bits16,          Mod},
    {CurrentLimitStatus, 0xC8, P1,   E::Bits16,          Mod},
    {CurrentTripStatus,  0xF8, P1,   E::Bits16,          Mod},
    {FastErrorStatus,    0xE0, P2,   E::Bits16,          Mod},
    {ChannelAvailMask,   0xC8, P2,   E::Bits16,          Mod},
    {ChannelsAvailable,  0xCC, P2,   E::Bits16,          Mod},
    {HwVoltageLimit,     0xE8, P1,   E::Bits24,          Mod},
    {HwCurrentLimit,     0xE8, P2,   E::Bits24,          Mod},
    {BitRate,            0xDC, P1,   E::Bits16,          Mod},
    {ErrorThreshold,     0xD8, P2,   E::Bits24,          Mod},
    {RelayMask,          0xD4, P2,   E::Byte,            Mod},
    {DeviceInfo,         0xE0, P1,   E::DeviceInfo,      Mod},
};

// The window of the module's family row (device class 3 has a window of its own).
ModuleWindowId windowOf(const CommandObject &o)
{
    // Looked up on each call, so the result follows the object's present device class.
    const ModuleFamily &f = moduleFamily(o.GetDeviceClass());
    // The window is optional and is dereferenced only after both tests pass. A device class of
    // another kind, or a row without a window, falls back to HV639xxx.
    return f.kind == CommandKind::Modul24SHP && f.window ? *f.window : ModuleWindowId::HV639xxx;
}

const FamilyLinks &links24()
{
    // Filled by hand because singleWindowLinks takes one fixed window. Designated initializers
    // must keep the order in which FamilyLinks declares its members.
    static const FamilyLinks links{
        .drainWindow = windowOf,
        .refreshWindows = [](const CommandObject &self) { return std::vector{windowOf(self)}; },
        // Only the safety-loop text follows the drained module into the class-3 window.
        .labelWindows =
            [](WarningLabel label, const CommandObject &drained) {
                // For a drained class-3 module, SafetyLoop yields the class-3 window and every
                // other label yields HV639xxx.
                return std::vector{label == WarningLabel::SafetyLoop ? windowOf(drained) : ModuleWindowId::HV639xxx};
            },
        .dialogTimers = {DialogTimerId::ConfigTimer1, DialogTimerId::HWLimTimer1, DialogTimerId::SupplyTimer},
        .warnings = classicWarnings(kSumErrorWarning, false),
        .busStatusRed = false,
    };
    return links;
}
}  // namespace

THVChannel24::THVChannel24() : ClassicCommand(links24(), kModul24SHP)
{
    // Gives the otherwise uninitialized name cells a defined content.
    clearChannelNames(ChannelNames);
}

}  // namespace hvcontrol::access
