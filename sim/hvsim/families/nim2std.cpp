// Simulated two-channel standard modules (device classes 10 and 13); also the common part of the
// high-precision kind.
#include "nim2.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace hvsim {

namespace {

void put16(Frame &a, uint8_t code, uint16_t v)
{
    a.len = 3;
    a.data[0] = code;
    a.data[1] = uint8_t(v >> 8);
    a.data[2] = uint8_t(v);
}

}  // namespace

// Returns the raw channel bits, which can be 0 or above 2 (0x85 gives 5), so callers check the
// range. 0xA2 splits into base 0xA0 and channel 2. Without the special case 0xB5 would come out as
// base 0xB0, channel 5, instead of base 0xB4, channel 1.
int splitChannelCode(uint8_t code, uint8_t &base)
{
    // Codes step by 8 (0x80, 0x88, 0x90, ...) except the extended ramp at 0xB4, between 0xB0 and 0xB8.
    if ((code & 0xFC) == 0xB4) {
        base = 0xB4;
        return code & 0x03;
    }
    base = code & 0xF8;
    return code & 0x07;
}

// Packs voltage mantissa, voltage exponent, current mantissa and current exponent into 8, 4, 8 and
// 4 bits. 3000 V becomes 30 with exponent 2; 3000 uA becomes 3 with exponent 3, stored as 3 + 10 =
// 13. The bytes are therefore 0x1E, 0x20, 0x3D.
std::array<uint8_t, 3> encodeNimNominal(double volts, double microamps)
{
    long long v = std::lround(volts);
    int ve = 0;
    shrinkDecimal(v, ve, 255);
    // Scaling by 1e4 and starting at exponent -4 keeps fractions down to 0.0001 uA in whole
    // numbers.
    long long m = std::llround(microamps * 1e4);
    int e = -4;
    // Trailing zeros go first because that loses nothing; the truncating step then acts only on a
    // mantissa still too big for one byte. Stopping at 5 keeps exponent + 10 at 15, the largest
    // value the nibble holds.
    dropTrailingZeros(m, e, 5);
    shrinkDecimal(m, e, 255);
    const int n = (e + 10) & 0x0F;
    const uint8_t im = uint8_t(m);
    return {uint8_t(v), uint8_t((ve & 0x0F) << 4 | im >> 4), uint8_t((im & 0x0F) << 4 | n)};
}

Nim2Module::Nim2Module(const DeviceLine &line)
    : ModuleBase(int(line.getInt("address", 0)), int(line.getInt("class", 10)))
{
    m_channels = line.getInt("channels", 2) == 1 ? 1 : 2;
    // Channels are numbered 1 and 2 in the description.
    const std::vector<double> vnom = line.getList("chvnom", 2, line.getDouble("vnom", 3000), 1);
    const std::vector<double> inom = line.getList("chinom", 2, line.getDouble("inom", 3000), 1);
    // Per-channel arrays have three entries and leave index 0 unused, while the lists start at 0,
    // hence ch - 1.
    for (int ch = 1; ch <= 2; ++ch) m_nominal[ch] = encodeNimNominal(vnom[size_t(ch - 1)], inom[size_t(ch - 1)]);
    m_muted = uint8_t(line.getInt("mute", 0));
    m_serial = uint32_t(line.getInt("serial", 0x4700 + m_address)) & 0xFFFFFF;
    // These must be set before parsing, because a release text without a full stop leaves both
    // bytes untouched.
    m_release1 = 2;
    m_release2 = 0x05;
    parseReleaseText(line.get("release", "2.05"), m_release1, m_release2);
    m_generalStatus = 0x25;
    m_t = uint8_t(m_generalStatus & 0x20);
}

void Nim2Module::reportStatus(uint8_t s, uint8_t t)
{
    m_generalStatus = s;
    // The supplies bit travels in both bytes, so either reading of the report agrees.
    m_t = uint8_t((t & ~0x20) | (s & 0x20));
    // The frame waits for the next tick; a second call before then replaces the first, so one
    // report goes out with the latest bytes.
    m_reportPending = true;
}

void Nim2Module::onTick(BusPort &bus)
{
    ModuleBase::onTick(bus);
    // While the module is off or silenced the flag stays set, and the report leaves at the first
    // tick after that ends.
    if (m_reportPending && powered() && !faults.silent) {
        m_reportPending = false;
        // Reports go out on the identifier with bit 9 clear, so the programs tell them from answers.
        bus.send(Frame::make(uint16_t(moduleId() & ~0x200), {0xC0, m_generalStatus, m_t}));
    }
}

uint16_t Nim2Module::statusWord() const
{
    if (m_statusFixed) return m_statusWord;
    // Only the two off bits, 0x0008 for channel 1 and 0x0800 for channel 2, are recomputed. With
    // channel 1 started at a non-zero set voltage and channel 2 idle, the default 0x0808 becomes
    // 0x0800. Setting the voltage back to 0 shows the channel as off again.
    uint16_t w = m_statusWord;
    // Bit 3 of a channel's status byte: channel off.
    for (int ch = 1; ch <= 2; ++ch) {
        const uint16_t off = uint16_t(0x08 << (8 * (ch - 1)));
        if (m_starts[ch] > 0 && m_vset[ch] != 0)
            w &= uint16_t(~off);
        else
            w |= off;
    }
    return w;
}

Frame Nim2Module::deviceInfo() const
{
    Frame a;
    a.len = 7;
    a.data = {0xE0, uint8_t(m_serial >> 16), uint8_t(m_serial >> 8), uint8_t(m_serial), m_release1, m_release2,
              uint8_t(m_channels), 0};
    return a;
}

