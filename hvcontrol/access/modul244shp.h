// Command class of the 8-channel 24-bit voltage-and-current modules (device class 7).
#pragma once

#include "classiccommand.h"

namespace hvcontrol::access {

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

    char ChannelNames[8][12];
};

class THVModul244SHP : public THVChannel244 {
public:
    // 16-bit view of the ramp (the profiles use it).
    uint16_t GetRampSpeed() { return uint16_t(readPlain(Item::RampSpeed)); }
    void SetRampSpeed(uint16_t v) { writePlain(Item::RampSpeed, v); }
    // 24-bit view of the ramp (the window uses it); the answer's length is not looked at.
    uint32_t GetRampSpeedLong() { return readPlain(Item::RampSpeedLong); }
    void SetRampSpeedLong(uint32_t v) { writePlain(Item::RampSpeedLong, v); }
    uint16_t GetChannelOnMask() { return uint16_t(readPlain(Item::ChannelOnMask)); }
    void SetChannelOnMask(uint16_t v) { writePlain(Item::ChannelOnMask, v); }
    uint16_t GetEmergencyMask() { return uint16_t(readPlain(Item::EmergencyMask)); }
    void SetEmergencyMask(uint16_t v) { writePlain(Item::EmergencyMask, v); }

    void SetSafetyLoopReset(bool on) { writeControlBit(0x04, on); }
    void SetAdjustment(bool on) { writeControlBit(0x10, on); m_adjustment = on; }
    uint8_t GetAdjustment() { return readStatusBit(0x10, m_adjustment); }
    void SetKillEnable(bool on) { writeControlBit(0x40, on); m_killEnable = on; }
    uint8_t GetKillEnable() { return readStatusBit(0x40, m_killEnable); }
    void SetSaveAll(bool on) { writeControlBit(0x80, on); m_saveAll = on; }
    uint8_t GetSaveAll() { return readStatusBit(0x80, m_saveAll); }

    void SetVoltageAll(uint32_t v) { writePlain(Item::VoltageAll, v); }
    // Set current of all channels.
    void SetCurrentAll(uint32_t v) { writePlain(Item::CurrentAll, v); }
    HVNominal GetNominalValues() { return readNominal(Item::NominalValues); }
    uint16_t GetFilter() { return uint16_t(readPlain(Item::Filter)); }
    HVSupplies GetSupplies() { return readSupplies(); }

    uint16_t GetVoltageLimitStatus() { return uint16_t(readPlain(Item::VoltageLimitStatus)); }
    void SetVoltageLimitStatus(uint16_t v) { writePlain(Item::VoltageLimitStatus, v); }
    uint16_t GetCurrentLimitStatus() { return uint16_t(readPlain(Item::CurrentLimitStatus)); }
    void SetCurrentLimitStatus(uint16_t v) { writePlain(Item::CurrentLimitStatus, v); }
    uint16_t GetInhibitStatus() { return uint16_t(readPlain(Item::InhibitStatus)); }
    void SetInhibitStatus(uint16_t v) { writePlain(Item::InhibitStatus, v); }
    uint16_t GetCurrentTripStatus() { return uint16_t(readPlain(Item::CurrentTripStatus)); }
    void SetCurrentTripStatus(uint16_t v) { writePlain(Item::CurrentTripStatus, v); }

    uint32_t GetHwVoltageLimit() { return readPlain(Item::HwVoltageLimit); }
    uint32_t GetHwCurrentLimit() { return readPlain(Item::HwCurrentLimit); }
    uint16_t GetBitRate() { return uint16_t(readPlain(Item::BitRate)); }
    void SetBitRate(uint16_t v) { writePlain(Item::BitRate, v); }
    uint32_t GetErrorThreshold() { return readPlain(Item::ErrorThreshold); }
    void SetErrorThreshold(uint32_t v) { writePlain(Item::ErrorThreshold, v); }
    HVDeviceInfo GetDeviceInfo() { return readDeviceInfo(); }
};

}  // namespace hvcontrol::access
