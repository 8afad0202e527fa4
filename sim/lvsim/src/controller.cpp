// Simulated supply controller: request framing, answers, areas, memory map and the output model.
#include "lvsim/controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

namespace sim::lvsim {

namespace {

// Turns a byte stream into answers and keeps the channel state behind them. receive() collects
// bytes until a request is complete and its checksum holds; answer() records it, lets
// answerLocked() build the regular answer and then lays the injected faults over it. Channel
// settings live in raw byte areas that the memory map also exposes, so both routes work on the
// same data. The output voltage is advanced by updateOutput() when measured values are read, not
// by a timer. m_mutex guards this state, and the helpers reached from answerLocked() rely on it
// being held already.
constexpr std::uint8_t kAck = 6;
constexpr std::uint8_t kModuleTimeout = 7;
constexpr std::uint32_t kSendAcknowledge = 0x10000;
constexpr std::uint32_t kDebug = 0x20000;
constexpr std::uint32_t kBlockBase = 36864;
constexpr std::uint32_t kBlockWords = 88;
constexpr std::uint32_t kVersionWord = 0x37F70;  // 0x3F7F70 as it travels (low 18 bits)

// A function-local static is built on first use. Area handlers are registered from initialisers of
// static objects in other source files, which may run before a plain global table here would
// exist.
std::map<std::uint32_t, AreaHandler> &handlers() {
    static std::map<std::uint32_t, AreaHandler> table;
    return table;
}
std::mutex &handlerMutex() {
    static std::mutex m;
    return m;
}

// Low byte first, whatever the byte order of the host; get16() is the inverse.
void put16(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t *p, std::uint32_t v) {
    put16(p, static_cast<std::uint16_t>(v));
    put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
std::uint16_t get16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::int16_t saturate16(double raw) {
    raw = std::round(raw);
    // Clamping has to come before the cast, because converting a double outside the int16_t range
    // is undefined. With exponent -12, 8.0 V is 32768 steps and is stored as 32767.
    return static_cast<std::int16_t>(std::clamp(raw, -32768.0, 32767.0));
}

// A physical value in channel steps, rounded and saturated to a 16-bit word.
void putSaturated(std::uint8_t *p, double steps) { put16(p, static_cast<std::uint16_t>(saturate16(steps))); }

// Fills the three channel areas from a description line; area files may replace each part.
void defaultInitialise(Channel &ch, const Description::ChannelSetup &s, bool floatGains) {
    std::uint8_t *sys = ch.system.data();
    put32(sys + 0, s.serial);
    put32(sys + 4, s.slave ? 0x8u : 0u);
    put16(sys + 8, static_cast<std::uint16_t>(s.id));
    sys[10] = static_cast<std::uint8_t>(static_cast<std::int8_t>(s.voltageExponent));
    sys[11] = static_cast<std::uint8_t>(static_cast<std::int8_t>(s.currentExponent));
    // Visits 12, 16, 20, 24 and 28, the gain word of each calibration pair; the offset word two
    // bytes further on is left alone.
    for (int off = 12; off <= 28; off += 4)
        put16(sys + off, 32768);  // gains: 32768 stands for 1.0, offsets 0
    put16(sys + 32, 100);
    // v and a are the size of one step, so dividing by them turns volts and amperes into steps:
    // with exponent -11, 8.0 V becomes 16384.
    const double v = std::ldexp(1.0, s.voltageExponent), a = std::ldexp(1.0, s.currentExponent);
    putSaturated(sys + 34, 8.0 / v);
    putSaturated(sys + 36, 5.0 / a);
    putSaturated(sys + 38, 9.0 / v);
    putSaturated(sys + 40, 10.0 / v);
    putSaturated(sys + 42, 6.0 / a);
    put16(sys + 44, 80);
    put16(sys + 46, 50);

    std::uint8_t *usr = ch.user.data();
    put16(usr + 0, static_cast<std::uint16_t>(s.group));
    // The float gains occupy bytes 2 to 9, the same bytes that otherwise hold the voltage, current
    // and two ramp words, so only one of the two layouts can be filled in.
    if (floatGains) {
        float one = 1.0f;
        std::memcpy(usr + 2, &one, 4);
        std::memcpy(usr + 6, &one, 4);
    } else {
        putSaturated(usr + 2, s.unom / v);
        putSaturated(usr + 4, s.inom / a);
        put16(usr + 6, 10);
        put16(usr + 8, 10);
    }
    putSaturated(usr + 12, 0.5 / v);
    putSaturated(usr + 14, 8.5 / v);
    putSaturated(usr + 16, 9.5 / v);
    putSaturated(usr + 18, 5.5 / a);
    put16(usr + 20, 70);
    put16(usr + 22, 40);
    put16(usr + 26, 1000);

    std::memset(ch.firmware.data(), 0, ch.firmware.size());
    // The name field is 16 bytes. A longer name is cut, and one of exactly 16 characters has no
    // terminating zero.
    std::memcpy(ch.firmware.data(), s.firmwareName.data(), std::min<std::size_t>(16, s.firmwareName.size()));
    for (int i = 0; i < 4; ++i)
        ch.firmware[19 - i] = s.version[i];
}

bool parseVersion(const std::string &text, std::array<std::uint8_t, 4> *out) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return false;
    *out = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
            static_cast<std::uint8_t>(d)};
    return true;
}

}  // namespace

