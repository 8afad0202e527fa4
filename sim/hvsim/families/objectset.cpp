// Simulated object-set modules (device classes 20 to 25): object frames, the classic words these
// modules still answer, groups, bus modes and the serial-addressed service identifier.
#include "objectset.h"
#include "objsetboot.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace hvsim {

namespace {

// Writes to the service identifier and the answers from it use 0x3F8; reads arrive with bit 0 set,
// on 0x3F9.
constexpr uint16_t kServiceId = 0x3F8;

// Copies the bit pattern instead of converting the number, so 1.0f gives 0x3F800000; put32 then
// sends it with the highest byte first.
uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float bitsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The length only grows, so a field written into the middle of an answer does not cut off what is
// already there. The caller must keep at + 1 within the eight data bytes.
void put16(Frame &a, int at, uint16_t v)
{
    a.data[size_t(at)] = uint8_t(v >> 8);
    a.data[size_t(at + 1)] = uint8_t(v);
    if (a.len < at + 2) a.len = uint8_t(at + 2);
}

void put32(Frame &a, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        a.data[size_t(at + i)] = uint8_t(v >> (24 - 8 * i));
    if (a.len < at + 4) a.len = uint8_t(at + 4);
}

// Does not look at the frame length; callers test it before reading.
uint16_t get16(const Frame &f, int at) { return uint16_t(f.data[size_t(at)] << 8 | f.data[size_t(at + 1)]); }

uint32_t get32(const Frame &f, int at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | f.data[size_t(at + i)];
    return v;
}

// Mantissa/exponent pair {m, e} with value = m * 10^e, m <= 255, e in [lo, hi]; the shortest exact one.
void encodeDecimal(double value, int lo, int hi, uint8_t &m, int &e)
{
    // Starting at the highest exponent finds the smallest mantissa: 3000 with exponents 0 to 6
    // gives 3 and 3, not 30 and 2.
    for (int x = hi; x >= lo; --x) {
        double q = value / std::pow(10.0, x);
        double r = std::round(q);
        // The tolerance absorbs float rounding: 0.003f widened to double is slightly more than
        // 0.003, yet must still count as exactly 3 * 10^-3.
        if (r >= 1 && r <= 255 && std::fabs(q - r) < 1e-6 * std::max(1.0, r)) {
            m = uint8_t(r);
            e = x;
            return;
        }
    }
    // Not exact: keep three digits at most.
    for (int x = lo; x <= hi; ++x) {
        double r = std::round(value / std::pow(10.0, x));
        if (r <= 255) {
            m = uint8_t(r);
            e = x;
            return;
        }
    }
    m = 0;
    e = 0;
}

uint32_t parseHexText(const std::string &s, uint32_t def)
{
    if (s.empty()) return def;
    // stoul throws on text that does not start with a hexadecimal number and on overflow; both end
    // in the default. A number that parses is cut to the 24 bits the device information can carry.
    try {
        return uint32_t(std::stoul(s, nullptr, 16)) & 0xFFFFFF;
    } catch (...) {
        return def;
    }
}

}  // namespace

