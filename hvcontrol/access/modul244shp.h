// Command class of the 8-channel 24-bit voltage-and-current modules (device class 7).
#pragma once

#include "classicmodule.h"

namespace hvcontrol::access {

// Gives typed access to 8-channel modules whose voltage and current can both be set per channel.
// The channel class covers items of the current channel, and the module class builds on it through
// ClassicModulePart. Each accessor names an item and picks the helper for its width, so the choice
// has to agree with the item's table row.
class THVChannel244 : public ClassicCommand {
public:
    THVChannel244();

    HVValue24 GetVoltageSet() { return readValue24(Item::VoltageSet); }
    void SetVoltage(const HVValue24 &value) { writeValue24(Item::VoltageSet, value); }
    HVValue24 GetCurrentSet() { return readValue24(Item::CurrentSet); }
    void SetCurrent(const HVValue24 &value) { writeValue24(Item::CurrentSet, value); }
    HVValue24 GetVoltageMeasured() { return readValue24(Item::VoltageMeasured); }
    HVValue24 GetCurrentMeasured() { return readValue24(Item::CurrentMeasured); }
    HVValue GetChannelStatus() { return readValue(Item::ChannelStatus); }
    HVNominal GetChannelNominal() { return readNominal(Item::ChannelNominal); }

    // One row per channel, so an index must stay below 8.
    char ChannelNames[8][12];
};

class THVModul244SHP : public ClassicModulePart<THVChannel244> {
public:
    // 24-bit view of the ramp (the window uses it); the answer's length is not looked at.
    uint32_t GetRampSpeedLong() { return readPlain(Item::RampSpeedLong); }
    // Addresses the same code and page as the plain 16-bit ramp item, so both change one module
    // setting.
    void SetRampSpeedLong(uint32_t v) { writePlain(Item::RampSpeedLong, v); }

    void SetKillEnable(bool on) { writeControlBit(0x40, on); m_killEnable = on; }
    // Uses the same bit, 0x40, as SetKillEnable, and the same m_killEnable; change them together.
    uint8_t GetKillEnable() { return readStatusBit(0x40, m_killEnable); }

    void SetVoltageAll(uint32_t v) { writePlain(Item::VoltageAll, v); }
    // Set current of all channels.
    void SetCurrentAll(uint32_t v) { writePlain(Item::CurrentAll, v); }

    // The table row is 16 bits wide, so the cast from the wider plain value loses nothing.
    uint16_t GetInhibitStatus() { return uint16_t(readPlain(Item::InhibitStatus)); }
    void SetInhibitStatus(uint16_t v) { writePlain(Item::InhibitStatus, v); }

    uint32_t GetHwVoltageLimit() { return readPlain(Item::HwVoltageLimit); }
    uint32_t GetHwCurrentLimit() { return readPlain(Item::HwCurrentLimit); }
    uint32_t GetErrorThreshold() { return readPlain(Item::ErrorThreshold); }
    void SetErrorThreshold(uint32_t v) { writePlain(Item::ErrorThreshold, v); }
};

}  // namespace hvcontrol::access
