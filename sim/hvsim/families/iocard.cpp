// Simulated I/O cards: the classic frame layout with the I/O item set.
#include "iocard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace hvsim {

namespace {

// The value follows the item code, high byte first. Callers check for at least three bytes before
// they call.
uint16_t be16(const Frame &f) { return uint16_t(f.data[1] << 8 | f.data[2]); }

void put16(Frame &a, uint8_t code, uint16_t v)
{
    a.len = 3;
    a.data[0] = code;
    a.data[1] = uint8_t(v >> 8);
    a.data[2] = uint8_t(v);
}

void put8(Frame &a, uint8_t code, uint8_t v)
{
    a.len = 2;
    a.data[0] = code;
    a.data[1] = v;
}

}  // namespace

// The current starts as whole nanoamperes with exponent -9, so fractions of a microampere survive
// the rounding: 0.5 uA enters as 500. Both mantissas are limited to 255 because each has one byte
// in the record.
std::array<uint8_t, 4> encodeNominalMantissa(double volts, double microamps)
{
    long long v = std::lround(volts);
    int ve = 0;
    shrinkDecimal(v, ve, 255);
    long long na = std::llround(microamps * 1000.0);
    int ie = -9;
    dropTrailingZeros(na, ie, std::numeric_limits<int>::max());
    shrinkDecimal(na, ie, 255);
    // The current exponent goes out as two's complement, so -3 becomes 0xFD.
    return {uint8_t(v), uint8_t(ve), uint8_t(na), uint8_t(int8_t(ie))};
}

IoCard::IoCard(const DeviceLine &line)
    : WithBootLoader<ModuleBase>(line, int(line.getInt("address", 0)), int(line.getInt("class", 4)))
{
    // The reported count; the default card reports eight channels.
    m_channels = int(line.getInt("channels", 8));
    // A count outside 0 to 16 becomes 16, not the nearest bound; -1 gives 16 as well.
    if (m_channels < 0 || m_channels > kMaxChannels) m_channels = kMaxChannels;
    const double vnom = line.getDouble("vnom", 3000), inom = line.getDouble("inom", 3000);
    m_nominal = encodeNominalMantissa(vnom, inom);
    // Each of the 16 channels keeps its own nominal record (chvnom=/chinom= as the classic modules).
    const std::vector<double> chvnom = line.getList("chvnom", kMaxChannels, vnom);
    const std::vector<double> chinom = line.getList("chinom", kMaxChannels, inom);
    for (size_t c = 0; c < size_t(kMaxChannels); ++c)
        m_chNominal[c] = encodeNominalMantissa(chvnom[c], chinom[c]);
    // Cut to 24 bits because the 0xE0 answer carries the serial number in three bytes.
    m_serial = uint32_t(line.getInt("serial", 0x1000 + m_address)) & 0xFFFFFF;
    m_release1 = 3;
    m_release2 = 0x21;
    parseReleaseText(line.get("release", "3.21"), m_release1, m_release2);
    m_text = line.get("text", "BXJ-IO1");
    // Padded with blanks or cut to exactly seven characters, since the 0xFC answer reads indexes 0
    // to 6 without a check.
    m_text.resize(7, ' ');
    // A healthy card: no sum error, safety loop closed, supplies in bounds.
    m_generalStatus = uint8_t(line.getInt("status", 0x25));
}

// The low four bits give 0 to 15, which fits the channel arrays: code 0x85 is channel 5.
int IoCard::channelOf(uint8_t code) const
{
    // Every one of the 16 channels answers, whatever count the card reports.
    return code & 0x0F;
}

// A value fixed by setMeasured wins even while the channel is off. Otherwise the set voltage shows
// at once when the channel is on, and 0 when it is off.
uint16_t IoCard::measuredVoltage(int ch) const
{
    if (m_measuredFixed[ch]) return m_vmeas[ch];
    return (m_onMask >> ch) & 1 ? m_vset[ch] : 0;
}

// An override replaces the whole word, whatever the masks say; an empty one falls back to them. A
// channel that is on with its emergency bit set reports 0x1400.
uint16_t IoCard::channelStatus(int ch) const
{
    if (m_statusOverride[size_t(ch)])
        return *m_statusOverride[size_t(ch)];
    uint16_t s = 0;
    if ((m_onMask >> ch) & 1) s |= 0x0400;
    if ((m_emcyMask >> ch) & 1) s |= 0x1000;
    if ((m_group3 >> ch) & 1) s |= 0x0001;
    if ((m_group1 >> ch) & 1) s |= 0x8000;
    return s;
}