ObjectSetModule::ObjectSetModule(const DeviceLine &line)
    : ModuleBase(int(line.getInt("address", 0)), int(line.getInt("class", 24)))
{
    int n = int(line.getInt("channels", m_class == 21 ? 16 : 8));
    if (n < 1) n = 1;
    if (n > 16) n = 16;
    m_vnom = float(line.getDouble("vnom", 3000));
    m_inom = float(line.getDouble("inom", 3000) * 1e-6);  // microamperes in the description
    m_channels.resize(size_t(n));
    for (auto &c : m_channels) {
        c.vnom = m_vnom;
        c.inom = m_inom;
        c.eventMask = 0;
    }
    // chvnom=2000 (every channel), chvnom=2000,1500 (in channel order) or chvnom=3:2000,5:1500
    const std::vector<double> chvnom = line.getList("chvnom", n, m_vnom);
    // The fallback is read again in microamperes because the loop below scales every entry;
    // passing m_inom, already in amperes, would scale it twice.
    const std::vector<double> chinom = line.getList("chinom", n, line.getDouble("inom", 3000));
    for (size_t c = 0; c < m_channels.size(); ++c) {
        m_channels[c].vnom = float(chvnom[c]);
        m_channels[c].inom = float(chinom[c] * 1e-6);
    }
    char defSerial[16];
    // Class 24 at address 5 gives the text "12405", read as hexadecimal 0x12405. It holds decimal
    // digits alone, so the decimal reading in generalCommand() takes in all of it.
    std::snprintf(defSerial, sizeof defSerial, "1%02d%02d", m_class, m_address);
    m_serial = parseHexText(line.get("serial", defSerial), 0x12345);
    std::string rel = line.get("release", "2.10");
    // Only a single digit followed by a full stop and two more characters is taken, so "2.10"
    // gives 2 and 0x10. Other shapes leave the release members as they were.
    if (rel.size() >= 4 && rel[1] == '.') {
        m_release1 = uint8_t(rel[0] - '0');
        m_release2 = uint8_t((rel[2] - '0') << 4 | (rel[3] - '0'));
    }
    m_modStatus = uint16_t(line.getInt("modstatus", 0x7700));
    m_adcRate = uint16_t(line.getInt("adcrate", 500) & 0x7FFF);
    m_hwVLimit = float(line.getDouble("hwvlimit", m_hwVLimit));
    m_hwCLimit = float(line.getDouble("hwclimit", m_hwCLimit));
    m_threshold = float(line.getDouble("threshold", m_threshold));
    // Factory index table of object 0x14: four words (at the indexes the description names) hold the
    // base indexes of factory voltage, factory current, user voltage and user current; channel n's value
    // sits at base + 56 * n. User values start equal to the factory ones.
    static const char *const kIndexKeys[4] = {"fvindex", "fiindex", "uvindex", "uiindex"};
    static const char *const kBaseKeys[4] = {"fvbase", "fibase", "uvbase", "uibase"};
    // By default the index words are 1 to 4 and the bases 0x100, 0x500, 0x900 and 0xD00. Sixteen
    // channels reach 56 * 15 = 0x348 past a base, so the default ranges do not overlap. This has
    // to follow the per-channel nominal values, which it copies.
    for (int k = 0; k < 4; ++k) {
        auto word = uint16_t(line.getInt(kIndexKeys[k], 1 + k));
        auto base = uint16_t(line.getInt(kBaseKeys[k], 0x100 + 0x400 * k));
        m_userWords[word] = base;
        for (size_t c = 0; c < m_channels.size(); ++c) {
            const Channel &ch = m_channels[c];
            m_userValues[uint16_t(base + 56 * c)] = (k % 2 == 0) ? ch.vnom : ch.inom;
        }
    }
    m_generalStatus = uint8_t(line.getInt("status", 0x25));
}

std::vector<Frame> ObjectSetModule::requestLog() const
{
    // The lock covers the making of the copy, so a caller can go through the result while the
    // module keeps logging.
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_log;
}

void ObjectSetModule::clearRequestLog()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_log.clear();
}

void ObjectSetModule::log(const Frame &f)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    // Dropping 1024 old frames at once leaves 3072, so the costly shift to the front happens once
    // in 1024 frames instead of at every one.
    if (m_log.size() >= 4096) m_log.erase(m_log.begin(), m_log.begin() + 1024);
    m_log.push_back(f);
}

void ObjectSetModule::latchChannelEvents(int channel, uint16_t bits)
{
    // An empty set of bits is turned away too; otherwise the channel would be flagged below
    // without any event to show.
    if (channel < 0 || channel >= int(m_channels.size()) || !bits)
        return;
    m_channels[size_t(channel)].eventStatus = uint16_t(m_channels[size_t(channel)].eventStatus | bits);
    // One bit per channel, channel 3 being 0x0008; the limit of 16 channels set in the constructor
    // makes them fit the word.
    m_modEventChStatus = uint16_t(m_modEventChStatus | 1u << channel);
}

