// Engine of the classic command classes: one item table per family drives every read and write.
//
// A family lists its items as rows {item, code, page, encoding, scope, flags}; the named methods of the
// family classes are one-line calls into this engine. Reads run the shared request cycle.
#pragma once

#include "requestcycle.h"

#include <array>
#include <span>

namespace hvcontrol::access {

// Module and channel items of the classic command set.
enum class Item : uint8_t {
    VoltageSet, CurrentSet, VoltageMeasured, CurrentMeasured, CurrentTrip, ChannelStatus, ChannelNominal,
    GeneralStatus, Supplies, DeviceInfo, NominalValues,
    RampSpeed, RampSpeedLong, ChannelOnMask, KillEnableMask, EmergencyMask,
    VoltageLimitStatus, CurrentLimitStatus, CurrentTripStatus, FastErrorStatus, InhibitStatus,
    ChannelAvailMask, ChannelsAvailable, HwVoltageLimit, HwCurrentLimit,
    BitRate, ErrorThreshold, RelayMask, PwmCalibration, Filter, VoltageAll, CurrentAll,
    Count
};

// How an item's value travels (write DLC and answer decoding).
enum class Encoding : uint8_t {
    Byte,                   // data[1]; writes DLC 2
    Flag,                   // 1 when data[1] is not 0; writes DLC 2
    Bits16,                 // data[1..2]; writes DLC 3
    Filter15,               // data[1..2] without bit 15; writes DLC 3
    Bits24,                 // data[1..3]; writes DLC 4
    Bits24AnyLength,        // data[1..3] whatever the answer's length (missing bytes read 0)
    RampTimes200,           // DLC 3: 16-bit value x 200, otherwise 24-bit; writes DLC 4
    Nominal,                // {Vm, Ve, Im, Ie}
    DeviceInfo,             // {s2, s1, s0, r1, r2, n}
    DeviceInfoSixteen,      // as DeviceInfo, channel count always 16
    Supplies,               // five supply bytes, temperature
    SuppliesOrTemperature,  // DLC 3: temperature only (supplies 0); otherwise as Supplies
};

enum class Scope : uint8_t {
    Channel,  // code | channel; drains on behalf of the family window's module
    Module,   // drains on the object's own behalf
};

// Exceptions of single items.
enum ItemFlag : uint8_t {
    NoFlags = 0,
    NotStoredOnWrite = 1 << 0,  // a write leaves the kept value alone
    ZeroOnFailedRead = 1 << 1,  // a failed read sets the kept value to 0
};

constexpr uint8_t P1 = 1, P2 = 2;

struct ItemDef {
    Item item;
    uint8_t code;   // base code; channel items add the channel number
    uint8_t page;   // P1 or P2
    Encoding encoding;
    Scope scope;
    uint8_t flags = NoFlags;
};

// Sum-error warning text shared by the classic and two-channel standard families (the 8-channel
// 24-bit voltage-and-current family names ErrI in place of ErrF).
inline const QString kSumErrorWarning = QStringLiteral("Sumbit ErrV, ErrC, ErrT or ErrF is occured at CAN device ");

// Warning texts of the classic drains: sum error (its text differs per family), safety loop, the
// optional hardware-voltage-limit text, then temperature or else supplies.
std::vector<StatusWarning> classicWarnings(const QString &sumText, bool hardwareLimitText);
// Links of a family with one window: it drains for, stops and warns in that window; the three
// dialog timers of the classic families.
FamilyLinks singleWindowLinks(ModuleWindowId window, const QString &sumText, bool hardwareLimitText, bool busStatusRed);
// Blanks the first character of every channel name cell (never named).
void clearChannelNames(std::span<char[12]> names);

class ClassicCommand : public CommandObject {
public:
    void SetChannel(uint8_t channel) { m_channel = channel; }
    uint8_t GetChannel() const { return m_channel; }
    uint8_t GetGeneralStatus();
    // The device information of the last read; no bus traffic.
    const HVDeviceInfo &keptDeviceInfo() const { return m_deviceInfo; }

protected:
    ClassicCommand(const FamilyLinks &links, std::span<const ItemDef> items);

    // Reads: kept value (plain items) or a copy of the record; failures keep the value, state 0.
    uint32_t readPlain(Item item);
    HVValue readValue(Item item);
    HVValue24 readValue24(Item item);
    HVNominal readNominal(Item item);
    HVDeviceInfo readDeviceInfo();
    HVSupplies readSupplies();
    // Reads the general status byte and returns one of its bits as 0/1, kept in *flag.
    uint8_t readStatusBit(uint8_t bit, uint8_t &flag);

    // Writes: sent once at once; the value (or the whole record) is kept unless the item says not.
    void writePlain(Item item, uint32_t value);
    void writeValue(Item item, const HVValue &record);
    void writeValue24(Item item, const HVValue24 &record);
    // Control byte: the cached status with one bit set or cleared; the cached byte stays as it is.
    void writeControlBit(uint8_t bit, bool on);

    uint8_t m_adjustment = 0;
    uint8_t m_killEnable = 0;
    uint8_t m_saveAll = 0;

private:
    struct Cell {
        uint32_t value = 0;
        uint16_t state = 0;
        char time[22] = {};
    };
    const ItemDef &itemDef(Item item) const;
    template <class Record>
    Record plainRecord(Item item);
    template <class Record, class Decode>
    Record readRecord(Item item, Record &rec, Decode decode);
    template <class Record>
    void writeRecord(Item item, const Record &record);
    uint8_t codeOf(const ItemDef &s) const;
    bool readAnswer(const ItemDef &s, CanMsg &answer, TimeText &time);
    void sendValue(const ItemDef &s, uint32_t value);

    std::span<const ItemDef> m_items;
    uint8_t m_channel = 1;
    std::array<Cell, size_t(Item::Count)> m_cells{};
    HVNominal m_channelNominal, m_moduleNominal;
    HVDeviceInfo m_deviceInfo;
    HVSupplies m_supplies;
};

}  // namespace hvcontrol::access