// Codes below 0xC0 hold the item in the high four bits and the channel in the low four; from 0xC0
// up they name items of the whole card. Page 1 has its own tables, and any other page uses the
// second ones. False declines the item.
bool IoCard::readItem(int page, const Frame &request, Frame &a)
{
    if (request.len < 1) return false;
    const uint8_t code = request.data[0];
    if (code < 0xC0) {
        int ch = channelOf(code);
        if (ch < 0) return false;
        const uint8_t base = code & 0xF0;
        if (page == 1) {
            switch (base) {
            case 0x80: {
                // Counted before the script is looked at, so reads it leaves unanswered count too.
                ++m_measuredReads[size_t(ch)];
                auto &script = m_script[size_t(ch)];
                if (script.empty()) {
                    put16(a, code, measuredVoltage(ch));
                    return true;
                }
                // Copied out before the erase below, which would invalidate a reference to the
                // first entry. The script 100, empty, 200 gives 100, no answer, 200, and then 200
                // for each further read.
                const std::optional<uint16_t> v = script.front();
                if (script.size() > 1) script.erase(script.begin());
                if (!v) return false;
                put16(a, code, *v);
                return true;
            }
            // The current stays 0 until setMeasured fixes one; switching the channel on does not
            // change it.
            case 0x90: put16(a, code, m_measuredFixed[ch] ? m_imeas[ch] : 0); return true;
            case 0xA0: put16(a, code, m_vset[ch]); return true;
            case 0xB0: put16(a, code, channelStatus(ch)); return true;
            default: return false;
            }
        }
        switch (base) {
        case 0x80: put16(a, code, m_trip[ch]); return true;
        case 0x90:
            a.len = 5;
            a.data[0] = code;
            for (int i = 0; i < 4; ++i) a.data[1 + i] = m_chNominal[ch][i];
            return true;
        default: return false;
        }
    }
    if (page == 1) {
        switch (code) {
        case 0xC0: put8(a, code, m_generalStatus); return true;
        case 0xC4: put16(a, code, m_group1); return true;
        case 0xCC: put16(a, code, m_onMask); return true;
        case 0xD0: put16(a, code, m_ramp); return true;
        case 0xD4: put16(a, code, m_emcyMask); return true;
        case 0xDC: put16(a, code, m_bitRate); return true;
        case 0xE0:
            a.len = 7;
            a.data = {0xE0, uint8_t(m_serial >> 16), uint8_t(m_serial >> 8), uint8_t(m_serial), m_release1,
                      m_release2, uint8_t(m_channels), 0};
            return true;
        case 0xF0: put16(a, code, m_filter); return true;
        case 0xF4:
            a.len = 5;
            a.data[0] = code;
            for (int i = 0; i < 4; ++i) a.data[1 + i] = m_nominal[i];
            return true;
        case 0xF8: put16(a, code, m_group3); return true;
        case 0xFC:
            a.len = 8;
            a.data[0] = code;
            for (int i = 0; i < 7; ++i) a.data[1 + i] = uint8_t(m_text[i]);
            return true;
        default: return false;
        }
    }
    switch (code) {
    case 0xC0: {
        // Supplies +24, +15, +5, -15, -5 V in 0.1 V steps, then the temperature.
        uint16_t t = m_general.temperatureSet() ? uint16_t(m_general.temperature()) : m_temperature;
        // A temperature set by a general command takes precedence over the card's own 235 (23.5
        // degC), which goes out as 00 EB. The negative supplies are sent as magnitudes.
        a.len = 8;
        a.data = {0xC0, 240, 150, 50, 150, 50, uint8_t(t >> 8), uint8_t(t)};
        return true;
    }
    case 0xC4: put16(a, code, m_trigger); return true;
    case 0xCC: put8(a, code, m_polarity); return true;
    case 0xD4: put8(a, code, m_generalEmcy); return true;
    default: return false;
    }
}