void registerAreaHandler(const AreaHandler &handler) {
    std::lock_guard lock(handlerMutex());
    // Registering an area a second time replaces its earlier handler.
    handlers()[handler.area] = handler;
}

// Hands out a copy, so the callbacks run without handlerMutex held and a later registration cannot
// change a handler while it is in use.
static bool findHandler(std::uint32_t area, AreaHandler *out) {
    std::lock_guard lock(handlerMutex());
    auto it = handlers().find(area);
    if (it == handlers().end())
        return false;
    *out = it->second;
    return true;
}

std::uint32_t Channel::serialNumber() const {
    // The top byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or
    // more would be shifted into the sign bit.
    return system[0] | (system[1] << 8) | (system[2] << 16) | (static_cast<std::uint32_t>(system[3]) << 24);
}
std::uint16_t Channel::idGroup() const { return get16(user.data()); }

int Description::channelCount() const {
    std::string p = pidText;
    std::transform(p.begin(), p.end(), p.begin(), ::toupper);
    // This count also fixes where the network words start in the memory map, independently of how
    // many channels the description really lists.
    return p == "0012" ? 16 : 12;
}

bool Description::parse(const std::string &text, Description *out, std::string *error) {
    // Everything is collected in a local object and copied to *out at the very end, so a failed
    // parse leaves the caller's description unchanged.
    Description d;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string &msg) {
        if (error)
            *error = "line " + std::to_string(lineNo) + ": " + msg;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key))
            continue;
        if (key == "product" || key == "pid") {
            if (!(words >> d.pidText))
                return fail("product needs a value");
        } else if (key == "vid") {
            if (!(words >> d.vidText))
                return fail("vid needs a value");
        } else if (key == "serial") {
            if (!(words >> d.serial))
                return fail("serial needs a value");
        } else if (key == "description") {
            // Takes the rest of the line, inner spaces included, after skipping the blanks that
            // follow the keyword.
            std::getline(words >> std::ws, d.description);
        } else if (key == "channel") {
            ChannelSetup c;
            if (!(words >> c.id) || c.id < 0 || c.id >= kMaxModules)
                return fail("channel needs an id 0..126");
            // Default serial numbers follow the id, so channel 5 gets 1005 unless a serial option
            // on the same line replaces it.
            c.serial = 1000u + static_cast<std::uint32_t>(c.id);
            std::string opt;
            while (words >> opt) {
                // This option stands alone. It has to be handled before the value is read, or it
                // would swallow the next option's name.
                if (opt == "slave") {
                    c.slave = true;
                    continue;
                }
                std::string value;
                if (!(words >> value))
                    return fail(opt + " needs a value");
                try {
                    if (opt == "serial") c.serial = static_cast<std::uint32_t>(std::stoul(value, nullptr, 0));
                    else if (opt == "group") c.group = std::stoi(value);
                    else if (opt == "vexp") c.voltageExponent = std::stoi(value);
                    else if (opt == "iexp") c.currentExponent = std::stoi(value);
                    else if (opt == "unom") c.unom = std::stod(value);
                    else if (opt == "inom") c.inom = std::stod(value);
                    else if (opt == "firmware") c.firmwareName = value;
                    else if (opt == "noise") c.noise = std::stoi(value) != 0;
                    else if (parseErrorOption(opt, std::stod(value), &c.errors)) {}
                    else if (opt == "version") {
                        if (!parseVersion(value, &c.version))
                            return fail("bad version " + value);
                    } else
                        return fail("unknown channel option " + opt);
                } catch (const std::exception &) {
                    return fail("bad number " + value);
                }
            }
            d.channels.push_back(c);
            d.explicitChannels = true;
        } else if (key == "nochannels") {
            // Marks the empty channel list as intended, which keeps the defaults below from being
            // added.
            d.explicitChannels = true;
        } else {
            return fail("unknown item " + key);
        }
    }
    // Done after the last line because the number of default channels depends on the product,
    // which may be given anywhere in the text.
    if (!d.explicitChannels) {
        for (int id = 0; id < d.channelCount(); ++id) {
            ChannelSetup c;
            c.id = id;
            c.serial = 1000u + static_cast<std::uint32_t>(id);
            d.channels.push_back(c);
        }
    }
    *out = d;
    return true;
}

