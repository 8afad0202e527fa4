// modul244shp: device class 7, 8 channels, voltage and current set per channel, 24-bit values;
// window THV658xxx.
#include "modul244shp.h"

namespace hvcontrol::access {

namespace {
using enum Item;
using E = Encoding;
// Describes the 8-channel family with 24-bit set and measured values to the shared ClassicCommand
// base. The table maps items to code, page and encoding, while the link set supplies the window
// and a warning text of its own. Both reach the base through the channel constructor, and the
// accessors then work by item alone.
constexpr Scope Ch = Scope::Channel, Mod = Scope::Module;

// RampSpeed and RampSpeedLong share code 0xD0 on P1 and differ only in encoding, so code and page
// do not identify a row here; the item does. On P2 the same code is InhibitStatus. Status words
// and masks stay 16 bits wide although the values have 24.
constexpr ItemDef kModul244SHP[] = {
    // item              code  page  encoding             scope  exceptions
    {VoltageSet,         0xA0, P1,   E::Bits24,           Ch},
    {CurrentSet,         0xA0, P2,   E::Bits24,           Ch},
    {VoltageMeasured,    0x80, P1,   E::Bits24,           Ch},
    {CurrentMeasured,    0x90, P1,   E::Bits24,           Ch},
    {ChannelStatus,      0xB0, P1,   E::Bits16,           Ch},
    {ChannelNominal,     0x90, P2,   E::Nominal,          Ch},
    {GeneralStatus,      0xC0, P1,   E::Byte,             Mod},
    {Supplies,           0xC0, P2,   E::Supplies,         Mod},
    {RampSpeed,          0xD0, P1,   E::Bits16,           Mod},
    {RampSpeedLong,      0xD0, P1,   E::Bits24AnyLength,  Mod},
    {ChannelOnMask,      0xCC, P1,   E::Bits16,           Mod},
    {EmergencyMask,      0xD4, P1,   E::Bits16,           Mod},
    {VoltageAll,         0xE4, P1,   E::Bits24,           Mod,   NotStoredOnWrite},
    {CurrentAll,         0xE4, P2,   E::Bits24,           Mod,   NotStoredOnWrite},
    {NominalValues,      0xF4, P1,   E::Nominal,          Mod},
    {Filter,             0xF0, P1,   E::Filter15,         Mod},
    {VoltageLimitStatus, 0xC4, P1,   E::Bits16,           Mod},
    {CurrentLimitStatus, 0xC8, P1,   E::Bits16,           Mod},
    {InhibitStatus,      0xD0, P2,   E::Bits16,           Mod},
    {CurrentTripStatus,  0xF8, P1,   E::Bits16,           Mod},
    {HwVoltageLimit,     0xE8, P1,   E::Bits24,           Mod},
    {HwCurrentLimit,     0xE8, P2,   E::Bits24,           Mod},
    {BitRate,            0xDC, P1,   E::Bits16,           Mod},
    {ErrorThreshold,     0xD8, P2,   E::Bits24,           Mod},
    {DeviceInfo,         0xE0, P1,   E::DeviceInfo,       Mod},
};

// The two false flags leave out the low hardware limit warning and the red bus status that the
// 16-channel family turns on.
const FamilyLinks &links244()
{
    // This family reports the sum error with ErrI in place of ErrF.
    static const FamilyLinks links = singleWindowLinks(
        ModuleWindowId::HV658xxx, QStringLiteral("Sumbit ErrV, ErrC, ErrT or ErrI is occured at CAN device "), false, false);
    return links;
}
}  // namespace

THVChannel244::THVChannel244() : ClassicCommand(links244(), kModul244SHP)
{
    // Must run before the names are read, as the array is otherwise uninitialized.
    clearChannelNames(ChannelNames);
}

}  // namespace hvcontrol::access