void ObjectSetModule::latchGroupStatus(int n, uint16_t bits)
{
    // Bits add up until writeClassic() clears them: words 1 to 3 through 0xC4, 0xC8 and 0xF8 on
    // page 1, word 4 through 0xE0 and word 5 through 0xD0 on the other page.
    switch (n) {
    case 1: m_groupStatus1 |= bits; break;
    case 2: m_groupStatus2 |= bits; break;
    case 3: m_groupStatus3 |= bits; break;
    case 4: m_fastError |= bits; break;
    case 5: m_inhibit |= bits; break;
    default: break;
    }
}

uint16_t ObjectSetModule::groupStatus(int n) const
{
    switch (n) {
    case 1: return m_groupStatus1;
    case 2: return m_groupStatus2;
    case 3: return m_groupStatus3;
    case 4: return m_fastError;
    case 5: return m_inhibit;
    default: return 0;
    }
}

void ObjectSetModule::reportStatus(uint8_t s, uint8_t t)
{
    // Takes effect at once for a read of 0xC0, while the unasked report waits for onTick(). A
    // second call before that tick replaces the first.
    m_generalStatus = s;
    m_reportT = t;
    m_reportPending = true;
}

void ObjectSetModule::onTick(BusPort &bus)
{
    ModuleBase::onTick(bus);
    // The flag outlasts a time without power or with the silent fault on, so the report is delayed
    // and not lost.
    if (m_reportPending && powered() && !faults.silent) {
        m_reportPending = false;
        bus.send(Frame::make(uint16_t(moduleId() & ~0x200), {0xC0, m_generalStatus, m_reportT}));
    }
}

void ObjectSetModule::forceChannelStatus(int channel, uint16_t bits)
{
    if (channel >= 0 && channel < int(m_channels.size()))
        m_channels[size_t(channel)].forcedStatus = bits;
}

uint16_t ObjectSetModule::channelStatus(const Channel &ch) const
{
    // Forced bits are the starting point and live bits are added, so forcing can set a bit but not
    // hold one down. Emergency off wins over on: control 0x0008 gives 0x0088, control 0x0028 gives
    // 0x0020.
    uint16_t s = ch.forcedStatus;
    bool on = ch.control & 0x0008;
    bool emcy = ch.control & 0x0020;
    if (emcy) s |= 0x0020;
    if (on && !emcy) s |= 0x0008 | 0x0080;  // on, controlled voltage
    return s;
}

bool ObjectSetModule::readItem(int page, const Frame &rq, Frame &a)
{
    Frame logged = rq;
    // The identifier is rebuilt from the page so the log tells the four kinds of access apart: the
    // offsets from the module identifier are 1 and 3 for reads, 0 and 2 for writes.
    logged.id = uint16_t(moduleId() | (page == 1 ? 1 : 3));
    log(logged);
    // The request is already logged here, so a muted read still shows up in requestLog(). The
    // callback sees the rebuilt identifier.
    if (muteRead && muteRead(logged)) return false;
    if (rq.len == 0) return false;
    a.len = 0;
    // Codes below 0x80 are object frames and are answered on page 1 alone; the rest are the
    // classic words, which exist on both pages.
    if (rq.data[0] < 0x80) return page == 1 && readObject(rq, a);
    return readClassic(page, rq, a);
}

void ObjectSetModule::writeItem(int page, const Frame &f)
{
    Frame logged = f;
    logged.id = uint16_t(moduleId() | (page == 1 ? 0 : 2));
    log(logged);
    if (f.len == 0) return;
    if (f.data[0] < 0x80)
        writeObject(f);
    else
        writeClassic(page, f);
}