Controller::Controller(const Description &description) : m_description(description) {
    m_channelCount = description.channelCount();
    std::string pid = description.pidText;
    const bool floatGains = pid == "0011";
    const auto now = std::chrono::steady_clock::now();
    for (const auto &s : description.channels) {
        Channel &ch = m_channels[s.id];
        ch.present = true;
        ch.lastUpdate = now;
        ch.errors = s.errors;
        ch.noise = s.noise;
        defaultInitialise(ch, s, floatGains);
        // The hooks run after the defaults are in place, so a handler's initialise can replace
        // just the parts it cares about.
        for (std::uint32_t area : {0x0000u, 0x1000u, 0x2000u, 0xF000u}) {
            AreaHandler h;
            if (findHandler(area, &h) && h.initialise)
                h.initialise(ch, s);
        }
    }
    // Network defaults: 192.168.1.10/24, gateway .1, auto-negotiation, http 80, snmp 161.
    // Bytes the program does not interpret carry a pattern, so that a write-back that loses them shows.
    for (std::size_t i = 0; i < m_network.size(); ++i)
        m_network[i] = static_cast<std::uint8_t>(0xA0 + i);
    // These writes must follow the pattern loop, which covers the whole array and would otherwise
    // overwrite them.
    put16(&m_network[44], 0);
    put16(&m_network[46], 0);
    put32(&m_network[0], 0xC0A8010A);
    put32(&m_network[4], 0xFFFFFF00);
    put32(&m_network[8], 0xC0A80101);
    put16(&m_network[12], 0x4);
    put16(&m_network[14], 0x4D5E);
    put16(&m_network[16], 0x2B3C);
    put16(&m_network[18], 0x001A);
    put16(&m_network[28], 80);
    put16(&m_network[32], 161);
}

// Two header bytes and a checksum are the minimum; the extended flag adds three address bytes, and
// only a write carries data words. With b1 = 0x3A, an extended write of two words, the length is 3
// + 3 + 4 = 10.
std::size_t Controller::requestLength(std::uint8_t b0, std::uint8_t b1) {
    std::size_t n = 3;
    if (b1 & 0x08)
        n += 3;
    if (!(b1 & 0x80))
        n += 2u * (b1 & 0x07);
    return n;
}

std::vector<std::uint8_t> Controller::receive(const std::uint8_t *bytes, std::size_t count) {
    // Outside application mode the bytes bypass the request framing here and go to m_dsp as they
    // are.
    if (m_dsp.mode() != DspMode::Application)
        return m_dsp.receive(bytes, count);
    std::vector<std::uint8_t> out;
    std::vector<std::vector<std::uint8_t>> complete;
    {
        std::lock_guard lock(m_mutex);
        m_pending.insert(m_pending.end(), bytes, bytes + count);
        // Two bytes are needed before the length can be computed. One call may complete several
        // requests, or none, in which case the bytes wait in m_pending for the next call.
        while (m_pending.size() >= 2) {
            std::size_t need = requestLength(m_pending[0], m_pending[1]);
            if (m_pending.size() < need)
                break;
            std::vector<std::uint8_t> req(m_pending.begin(), m_pending.begin() + need);
            m_pending.erase(m_pending.begin(), m_pending.begin() + need);
            // The XOR starts at 0x5A and includes the checksum byte itself, so an intact request
            // ends at zero. For 0x80 0x36 the checksum is 0xEC.
            std::uint8_t x = 0x5A;
            for (auto b : req)
                x ^= b;
            if (x != 0) {
                // A damaged request: stay silent and drop what follows, the host flushes and repeats.
                m_pending.clear();
                break;
            }
            complete.push_back(std::move(req));
        }
    }
    // answer() takes m_mutex itself, so the requests are gathered under the lock and answered
    // after it is released. Those completed before a damaged one still get their answers.
    for (const auto &req : complete) {
        auto a = answer(req);
        out.insert(out.end(), a.begin(), a.end());
    }
    return out;
}

