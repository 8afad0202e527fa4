// Frames and encodings of the object-addressed command set (device classes 20 to 25): object and
// sub-index numbers, request flags, value byte order and the status/event/control word bits.
#pragma once

#include <cstdint>
#include <cstring>

#include <ovracan/ovracan.h>

namespace hvcontrol::access::objset {

// Objects and their sub-indices.
enum Object : uint8_t {
    ModuleWords = 0x10,    // 0 status, 1 control, 2 event status, 3 event mask, 4/5 event channel status/mask
    ModuleFloats = 0x11,   // 0 ramp, 2 hw voltage limit, 3 hw current limit, 4 +24 V, 5 +5 V, 6 temperature, 7 threshold
    DeviceInfoExt = 0x12,  // 0x80: 32-bit device-information extension
    UserNominal = 0x14,    // 4 float, 5 word, addressed by a 16-bit index
    GroupObject = 0x20,    // 0: one group (member mask, configuration word)
    AllChannels = 0x21,    // 0 set voltage of all channels, 1 set current of all channels
    ChannelWords = 0x40,   // 0 status, 1 control, 2 event status, 3 event mask
    ChannelFloats = 0x41,  // 0 V set, 1 I set, 2 V meas, 3 I meas, 4 V bounds, 5 I bounds, 6 V nominal, 7 I nominal
};

// Channel status word (0x40/0); the same bit numbers name event status and event mask bits.
enum ChannelStatusBit : uint16_t {
    isVLIM = 1u << 15, isCLIM = 1u << 14, isTRIP = 1u << 13, isEINH = 1u << 12,
    isVBNDs = 1u << 11, isCBNDs = 1u << 10, isCV = 1u << 7, isCC = 1u << 6,
    isEMCY = 1u << 5, isRAMP = 1u << 4, isON = 1u << 3, IERR = 1u << 2, isREG = 1u << 1,
};
// Channel control word (0x40/1).
enum ChannelControlBit : uint16_t { setEMCY = 1u << 5, setON = 1u << 3 };
// Module status word (0x10/0).
enum ModuleStatusBit : uint16_t {
    isKILLena = 1u << 15, isTMPgd = 1u << 14, isSPLYgd = 1u << 13, isMODgd = 1u << 12,
    isEVNTact = 1u << 11, isSFLPgd = 1u << 10, isnoRAMP = 1u << 9, isnoSERR = 1u << 8,
    isIERR = 1u << 6, isHwVLIMgd = 1u << 5, isADJ = 1u << 0,
};
// Module event status and mask (0x10/2, 0x10/3).
enum ModuleEventBit : uint16_t {
    ETMPngd = 1u << 14, ESPLYngd = 1u << 13, ESFLPngd = 1u << 10, EIERR = 1u << 6, EHwVLIMngd = 1u << 5,
};
// Module control word (0x10/1).
enum ModuleControlBit : uint16_t { setKILENA = 1u << 14, setADJ = 1u << 12, setENDN = 1u << 11, doCLEAR = 1u << 6 };

// Written by the "reset safety loop error" action: temperature, supplies, bit 12 and safety-loop events.
constexpr uint16_t kResetErrorEvents = 0x7400;

// Floats travel as their IEEE single-precision bits, most significant byte first.
inline uint32_t floatToBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float bitsToFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline uint16_t be16(const CanMsg &m, int at) { return uint16_t(m.data[at] << 8 | m.data[at + 1]); }
inline uint32_t be32(const CanMsg &m, int at)
{
    return uint32_t(m.data[at]) << 24 | uint32_t(m.data[at + 1]) << 16 | uint32_t(m.data[at + 2]) << 8 | m.data[at + 3];
}
inline void putBe16(CanMsg &m, int at, uint16_t v)
{
    m.data[at] = uint8_t(v >> 8);
    m.data[at + 1] = uint8_t(v);
}
inline void putBe32(CanMsg &m, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) m.data[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Read request of a module object {2, obj, sub}.
inline CanMsg moduleRead(uint8_t obj, uint8_t sub) { return CanMsg{2, {obj, sub}}; }
// Read request of a channel object {3, obj, sub, ch}.
inline CanMsg channelRead(uint8_t obj, uint8_t sub, uint8_t ch) { return CanMsg{3, {obj, sub, ch}}; }
inline CanMsg moduleWrite16(uint8_t obj, uint8_t sub, uint16_t v)
{
    CanMsg m{4, {obj, sub}};
    putBe16(m, 2, v);
    return m;
}
inline CanMsg moduleWrite32(uint8_t obj, uint8_t sub, uint32_t v)
{
    CanMsg m{6, {obj, sub}};
    putBe32(m, 2, v);
    return m;
}
inline CanMsg channelWrite16(uint8_t obj, uint8_t sub, uint8_t ch, uint16_t v)
{
    CanMsg m{5, {obj, sub, ch}};
    putBe16(m, 3, v);
    return m;
}
inline CanMsg channelWrite32(uint8_t obj, uint8_t sub, uint8_t ch, uint32_t v)
{
    CanMsg m{7, {obj, sub, ch}};
    putBe32(m, 3, v);
    return m;
}
// Classic word frames these modules still answer: {1, code} read, {3, code, hi, lo} and {2, code, byte} writes.
inline CanMsg classicRead(uint8_t code) { return CanMsg{1, {code}}; }
inline CanMsg classicWrite16(uint8_t code, uint16_t v)
{
    CanMsg m{3, {code}};
    putBe16(m, 1, v);
    return m;
}
inline CanMsg classicWrite8(uint8_t code, uint8_t v) { return CanMsg{2, {code, v}}; }

}  // namespace hvcontrol::access::objset
