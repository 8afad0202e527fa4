// General commands on identifier 4 as a simulated module takes them: configuration mode, restart, reset,
// re-addressing, bit rate, temperature and (I/O cards only) the address request answered on identifier 3.
#pragma once

#include <hvsim/device.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hvsim {

// Firmware release text "3.21" as the device-information bytes: r1 = major, r2 = two decimal digits as
// nibbles (0x21). Without a full stop r1 and r2 keep what they hold.
void parseReleaseText(const std::string &text, uint8_t &r1, uint8_t &r2);

// Decimal mantissa and exponent of the nominal-value encodings. shrinkDecimal divides value by ten
// (truncating) while it exceeds limit; dropTrailingZeros divides a non-zero value by ten while it ends
// in a zero and exponent is below maxExponent. Each step adds one to exponent.
void shrinkDecimal(long long &value, int &exponent, long long limit);
void dropTrailingZeros(long long &value, int &exponent, int maxExponent);

// What one module remembers of the general commands. A module owns one and feeds it every frame on
// identifier 4; the module applies what `take()` reports.
class GeneralCommands {
public:
    enum class Action { None, Restart, Reset };

    // Handles one frame on identifier 4. address is the module's current address; answerAddress makes
    // the module answer the address request (a remote frame of length 0 on identifier 4).
    Action handle(const Frame &frame, int address, bool answerAddress, Frame *addressAnswer);

    bool configMode() const { return m_config; }
    int pendingAddress() const { return m_pendingAddress; }  // -1: none
    int takePendingAddress();                                  // returns and clears
    uint16_t bitRate() const { return m_bitRate; }           // last {0xD4} value, 0 before
    int16_t temperature() const { return m_temperature; }     // last {0xD8} value, 0.1 degC
    bool temperatureSet() const { return m_temperatureSet; }
    int lastMode() const { return m_mode; }                   // last {0xE0, m}, -1 before
    const std::vector<Frame> &log() const { return m_log; }   // every frame seen on identifier 4

private:
    bool m_config = false;
    int m_pendingAddress = -1;
    uint16_t m_bitRate = 0;
    int16_t m_temperature = 0;
    bool m_temperatureSet = false;
    int m_mode = -1;
    std::vector<Frame> m_log;
};

}  // namespace hvsim