void Controller::dropPartialRequest() {
    std::lock_guard lock(m_mutex);
    m_pending.clear();
}

bool Controller::hasPartialRequest() const {
    std::lock_guard lock(m_mutex);
    return !m_pending.empty();
}

std::vector<std::uint8_t> Controller::answer(const std::vector<std::uint8_t> &request) {
    std::lock_guard lock(m_mutex);
    // Recorded before any fault is applied, so requests() also lists those whose answer is
    // suppressed.
    m_requests.push_back(request);
    auto a = answerLocked(request);
    if (a.empty())
        return a;
    // Fault counters share one convention: 0 is off, a positive count is used up one answer at a
    // time, and a negative one applies to every answer without end.
    auto consume = [](int &count) {
        if (count == 0)
            return false;
        if (count > 0)
            --count;
        return true;
    };
    // A count of 2 lets two answers pass and replaces the third, after which -1 turns the fault
    // off. The answer keeps its length and header, its content is zeroed and the checksum is
    // computed anew, so the host sees a well-formed timeout.
    if (m_faults.moduleTimeoutAfter == 0) {
        m_faults.moduleTimeoutAfter = -1;
        a[1] = static_cast<std::uint8_t>((a[1] & 0xF8) | kModuleTimeout);
        std::fill(a.begin() + ((a[1] & 0x08) ? 5 : 2), a.end() - 1, 0);
        std::uint8_t x = 0x5A;
        for (std::size_t i = 0; i + 1 < a.size(); ++i)
            x ^= a[i];
        a.back() = x;
    } else if (m_faults.moduleTimeoutAfter > 0) {
        --m_faults.moduleTimeoutAfter;
    }
    // The request has already been carried out at this point; only its answer is lost. The faults
    // are tried in a fixed order, and an early return leaves the later counters untouched.
    if (consume(m_faults.noAnswer))
        return {};
    if (consume(m_faults.shortAnswer)) {
        a.pop_back();
        return a;
    }
    if (consume(m_faults.corruptChecksum)) {
        // A corruptByte outside the answer selects the checksum byte instead.
        const int at = m_faults.corruptByte;
        (at >= 0 && static_cast<std::size_t>(at) < a.size() ? a[static_cast<std::size_t>(at)] : a.back()) ^= m_faults.corruptBits;
    }
    return a;
}

// The pointer leads into ch itself, so writing through it changes the channel. An unknown area
// gives null and size 0, and the callers check for that before they copy.
std::uint8_t *Controller::areaBytes(Channel &ch, std::uint32_t area, std::size_t *size) {
    switch (area) {
    case 0x0000: *size = ch.firmware.size(); return ch.firmware.data();
    case 0x1000: *size = ch.system.size(); return ch.system.data();
    case 0x2000: *size = ch.user.size(); return ch.user.data();
    case 0xF000: *size = ch.trace.size(); return ch.trace.data();
    default: *size = 0; return nullptr;
    }
}

