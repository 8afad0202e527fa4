// Simulated two-channel high-precision modules (device classes 11 and 12): 24-bit values with a decimal
// exponent byte, an extended ramp speed and an adjustment switch.
#include "nim2.h"

namespace hvsim {

namespace {

uint32_t be24(const Frame &f) { return uint32_t(f.data[1]) << 16 | uint32_t(f.data[2]) << 8 | f.data[3]; }

void put24(Frame &a, uint8_t code, uint32_t v, int8_t exponent, bool withExponent)
{
    a.len = withExponent ? 5 : 4;
    a.data[0] = code;
    a.data[1] = uint8_t(v >> 16);
    a.data[2] = uint8_t(v >> 8);
    a.data[3] = uint8_t(v);
    a.data[4] = withExponent ? uint8_t(exponent) : 0;
}

}  // namespace

Nim2HpModule::Nim2HpModule(const DeviceLine &line)
    : Nim2Module(line)
{
    m_extRampAnswered = line.getInt("extramp", 1) != 0;
    m_vexp = int8_t(line.getInt("vexp", -3));
    m_iexp = int8_t(line.getInt("iexp", -9));
}

void Nim2HpModule::onFrame(const Frame &frame, BusPort &bus)
{
    // The adjustment and device-information reads arrive on the module identifier without the read
    // flag; they are told from writes by their length of 1.
    if (powered() && !frame.remote && frame.id == moduleId() && frame.len == 1
        && (frame.data[0] == 0xC0 || frame.data[0] == 0xE0)) {
        Frame a;
        if (!countAndMute(frame.data[0]) && readModule(frame.data[0], a)) {
            a.id = moduleId();
            answer(bus, a);
        }
        return;
    }
    Nim2Module::onFrame(frame, bus);
}

bool Nim2HpModule::readChannel(uint8_t base, int ch, uint8_t code, Frame &a)
{
    switch (base) {
    case 0x80: put24(a, code, m_vmeas[ch], m_vexp, true); return true;
    case 0x90: put24(a, code, m_imeas[ch], m_iexp, true); return true;
    case 0xA0: put24(a, code, m_vset[ch], m_vexp, true); return true;
    case 0xA8: put24(a, code, m_trip[ch], 0, false); return true;
    case 0xB4:
        if (!m_extRampAnswered) return false;  // a module without the extended ramp stays silent
        a.len = 3;
        a.data[0] = code;
        a.data[1] = uint8_t(m_extRamp[ch] >> 8);
        a.data[2] = uint8_t(m_extRamp[ch]);
        return true;
    default: return Nim2Module::readChannel(base, ch, code, a);
    }
}

bool Nim2HpModule::writeChannel(uint8_t base, int ch, const Frame &f)
{
    switch (base) {
    case 0xA0: if (f.len == 4) m_vset[ch] = be24(f); return true;
    case 0xA8: if (f.len == 4) m_trip[ch] = be24(f); return true;
    case 0xB4:
        if (m_extRampAnswered && f.len == 3) m_extRamp[ch] = uint16_t(f.data[1] << 8 | f.data[2]);
        return true;
    default: return Nim2Module::writeChannel(base, ch, f);
    }
}

bool Nim2HpModule::readModule(uint8_t code, Frame &a)
{
    if (code == 0xC0) {
        a.len = 2;
        a.data[0] = 0xC0;
        a.data[1] = m_adjust ? 0x10 : 0x00;
        return true;
    }
    return Nim2Module::readModule(code, a);
}

void Nim2HpModule::writeModule(uint8_t code, const Frame &f)
{
    if (code == 0xC0 && f.len >= 2) {
        m_adjust = (f.data[1] & 0x10) != 0;
        return;
    }
    Nim2Module::writeModule(code, f);
}

}  // namespace hvsim