bool ObjectSetModule::readObject(const Frame &rq, Frame &a)
{
    uint8_t obj = rq.data[0], sub = rq.data[1];
    // The answer repeats object and sub code, and the put helpers extend the length from there. On
    // a false return the frame may be half filled and must not be sent.
    a.data[0] = obj;
    a.data[1] = sub;
    a.len = 2;
    switch (obj) {
    case 0x10: {
        uint16_t v;
        switch (sub) {
        case 0: v = m_modStatus; break;
        case 1: v = m_modControl; break;
        case 2: v = m_modEventStatus; break;
        case 3: v = m_modEventMask; break;
        case 4: v = m_modEventChStatus; break;
        case 5: v = m_modEventChMask; break;
        default: return false;
        }
        put16(a, 2, v);
        return true;
    }
    case 0x11: {
        float v;
        switch (sub) {
        case 0: v = m_rampSpeed; break;
        case 2: v = m_hwVLimit; break;
        case 3: v = m_hwCLimit; break;
        case 4: v = 24.1f; break;
        case 5: v = 5.02f; break;
        case 6: v = m_temperature; break;
        case 7: v = m_threshold; break;
        default: return false;
        }
        put32(a, 2, floatBits(v));
        return true;
    }
    case 0x12:
        if (sub != 0x80) return false;
        // Device-information extension: channel count and class in the low bytes.
        put32(a, 2, uint32_t(m_class) << 8 | uint32_t(m_channels.size()));
        return true;
    case 0x14: {
        if (rq.len < 4) return false;
        uint16_t index = get16(rq, 2);
        a.data[2] = rq.data[2];
        a.data[3] = rq.data[3];
        a.len = 4;
        if (sub == 4) {
            auto it = m_userValues.find(index);
            // An index nobody has set is answered with zero instead of silence. The index is
            // repeated in bytes 2 and 3, which leaves exactly four bytes for the float.
            put32(a, 4, floatBits(it == m_userValues.end() ? 0.0f : it->second));
            return true;
        }
        if (sub == 5) {
            auto it = m_userWords.find(index);
            put16(a, 4, it == m_userWords.end() ? 0 : it->second);
            return true;
        }
        return false;
    }
    case 0x20: {
        if (rq.len < 3) return false;
        const Group &g = m_groups[rq.data[2]];
        a.data[2] = rq.data[2];
        a.data[3] = 0;
        a.len = 4;
        // The mask in bytes 4 and 5 and the configuration in bytes 6 and 7 sit where writeObject()
        // expects them, so an answer has the layout of a write.
        put16(a, 4, g.mask);
        put16(a, 6, g.config);
        return true;
    }
    case 0x40:
    case 0x41: {
        if (rq.len < 3) return false;
        int c = rq.data[2];
        // Channels count from 0 here, so the number of channels is itself already out of range and
        // gets no answer.
        if (c >= int(m_channels.size())) return false;
        const Channel &ch = m_channels[size_t(c)];
        // The skew changes just the number named in the answer; the values still come from the
        // channel asked for.
        a.data[2] = uint8_t(c + channelSkew);
        a.len = 3;
        if (obj == 0x40) {
            uint16_t v;
            switch (sub) {
            case 0: v = channelStatus(ch); break;
            case 1: v = ch.control; break;
            case 2: v = ch.eventStatus; break;
            case 3: v = ch.eventMask; break;
            default: return false;
            }
            put16(a, 3, v);
            return true;
        }
        // Taken from the status and not from the control word, so emergency off brings the
        // measured values to zero and a forced on bit counts as on.
        bool on = (channelStatus(ch) & 0x0008) != 0;
        float v;
        switch (sub) {
        case 0: v = ch.vset; break;
        case 1: v = ch.iset; break;
        case 2: v = on ? ch.vset : 0.0f; break;
        // The load draws one percent of the nominal current at nominal voltage: 1500 V set on a
        // channel of 3000 V and 0.003 A reads 0.000015 A. The test on vnom avoids a division by
        // zero.
        case 3: v = on && ch.vnom > 0 ? ch.inom * ch.vset / ch.vnom * 0.01f : 0.0f; break;
        case 4: v = ch.vbounds; break;
        case 5: v = ch.ibounds; break;
        case 6: v = ch.vnom; break;
        case 7: v = ch.inom; break;
        default: return false;
        }
        put32(a, 3, floatBits(v));
        return true;
    }
    default:
        return false;
    }
}

