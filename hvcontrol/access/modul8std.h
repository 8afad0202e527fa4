// Command class of the 8-channel voltage-and-current modules (device class 6), 16-bit values.
#pragma once

#include "classiccommand.h"

namespace hvcontrol::access {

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

    char ChannelNames[8][12];
};

class THVModul8Std : public THVChannel8Std {
public:
    uint16_t GetRampSpeed() { return uint16_t(readPlain(Item::RampSpeed)); }
    void SetRampSpeed(uint16_t v) { writePlain(Item::RampSpeed, v); }
    uint16_t GetChannelOnMask() { return uint16_t(readPlain(Item::ChannelOnMask)); }
    void SetChannelOnMask(uint16_t v) { writePlain(Item::ChannelOnMask, v); }
    uint16_t GetEmergencyMask() { return uint16_t(readPlain(Item::EmergencyMask)); }
    void SetEmergencyMask(uint16_t v) { writePlain(Item::EmergencyMask, v); }

    void SetSafetyLoopReset(bool on) { writeControlBit(0x04, on); }
    void SetAdjustment(bool on) { writeControlBit(0x10, on); m_adjustment = on; }
    uint8_t GetAdjustment() { return readStatusBit(0x10, m_adjustment); }
    // Module kill enable (the window's Kill button).
    void SetKillEnable(bool on) { writeControlBit(0x40, on); m_killEnable = on; }
    uint8_t GetKillEnable() { return readStatusBit(0x40, m_killEnable); }
    void SetSaveAll(bool on) { writeControlBit(0x80, on); m_saveAll = on; }
    uint8_t GetSaveAll() { return readStatusBit(0x80, m_saveAll); }

    void SetVoltageAll(uint16_t v) { writePlain(Item::VoltageAll, v); }
    // Set current of all channels.
    void SetCurrentAll(uint16_t v) { writePlain(Item::CurrentAll, v); }
    HVNominal GetNominalValues() { return readNominal(Item::NominalValues); }
    uint16_t GetFilter() { return uint16_t(readPlain(Item::Filter)); }
    void SetFilter(uint16_t v) { writePlain(Item::Filter, v); }
    HVSupplies GetSupplies() { return readSupplies(); }

    uint16_t GetVoltageLimitStatus() { return uint16_t(readPlain(Item::VoltageLimitStatus)); }
    void SetVoltageLimitStatus(uint16_t v) { writePlain(Item::VoltageLimitStatus, v); }
    uint16_t GetCurrentLimitStatus() { return uint16_t(readPlain(Item::CurrentLimitStatus)); }
    void SetCurrentLimitStatus(uint16_t v) { writePlain(Item::CurrentLimitStatus, v); }
    // A failed read returns 0.
    uint16_t GetCurrentTripStatus() { return uint16_t(readPlain(Item::CurrentTripStatus)); }
    void SetCurrentTripStatus(uint16_t v) { writePlain(Item::CurrentTripStatus, v); }

    HVDeviceInfo GetDeviceInfo() { return readDeviceInfo(); }
    uint16_t GetBitRate() { return uint16_t(readPlain(Item::BitRate)); }
    void SetBitRate(uint16_t v) { writePlain(Item::BitRate, v); }
    uint16_t GetErrorThreshold() { return uint16_t(readPlain(Item::ErrorThreshold)); }
    void SetErrorThreshold(uint16_t v) { writePlain(Item::ErrorThreshold, v); }
    uint16_t GetHwVoltageLimit() { return uint16_t(readPlain(Item::HwVoltageLimit)); }
    uint16_t GetHwCurrentLimit() { return uint16_t(readPlain(Item::HwCurrentLimit)); }
};

}  // namespace hvcontrol::access
