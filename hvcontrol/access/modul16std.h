// Command class of the 16-channel modules (device class 0), 16-bit values.
#pragma once

#include "classiccommand.h"

namespace hvcontrol::access {

// Channel part: the items of the current channel.
class THVChannel : public ClassicCommand {
public:
    THVChannel();

    HVValue GetVoltageSet() { return readValue(Item::VoltageSet); }
    void SetVoltage(const HVValue &value) { writeValue(Item::VoltageSet, value); }
    HVValue GetVoltageMeasured() { return readValue(Item::VoltageMeasured); }
    HVValue GetCurrentMeasured() { return readValue(Item::CurrentMeasured); }
    HVValue GetChannelStatus() { return readValue(Item::ChannelStatus); }
    HVValue GetCurrentTrip() { return readValue(Item::CurrentTrip); }
    void SetCurrentTrip(const HVValue &value) { writeValue(Item::CurrentTrip, value); }

    // 16 name cells of 12 characters; a leading blank marks a channel never named.
    char ChannelNames[16][12];
};

// Module part.
class THVModul16Std : public THVChannel {
public:
    uint16_t GetRampSpeed() { return uint16_t(readPlain(Item::RampSpeed)); }
    void SetRampSpeed(uint16_t v) { writePlain(Item::RampSpeed, v); }
    // The write does not change the kept mask; only reads do.
    uint16_t GetChannelOnMask() { return uint16_t(readPlain(Item::ChannelOnMask)); }
    void SetChannelOnMask(uint16_t v) { writePlain(Item::ChannelOnMask, v); }
    uint16_t GetKillEnableMask() { return uint16_t(readPlain(Item::KillEnableMask)); }
    void SetKillEnableMask(uint16_t v) { writePlain(Item::KillEnableMask, v); }
    uint16_t GetEmergencyMask() { return uint16_t(readPlain(Item::EmergencyMask)); }
    void SetEmergencyMask(uint16_t v) { writePlain(Item::EmergencyMask, v); }

    void SetKillEnable(bool on) { writeControlBit(0x40, on); m_killEnable = on; }
    void SetSafetyLoopReset(bool on) { writeControlBit(0x04, on); }
    void SetAdjustment(bool on) { writeControlBit(0x10, on); m_adjustment = on; }
    uint8_t GetAdjustment() { return readStatusBit(0x10, m_adjustment); }
    void SetSaveAll(bool on) { writeControlBit(0x80, on); m_saveAll = on; }
    uint8_t GetSaveAll() { return readStatusBit(0x80, m_saveAll); }
    // Resets the "hardware voltage limit too low" error.
    void SetVoltageLimitReset(bool on) { writeControlBit(0x20, on); }

    void SetVoltageAll(uint16_t v) { writePlain(Item::VoltageAll, v); }
    // Current-trip threshold of all channels.
    void SetCurrentAll(uint16_t v) { writePlain(Item::CurrentAll, v); }
    HVNominal GetNominalValues() { return readNominal(Item::NominalValues); }
    uint16_t GetFilter() { return uint16_t(readPlain(Item::Filter)); }
    void SetFilter(uint16_t v) { writePlain(Item::Filter, v); }
    HVSupplies GetSupplies() { return readSupplies(); }

    uint16_t GetVoltageLimitStatus() { return uint16_t(readPlain(Item::VoltageLimitStatus)); }
    void SetVoltageLimitStatus(uint16_t v) { writePlain(Item::VoltageLimitStatus, v); }
    uint16_t GetCurrentLimitStatus() { return uint16_t(readPlain(Item::CurrentLimitStatus)); }
    void SetCurrentLimitStatus(uint16_t v) { writePlain(Item::CurrentLimitStatus, v); }
    uint16_t GetCurrentTripStatus() { return uint16_t(readPlain(Item::CurrentTripStatus)); }
    void SetCurrentTripStatus(uint16_t v) { writePlain(Item::CurrentTripStatus, v); }
    uint16_t GetFastErrorStatus() { return uint16_t(readPlain(Item::FastErrorStatus)); }
    void SetFastErrorStatus(uint16_t v) { writePlain(Item::FastErrorStatus, v); }

    // The channel count is always 16, whatever the module reports.
    HVDeviceInfo GetDeviceInfo() { return readDeviceInfo(); }
    uint16_t GetBitRate() { return uint16_t(readPlain(Item::BitRate)); }
    void SetBitRate(uint16_t v) { writePlain(Item::BitRate, v); }
    uint16_t GetErrorThreshold() { return uint16_t(readPlain(Item::ErrorThreshold)); }
    void SetErrorThreshold(uint16_t v) { writePlain(Item::ErrorThreshold, v); }
    uint8_t GetRelayMask() { return uint8_t(readPlain(Item::RelayMask)); }
    void SetRelayMask(uint8_t v) { writePlain(Item::RelayMask, v); }
    uint16_t GetHwVoltageLimit() { return uint16_t(readPlain(Item::HwVoltageLimit)); }
    uint16_t GetHwCurrentLimit() { return uint16_t(readPlain(Item::HwCurrentLimit)); }
    // 1 when calibration is on.
    uint8_t GetPwmCalibration() { return uint8_t(readPlain(Item::PwmCalibration)); }
    void SetPwmCalibration(uint8_t v) { writePlain(Item::PwmCalibration, v); }
};

}  // namespace hvcontrol::access