void ObjectSetModule::writeObject(const Frame &f)
{
    uint8_t obj = f.data[0], sub = f.data[1];
    switch (obj) {
    case 0x10: {
        if (f.len < 4) return;
        uint16_t v = get16(f, 2);
        switch (sub) {
        case 1:
            // Both mirrored status bits are cleared before being set again, so dropping a control
            // bit drops its status bit. Control 0x5000 turns the default status 0x7700 into
            // 0xF701.
            m_modControl = v;
            // Kill enable and adjustment show in the status word; doCLEAR clears latched events.
            m_modStatus = uint16_t((m_modStatus & ~0x8001) | ((v & 0x4000) ? 0x8000 : 0) | ((v & 0x1000) ? 0x0001 : 0));
            if (v & 0x0040) m_modEventStatus = 0;
            if (v & 0x8000) m_modControl &= 0x7FFF;  // save-all completes at once
            break;
        // A one clears its bit and a zero leaves it: status 0x0007 written with 0x0002 becomes
        // 0x0005. The channel word at sub 4 works the same way, while the masks are simply
        // replaced.
        case 2: m_modEventStatus &= uint16_t(~v); break;
        case 3: m_modEventMask = v; break;
        case 4: m_modEventChStatus &= uint16_t(~v); break;
        case 5: m_modEventChMask = v; break;
        default: break;
        }
        return;
    }
    case 0x11:
        // A float after the two code bytes needs six bytes; shorter frames are dropped whole.
        if (f.len < 6) return;
        if (sub == 0) m_rampSpeed = bitsFloat(get32(f, 2));
        if (sub == 7) m_threshold = bitsFloat(get32(f, 2));
        return;
    case 0x14:
        if (sub == 4 && f.len >= 8) m_userValues[get16(f, 2)] = bitsFloat(get32(f, 4));
        return;
    case 0x20:
        if (f.len >= 8) m_groups[f.data[2]] = Group{get16(f, 4), get16(f, 6)};
        return;
    case 0x21:
        if (f.len < 6) return;
        // One frame sets the same value on every channel, without naming any.
        for (auto &c : m_channels) (sub == 0 ? c.vset : c.iset) = bitsFloat(get32(f, 2));
        return;
    case 0x40:
    case 0x41: {
        // Five bytes are enough for a 0x40 word; the 0x41 floats need seven and are checked again
        // below.
        if (f.len < 5 || f.data[2] >= m_channels.size()) return;
        Channel &ch = m_channels[f.data[2]];
        if (obj == 0x40) {
            uint16_t v = get16(f, 3);
            if (sub == 1) ch.control = v;
            // Clearing a channel's events leaves its bit in m_modEventChStatus, which needs its
            // own write to object 0x10, sub 4.
            if (sub == 2) ch.eventStatus &= uint16_t(~v);
            if (sub == 3) ch.eventMask = v;
            return;
        }
        if (f.len < 7) return;
        float v = bitsFloat(get32(f, 3));
        // Subs 2, 3, 6 and 7, the measured and nominal values, can be read but have no case here,
        // so writes to them change nothing.
        switch (sub) {
        case 0: ch.vset = v; break;
        case 1: ch.iset = v; break;
        case 4: ch.vbounds = v; break;
        case 5: ch.ibounds = v; break;
        default: break;
        }
        return;
    }
    default:
        return;
    }
}

