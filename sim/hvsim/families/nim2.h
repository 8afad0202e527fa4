// Simulated two-channel modules: standard (device classes 10, 13) and high precision (11, 12).
//
// Description line: module class=10 address=9 [channels=2] [vnom=3000] [inom=3000 (uA)] [serial=0x4711]
//                   [release=2.05] [extramp=1 (high precision: answers the extended ramp)]
//                   [chvnom=<V> | <ch>:<V>[,<ch>:<V>]] [chinom=<uA> | <ch>:<uA>[,...]] (per channel,
//                   ch 1 = A, 2 = B; vnom/inom for the channels not named) [mute=0xC4 (code left unanswered)]
// Channels are 1 (A) and 2 (B) and travel in the low bits of the code. Not modelled: ramps (a started
// channel is at its set voltage at once), trips, LAM events (stored words only). A status change made
// through reportStatus() goes out unasked as {0xC0, S, T} on the identifier with bit 9 clear.
#pragma once

#include "iogeneral.h"

#include <hvsim/device.h>

#include <array>
#include <cstdint>

namespace hvsim {

// Nibble format of a two-channel module's channel nominal values: {d1, d2, d3} for volts and microamperes.
std::array<uint8_t, 3> encodeNimNominal(double volts, double microamps);

class Nim2Module : public ModuleBase {
public:
    explicit Nim2Module(const DeviceLine &line);

    // State a test may look at or change; ch is 1 or 2.
    uint32_t setVoltage(int ch) const { return m_vset[ch]; }
    uint32_t measuredVoltage(int ch) const { return m_vmeas[ch]; }
    uint32_t currentTrip(int ch) const { return m_trip[ch]; }
    uint8_t rampSpeed(int ch) const { return m_ramp[ch]; }
    uint16_t extendedRamp(int ch) const { return m_extRamp[ch]; }
    uint8_t autoStart(int ch) const { return m_autoStart[ch]; }
    int starts(int ch) const { return m_starts[ch]; }
    uint16_t bitRate() const { return m_bitRate; }
    // Fixes the status word as given; releaseStatusWord() lets it follow the channels again.
    void setStatusWord(uint16_t w)
    {
        m_statusWord = w;
        m_statusFixed = true;
    }
    void releaseStatusWord()
    {
        m_statusWord = 0x0808;
        m_statusFixed = false;
    }
    void setLamWord(uint16_t w) { m_lam = w; }
    // Reports the module's status unasked at the next tick: {DLC 3, 0xC0, s, t} on the module identifier
    // with bit 9 clear (t bit 0x40: above 55 degC; bit 0x20 follows s bit 0x20, the supplies).
    void reportStatus(uint8_t s, uint8_t t);
    bool reportPending() const { return m_reportPending; }
    // Nominal values of one channel (volts, microamperes) as the nibble format carries them.
    void setChannelNominal(int ch, double volts, double microamps) { m_nominal[ch] = encodeNimNominal(volts, microamps); }
    std::array<uint8_t, 3> channelNominal(int ch) const { return m_nominal[ch]; }
    // Leaves every read of one item code (exact code, channel bits included; for channel items the
    // base code mutes both channels) unanswered; 0 answers everything again.
    void muteCode(uint8_t code) { m_muted = code; }
    // Read requests seen per code (answered or not).
    int readsOf(uint8_t code) const { return m_reads[code]; }
    void setMeasured(int ch, uint32_t volts, uint32_t current) { m_vmeas[ch] = volts; m_imeas[ch] = current; }
    const GeneralCommands &general() const { return m_general; }

protected:
    bool readItem(int page, const Frame &request, Frame &answer) override;
    void writeItem(int page, const Frame &frame) override;
    void generalCommand(const Frame &frame, BusPort &bus) override;
    void onTick(BusPort &bus) override;

    // Family hooks: the high-precision modules carry 24-bit values with an exponent byte.
    virtual bool readChannel(uint8_t base, int ch, uint8_t code, Frame &a);
    virtual bool writeChannel(uint8_t base, int ch, const Frame &f);
    virtual bool readModule(uint8_t code, Frame &a);
    virtual void writeModule(uint8_t code, const Frame &f);
    uint16_t statusWord() const;
    Frame deviceInfo() const;
    // Counts a read of code; true when the test muted it (the read stays unanswered).
    bool countAndMute(uint8_t code);

    int m_channels;
    std::array<uint32_t, 3> m_vset{}, m_vmeas{}, m_imeas{}, m_trip{};
    std::array<uint8_t, 3> m_ramp{0, 10, 10}, m_autoStart{};
    std::array<uint16_t, 3> m_extRamp{0, 100, 100};
    std::array<int, 3> m_starts{};
    std::array<std::array<uint8_t, 3>, 3> m_nominal{};  // per channel, nibble format d1, d2, d3
    uint16_t m_statusWord = 0x0808;      // both channels off, no error
    bool m_statusFixed = false;
    uint16_t m_lam = 0;
    uint8_t m_t = 0;
    bool m_reportPending = false;
    uint8_t m_muted = 0;
    std::array<int, 256> m_reads{};
    uint16_t m_bitRate = 125;
    uint32_t m_serial;
    uint8_t m_release1, m_release2;
    GeneralCommands m_general;
};

class Nim2HpModule : public Nim2Module {
public:
    explicit Nim2HpModule(const DeviceLine &line);
    bool adjustment() const { return m_adjust; }
    int8_t voltageExponent() const { return m_vexp; }

    void onFrame(const Frame &frame, BusPort &bus) override;

protected:
    bool readChannel(uint8_t base, int ch, uint8_t code, Frame &a) override;
    bool writeChannel(uint8_t base, int ch, const Frame &f) override;
    bool readModule(uint8_t code, Frame &a) override;
    void writeModule(uint8_t code, const Frame &f) override;

private:
    bool m_adjust = false;
    bool m_extRampAnswered;
    int8_t m_vexp;  // decimal exponent of the voltages (-3: millivolts)
    int8_t m_iexp;  // decimal exponent of the currents in amperes (-9: nanoamperes)
};

// Splits a two-channel code into its base and channel (1 or 2).
int splitChannelCode(uint8_t code, uint8_t &base);


void registerNim2Modules();

}  // namespace hvsim
