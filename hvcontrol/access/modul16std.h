// Command class of the 16-channel modules (device class 0), 16-bit values.
#pragma once

#include "classicmodule.h"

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
class THVModul16Std : public ClassicModulePart<THVChannel> {
public:
    uint16_t GetKillEnableMask() { return uint16_t(readPlain(Item::KillEnableMask)); }
    void SetKillEnableMask(uint16_t v) { writePlain(Item::KillEnableMask, v); }

    void SetKillEnable(bool on) { writeControlBit(0x40, on); m_killEnable = on; }
    // Resets the "hardware voltage limit too low" error.
    void SetVoltageLimitReset(bool on) { writeControlBit(0x20, on); }

    void SetVoltageAll(uint16_t v) { writePlain(Item::VoltageAll, v); }
    // Current-trip threshold of all channels.
    void SetCurrentAll(uint16_t v) { writePlain(Item::CurrentAll, v); }
    void SetFilter(uint16_t v) { writePlain(Item::Filter, v); }

    uint16_t GetFastErrorStatus() { return uint16_t(readPlain(Item::FastErrorStatus)); }
    void SetFastErrorStatus(uint16_t v) { writePlain(Item::FastErrorStatus, v); }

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
