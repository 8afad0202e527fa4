// Command class of the 8-channel voltage-and-current modules (device class 6), 16-bit values.
#pragma once

#include "classicmodule.h"

namespace hvcontrol::access {

// Gives typed access to 8-channel modules with 16-bit values and both voltage and current set per
// channel. The channel class handles the current channel's items; the module class adds
// module-wide ones on top of it through ClassicModulePart. Accessors pass an item to a shared read
// or write helper, which leaves codes and pages to the family table.
class THVChannel8Std : public ClassicCommand {
public:
    THVChannel8Std();

    HVValue GetVoltageSet() { return readValue(Item::VoltageSet); }
    void SetVoltage(const HVValue &value) { writeValue(Item::VoltageSet, value); }
    HVValue GetCurrentSet() { return readValue(Item::CurrentSet); }
    void SetCurrent(const HVValue &value) { writeValue(Item::CurrentSet, value); }
    HVValue GetVoltageMeasured() { return readValue(Item::VoltageMeasured); }
    HVValue GetCurrentMeasured() { return readValue(Item::CurrentMeasured); }
    HVNominal GetChannelNominal() { return readNominal(Item::ChannelNominal); }
    HVValue GetChannelStatus() { return readValue(Item::ChannelStatus); }

    // Indexed by channel, 0 to 7.
    char ChannelNames[8][12];
};

class THVModul8Std : public ClassicModulePart<THVChannel8Std> {
public:
    // Module kill enable (the window's Kill button).
    void SetKillEnable(bool on) { writeControlBit(0x40, on); m_killEnable = on; }
    // Tests the bit that SetKillEnable writes, 0x40, and shares m_killEnable with it.
    uint8_t GetKillEnable() { return readStatusBit(0x40, m_killEnable); }

    // One write addresses the whole module, whatever channel is current.
    void SetVoltageAll(uint16_t v) { writePlain(Item::VoltageAll, v); }
    // Set current of all channels.
    void SetCurrentAll(uint16_t v) { writePlain(Item::CurrentAll, v); }
    void SetFilter(uint16_t v) { writePlain(Item::Filter, v); }

    // Narrowing is lossless as long as the table row stays Bits16.
    uint16_t GetErrorThreshold() { return uint16_t(readPlain(Item::ErrorThreshold)); }
    void SetErrorThreshold(uint16_t v) { writePlain(Item::ErrorThreshold, v); }
    uint16_t GetHwVoltageLimit() { return uint16_t(readPlain(Item::HwVoltageLimit)); }
    uint16_t GetHwCurrentLimit() { return uint16_t(readPlain(Item::HwCurrentLimit)); }
};

}  // namespace hvcontrol::access
