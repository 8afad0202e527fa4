// Classic frame builders and value decoders.
#include "hvframes.h"

#include <cstdio>
#include <cstring>

namespace hvcontrol::access {

void copyTime(char *dst, size_t size, const char *src)
{
    if (!dst || size == 0)
        return;
    if (!src)
        src = "";
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void presetTime(TimeText &time) { copyTime(time, kZeroTime); }

CanMsg readRequest(uint8_t code)
{
    CanMsg m{};
    m.len = 1;
    m.data[0] = code;
    return m;
}

CanMsg write8(uint8_t code, uint8_t value)
{
    CanMsg m = readRequest(code);
    m.len = 2;
    m.data[1] = value;
    return m;
}

CanMsg write16(uint8_t code, uint16_t value)
{
    CanMsg m = readRequest(code);
    m.len = 3;
    m.data[1] = uint8_t(value >> 8);
    m.data[2] = uint8_t(value);
    return m;
}

CanMsg write24(uint8_t code, uint32_t value)
{
    CanMsg m = readRequest(code);
    m.len = 4;
    m.data[1] = uint8_t(value >> 16);
    m.data[2] = uint8_t(value >> 8);
    m.data[3] = uint8_t(value);
    return m;
}

void sanitizeAnswer(CanMsg &msg)
{
    if (msg.len > 8)
        msg.len = 8;
    for (unsigned i = msg.len; i < 8; ++i)
        msg.data[i] = 0;
}

uint32_t decodeRampLong(const CanMsg &m)
{
    if (m.len == 3)
        return uint32_t(decode16(m)) * 200u;
    return decode24(m);
}

uint16_t nominalVoltage(uint8_t mantissa, uint8_t exponent)
{
    // Truncation to 16 bits is the low 16 bits of the exact product; multiplying modulo 2^16 keeps
    // that exact for every exponent (10^16 and above are multiples of 2^16).
    uint32_t v = mantissa;
    for (unsigned i = 0; i < exponent && v != 0; ++i)
        v = (v * 10u) & 0xFFFFu;
    return uint16_t(v);
}

uint64_t nominalCurrentNa(uint8_t mantissa, uint8_t exponent)
{
    // The exponent byte is the power of ten of amperes in two's complement; 9 more gives nanoamperes.
    const int power = 9 + int(exponent) - 256;
    uint64_t v = mantissa;
    if (power >= 0) {
        for (int i = 0; i < power; ++i)
            v *= 10u;
        return v;
    }
    for (int i = 0; i < -power && v != 0; ++i)
        v /= 10u;  // truncation toward zero, as the real product would be truncated
    return v;
}

void decodeNominal(const CanMsg &m, HVNominal &out)
{
    out.voltage = nominalVoltage(m.data[1], m.data[2]);
    out.current = nominalCurrentNa(m.data[3], m.data[4]);
}

void decodeDeviceInfo(const CanMsg &m, HVDeviceInfo &out)
{
    const uint32_t serial = uint32_t(m.data[1]) << 16 | uint32_t(m.data[2]) << 8 | m.data[3];
    snprintf(out.serial, sizeof out.serial, "%x", unsigned(serial));
    const uint8_t r1 = m.data[4], r2 = m.data[5];
    out.flag = (r1 & 0x05) ? 1 : 0;
    // Nibbles above 9 give the characters after '9', as the modules' firmware texts do.
    out.release[0] = char('0' + (r1 & 0x0F));
    out.release[1] = '.';
    out.release[2] = char('0' + (r2 >> 4));
    out.release[3] = char('0' + (r2 & 0x0F));
    out.release[4] = '\0';
    out.channels = m.data[6];
}

void decodeSupplies(const CanMsg &m, HVSupplies &out)
{
    for (int i = 0; i < 5; ++i)
        out.supply[i] = m.data[1 + i];
    out.temperature = uint16_t(m.data[6] << 8 | m.data[7]);
}

}  // namespace hvcontrol::access
