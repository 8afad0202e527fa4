// Command class of the 8-channel 24-bit modules (device classes 1, 2 and 3).
#pragma once

#include "classicmodule.h"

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

class THVModul24SHP : public ClassicModulePart<THVChannel24> {
public:
    // DLC-3 answers carry units of 200; DLC-4 answers the 24-bit value.
    uint32_t GetRampSpeedLong() { return readPlain(Item::RampSpeedLong); }
    void SetRampSpeedLong(uint32_t v) { writePlain(Item::RampSpeedLong, v); }
    uint16_t GetKillEnableMask() { return uint16_t(readPlain(Item::KillEnableMask)); }
    void SetKillEnableMask(uint16_t v) { writePlain(Item::KillEnableMask, v); }

    void SetVoltageAll(uint32_t v) { writePlain(Item::VoltageAll, v); }
    // Current-trip threshold of all channels.
    void SetCurrentAll(uint32_t v) { writePlain(Item::CurrentAll, v); }
    void SetFilter(uint16_t v) { writePlain(Item::Filter, v); }

    uint16_t GetFastErrorStatus() { return uint16_t(readPlain(Item::FastErrorStatus)); }
    void SetFastErrorStatus(uint16_t v) { writePlain(Item::FastErrorStatus, v); }
    // Mask of the channels present; the windows show only those.
    uint16_t GetChannelAvailMask() { return uint16_t(readPlain(Item::ChannelAvailMask)); }
    uint16_t GetChannelsAvailable() { return uint16_t(readPlain(Item::ChannelsAvailable)); }
    uint32_t GetHwVoltageLimit() { return readPlain(Item::HwVoltageLimit); }
    uint32_t GetHwCurrentLimit() { return readPlain(Item::HwCurrentLimit); }
    uint32_t GetErrorThreshold() { return readPlain(Item::ErrorThreshold); }
    void SetErrorThreshold(uint32_t v) { writePlain(Item::ErrorThreshold, v); }
    uint8_t GetRelayMask() { return uint8_t(readPlain(Item::RelayMask)); }
    void SetRelayMask(uint8_t v) { writePlain(Item::RelayMask, v); }
};

}  // namespace hvcontrol::access