bool ObjectSetModule::readClassic(int page, const Frame &rq, Frame &a)
{
    uint8_t code = rq.data[0];
    a.data[0] = code;
    a.len = 1;
    if (page == 1) {
        switch (code) {
        case 0xC0: a.data[1] = m_generalStatus; a.len = 2; return true;
        case 0xC4: put16(a, 1, m_groupStatus1); return true;
        case 0xC8: put16(a, 1, m_groupStatus2); return true;
        case 0xCC: {
            // Built from the control bits and not from the status, so a channel held by emergency
            // off still shows as switched on. Channels 0 and 2 give 0x0005.
            uint16_t mask = 0;
            for (size_t c = 0; c < m_channels.size(); ++c)
                if (m_channels[c].control & 0x0008) mask |= uint16_t(1u << c);
            put16(a, 1, mask);
            return true;
        }
        case 0xDC: put16(a, 1, m_bitRate); return true;
        case 0xE0: {
            a.data[1] = uint8_t(m_serial >> 16);
            a.data[2] = uint8_t(m_serial >> 8);
            a.data[3] = uint8_t(m_serial);
            a.data[4] = m_release1;
            a.data[5] = m_release2;
            // A reportedChannels of zero or more replaces the count in this answer alone; channel
            // access keeps to the real number.
            a.data[6] = uint8_t(reportedChannels >= 0 ? size_t(reportedChannels) : m_channels.size());
            a.len = 7;
            return true;
        }
        case 0xF0: put16(a, 1, uint16_t(0x8000 | m_adcRate)); return true;  // bit 15 carries nothing
        case 0xF4: {
            uint8_t vm, im;
            int ve, ie;
            // These are the module-wide nominal values, whatever single channels were given. 3000
            // V and 0.003 A give 3 with exponent 3 and 3 with exponent -3, the latter sent as the
            // signed byte 0xFD.
            encodeDecimal(m_vnom, 0, 6, vm, ve);
            encodeDecimal(m_inom, -15, -1, im, ie);
            a.data[1] = vm;
            a.data[2] = uint8_t(ve);
            a.data[3] = im;
            a.data[4] = uint8_t(ie & 0xFF);
            a.len = 5;
            return true;
        }
        case 0xF8: put16(a, 1, m_groupStatus3); return true;
        default: return false;
        }
    }
    switch (code) {
    case 0xC4: {
        if (rq.len < 2) return false;
        uint8_t n = rq.data[1];
        static const float kSupplies[6] = {24.0f, 15.0f, 5.0f, -15.0f, -5.0f, 0.0f};
        float v;
        // Has to come before the table lookup, since n is taken straight from the request. Number
        // 5 is the temperature, so the last table entry is not used.
        if (n > 5) return false;
        if (n == 5)
            v = m_temperature;
        else if (m_class == 20 && (n == 1 || n == 3))
            v = n == 1 ? 12.0f : -12.0f;
        else
            v = kSupplies[n];
        a.data[1] = uint8_t(n + supplySkew);
        a.len = 2;
        put32(a, 2, floatBits(v));
        return true;
    }
    case 0xD0: put16(a, 1, m_inhibit); return true;
    case 0xD4: a.data[1] = m_relayMask; a.len = 2; return true;
    case 0xDC: a.data[1] = m_pwm; a.len = 2; return true;
    case 0xE0: put16(a, 1, m_fastError); return true;
    default: return false;
    }
}

void ObjectSetModule::writeClassic(int page, const Frame &f)
{
    uint8_t code = f.data[0];
    // Without a full word this is zero, which clears nothing in the latched status words.
    uint16_t v16 = f.len >= 3 ? get16(f, 1) : 0;
    if (page == 1) {
        switch (code) {
        // Group status words latch; a write clears the bits it carries.
        case 0xC4: m_groupStatus1 &= uint16_t(~v16); break;
        case 0xC8: m_groupStatus2 &= uint16_t(~v16); break;
        case 0xCC:
            // The mask speaks for all channels at once: 0x0005 switches 0 and 2 on and the others
            // off. The remaining control bits stay as they are.
            for (size_t c = 0; c < m_channels.size(); ++c) {
                auto &ctl = m_channels[c].control;
                ctl = uint16_t((v16 >> c) & 1 ? ctl | 0x0008 : ctl & ~0x0008);
            }
            break;
        case 0xD4:
            // Only the emergency bit changes. The on bit is kept, so a channel that was on comes
            // back when its emergency bit is taken away.
            for (size_t c = 0; c < m_channels.size(); ++c) {
                auto &ctl = m_channels[c].control;
                ctl = uint16_t((v16 >> c) & 1 ? ctl | 0x0020 : ctl & ~0x0020);
            }
            break;
        case 0xDC: m_bitRate = v16; break;
        case 0xF0: m_adcRate = uint16_t(v16 & 0x7FFF); break;
        case 0xF8: m_groupStatus3 &= uint16_t(~v16); break;
        default: break;
        }
        return;
    }
    switch (code) {
    case 0xD0: m_inhibit &= uint16_t(~v16); break;
    case 0xD4: if (f.len >= 2) m_relayMask = f.data[1]; break;
    // A non-zero byte is stored as 1; with pwmRefusesOn set, a request to switch on leaves 0
    // behind, which a read then shows.
    case 0xDC: if (f.len >= 2) m_pwm = f.data[1] && !pwmRefusesOn ? 1 : 0; break;
    case 0xE0: m_fastError &= uint16_t(~v16); break;
    default: break;
    }
}

