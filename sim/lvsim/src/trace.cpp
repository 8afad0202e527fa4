// Trace buffer of a simulated channel.
#include "lvsim/trace.h"
#include "lvsim/controller.h"

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

namespace sim::lvsim {

namespace {

using Clock = std::chrono::steady_clock;

// Guards both the behaviour and the table of armed traces. Being local statics, they are built on
// first use and so are ready even during static initialisation.
std::mutex &traceMutex()
{
    static std::mutex m;
    return m;
}

// Returns the shared object itself, so hold traceMutex while using it.
TraceBehaviour &behaviour()
{
    static TraceBehaviour b;
    return b;
}

// Armed traces by module id: when the recording started.
std::map<int, Clock::time_point> &armed()
{
    static std::map<int, Clock::time_point> table;
    return table;
}

// Low byte first: 0x34, 0x12 give 0x1234. This is the key into armed().
int moduleIdOf(const Channel &ch)
{
    return ch.system[8] | (ch.system[9] << 8);
}

void put16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void put32(std::uint8_t *p, std::uint32_t v)
{
    put16(p, std::uint16_t(v));
    put16(p + 2, std::uint16_t(v >> 16));
}

// Bytes 2 and 3 of the trace header hold the number of samples recorded so far.
std::uint16_t countOf(const Channel &ch)
{
    return std::uint16_t(ch.trace[2] | (ch.trace[3] << 8));
}

// Writes all samples at once, whatever the count says; progress is shown by the count alone. Kind
// 3 fills four tables of 70 values, 280 bytes each, from byte 4 to the area's end at 1124.
void fillSamples(Channel &ch, int kind)
{
    std::uint8_t *t = ch.trace.data();
    const int id = moduleIdOf(ch);
    if (kind == 3) {
        for (int i = 0; i < 70; ++i) {
            // Time stamps beyond 0x7FFFFFFF; corrections and phase differences of both signs.
            const std::uint32_t t1 = 0x80000000u + 0x10000u * std::uint32_t(i) + std::uint32_t(id);
            const std::int32_t correction = -1 - 3 * (i % 7);
            put32(t + 4 + 4 * i, t1);
            // Unsigned addition wraps, so adding a negative correction subtracts: with id 5,
            // sample 0 has 0x80000005 and -1, giving 0x80000004.
            put32(t + 284 + 4 * i, t1 + std::uint32_t(correction));
            put32(t + 564 + 4 * i, std::uint32_t(correction));
            put32(t + 844 + 4 * i, std::uint32_t(std::int32_t(11 * (i - 35))));
        }
        return;
    }
    // Kinds 1 and 2: the present output with a ripple, in raw steps of the channel.
    const double vstep = std::ldexp(1.0, std::int8_t(ch.system[10]));
    // The exponent byte is signed: 0xF6 is -10, a step of 1/1024, so 12 A become raw 12288.
    const double istep = std::ldexp(1.0, std::int8_t(ch.system[11]));
    const double volts = ch.volts, amps = ch.volts / ch.loadOhms;
    for (int i = 0; i < 180; ++i) {
        // One period lasts 45 samples, so the 180 samples show four. The current ripple has the
        // opposite sign to the voltage ripple.
        const double ripple = std::sin(2 * M_PI * i / 45.0);
        put16(t + 16 + 2 * i, std::uint16_t(std::int16_t(std::lround(volts / vstep + 40 * ripple))));
        put16(t + 376 + 2 * i, std::uint16_t(std::int16_t(std::lround(volts / vstep + 50 * ripple))));
        put16(t + 736 + 2 * i, std::uint16_t(std::int16_t(std::lround(amps / istep - 30 * ripple))));
    }
}

// The initialiser runs at program start just to register the handler; the value itself carries no
// information.
const bool g_registered = [] {
    AreaHandler handler;
    handler.area = 0xF000;
    handler.size = 1124;
    handler.afterWrite = [](Channel &ch, std::uint32_t offset, std::size_t count) {
        // Arming: a kind with count 0 written over the header.
        if (offset != 0 || count < 4 || traceSamples(ch.trace[0]) == 0 || countOf(ch) != 0)
            return;
        std::lock_guard lock(traceMutex());
        const TraceBehaviour &b = behaviour();
        // A negative headerKind keeps the requested kind. An override goes into the header and
        // also selects the samples, so the two agree.
        const int kind = b.headerKind >= 0 ? b.headerKind : ch.trace[0];
        ch.trace[0] = std::uint8_t(kind);
        ch.trace[1] = b.specialStatus;
        fillSamples(ch, kind);
        if (b.pace == TracePace::Instant)
            put16(&ch.trace[2], std::uint16_t(traceSamples(kind)));
        armed()[moduleIdOf(ch)] = Clock::now();
    };
    // No timer runs: the count is brought up to date when the host reads the header. Reads
    // starting at byte 4 or later leave it as it was.
    handler.beforeRead = [](Channel &ch, std::uint32_t offset, std::size_t) {
        if (offset >= 4)
            return;
        std::lock_guard lock(traceMutex());
        const auto it = armed().find(moduleIdOf(ch));
        if (it == armed().end())
            return;
        const std::uint16_t count = countOf(ch);
        const int total = traceSamples(ch.trace[0]);
        // A count of 0xFFFF or a kind without samples ends the recording, and the header is left
        // as written.
        if (count == 0xFFFF || total == 0) {
            armed().erase(it);
            return;
        }
        const TraceBehaviour &b = behaviour();
        const double seconds = std::chrono::duration<double>(Clock::now() - it->second).count();
        // A never-ending trace stops half way.
        const int limit = b.pace == TracePace::Never ? total / 2 : total;
        const int now = b.pace == TracePace::Instant ? total : int(seconds * b.samplesPerSecond);
        // The count does not go back, even if the rate is lowered meanwhile. At 60 samples per
        // second, kind 1 shows 120 after 2 s; with TracePace::Never it stops at 90.
        put16(&ch.trace[2], std::uint16_t(std::max<int>(count, std::min(now, limit))));
    };
    registerAreaHandler(handler);
    return true;
}();

}  // namespace

// Pace and rate are looked up at each header read, so they also affect a running trace; headerKind
// and specialStatus apply from the next arming.
void setTraceBehaviour(const TraceBehaviour &b)
{
    std::lock_guard lock(traceMutex());
    behaviour() = b;
}

TraceBehaviour traceBehaviour()
{
    std::lock_guard lock(traceMutex());
    return behaviour();
}

// 0 marks an unknown kind, which the handlers take as nothing to record.
int traceSamples(int kind)
{
    return kind == 1 || kind == 2 ? 180 : kind == 3 ? 70 : 0;
}

// Disarming at the end keeps the given count fixed: without it, an earlier arming would let the
// next header read raise it.
void presetTrace(Channel &ch, int kind, std::uint16_t count, std::uint8_t specialStatus)
{
    ch.trace[0] = std::uint8_t(kind);
    ch.trace[1] = specialStatus;
    put16(&ch.trace[2], count);
    fillSamples(ch, kind);
    std::lock_guard lock(traceMutex());
    armed().erase(moduleIdOf(ch));
}

}  // namespace sim::lvsim