std::vector<std::uint8_t> Controller::answerLocked(const std::vector<std::uint8_t> &req) {
    // In b1, bit 7 marks a read, bits 4 to 6 hold the command, bit 3 announces the address bytes
    // and bits 0 to 2 count the data words. The address idX has 18 bits; for channel areas its
    // bits 12 to 15 select the area, bits 0 to 11 the offset, and the two top bits are the
    // acknowledge and debug flags.
    const std::uint8_t b0 = req[0], b1 = req[1];
    const bool isRead = b1 & 0x80, ext = b1 & 0x08;
    const int cmd = (b1 >> 4) & 7, bytes = 2 * (b1 & 7);
    const std::uint32_t idX = ext ? (req[2] | (req[3] << 8) | ((req[4] & 3u) << 16)) : 0;
    const std::uint8_t *payload = req.data() + (ext ? 5 : 2);
    std::uint8_t status = kAck;
    // Starts as zeros in the requested length, so a read from an absent channel or beyond the end
    // of an area still gets a full-length answer.
    std::vector<std::uint8_t> data(isRead ? bytes : 0, 0);
    bool acknowledged = false;
    std::uint16_t returnStatus = 0;

    auto channelAt = [&](int id) -> Channel * {
        if (id < 0 || id >= kMaxModules || !m_channels[id].present)
            return nullptr;
        return &m_channels[id];
    };

    // Tested before the other branches because b0 carries serial number bits here and may look
    // like a channel or memory address. Serial 1005, for example, travels as b0 = 0 and idX =
    // 1005.
    if (cmd == 0 && !isRead && ext) {
        // Identity write: bits 18-25 of the serial number in byte 0, bits 0-17 in idX.
        const std::uint32_t serial = (static_cast<std::uint32_t>(b0) << 18) | idX;
        int from = -1;
        for (int i = 0; i < kMaxModules; ++i)
            if (m_channels[i].present && (m_channels[i].serialNumber() & 0x3FFFFFF) == serial)
                from = i;
        const int to = bytes >= 2 ? get16(payload) : -1;
        // Refused if no channel has the serial number, the new id is missing or out of range, or
        // another channel already holds that id. Writing a channel's own id again is allowed.
        if (from < 0 || to < 0 || to >= kMaxModules || (to != from && m_channels[to].present)) {
            status = kModuleTimeout;
        } else {
            // Copied first, because the old slot is reset before the new one is filled. The id
            // inside the system area is updated as well, so that it keeps matching the slot index.
            Channel moved = m_channels[from];
            if (to != from)
                m_channels[from] = Channel{};
            put16(moved.system.data() + 8, static_cast<std::uint16_t>(to));
            if (bytes >= 4)
                put16(moved.user.data(), get16(payload + 2));
            m_channels[to] = moved;
        }
    } else if (b0 == 255) {
        // Each data word has its own address, counting up by one per word. Words that map to
        // nothing read as 0, and writes to them are dropped.
        const std::uint32_t address = idX & 0x3FFFF;
        for (int w = 0; w < bytes / 2; ++w) {
            if (isRead) {
                std::uint16_t word = 0;
                readMemoryWord(address + w, &word);
                put16(&data[2 * w], word);
            } else if (cmd == 3) {
                writeMemoryWord(address + w, get16(payload + 2 * w));
            }
        }
    } else if (b0 >= 0x80) {
        Channel *ch = channelAt(b0 - 0x80);
        if (!ch) {
            status = kModuleTimeout;
        } else {
            ++ch->exchanges;
            // Commands 4 to 7 select measurement blocks 0 to 3. The output is brought up to date
            // first, since the block only reports the present state; a request for more than eight
            // bytes is filled up with zeros.
            if (isRead && !ext && cmd >= 4) {
                std::uint8_t block[8];
                updateOutput(*ch);
                measurementBlock(*ch, cmd - 4, block);
                std::memcpy(data.data(), block, std::min(bytes, 8));
            } else if (isRead && ext && cmd == 2 && !(idX & kDebug)) {
                const std::uint32_t area = idX & 0xF000, offset = idX & 0x0FFF;
                AreaHandler h;
                if (findHandler(area, &h) && h.beforeRead)
                    h.beforeRead(*ch, offset, static_cast<std::size_t>(bytes));
                std::size_t size = 0;
                const std::uint8_t *p = areaBytes(*ch, area, &size);
                for (int i = 0; i < bytes; ++i)
                    if (p && offset + i < size)
                        data[i] = p[offset + i];
            } else if (!isRead && cmd == 3 && !ext && bytes == 2) {
                switchChannel(*ch, get16(payload));
            } else if (!isRead && cmd == 3 && ext && !(idX & kDebug)) {
                const std::uint32_t area = idX & 0xF000, offset = idX & 0x0FFF;
                std::size_t size = 0;
                std::uint8_t *p = areaBytes(*ch, area, &size);
                AreaHandler h;
                const bool hooked = findHandler(area, &h);
                if (idX & kSendAcknowledge) {
                    acknowledged = true;
                    // An injected status comes before the handler and before the plain copy, so
                    // the write is reported with that status and nothing is stored. Otherwise a
                    // handler decides alone about storing, and the bounded copy serves only areas
                    // without one.
                    if (m_faults.ackStatusCount != 0) {
                        if (m_faults.ackStatusCount > 0)
                            --m_faults.ackStatusCount;
                        returnStatus = m_faults.ackStatus;
                    } else if (hooked && h.acknowledgedWrite) {
                        returnStatus = h.acknowledgedWrite(*ch, offset, payload, static_cast<std::size_t>(bytes));
                    } else {
                        for (int i = 0; i < bytes; ++i)
                            if (p && offset + i < size)
                                p[offset + i] = payload[i];
                    }
                } else {
                    // Without the acknowledge flag the bytes are copied directly, limited to the
                    // area's size. afterWrite follows the copy so that it finds the new content in
                    // place.
                    for (int i = 0; i < bytes; ++i)
                        if (p && offset + i < size)
                            p[offset + i] = payload[i];
                    if (hooked && h.afterWrite)
                        h.afterWrite(*ch, offset, static_cast<std::size_t>(bytes));
                }
            }
        }
    } else if (b0 <= 2 && !isRead && cmd == 3 && bytes == 2) {
        const std::uint16_t value = get16(payload);
        for (auto &ch : m_channels)
            if (ch.present && (b0 == 0 || ch.idGroup() == b0))
                switchChannel(ch, value);
    }

    std::vector<std::uint8_t> a;
    a.reserve(16);
    a.push_back(b0);
    // The status replaces the word count in the low three bits: a request with b1 = 0x32 is
    // acknowledged with 0x36.
    a.push_back(static_cast<std::uint8_t>((b1 & 0xF8) | status));
    if (ext && m_faults.answerIdX >= 0) {
        const auto fill = static_cast<std::uint32_t>(m_faults.answerIdX);
        a.push_back(static_cast<std::uint8_t>(fill));
        a.push_back(static_cast<std::uint8_t>(fill >> 8));
        a.push_back(static_cast<std::uint8_t>((fill >> 16) & 3));
    } else if (ext) {
        for (int i = 2; i < 5; ++i)
            a.push_back(req[static_cast<std::size_t>(i)]);
    }
    for (auto d : data)
        a.push_back(d);
    if (acknowledged) {
        a.push_back(static_cast<std::uint8_t>(returnStatus));
        a.push_back(static_cast<std::uint8_t>(returnStatus >> 8));
    } else if (!isRead && ext && cmd == 3 && (idX & kSendAcknowledge) && !(idX & kDebug) && b0 >= 0x80 &&
               b0 != 255) {
        // Absent channel: the answer still has the length the host expects.
        a.push_back(0);
        a.push_back(0);
    }
    std::uint8_t x = 0x5A;
    for (auto b : a)
        x ^= b;
    a.push_back(x);
    return a;
}

