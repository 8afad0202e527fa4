// Simulated 16-channel I/O cards (device classes 4, 5, 8 and 254).
//
// Description line: module class=4 address=5 [channels=8] [vnom=3000] [inom=3000 (uA)] [chvnom=...]
//                   [chinom=...] [serial=0x1234] [release=3.21] [text=BXJ-IO1] and the boot-loader keys
//                   of bootloader.h; chvnom/chinom: per-channel nominal lists (DeviceLine::getList)
// channels= is the count the card reports (0..16); the card answers all 16 channels whatever it reports
// (the upper eight hold the set currents of the lower eight). The all-channel frames (0xE4) set the channels
// it reports.
// Not modelled: ramps (a set value is reached at once), trips and limits (only stored and reported),
// the meaning of sequence steps and polarity bits (stored and counted).
#pragma once

#include "bootmodule.h"
#include "iogeneral.h"

#include <hvsim/device.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace hvsim {

// Decimal mantissa/exponent of a module's nominal values: {Vm, Ve, Im, Ie}, Ie the power of ten of
// amperes as a two's-complement byte.
std::array<uint8_t, 4> encodeNominalMantissa(double volts, double microamps);

class IoCard : public WithBootLoader<ModuleBase> {
public:
    static constexpr int kMaxChannels = 16;

    struct Step {
        int pair;  // even channel of the pair
        uint8_t a;
        uint16_t b;
        uint8_t c;
    };

    IoCard(const DeviceLine &line);

    // State a test may look at or change.
    int channels() const { return m_channels; }
    uint16_t setVoltage(int ch) const { return m_vset[ch]; }
    uint16_t setCurrent(int ch) const { return m_iset[ch]; }
    uint16_t currentTrip(int ch) const { return m_trip[ch]; }
    std::array<uint8_t, 4> channelNominal(int ch) const { return m_chNominal[ch]; }
    uint16_t onMask() const { return m_onMask; }
    uint16_t triggerTime() const { return m_trigger; }
    uint8_t polarity() const { return m_polarity; }
    const std::vector<Step> &sequence() const { return m_steps; }
    int finishedDownloads() const { return m_finished; }
    const GeneralCommands &general() const { return m_general; }
    void setMeasured(int ch, uint16_t volts, uint16_t current)
    {
        m_vmeas[ch] = volts;
        m_imeas[ch] = current;
        m_measuredFixed[ch] = true;
    }
    // Measured voltages of a channel, one per read: each read takes the next, the last one stays; an
    // empty entry leaves that read unanswered. An empty script ends scripting for the channel.
    void scriptMeasured(int ch, std::vector<std::optional<uint16_t>> readings) { m_script[size_t(ch)] = std::move(readings); }
    // Nominal values of one channel (its own record), in volts and microamperes.
    void setChannelNominal(int ch, double volts, double microamps) { m_chNominal[size_t(ch)] = encodeNominalMantissa(volts, microamps); }
    // The channel's nominal record as its four bytes {Vm, Ve, Im, Ie}, whatever they decode to.
    void setChannelNominalBytes(int ch, std::array<uint8_t, 4> bytes) { m_chNominal[size_t(ch)] = bytes; }
    // A status word the channel reports in place of the one its masks give; nothing returns to those.
    void setChannelStatus(int ch, std::optional<uint16_t> word) { m_statusOverride[size_t(ch)] = word; }
    // Group status words 1 (voltage limit) and 3 (software current trip), one bit per channel.
    void setGroupWord(int n, uint16_t word) { (n == 1 ? m_group1 : m_group3) = word; }
    uint16_t groupWord(int n) const { return n == 1 ? m_group1 : m_group3; }
    uint8_t generalStatus() const { return m_generalStatus; }
    uint8_t generalEmcyOff() const { return m_generalEmcy; }
    uint16_t emergencyMask() const { return m_emcyMask; }
    uint16_t rampSpeed() const { return m_ramp; }
    uint16_t filterWord() const { return m_filter; }
    void setRampSpeed(uint16_t raw) { m_ramp = raw; }
    void setFilterWord(uint16_t word) { m_filter = word; }
    // Reads of the channel's measured voltage so far.
    int measuredReads(int ch) const { return m_measuredReads[size_t(ch)]; }
    // A change of the general status as the card sees it: the new status byte S and the second byte T
    // (bit 0x40: above 55 degC) go out as an unsolicited report {0xC0, S, T} at the next tick.
    void changeStatus(uint8_t status, uint8_t second);
    bool reportPending() const { return m_reportPending; }

    void onTick(BusPort &bus) override;

protected:
    bool readItem(int page, const Frame &request, Frame &answer) override;
    void writeItem(int page, const Frame &frame) override;
    void generalCommand(const Frame &frame, BusPort &bus) override;

private:
    int channelOf(uint8_t code) const;  // -1 when the channel is not fitted
    uint16_t measuredVoltage(int ch) const;
    uint16_t channelStatus(int ch) const;

    int m_channels;
    std::array<uint16_t, kMaxChannels> m_vset{}, m_iset{}, m_trip{}, m_vmeas{}, m_imeas{};
    std::array<bool, kMaxChannels> m_measuredFixed{};
    std::array<std::vector<std::optional<uint16_t>>, kMaxChannels> m_script;
    std::array<int, kMaxChannels> m_measuredReads{};
    std::array<std::array<uint8_t, 4>, kMaxChannels> m_chNominal{};
    std::array<std::optional<uint16_t>, kMaxChannels> m_statusOverride{};
    std::array<uint8_t, 4> m_nominal{};
    uint16_t m_onMask = 0, m_emcyMask = 0, m_ramp = 100, m_filter = 0x0100, m_bitRate = 125;
    uint16_t m_group1 = 0, m_group3 = 0, m_trigger = 0;
    uint8_t m_polarity = 0, m_generalEmcy = 0;
    uint16_t m_temperature = 235;  // 0.1 degC
    uint32_t m_serial;
    uint8_t m_release1, m_release2;
    std::string m_text;
    std::vector<Step> m_steps;
    int m_finished = 0;
    bool m_reportPending = false;
    uint8_t m_reportSecond = 0;
    GeneralCommands m_general;
};

void registerIoCards();

}  // namespace hvsim