bool Nim2Module::countAndMute(uint8_t code)
{
    // Counted before the mute test, so readsOf() also shows requests that got no answer.
    ++m_reads[code];
    if (m_muted == 0) return false;
    // A channel item's base code (channel bits clear; the extended ramp's base is 0xB4) mutes it on both
    // channels.
    if (code == m_muted) return true;
    // Channel items lie in 0x80 to 0xBF. Outside that range a code is muted by an exact match
    // alone.
    if (code < 0x80 || code >= 0xC0 || m_muted < 0x80 || m_muted >= 0xC0) return false;
    uint8_t mutedBase = 0, base = 0;
    // Muting 0xA0 silences 0xA1 and 0xA2, whereas muting 0xA1 has channel bits set and leaves 0xA2
    // answered.
    return splitChannelCode(m_muted, mutedBase) == 0 && splitChannelCode(code, base) != 0 && base == mutedBase;
}

bool Nim2Module::readItem(int page, const Frame &request, Frame &a)
{
    if (page != 1 || request.len < 1) return false;  // this family has no second page
    const uint8_t code = request.data[0];
    if (countAndMute(code)) return false;
    if (code >= 0x80 && code < 0xC0) {
        uint8_t base;
        const int ch = splitChannelCode(code, base);
        // Staying silent here also protects the arrays below, which have no entry past index 2.
        if (ch < 1 || ch > m_channels) return false;
        return readChannel(base, ch, code, a);
    }
    return readModule(code, a);
}

bool Nim2Module::readChannel(uint8_t base, int ch, uint8_t code, Frame &a)
{
    switch (base) {
    case 0x80: put16(a, code, uint16_t(m_vmeas[ch])); return true;
    case 0x90: put16(a, code, uint16_t(m_imeas[ch])); return true;
    case 0x98:
        a.len = 4;
        a.data[0] = code;
        for (int i = 0; i < 3; ++i) a.data[1 + i] = m_nominal[ch][i];
        return true;
    case 0xA0: put16(a, code, uint16_t(m_vset[ch])); return true;
    case 0xA8: put16(a, code, uint16_t(m_trip[ch])); return true;
    case 0xB0:
        a.len = 2;
        a.data[0] = code;
        a.data[1] = m_ramp[ch];
        return true;
    case 0xB8:
        a.len = 2;
        a.data[0] = code;
        a.data[1] = m_autoStart[ch];
        return true;
    default: return false;
    }
}

bool Nim2Module::readModule(uint8_t code, Frame &a)
{
    switch (code) {
    case 0xC4: put16(a, code, statusWord()); return true;
    case 0xC8: put16(a, code, m_lam); return true;
    case 0xDC: put16(a, code, m_bitRate); return true;
    case 0xE0: a = deviceInfo(); return true;
    default: return false;
    }
}

void Nim2Module::writeItem(int page, const Frame &f)
{
    if (page != 1 || f.len < 1) return;
    const uint8_t code = f.data[0];
    if (code >= 0x80 && code < 0xC0) {
        uint8_t base;
        const int ch = splitChannelCode(code, base);
        if (ch >= 1 && ch <= m_channels) writeChannel(base, ch, f);
        return;
    }
    writeModule(code, f);
}

bool Nim2Module::writeChannel(uint8_t base, int ch, const Frame &f)
{
    // A short frame yields 0, but the cases that use v test the length first, so that 0 is not
    // stored.
    const uint16_t v = f.len >= 3 ? uint16_t(f.data[1] << 8 | f.data[2]) : 0;
    switch (base) {
    case 0x88:
        // Start: the channel goes to its set voltage (no ramp is modelled).
        ++m_starts[ch];
        // The measured voltage is copied at the start, so a later write of the set voltage shows
        // in it only after another start.
        m_vmeas[ch] = m_vset[ch];
        return true;
    case 0xA0: if (f.len == 3) m_vset[ch] = v; return true;
    case 0xA8: if (f.len == 3) m_trip[ch] = v; return true;
    case 0xB0: if (f.len >= 2) m_ramp[ch] = f.data[1]; return true;
    case 0xB8: if (f.len >= 2) m_autoStart[ch] = f.data[1]; return true;
    default: return false;
    }
}

void Nim2Module::writeModule(uint8_t code, const Frame &f)
{
    if (code == 0xDC && f.len >= 3) m_bitRate = uint16_t(f.data[1] << 8 | f.data[2]);
}

void Nim2Module::generalCommand(const Frame &frame, BusPort &bus)
{
    // Two-channel modules take the general frames but never answer the address request.
    switch (m_general.handle(frame, m_address, false, nullptr)) {
    case GeneralCommands::Action::Restart:
    case GeneralCommands::Action::Reset:
        m_general.takePendingAddress();
        restartLogOn();
        break;
    case GeneralCommands::Action::None:
        break;
    }
}

void registerNim2Modules()
{
    for (int cls : {10, 13})
        registerModuleFactory(cls, [](const DeviceLine &line, std::string *) -> std::unique_ptr<Device> {
            return std::make_unique<Nim2Module>(line);
        });
    // Both high-precision classes share one type, which falls back on the readers and writers
    // above for codes it does not treat itself.
    for (int cls : {11, 12})
        registerModuleFactory(cls, [](const DeviceLine &line, std::string *) -> std::unique_ptr<Device> {
            return std::make_unique<Nim2HpModule>(line);
        });
}

}  // namespace hvsim
