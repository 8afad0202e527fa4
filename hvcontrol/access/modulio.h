// THVChannelIOStd / THVModulIOStd: command object of the 16-channel I/O cards (device classes 4, 5, 8, 254).
// Also the base of the general-command class TNmt and the module list's Broadcast object.
// GUI thread only: reads run the shared request cycle (drain, silent retries, "Communication error!").
#pragma once

#include "classiccommand.h"

#include <initializer_list>

namespace hvcontrol::access {

// The I/O-card window offers, besides the module-window services, the channel pair that sequence
// downloads go to. The window implements this next to ModuleWindowService.
class IoCardWindowService {
public:
    virtual ~IoCardWindowService() = default;
    // Even channel of the pair holding the selected channel: 0, 2, 4, or 6 for any other channel.
    virtual uint8_t GetSequenceChannel() const = 0;
};

// One step of a sequence download: three numbers whose meaning is the card firmware's.
struct SequenceStep {
    uint8_t first = 0;
    uint16_t second = 0;
    uint8_t third = 0;
};

// Channel part: the items of the current channel.
class THVChannelIOStd : public ClassicCommand {
public:
    static constexpr int kChannels = 16;
    static constexpr int kNameSize = 12;

    THVChannelIOStd();

    // The current channel, 0..15; a channel outside that range is refused (false) and the current one kept.
    bool SetChannel(uint8_t channel);

    void SetVoltage(const HVValue &value) { writeValue(Item::VoltageSet, value); }
    HVValue GetVoltageSet() { return readValue(Item::VoltageSet); }
    void SetCurrent(const HVValue &value) { writeValue(Item::CurrentSet, value); }
    HVValue GetVoltageMeasured() { return readValue(Item::VoltageMeasured); }
    HVValue GetCurrentMeasured() { return readValue(Item::CurrentMeasured); }
    HVValue GetChannelStatus() { return readValue(Item::ChannelStatus); }
    void SetCurrentTrip(const HVValue &value) { writeValue(Item::CurrentTrip, value); }
    HVValue GetCurrentTrip() { return readValue(Item::CurrentTrip); }
    HVNominal GetChannelNominal() { return readNominal(Item::ChannelNominal); }
    // Sends the nominal values as a two-digit voltage and a refined current mantissa/exponent pair.
    // Refused (false, nothing sent) when they cannot be carried: voltage below 10 V, current 0, or a
    // current mantissa above 255.
    bool SetChannelNominal(const HVNominal &nominal);
    // Changes one of the two values: the new one in the form above, the other one (as the card reported
    // it in `reported`) in a form that the card reads back as the same value, zero included. Refused
    // (false, nothing sent) when the new value cannot be carried.
    bool SetChannelNominalVoltage(uint16_t volts, const HVNominal &reported);
    bool SetChannelNominalCurrent(uint64_t nanoamperes, const HVNominal &reported);
    HVNominal writtenChannelNominal() const { return m_writtenNominal; }

    // Sequence download to the channel pair of the I/O-card window's selection (0xA0+s, page 2, DLC 5).
    // False when no I/O-card window is there to tell the pair.
    bool DownloadToBuffer(const SequenceStep &step);
    // The same to an explicit pair s (even, 0..14); other values are refused.
    bool DownloadToPair(const SequenceStep &step, uint8_t pair);
    // Closes a download with {0xB0+s} on page 2 when flag is true; nothing otherwise.
    void FinishDownload(bool flag);
    SequenceStep lastStep() const { return m_lastStep; }

    // Channel names, one 12-character cell per channel; a blank first character marks an unnamed channel.
    char ChannelNames[kChannels][kNameSize];

    // Mantissa/exponent bytes {Vm, Ve, Im, Ie} of nominal values; false when they do not fit.
    static bool encodeNominal(uint16_t volts, uint64_t nanoamperes, uint8_t out[4]);
    // Each half alone: {Vm, Ve} with two significant digits (10 V and above), {Im, Ie} refined (not 0).
    static bool encodeNominalVoltage(uint16_t volts, uint8_t out[2]);
    static bool encodeNominalCurrent(uint64_t nanoamperes, uint8_t out[2]);
    // A reported value sent back unchanged: the smallest exponent whose mantissa fits a byte, any value
    // the card can report (0 too); false only for a value no byte mantissa carries.
    static bool encodeReportedVoltage(uint16_t volts, uint8_t out[2]);
    static bool encodeReportedCurrent(uint64_t nanoamperes, uint8_t out[2]);

private:
    bool sendChannelNominal(const HVNominal &nominal, const uint8_t bytes[4]);