void Controller::switchChannel(Channel &ch, std::uint16_t value) {
    // On and inhibit are independent: releasing the inhibit brings back the output of a channel
    // that is still on.
    switch (value) {
    case 1: ch.on = true; break;
    case 2: ch.on = false; break;
    case 4: ch.inhibit = true; break;
    case 20: ch.inhibit = false; break;
    default: break;  // 1360 (test writes) and others: acknowledged, nothing happens
    }
}

double Controller::targetVolts(const Channel &ch, int vexp) const {
    if (!ch.on || ch.inhibit)
        return 0.0;
    if (m_description.pidText == "0011")
        return 5.0;
    // The set value is a signed number of steps in user bytes 2 and 3: 10240 at exponent -11 is 5
    // V before calibration and error terms are applied.
    return outputVoltage(ch, static_cast<std::int16_t>(get16(ch.user.data() + 2)) * std::ldexp(1.0, vexp));
}

void Controller::updateOutput(Channel &ch) {
    const auto now = std::chrono::steady_clock::now();
    // The step covers all the time since the previous update, however long ago that was.
    const double dt = std::chrono::duration<double>(now - ch.lastUpdate).count();
    ch.lastUpdate = now;
    const int vexp = static_cast<std::int8_t>(ch.system[10]);
    const double target = targetVolts(ch, vexp);
    // Ramp rates in volts per second, where 0 means jump to the target at once. At a rate of 10,
    // an output heading from 0 to 5 V stands at 2 V after 0.2 s; min and max keep it from
    // overshooting.
    const double up = get16(ch.user.data() + 6), down = get16(ch.user.data() + 8);
    if (ch.volts < target)
        ch.volts = up > 0 ? std::min(target, ch.volts + up * dt) : target;
    else if (ch.volts > target)
        ch.volts = down > 0 ? std::max(target, ch.volts - down * dt) : target;
}

