// Module identifiers, classic CAN frames, value encodings and the value records of the command classes.
#pragma once

#include <ovracan/ovracan.h>

#include <cstddef>
#include <cstdint>

namespace hvcontrol::access {

// State of a record after a good read; 0 after a failed one or while a read is under way.
constexpr uint16_t kStateValid = 0xC0;
// Time text every request and write starts with ("send at once" for the PCAN library).
constexpr char kZeroTime[] = "00:00:00.000";
// Buffer for the library's time texts (the library may append microseconds).
using TimeText = char[OVRACAN_TIME_TEXT_SIZE];

// Request flags ORed into the identifier word (bit 0 read request, bit 1 second page).
enum RequestFlags : uint8_t {
    WritePage1 = 0,
    ReadPage1 = 1,
    WritePage2 = 2,
    ReadPage2 = 3,
};

// Value records handed to callers by value. Texts are NUL-terminated.
struct HVValue {
    uint16_t value = 0;
    uint16_t state = 0;
    char time[20] = {};
};

struct HVValue24 {
    uint32_t value = 0;
    uint16_t state = 0;
    char time[22] = {};
};

struct HVNominal {
    uint16_t voltage = 0;   // volts
    uint64_t current = 0;   // nanoamperes (classic and I/O classes)
    uint16_t state = 0;
    char time[22] = {};
};

struct HVChannelNominal {
    float voltage = 0;      // volts
    float current = 0;      // amperes
    uint16_t state = 0;
    char time[22] = {};
};

struct HVDeviceInfo {
    char serial[7] = {};    // lower-case hexadecimal, no leading zeros
    uint8_t flag = 0;
    char release[5] = {};   // digit, '.', two digits
    uint8_t channels = 0;
    uint16_t state = 0;
    char time[20] = {};
};

struct HVSupplies {
    uint8_t supply[5] = {};     // +24 V, +15 V, +5 V, -15 V, -5 V in 0.1 V steps
    uint16_t temperature = 0;   // 0.1 degC steps
    float supplyF[6] = {};      // object-based modules only
    uint16_t state = 0;
    char time[22] = {};
};

// Copies a time text into a record field, always NUL-terminated, never past the field.
void copyTime(char *dst, size_t size, const char *src);
template <size_t N>
void copyTime(char (&dst)[N], const char *src) { copyTime(dst, N, src); }
// Presets a library time buffer to kZeroTime.
void presetTime(TimeText &time);
// A record that carries a value to write, its time preset to kZeroTime.
template <class Record>
Record valueRecord(uint32_t value)
{
    Record r{};
    r.value = static_cast<decltype(r.value)>(value);
    copyTime(r.time, kZeroTime);
    return r;
}
// Outcome of a read on its record: when ok, state valid and the answer's time (the value is the
// caller's to set); otherwise state 0 with value and time as they were. Returns ok.
template <class Record>
bool markRead(Record &record, bool ok, const char *time)
{
    if (ok) {
        record.state = kStateValid;
        copyTime(record.time, time);
    } else {
        record.state = 0;
    }
    return ok;
}

// Identifier word: (CAN line << 12) | module identifier with bit 0 cleared.
inline uint16_t identifierWord(uint16_t canLine, uint16_t moduleIdentifier)
{
    return uint16_t(((canLine & 0x0F) << 12) | (moduleIdentifier & 0x07FE));
}
// Module address 0..63 carried in bits 3-8 of an identifier (word).
inline unsigned moduleAddress(uint16_t idWord) { return (idWord >> 3) & 0x3F; }

// Frame builders: {DLC 1, code}, {DLC 2, code, byte}, {DLC 3, code, hi, lo}, {DLC 4, code, 24-bit BE}.
CanMsg readRequest(uint8_t code);
CanMsg write8(uint8_t code, uint8_t value);
CanMsg write16(uint8_t code, uint16_t value);
CanMsg write24(uint8_t code, uint32_t value);

// Clears the data bytes beyond the answer's length (and caps the length at 8), so that a short
// answer can never be decoded from stale buffer contents.
void sanitizeAnswer(CanMsg &msg);

// Value decoders over an answer {code, value bytes...}.
inline uint8_t decodeByte(const CanMsg &m) { return m.data[1]; }
inline uint16_t decode16(const CanMsg &m) { return uint16_t(m.data[1] << 8 | m.data[2]); }
inline uint32_t decode24(const CanMsg &m) { return uint32_t(m.data[1]) << 16 | uint32_t(m.data[2]) << 8 | m.data[3]; }
// Filter setting: bit 15 of the answer is dropped.
inline uint16_t decodeFilter(const CanMsg &m) { return uint16_t((m.data[1] & 0x7F) << 8 | m.data[2]); }
// Long ramp speed of the 24-bit family: a DLC-3 answer carries a 16-bit value in units of 200.
uint32_t decodeRampLong(const CanMsg &m);
// {code, Vm, Ve, Im, Ie}: volts = Vm * 10^Ve (truncated to 16 bits), nA = Im * 10^(9 + Ie - 256).
void decodeNominal(const CanMsg &m, HVNominal &out);
// 10^n in 64 bits (1 for n <= 0; wraps past 10^19).
inline uint64_t pow10u(int n)
{
    uint64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}
uint16_t nominalVoltage(uint8_t mantissa, uint8_t exponent);
uint64_t nominalCurrentNa(uint8_t mantissa, uint8_t exponent);
// {0xE0, s2, s1, s0, r1, r2, n}: serial text, flag, release text, channel count.
void decodeDeviceInfo(const CanMsg &m, HVDeviceInfo &out);
// {0xC0, b1..b5, t hi, t lo}: five supply bytes and the temperature.
void decodeSupplies(const CanMsg &m, HVSupplies &out);

}  // namespace hvcontrol::access
