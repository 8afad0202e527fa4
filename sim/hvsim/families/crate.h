// Simulated crate monitoring unit: crate scan, supplies, temperatures, fans, status word, power of the
// crate's modules, network management and alarm frames.
//
// Description line: crate address=0x10 [adc=0x180] [emcy=0x90] [sub=0x7F0] [bank=0] [banks=1] [on=1]
//                   [devnum=0x12ab] [major=3] [minor=0x0a]
// The crate holds the modules of address banks bank .. bank+banks-1 (a bank is 8 addresses). Switched off,
// it silences those modules (setPowered(false)); switched on, they power up and announce again. The unit
// itself stays on the bus. Its boot loader takes the entry on SUB and talks on SUB + 1 (keys of
// bootloader.h). Not modelled: real supply dynamics.
#pragma once

#include <hvsim/device.h>

#include "bootloader.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hvsim {

class CrateUnit : public Device {
public:
    explicit CrateUnit(const DeviceLine &line);

    // Set by the bus node: visits every device on the bus, so that the crate can power its modules.
    std::function<void(const std::function<void(Device &)> &)> forEachDevice;

    void onFrame(const Frame &frame, BusPort &bus) override;
    void onTick(BusPort &bus) override;

    // State a test may look at or change.
    int address() const { return m_address; }
    uint16_t subId() const { return m_sub; }
    uint16_t adcId() const { return m_adc; }
    uint16_t emcyId() const { return m_emcy; }
    bool powerOn() const { return m_on; }
    bool started() const { return m_started; }
    uint16_t statusWord() const { return m_status; }
    int bitRateCode() const { return m_bitRate; }
    int firstBank() const { return m_bank; }
    void setTemperature(int index, int16_t value, bool fanStage2);  // index 0..2
    void setSupplies(uint16_t v24, uint16_t v5, uint16_t battery);
    // Starts an alarm condition: latches its status bit and, while started, sends {code} on EMCY at the
    // next tick.
    void raiseAlarm(uint8_t code);
    const std::vector<Frame> &nmtLog() const { return m_nmtLog; }
    // Leaves every read of one item code (0xA0 ... 0xC6) unanswered while the rest answers; 0 answers all again.
    void muteCode(uint8_t code) { m_muted = code; }
    BootLoader &bootLoader() { return m_boot; }

    // Switches the supplies as the power command does (modules of the crate follow).
    void switchPower(bool on);

private:
    void reply(BusPort &bus, Frame frame);
    bool request(const Frame &f, Frame &a) const;
    void command(const Frame &f);
    void applyPower();

    int m_address;
    uint16_t m_adc, m_emcy, m_sub;
    int m_bank, m_banks;
    bool m_on;
    bool m_started = true;
    bool m_powerApplied = false;
    uint16_t m_status = 0;
    int m_bitRate = 125;
    uint16_t m_v24 = 2048, m_v5 = 2048, m_vbat = 2000;
    std::array<int16_t, 3> m_temp{30, 35, 28};
    std::array<bool, 3> m_fan2{};
    uint32_t m_devnum;
    uint8_t m_major, m_minor;
    std::vector<Frame> m_nmtLog;
    std::vector<uint8_t> m_pendingAlarms;
    unsigned m_answers = 0;
    uint8_t m_muted = 0;
    BootLoader m_boot;
};

// Makes a crate unit from a "crate" description line.
std::unique_ptr<Device> createCrateUnit(const DeviceLine &line, std::string *error);

}  // namespace hvsim