void Controller::measurementBlock(Channel &ch, int block, std::uint8_t out[8]) {
    std::memset(out, 0, 8);
    const int vexp = static_cast<std::int8_t>(ch.system[10]);
    const int iexp = static_cast<std::int8_t>(ch.system[11]);
    const double vstep = std::ldexp(1.0, vexp), istep = std::ldexp(1.0, iexp);
    const double inom = m_description.pidText == "0011"
                            ? 2.0
                            : outputCurrentLimit(ch, static_cast<std::int16_t>(get16(ch.user.data() + 4)) * istep);
    double amps = ch.volts / ch.loadOhms;
    // Limiting caps the reported current and sets a status bit, but leaves ch.volts as it is. A
    // limit of zero or below counts as no limit.
    const bool limited = ch.on && amps > inom && inom > 0;
    if (limited)
        amps = inom;
    // A little noise so that the values move like measured ones.
    const int jitter = static_cast<int>(ch.exchanges % 3) - 1;
    switch (block) {
    case 0: {
        std::uint16_t status = 0x40;  // synchronised
        if (ch.on)
            status |= 0x1;
        if (ch.inhibit)
            status |= 0x10;
        const double target = targetVolts(ch, vexp);
        // The small tolerance keeps rounding differences from being reported as a ramp.
        if (ch.volts + 1e-9 < target)
            status |= 0x2;
        else if (ch.volts > target + 1e-9)
            status |= 0x4;
        if (limited)
            status |= 0x8;
        put16(out, status);
        // The jitter of -1, 0 or 1 is added in steps, after the division, and only while there is
        // voltage, so a channel at 0 V reads steadily. It follows the exchange count and is
        // therefore repeatable.
        const double uSense = measuredValue(ch, Measured::uSense, ch.volts) / vstep;
        putSaturated(out + 2, uSense + (ch.volts > 0 && ch.noise ? jitter : 0));
        putSaturated(out + 4, measuredValue(ch, Measured::iModule, amps) / istep);
        // The module voltage lies above the sensed one by 0.02 V per ampere, which is 0.04 V at 2
        // A.
        putSaturated(out + 6, measuredValue(ch, Measured::uModule, ch.volts + amps * 0.02) / vstep);
        break;
    }
    case 1: {
        // Grows with output power: 5 V at 2 A gives 25 + 10 / 5 = 27.
        const std::int16_t t = m_description.pidText == "0011"
                                   ? static_cast<std::int16_t>(-32768)
                                   : static_cast<std::int16_t>(25 + ch.volts * amps / 5.0);
        put16(out, static_cast<std::uint16_t>(t));
        break;
    }
    case 2:
        put32(out + 4, ch.exchanges);
        break;
    case 3:
        put32(out, ch.exchanges * 7u);
        put32(out + 4, ch.exchanges);
        break;
    default: break;
    }
}

bool Controller::readMemoryWord(std::uint32_t address, std::uint16_t *word) {
    *word = 0;
    // The network words follow directly after the last channel block, at 36864 + 88 * 12 = 37920
    // with twelve channels and at 38272 with sixteen.
    const std::uint32_t netBase = kBlockBase + kBlockWords * static_cast<std::uint32_t>(m_channelCount);
    if (address >= kVersionWord && address < kVersionWord + 16) {
        *word = m_dsp.flashWord(kVersionBlock + (address - kVersionWord));
        return true;
    }
    if (address >= netBase && address < netBase + 30) {
        *word = get16(&m_network[2 * (address - netBase)]);
        return true;
    }
    if (address < kBlockBase || address >= netBase)
        return false;
    // Address 36988 is 124 words past the base, so n = 1 and w = 36, which is byte 4 of the system
    // area of channel 1. An absent channel counts as mapped and reads as 0.
    const std::uint32_t n = (address - kBlockBase) / kBlockWords, w = (address - kBlockBase) % kBlockWords;
    Channel &ch = m_channels[n];
    if (!ch.present)
        return true;
    if (w >= 2 && w < 34)
        *word = get16(&ch.user[2 * (w - 2)]);
    else if (w >= 34 && w < 66)
        *word = get16(&ch.system[2 * (w - 34)]);
    else if (w >= 66 && w < 82) {
        std::uint8_t block[8];
        const int b = static_cast<int>(w - 66) / 4;
        // Words 66, 70, 74 and 78 begin a block. Updating only there keeps the remaining words of
        // a block consistent with the first when they are read in order.
        if (w % 4 == 2)  // first word of a block: the values move with time
            updateOutput(ch);
        measurementBlock(ch, b, block);
        *word = get16(&block[2 * ((w - 66) % 4)]);
    } else if (w >= 82 && w < 84)
        *word = get16(&ch.statusWords[2 * (w - 82)]);
    return true;
}