    SequenceStep m_lastStep;
    uint8_t m_lastPair = 0;
    HVNominal m_writtenNominal;
};

// Module part: module items, control byte, general frames.
class THVModulIOStd : public THVChannelIOStd {
public:
    // General frame on identifier 4 of the current CAN line: message = {count, count data bytes}.
    // Refused (false, nothing sent) when count exceeds 8 or fewer than count data bytes are given.
    static bool SendCommand(std::initializer_list<uint8_t> message);
    static bool SendCommand(const uint8_t *message, size_t size);

    void SetRampSpeed(uint16_t v) { writePlain(Item::RampSpeed, v); }
    uint16_t GetRampSpeed() { return uint16_t(readPlain(Item::RampSpeed)); }
    void SetChannelOnMask(uint16_t v) { writePlain(Item::ChannelOnMask, v); }
    uint16_t GetChannelOnMask() { return uint16_t(readPlain(Item::ChannelOnMask)); }
    void SetEmergencyMask(uint16_t v) { writePlain(Item::EmergencyMask, v); }
    // Takes any answer the library matched to the request.
    uint16_t GetEmergencyMask() { return uint16_t(readPlain(Item::EmergencyMask)); }
    void SetGeneralEmcyOff(bool on);                // 0xD4, page 2
    bool GetGeneralEmcyOff();
    // The byte is sent as given and becomes the cached status (the window toggles kill enable with it).
    void SetGeneralControl(uint8_t control);
    // Ramp mode: the cached control byte with bit 0x10 set or cleared; kill enable and the rest are kept.
    void SetVsetRampMode(bool on);
    bool GetVsetRampMode() { return readStatusBit(0x10, m_rampMode) != 0; }
    // Save all: 0x10 when the ramp mode is on, 0x40 from the cached byte, 0x80 when on.
    void SetSaveAll(bool on);
    bool GetSaveAll() { return readStatusBit(0x80, m_saveAll) != 0; }
    void SetVoltageAll(uint16_t v) { writePlain(Item::VoltageAll, v); }
    // Current trip of all channels.
    void SetCurrentAll(uint16_t v) { writePlain(Item::CurrentAll, v); }
    HVNominal GetNominalValues() { return readNominal(Item::NominalValues); }
    void SetFilter(uint16_t v) { writePlain(Item::Filter, v); }
    uint16_t GetFilter() { return uint16_t(readPlain(Item::Filter)); }
    HVSupplies GetSupplies() { return readSupplies(); }
    uint16_t GetVoltageLimitStatus() { return uint16_t(readPlain(Item::VoltageLimitStatus)); }
    uint16_t GetCurrentTripStatus() { return uint16_t(readPlain(Item::CurrentTripStatus)); }
    HVDeviceInfo GetDeviceInfo() { return readDeviceInfo(); }
    void SetBitRate(uint16_t kbits) { writePlain(Item::BitRate, kbits); }
    uint16_t GetBitRate() { return uint16_t(readPlain(Item::BitRate)); }
    void SetTriggerTime(uint16_t value);            // 0xC4, page 2; units of 4 us
    uint16_t GetTriggerTime();
    void SetPolarityMask(uint8_t mask);             // 0xCC, page 2
    // Takes any answer the library matched to the request.
    uint8_t GetPolarityMask();

private:
    // A page-2 module read of code on the object's own behalf; false when no answer of minLength came.
    bool readPage2(uint8_t code, uint8_t minLength, CanMsg &answer);

    uint8_t m_rampMode = 0;
    uint8_t m_generalEmcyOff = 0;
    uint16_t m_triggerTime = 0;
    uint8_t m_polarity = 0;
};

// The request-cycle links of the I/O-card family (window THV613xxx).
const FamilyLinks &ioCardLinks();

}  // namespace hvcontrol::access
