// General commands on identifier 4 (module side).
#include "iogeneral.h"

#include <cstdlib>
#include <sstream>

namespace hvsim {

void parseReleaseText(const std::string &text, uint8_t &r1, uint8_t &r2)
{
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        return;
    // atoi reads the part before the full stop and the mask keeps the low nibble, so a major
    // number above 15 wraps: "18.05" gives 2.
    r1 = uint8_t(std::atoi(text.substr(0, dot).c_str()) & 0x0F);
    const std::string minor = text.substr(dot + 1);
    // A missing digit counts as zero and digits after the second are ignored: "3.2" gives 0x20,
    // "3.215" gives 0x21.
    const int hi = minor.size() > 0 ? minor[0] - '0' : 0;
    const int lo = minor.size() > 1 ? minor[1] - '0' : 0;
    r2 = uint8_t((hi & 0x0F) << 4 | (lo & 0x0F));
}

void shrinkDecimal(long long &value, int &exponent, long long limit)
{
    // Digits are cut, not rounded: 2999 with limit 255 becomes 299 and then 29, with the exponent
    // up by two.
    while (value > limit) {
        value /= 10;
        ++exponent;
    }
}

void dropTrailingZeros(long long &value, int &exponent, int maxExponent)
{
    // Zero divides by ten without end, so without the first test its exponent would climb to
    // maxExponent.
    while (value > 0 && value % 10 == 0 && exponent < maxExponent) {
        value /= 10;
        ++exponent;
    }
}

GeneralCommands::Action GeneralCommands::handle(const Frame &frame, int address, bool answerAddress,
                                                Frame *addressAnswer)
{
    // Logged ahead of the checks below, so remote, empty and unknown frames are kept as well.
    m_log.push_back(frame);
    if (frame.remote) {
        // Address request: only a data frame of length 2 {0xC0, address} on identifier 3 is taken.
        if (answerAddress && frame.len == 0 && addressAnswer) {
            *addressAnswer = Frame::make(3, {0xC0, uint8_t(address)});
        }
        return Action::None;
    }
    if (frame.len == 0)
        return Action::None;
    const uint8_t *d = frame.data.data();
    switch (d[0]) {
    case 0xC8:
        if (frame.len == 1) m_config = true;
        break;
    case 0xC4:
        if (frame.len == 1) m_config = false;
        break;
    case 0xD0:
        if (frame.len == 1) {
            m_config = false;
            // The caller carries out the restart; a stored address stays here until
            // takePendingAddress() collects it.
            return Action::Restart;
        }
        break;
    case 0xCC:
        if (frame.len == 1) {
            m_config = false;
            return Action::Reset;
        }
        break;
    case 0xC0:
        // {3, 0xC0, old, new}: stored, effective at the next restart.
        if (frame.len == 3 && d[1] == address && d[2] <= 63)
            m_pendingAddress = d[2];
        break;
    case 0xD4:
        if (frame.len == 3) m_bitRate = uint16_t(d[1] << 8 | d[2]);
        break;
    case 0xD8:
        if (frame.len == 3) {
            // The bytes are joined unsigned and then reinterpreted as signed: 0xFF 0xF6 becomes
            // -10, which is -1.0 degC.
            m_temperature = int16_t(uint16_t(d[1] << 8 | d[2]));
            m_temperatureSet = true;
        }
        break;
    case 0xE0:
        if (frame.len == 2) m_mode = d[1];
        break;
    default:
        break;
    }
    return Action::None;
}

int GeneralCommands::takePendingAddress()
{
    int a = m_pendingAddress;
    m_pendingAddress = -1;
    return a;
}

}  // namespace hvsim
