// THVChNIM / THVNIM2Std: command object of the two-channel standard modules (device classes 10, 13).
// Channels are 1 (A) and 2 (B) and travel in the low bits of the code; every item is on page 1.
// GUI thread only: reads run the shared request cycle.
#pragma once

#include "requestcycle.h"

#include <optional>

namespace hvcontrol::access {

// Channel part; also the common part of the high-precision class.
class THVChNIM : public CommandObject {
public:
    static constexpr int kChannels = 2;
    static constexpr int kNameSize = 12;

    THVChNIM();

    // 1 = A, 2 = B; any other number is refused (false) and the current channel kept.
    bool SetChannel(uint8_t channel);
    uint8_t GetChannel() const { return m_channel; }

    void SetVoltage(const HVValue &value);      // 0xA0+ch, volts
    HVValue GetVoltageSet();
    HVValue GetVoltageMeasured();               // 0x80+ch, volts
    HVValue GetCurrentMeasured();               // 0x90+ch, microamperes
    // 0x98+ch, nibble format: voltage in volts, current field Im * 10^(n - 10) (microamperes).
    HVNominal GetChannelNominal();
    void SetCurrentTrip(const HVValue &value);  // 0xA8+ch, microamperes
    HVValue GetCurrentTrip();
    void SetRampSpeed(uint8_t voltsPerSecond);  // 0xB0+ch
    uint8_t GetRampSpeed();                     // 0 after a failed request
    void SetAutoStartMask(uint8_t mask);        // 0xB8+ch
    uint8_t GetAutoStartMask();                 // 0 after a failed request
    // {0x88+ch}: the channel moves to its set voltage.
    void StartVoltageChange();

    // One 12-character cell per channel (A, B); a blank first character marks an unnamed channel.
    char ChannelNames[kChannels][kNameSize];

    // {0x98+ch, d1, d2, d3} -> voltage and current field (state and time untouched).
    static void decodeNibbleNominal(const CanMsg &answer, HVNominal &out);

    // The status word of the last status read the module answered; nothing before the first answered one. A
    // failed read leaves it as it was: one miss tells nothing of the module's state, and whether the module
    // answers is its health's (no bus traffic).
    std::optional<uint16_t> answeredStatusWord() const { return m_answeredStatusWord; }
    // Whether the module's status was asked at all (answered or not).
    bool statusAsked() const { return m_statusAsked; }

protected:
    explicit THVChNIM(const FamilyLinks &links);

    uint8_t channelCode(uint8_t base) const { return uint8_t(base | m_channel); }
    // A read of the current channel's item; the answer must repeat the code, channel included.
    bool readChannel(uint8_t base, CanMsg &answer, TimeText &time, uint8_t minLength);
    // A byte item of the current channel, stored in kept and returned; 0 after a failed request.
    uint8_t readChannelByte(uint8_t base, uint8_t &kept);
    bool readModule(uint8_t code, uint8_t flags, DrainFor drain, CanMsg &answer, TimeText &time, uint8_t minLength);

    // Module items of both two-channel families.
    uint16_t readGeneralStatus(DrainFor drain);
    uint16_t readLamStatus(DrainFor drain);
    uint16_t readBitRate();
    void writeBitRate(uint16_t kbits);
    HVDeviceInfo readDeviceInfo(uint8_t flags, DrainFor drain);

    uint8_t m_channel = 1;
    HVValue m_voltageSet, m_voltageMeasured, m_currentMeasured, m_currentTrip;
    HVNominal m_nominal;
    uint8_t m_rampSpeed = 0, m_autoStart = 0;
    HVDeviceInfo m_deviceInfo;
    uint16_t m_statusWord = 0, m_lamStatus = 0, m_bitRate = 0;
    std::optional<uint16_t> m_answeredStatusWord;
    bool m_statusAsked = false;

private:
    HVValue readValue(uint8_t base, HVValue &cell);
};

// Runs f with the object addressing channel ch (1 or 2; any other number runs nothing), then addresses the
// channel it had before again, also when f leaves early.
template <class F>
void withChannel(THVChNIM &m, uint8_t ch, F f)
{
    struct Restore {
        THVChNIM &m;
        uint8_t kept;
        ~Restore() { m.SetChannel(kept); }
    } restore{m, m.GetChannel()};
    if (m.SetChannel(ch))
        f();
}

// Module part.
class THVNIM2Std : public THVChNIM {
public:
    // Module status word: low byte channel A, high byte channel B. The cached status becomes 1 when both
    // error bits 0x8000 and 0x0080 are clear, else 0; a failed read gives word 0 and flag 0.
    uint16_t GetGeneralStatus() { return readGeneralStatus(DrainFor::Self); }
    uint16_t GetLamStatus() { return readLamStatus(DrainFor::Self); }  // 0 after a failed request
    HVDeviceInfo GetDeviceInfo() { return readDeviceInfo(ReadPage1, DrainFor::Self); }
    uint16_t GetBitRate() { return readBitRate(); }                      // 0 after a failed request
    void SetBitRate(uint16_t kbits) { writeBitRate(kbits); }
};

const FamilyLinks &nim2StdLinks();
// Warning texts of the two-channel drains.
std::vector<StatusWarning> nim2Warnings();

}  // namespace hvcontrol::access
