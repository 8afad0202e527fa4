// nim2std: two-channel standard modules (device classes 10, 13); window THV720xxx.
#include "nim2std.h"

#include "classiccommand.h"

#include <cstring>

namespace hvcontrol::access {

namespace {
// Two-channel command set (channel items add the channel number 1 or 2):
//   code   read                         write
constexpr uint8_t kMeasuredVoltage = 0x80;  // 16-bit
constexpr uint8_t kStart = 0x88;            //                              DLC 1
constexpr uint8_t kMeasuredCurrent = 0x90;  // 16-bit
constexpr uint8_t kNominal = 0x98;          // d1, d2, d3 nibbles
constexpr uint8_t kVoltageSet = 0xA0;       // 16-bit                       16-bit
constexpr uint8_t kCurrentTrip = 0xA8;      // 16-bit                       16-bit
constexpr uint8_t kRampSpeed = 0xB0;        // byte                         byte
constexpr uint8_t kAutoStart = 0xB8;        // byte                         byte
constexpr uint8_t kStatusWord = 0xC4;       // 16-bit (module)
constexpr uint8_t kLamStatus = 0xC8;        // 16-bit (module)
constexpr uint8_t kBitRate = 0xDC;          // 16-bit (module)              16-bit
constexpr uint8_t kDeviceInfo = 0xE0;       // s2 s1 s0 r1 r2 n (module)
}  // namespace

std::vector<StatusWarning> nim2Warnings()
{
    return classicWarnings(kSumErrorWarning, false);
}

const FamilyLinks &nim2StdLinks()
{
    // Built once on the first call, so the reference handed to the command objects stays valid for
    // the rest of the program.
    static const FamilyLinks links{
        .drainWindow = [](const CommandObject &) { return ModuleWindowId::HV720xxx; },
        .refreshWindows = [](const CommandObject &) { return std::vector{ModuleWindowId::HV720xxx}; },
        .labelWindows = [](WarningLabel, const CommandObject &) { return std::vector{ModuleWindowId::HV720xxx}; },
        .dialogTimers = {DialogTimerId::ConfigTimer1},
        .warnings = nim2Warnings(),
        .busStatusRed = false,
    };
    return links;
}

THVChNIM::THVChNIM() : THVChNIM(nim2StdLinks()) {}

// The default constructor delegates here with the standard links; the high-precision class passes
// its own, which name a different window.
THVChNIM::THVChNIM(const FamilyLinks &links) : CommandObject(links)
{
    clearChannelNames(ChannelNames);
}

// channelCode() does not check m_channel, so this is the place that keeps it at 1 or 2: channel 8,
// for example, would turn voltage set 0xA0 into current trip 0xA8.
bool THVChNIM::SetChannel(uint8_t channel)
{
    // The channel is ORed into the code as it is: anything but 1 or 2 would name another item.
    if (channel < 1 || channel > kChannels)
        return false;
    m_channel = channel;
    return true;
}

// Example: bytes 40, 0x26, 0x4A give 40 * 10^2 = 4000 V. The current mantissa spans two bytes, low
// nibble 6 and high nibble 4 making 0x64 = 100, and n = 10 leaves it at 100.
void THVChNIM::decodeNibbleNominal(const CanMsg &a, HVNominal &out)
{
    const uint8_t d1 = a.data[1], d2 = a.data[2], d3 = a.data[3];
    out.voltage = uint16_t(uint64_t(d1) * pow10u(d2 >> 4));
    const uint64_t im = uint64_t((d2 & 0x0F) << 4 | (d3 >> 4));
    const int n = d3 & 0x0F;
    // Below n = 10 the integer division drops the fraction: mantissa 150 with n = 8 becomes 150 /
    // 100 = 1.
    out.current = n >= 10 ? im * pow10u(n - 10) : im / pow10u(10 - n);
}

// answer goes in as the request and comes back as the reply. minLength counts the code byte too,
// so a byte item needs 2 and a 16-bit item 3.
bool THVChNIM::readChannel(uint8_t base, CanMsg &answer, TimeText &time, uint8_t minLength)
{
    answer = readRequest(channelCode(base));
    return request(ReadPage1, answer, time, DrainFor::Window, minLength);
}

uint8_t THVChNIM::readChannelByte(uint8_t base, uint8_t &kept)
{
    CanMsg a;
    TimeText time;
    kept = readChannel(base, a, time, 2) ? decodeByte(a) : 0;
    return kept;
}

bool THVChNIM::readModule(uint8_t code, uint8_t flags, DrainFor drain, CanMsg &answer, TimeText &time,
                          uint8_t minLength)
{
    answer = readRequest(code);
    return request(flags, answer, time, drain, minLength);
}

HVValue THVChNIM::readValue(uint8_t base, HVValue &cell)
{
    CanMsg a;
    TimeText time;
    // Cleared ahead of the request so that the state of an earlier reading does not carry over.
    // The value is replaced only when markRead() returns true, so state, not value, tells whether
    // the reading is fresh.
    cell.state = 0;
    if (markRead(cell, readChannel(base, a, time, 3), time))
        cell.value = decode16(a);
    return cell;
}

void THVChNIM::SetVoltage(const HVValue &value)
{
    send(WritePage1, write16(channelCode(kVoltageSet), value.value));
    // Only the number is taken over; state and time still belong to the last read.
    // SetCurrentTrip() differs: it stores the caller's whole struct.
    m_voltageSet.value = value.value;
}

HVValue THVChNIM::GetVoltageSet() { return readValue(kVoltageSet, m_voltageSet); }
HVValue THVChNIM::GetVoltageMeasured() { return readValue(kMeasuredVoltage, m_voltageMeasured); }
HVValue THVChNIM::GetCurrentMeasured() { return readValue(kMeasuredCurrent, m_currentMeasured); }
HVValue THVChNIM::GetCurrentTrip() { return readValue(kCurrentTrip, m_currentTrip); }

HVNominal THVChNIM::GetChannelNominal()
{
    CanMsg a;
    TimeText time;
    m_nominal.state = 0;
    if (markRead(m_nominal, readChannel(kNominal, a, time, 4), time))
        decodeNibbleNominal(a, m_nominal);
    return m_nominal;
}

void THVChNIM::SetCurrentTrip(const HVValue &value)
{
    send(WritePage1, write16(channelCode(kCurrentTrip), value.value));
    m_currentTrip = value;
}

// m_rampSpeed is left alone here and changes only when GetRampSpeed() asks the module.
void THVChNIM::SetRampSpeed(uint8_t voltsPerSecond) { send(WritePage1, write8(channelCode(kRampSpeed), voltsPerSecond)); }

uint8_t THVChNIM::GetRampSpeed() { return readChannelByte(kRampSpeed, m_rampSpeed); }

void THVChNIM::SetAutoStartMask(uint8_t mask) { send(WritePage1, write8(channelCode(kAutoStart), mask)); }

uint8_t THVChNIM::GetAutoStartMask() { return readChannelByte(kAutoStart, m_autoStart); }

// The code is the whole message, 0x89 for channel A and 0x8A for B; the target is whatever
// SetVoltage() sent before.
void THVChNIM::StartVoltageChange()
{
    CanMsg msg{};
    msg.len = 1;
    msg.data[0] = channelCode(kStart);
    send(WritePage1, msg);
}

// One read feeds three results: m_statusWord falls to 0 on failure, m_answeredStatusWord keeps the
// last real answer, and the cached status becomes 0 or 1. Word 0x0080 (error on A) gives 0, word
// 0x0101 gives 1.
uint16_t THVChNIM::readGeneralStatus(DrainFor drain)
{
    CanMsg a;
    TimeText time;
    const bool ok = readModule(kStatusWord, ReadPage1, drain, a, time, 3);
    m_statusWord = ok ? decode16(a) : 0;
    if (ok)
        m_answeredStatusWord = m_statusWord;
    // Set after a miss as well, so true together with an empty answeredStatusWord() means asked
    // but not answered so far.
    m_statusAsked = true;
    // Bit 0x80 of either channel byte marks an error; a failed read counts as one.
    SetCachedStatus(ok && (m_statusWord & 0x8080) == 0 ? 1 : 0);
    return m_statusWord;
}

uint16_t THVChNIM::readLamStatus(DrainFor drain)
{
    CanMsg a;
    TimeText time;
    // A result of 0 can mean a failed read or an answered word with no bit set; the two are not
    // told apart.
    m_lamStatus = readModule(kLamStatus, ReadPage1, drain, a, time, 3) ? decode16(a) : 0;
    return m_lamStatus;
}

uint16_t THVChNIM::readBitRate()
{
    CanMsg a;
    TimeText time;
    m_bitRate = readModule(kBitRate, ReadPage1, DrainFor::Window, a, time, 3) ? decode16(a) : 0;
    return m_bitRate;
}

// The cache takes the new rate at once; a later readBitRate() replaces it with the module's
// answer, or with 0 on failure.
void THVChNIM::writeBitRate(uint16_t kbits)
{
    send(WritePage1, write16(kBitRate, kbits));
    m_bitRate = kbits;
}

// The flags come from the caller because the families ask differently: the standard class passes
// ReadPage1, the high-precision class the low bit of its identifier.
HVDeviceInfo THVChNIM::readDeviceInfo(uint8_t flags, DrainFor drain)
{
    CanMsg a;
    TimeText time;
    m_deviceInfo.state = 0;
    // Seven bytes are the code plus the six information bytes. On failure the earlier contents
    // stay, with state 0.
    if (readModule(kDeviceInfo, flags, drain, a, time, 7)) {
        decodeDeviceInfo(a, m_deviceInfo);
        m_deviceInfo.state = kStateValid;
        copyTime(m_deviceInfo.time, time);
    }
    return m_deviceInfo;
}

}  // namespace hvcontrol::access