void ObjectSetModule::generalCommand(const Frame &f, BusPort &bus)
{
    // Kept for the tests to look at; the module's own reactions follow.
    m_general.handle(f, m_address, false, nullptr);
    if (f.remote || f.len == 0) return;
    // A plain mode command reaches every module, so it also ends a selection made by serial
    // number.
    if (f.data[0] == 0xE0 && f.len == 2) {
        m_busMode = f.data[1];
        ++m_modeCommands;
        m_serviceSelected = false;
        return;
    }
    if (f.data[0] == 0xE0 && f.len == 6 && f.data[1] == 0x04 && f.data[2] == 0x00) {
        // Mode switch addressed by serial number: the shown hexadecimal text is read as a decimal number.
        char text[16];
        // Serial 0x471105 is shown as "471105" and matches the asked number 471105, sent as 0x07
        // 0x30 0x41. A letter ends the decimal reading, so 0x47B1 counts as 47.
        std::snprintf(text, sizeof text, "%x", m_serial);
        uint32_t decimal = uint32_t(std::strtoul(text, nullptr, 10)) & 0xFFFFFF;
        uint32_t asked = uint32_t(f.data[3]) << 16 | uint32_t(f.data[4]) << 8 | f.data[5];
        // A number that does not match also deselects a module chosen earlier, which keeps two
        // modules from answering on the shared service identifier.
        m_serviceSelected = decimal == asked;
        if (m_serviceSelected) m_busMode = 4;
        return;
    }
    if (f.len == 1 && (f.data[0] == 0xCC || f.data[0] == 0xD0)) {
        m_serviceSelected = false;
        restartLogOn();
    }
}

void ObjectSetModule::otherFrame(const Frame &f, BusPort &bus)
{
    // The service identifier is common to all modules, so an unselected one has to stay silent and
    // ignore writes.
    if (!m_serviceSelected || f.remote || f.len == 0) return;
    if (f.id == (kServiceId | 1)) {
        log(f);
        if (muteRead && muteRead(f)) return;
        Frame a;
        // Classic codes get no answer here, although the request has been logged. readObject()
        // fills in everything but the identifier.
        if (f.data[0] < 0x80 && readObject(f, a)) {
            a.id = kServiceId;
            answer(bus, a);
        }
    } else if (f.id == kServiceId && f.data[0] < 0x80) {
        // Here the object test comes first, so a classic write on this identifier is neither
        // logged nor carried out.
        log(f);
        writeObject(f);
    }
}

void registerObjectSetFamilies()
{
    // All six classes share one type; where they differ, as in the default of 16 channels for
    // class 21, the constructor and readers look at m_class.
    for (int cls = 20; cls <= 25; ++cls)
        registerModuleFactory(cls, [](const DeviceLine &line, std::string *) -> std::unique_ptr<Device> {
            // The module runs behind its boot loader (objsetboot.h).
            return std::make_unique<ObjSetBootModule>(line);
        });
}

}  // namespace hvsim
