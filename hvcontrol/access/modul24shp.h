// Command class of the 8-channel 24-bit modules (device classes 1, 2 and 3).
#pragma once

#include "classiccommand.h"

namespace hvcontrol::access {

// Channel part. Its device class picks the family window: THV639xx3 for class 3, else THV639xxx.
class THVChannel24 : public ClassicCommand {
public:
    THVChannel24();

    HVValue24 GetVoltageSet() { return readValue24(Item::VoltageSet); }
    void SetVoltage(const HVValue24 &value) { writeValue24(Item::VoltageSet, value); }
    HVValue24 GetVoltageMeasured() { return readValue24(Item::VoltageMeasured); }
    HVValue24 GetCurrentMeasured() { return readValue24(Item::CurrentMeasured); }
    HVValue GetChannelStatus() { return readValue(Item::ChannelStatus); }
    HVValue24 GetCurrentTrip() { return readValue24(Item::CurrentTrip); }
    void SetCurrentTrip(const HVValue24 &value) { writeValue24(Item::CurrentTrip, value); }
    HVNominal GetChannelNominal() { return readNominal(Item::ChannelNominal); }

    char ChannelNames[8][12];
};

class THVModul24SHP : public THVChannel24 {
public:
    uint16_t GetRampSpeed() { return uint16_t(readPlain(Item::RampSpeed)); }
    void SetRampSpeed(uint16_t v) { writePlain(Item::RampSpeed, v); }
    // DLC-3 answers carry units of 200; DLC-4 answers the 24-bit value.
    uint32_t GetRampSpeedLong() { return readPlain(Item::RampSpeedLong); }
    void SetRampSpeedLong(uint32_t v) { writePlain(Item::RampSpeedLong, v); }
    uint16_t GetChannelOnMask() { return uint16_t(readPlain(Item::ChannelOnMask)); }
    void SetChannelOnMask(uint16_t v) { writePlain(Item::ChannelOnMask, v); }
    uint16_t GetKillEnableMask() { return uint16_t(readPlain(Item::KillEnableMask)); }
    void SetKillEnableMask(uint16_t v) { writePlain(Item::KillEnableMask, v); }
    uint16_t GetEmergencyMask() { return uint16_t(readPlain(Item::EmergencyMask)); }
    void SetEmergencyMask(uint16_t v) { writePlain(Item::EmergencyMask, v); }

    void SetSafetyLoopReset(bool on) { writeControlBit(0x04, on); }
    void SetAdjustment(bool on) { writeControlBit(0x10, on); m_adjustment = on; }
    uint8_t GetAdjustment() { return readStatusBit(0x10, m_adjustment); }
    void SetSaveAll(bool on) { writeControlBit(0x80, on); m_saveAll = on; }
    uint8_t GetSaveAll() { return readStatusBit(0x80, m_saveAll); }

    void SetVoltageAll(uint32_t v) { writePlain(Item::VoltageAll, v); }
    // Current-trip threshold of all channels.
    void SetCurrentAll(uint32_t v) { writePlain(Item::CurrentAll, v); }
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
    // Mask of the channels present; the windows show only those.
    uint16_t GetChannelAvailMask() { return uint16_t(readPlain(Item::ChannelAvailMask)); }
    uint16_t GetChannelsAvailable() { return uint16_t(readPlain(Item::ChannelsAvailable)); }
    uint32_t GetHwVoltageLimit() { return readPlain(Item::HwVoltageLimit); }
    uint32_t GetHwCurrentLimit() { return readPlain(Item::HwCurrentLimit); }
    uint16_t GetBitRate() { return uint16_t(readPlain(Item::BitRate)); }
    void SetBitRate(uint16_t v) { writePlain(Item::BitRate, v); }
    uint32_t GetErrorThreshold() { return readPlain(Item::ErrorThreshold); }
    void SetErrorThreshold(uint32_t v) { writePlain(Item::ErrorThreshold, v); }
    uint8_t GetRelayMask() { return uint8_t(readPlain(Item::RelayMask)); }
    void SetRelayMask(uint8_t v) { writePlain(Item::RelayMask, v); }
    HVDeviceInfo GetDeviceInfo() { return readDeviceInfo(); }
};

}  // namespace hvcontrol::access
