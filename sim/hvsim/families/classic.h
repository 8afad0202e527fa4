// Simulated classic HV modules: device class 0 (16 channels, 16-bit), 1/2/3 (8 channels, 24-bit),
// 6 (8 channels, voltage and current, 16-bit) and 7 (8 channels, voltage and current, 24-bit).
//
// Description line: module class=<c> address=<a> [channels=N] [vnom=3000 (V)] [inom=3000 (uA)]
//   [chvnom=<V>,<V>,... chinom=<uA>,<uA>,... (per-channel nominal values, DeviceLine::getList; default
//   vnom/inom; classes 1 and 2 report them but scale every value by the module's)] [serial=0x1234] [release=3.21] [text=ZXR-16C]
//   [status=0x25] [present=0xFF (classes 1-3)] [avail=8] [reported=<channel count in the device information>]
//   [tempsupply=1 (class 0: DLC-3 supplies answer)]
//   [hwvlimit=<raw>] [hwilimit=<raw>] [temperature=235 (0.1 degC)] [load=<MOhm>] [trip=<uA>] [ramp=instant]
//   and the boot-loader keys of bootloader.h
// Outputs move to the set voltage at the ramp speed (50000 or 10^7 = the module's nominal voltage per second,
// so a channel with another nominal moves by other raw steps; status bit 0x0800 meanwhile) while
// a channel is on and free of emergency; off, emergency and trips drop them at once. A load gives the
// measured current. A current above a channel's software trip threshold (classes 0-3; 0: none) latches group
// word 3 and switches the channel off; classes 6 and 7 limit at the set current (a trip when kill is
// enabled, else the voltage regulates down, latching group word 2). Outputs above the hardware limits latch
// group words 1 and 2.
// Every new latch clears the sum bit and sends one status report. Not modelled: EEPROM storage.
#pragma once

#include "iogeneral.h"

#include <hvsim/device.h>
#include <hvsim/generic.h>

#include "bootmodule.h"

#include <array>
#include <cstdint>
#include <string>

namespace hvsim {

// Builds on the generic module for its request counters and recorded general frames (bus-layer tests
// read them); every item answer comes from the family tables here, and unknown codes stay unanswered.
class ClassicModule : public WithBootLoader<GenericModule> {
public:
    static constexpr int kMaxChannels = 16;
    struct Row;  // one item of the family's command table (classic.cpp)

    explicit ClassicModule(const DeviceLine &line);

    int channels() const { return m_channels; }
    uint32_t setVoltage(int ch) const { return m_vset[ch]; }
    uint32_t setCurrent(int ch) const { return m_iset[ch]; }
    uint32_t currentTrip(int ch) const { return m_trip[ch]; }
    uint16_t onMask() const { return m_onMask; }
    uint16_t killMask() const { return m_killMask; }
    uint16_t emergencyMask() const { return m_emcyMask; }
    uint16_t groupStatus(int n) const { return m_group[n - 1]; }  // 1..4
    uint16_t inhibitStatus() const { return m_inhibit; }
    uint32_t ramp24() const { return m_ramp; }
    int rampWriteLength() const { return m_rampWriteLen; }  // DLC of the last ramp write (3 or 4)
    uint16_t filter() const { return m_filter; }
    uint16_t bitRate() const { return m_bitRate; }
    uint32_t errorThreshold() const { return m_errThreshold; }
    uint8_t relayMask() const { return m_relay; }
    uint8_t pwmCalibration() const { return m_pwm; }
    bool killEnabled() const { return m_killEnable; }
    int controlWrites() const { return m_controlWrites; }
    // The general frames on identifier 4 as the module took them (configuration mode, bit rate,
    // temperature).
    const GeneralCommands &general() const { return m_general; }

    // Test hooks: measured values of a channel, group status bits, an unsolicited status report.
    void setMeasured(int ch, uint32_t volts, uint32_t current);
    void setGroupStatus(int n, uint16_t mask) { m_group[n - 1] = mask; }
    // Changes the status byte S and the second byte T and reports them unsolicited at the next tick.
    void reportStatus(uint8_t s, uint8_t t);
    // Opens the safety loop: every output drops, the loop bit clears and one status report goes out.
    void openSafetyLoop();
    // Class 7: the external INHIBIT input of a channel fires: the channel goes off, its bit latches in the
    // INHIBIT word (a write of the bit resets it) and one status report goes out.
    void inhibit(int ch);
    // Classes 1-3: channels come and go at run time (available mask and count).
    void setPresent(uint16_t mask, uint16_t count)
    {
        m_present = mask;
        m_avail = count;
    }
    // Extra channel status bits that stay until set again (classes 1-3: 0x0080 sense line error, 0x0040
    // not working; or any state a test wants to show).
    void setStatusBits(int ch, uint16_t bits)
    {
        if (ch >= 0 && ch < m_channels)
            m_extraStatus[size_t(ch)] = bits;
    }
    // Output of a channel in raw steps (what the measured voltage shows).
    double output(int ch) const { return m_vout[size_t(ch)]; }

    void onTick(BusPort &bus) override;

protected:
    bool readItem(int page, const Frame &request, Frame &answer) override;
    void writeItem(int page, const Frame &frame) override;
    void generalCommand(const Frame &frame, BusPort &bus) override;

private:
    const Row *find(uint8_t code, int page) const;
    uint32_t fieldValue(const Row &row, int ch, uint8_t answerLen, Frame &answer) const;
    void storeField(const Row &row, int ch, const Frame &frame);
    uint16_t channelStatus(int ch) const;
    // Moves the outputs by the time passed and applies loads, trips and limits.
    void simulate(double seconds);
    double targetOf(int ch) const;
    uint32_t measuredCurrent(int ch) const;
    uint32_t fullScale() const { return m_wide ? 10000000u : 50000u; }

    const Row *m_rows;
    size_t m_rowCount;
    bool m_wide;  // 24-bit values
    int m_channels;
    int m_reportedChannels;
    std::array<uint32_t, kMaxChannels> m_vset{}, m_iset{}, m_trip{}, m_vmeas{}, m_imeas{};
    std::array<bool, kMaxChannels> m_measuredFixed{};
    std::array<uint16_t, kMaxChannels> m_extraStatus{};
    std::array<uint8_t, 4> m_nominal{};
    std::array<std::array<uint8_t, 4>, kMaxChannels> m_chNominal{};
    uint16_t m_onMask = 0, m_killMask = 0, m_emcyMask = 0, m_filter = 0x0100, m_bitRate = 125;
    std::array<uint16_t, 4> m_group{};
    uint16_t m_inhibit = 0, m_present = 0xFF, m_avail = 8, m_temperature = 235;
    uint32_t m_ramp = 0, m_errThreshold = 0, m_hwVLimit = 0, m_hwILimit = 0;
    uint8_t m_relay = 0, m_pwm = 0, m_t = 0;
    bool m_killEnable = false, m_tempOnlySupplies = false, m_reportPending = false;
    std::array<double, kMaxChannels> m_vout{};
    double m_loadMOhm = 0;  // 0: no load
    double m_vnomVolts = 3000, m_inomMicroamps = 3000;
    std::array<double, kMaxChannels> m_chVnom{}, m_chInom{};  // volts, microamperes
    bool m_instant = false;
    int m_rampWriteLen = 0;
    int64_t m_lastTickNs = 0;
    uint32_t m_serial;
    uint8_t m_release1, m_release2;
    std::string m_text;
    int m_controlWrites = 0;
    GeneralCommands m_general;
};

void registerClassicFamilies();

}  // namespace hvsim