void IoCard::writeItem(int page, const Frame &f)
{
    if (f.len < 1) return;
    const uint8_t code = f.data[0];
    if (code < 0xC0) {
        const uint8_t base = code & 0xF0;
        // Step and set current share page 2 and base 0xA0; only the length separates them, five
        // bytes for a step and three for a current.
        if (page == 2 && base == 0xA0 && f.len == 5) {
            // Sequence step for a channel pair; steps are not acknowledged.
            m_steps.push_back({code & 0x0F, f.data[1], uint16_t(f.data[2] << 8 | f.data[3]), f.data[4]});
            return;
        }
        // A lone code byte ends a download and is only counted.
        if (page == 2 && base == 0xB0 && f.len == 1) {
            ++m_finished;
            return;
        }
        int ch = channelOf(code);
        if (ch < 0) return;
        if (page == 1 && base == 0xA0 && f.len >= 3) m_vset[ch] = be16(f);
        if (page == 2 && base == 0xA0 && f.len == 3) m_iset[ch] = be16(f);
        if (page == 2 && base == 0x80 && f.len >= 3) m_trip[ch] = be16(f);
        if (page == 2 && base == 0x90 && f.len == 5)
            m_chNominal[ch] = {f.data[1], f.data[2], f.data[3], f.data[4]};
        return;
    }
    if (page == 1) {
        switch (code) {
        // Status 0x25 with control byte 0x50 becomes 0x75: the bits outside 0xD0 keep their state.
        case 0xC0:
            // The control byte is absolute for bits 0x10 (ramp mode), 0x40 (kill enable), 0x80 (save all).
            if (f.len >= 2) m_generalStatus = uint8_t((m_generalStatus & ~0xD0) | (f.data[1] & 0xD0));
            break;
        // Writing a 1 clears that latched bit and a 0 leaves it: 0x0005 written with 0x0001 leaves
        // 0x0004. Group word 3 works the same way.
        case 0xC4: if (f.len >= 3) m_group1 &= uint16_t(~be16(f)); break;
        case 0xF8: if (f.len >= 3) m_group3 &= uint16_t(~be16(f)); break;
        case 0xCC: if (f.len >= 3) m_onMask = be16(f); break;
        case 0xD0: if (f.len >= 3) m_ramp = be16(f); break;
        case 0xD4: if (f.len >= 3) m_emcyMask = be16(f); break;
        case 0xDC: if (f.len >= 3) m_bitRate = be16(f); break;
        case 0xE4:
            // The channels the card reports: on a card of up to eight, the upper eight hold the set
            // currents, which no set voltage reaches.
            if (f.len >= 3)
                for (int c = 0; c < std::min(m_channels, int(kMaxChannels)); ++c) m_vset[c] = be16(f);
            break;
        case 0xF0: if (f.len >= 3) m_filter = be16(f); break;
        default: break;
        }
        return;
    }
    switch (code) {
    case 0xC4: if (f.len >= 3) m_trigger = be16(f); break;
    case 0xCC: if (f.len >= 2) m_polarity = f.data[1]; break;
    case 0xD4: if (f.len >= 2) m_generalEmcy = f.data[1] & 1; break;
    // Sets the current trip of the reported channels only: 0 to 7 on a default card, none with
    // channels=0.
    case 0xE4:
        if (f.len >= 3)
            for (int c = 0; c < std::min(m_channels, int(kMaxChannels)); ++c) m_trip[c] = be16(f);
        break;
    default: break;
    }
}

// Reads of 0xC0 show the new status at once, before the report is sent. A second change before the
// tick replaces the first, so one report goes out with the latest values.
void IoCard::changeStatus(uint8_t status, uint8_t second)
{
    m_generalStatus = status;
    m_reportSecond = second;
    m_reportPending = true;
}

void IoCard::onTick(BusPort &bus)
{
    // When this returns false, the pending report and the base class's tick both wait.
    if (!applicationTick(bus))
        return;
    // The flag is cleared only after sending, so a report raised while the card is unpowered or
    // silent goes out later.
    if (m_reportPending && powered() && !faults.silent) {
        // Reports travel on the module identifier with bit 9 clear, which marks a frame sent unasked.
        bus.send(Frame::make(uint16_t(moduleId() & ~0x200), {0xC0, m_generalStatus, m_reportSecond}));
        m_reportPending = false;
    }
    ModuleBase::onTick(bus);
}

// The shared handler decides what the frame means, and the card then acts on the result. Only a
// remote frame that yields a two-byte reply is answered.
void IoCard::generalCommand(const Frame &frame, BusPort &bus)
{
    Frame reply;
    switch (m_general.handle(frame, m_address, true, &reply)) {
    case GeneralCommands::Action::Restart: {
        // The new address is taken before the log-on restarts, so the card logs on under it. A
        // negative value keeps the present address, and a bit rate of 0 keeps the present rate.
        int a = m_general.takePendingAddress();
        if (a >= 0) m_address = a;
        if (m_general.bitRate()) m_bitRate = m_general.bitRate();
        restartLogOn();
        break;
    }
    case GeneralCommands::Action::Reset:
        restartLogOn();
        break;
    case GeneralCommands::Action::None:
        if (frame.remote && reply.len == 2) answer(bus, reply);
        break;
    }
}

void registerIoCards()
{
    // One factory serves the four classes; the constructor reads the class from the description
    // line itself.
    for (int cls : {4, 5, 8, 254})
        registerModuleFactory(cls, [](const DeviceLine &line, std::string *) -> std::unique_ptr<Device> {
            return std::make_unique<IoCard>(line);
        });
}

}  // namespace hvsim