void Controller::writeMemoryWord(std::uint32_t address, std::uint16_t word) {
    const std::uint32_t netBase = kBlockBase + kBlockWords * static_cast<std::uint32_t>(m_channelCount);
    if (address >= netBase && address < netBase + 30) {
        put16(&m_network[2 * (address - netBase)], word);
        return;
    }
    if (address < kBlockBase || address >= netBase)
        return;
    const std::uint32_t n = (address - kBlockBase) / kBlockWords, w = (address - kBlockBase) % kBlockWords;
    Channel &ch = m_channels[n];
    if (!ch.present)
        return;
    // Only the user and system words of a block can be written; measured values and status words
    // ignore it. The word is stored as it is, without asking the area handlers.
    if (w >= 2 && w < 34)
        put16(&ch.user[2 * (w - 2)], word);
    else if (w >= 34 && w < 66)
        put16(&ch.system[2 * (w - 34)], word);
}

void Controller::setFaults(const Faults &faults) {
    std::lock_guard lock(m_mutex);
    m_faults = faults;
}
Faults Controller::faults() const {
    std::lock_guard lock(m_mutex);
    return m_faults;
}
int Controller::takeStall(std::size_t answerBytes) {
    std::lock_guard lock(m_mutex);
    // A positive stallAnswerBytes ties the stall to answers of exactly that length; others pass
    // and leave it armed.
    if (m_faults.stallAnswerBytes > 0 && static_cast<std::size_t>(m_faults.stallAnswerBytes) != answerBytes)
        return 0;
    // Reading the delay also clears it, so each setting stalls one answer.
    return std::exchange(m_faults.stallMs, 0);
}
int Controller::takeRepeat(bool late) {
    std::lock_guard lock(m_mutex);
    // An answer that does not qualify, such as one in time when only late ones are to be repeated,
    // does not use up the count.
    if (m_faults.repeatAnswers == 0 || m_faults.repeatCopies <= 0 || (m_faults.repeatLateOnly && !late))
        return 0;
    if (m_faults.repeatAnswers > 0)
        --m_faults.repeatAnswers;
    return m_faults.repeatCopies;
}
void Controller::withChannels(const std::function<void(std::array<Channel, kMaxModules> &)> &f) {
    std::lock_guard lock(m_mutex);
    // f works on the live channels with m_mutex held, so requests from other threads wait until it
    // returns.
    f(m_channels);
}
Channel Controller::channel(int id) const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, which later requests do not change; at() throws for an id outside the array.
    return m_channels.at(static_cast<std::size_t>(id));
}
std::array<std::uint8_t, 60> Controller::network() const {
    std::lock_guard lock(m_mutex);
    return m_network;
}
std::vector<std::vector<std::uint8_t>> Controller::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}
void Controller::clearRequests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}
std::uint32_t Controller::baudRate() const {
    std::lock_guard lock(m_mutex);
    return m_baud;
}
std::uint16_t Controller::lineControl() const {
    std::lock_guard lock(m_mutex);
    return m_lineControl;
}
bool Controller::rts() const {
    std::lock_guard lock(m_mutex);
    return m_rts;
}
bool Controller::dtr() const {
    std::lock_guard lock(m_mutex);
    return m_dtr;
}
int Controller::flushCount() const {
    std::lock_guard lock(m_mutex);
    return m_flushes;
}
void Controller::setLine(std::uint32_t baud, std::uint16_t lineControl) {
    std::lock_guard lock(m_mutex);
    m_baud = baud;
    m_lineControl = lineControl;
}
void Controller::setModemLines(bool rts, bool dtr) {
    std::lock_guard lock(m_mutex);
    m_rts = rts;
    m_dtr = dtr;
    // The new line states go to m_dsp first, as its mode is tested right after. Outside
    // application mode receive() no longer reads m_pending, so a half-received request is dropped
    // rather than joined to bytes that arrive much later.
    m_dsp.setLines(rts, dtr);
    if (m_dsp.mode() != DspMode::Application)
        m_pending.clear();
}
void Controller::noteFlush() {
    std::lock_guard lock(m_mutex);
    ++m_flushes;
    // A flush discards half-received input on both paths, the request buffer here and whatever
    // m_dsp holds.
    m_pending.clear();
    m_dsp.flush();
}

}  // namespace sim::lvsim
