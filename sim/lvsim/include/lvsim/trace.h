// Trace buffer of a simulated channel (area 0xF000): a write of a kind with count 0 at offset 0 arms a
// trace; the count then rises at the chosen pace up to the kind's sample count (180 for kinds 1 and 2,
// 70 for kind 3) while the samples are already in place. Switches for tests: an instant, slow or
// never-ending trace, a special status, and a header kind other than the one asked.
#pragma once

#include <cstdint>

namespace sim::lvsim {

struct Channel;

enum class TracePace { Instant, Paced, Never };

struct TraceBehaviour {
    TracePace pace = TracePace::Paced;
    double samplesPerSecond = 140;  // a kind-3 trace takes half a second
    std::uint8_t specialStatus = 0; // put into the header when a trace is armed
    int headerKind = -1;            // >= 0: the kind the module records, whatever was asked
};

// For every simulated channel of the process from now on.
void setTraceBehaviour(const TraceBehaviour &behaviour);
TraceBehaviour traceBehaviour();

// Samples a trace of the kind holds (0 for other kinds).
int traceSamples(int kind);

// Fills a channel's buffer with a recorded trace of the kind: header {kind, status, count} and samples.
// count 0xFFFF gives a trace already fetched; the kind's sample count a complete, unfetched one.
void presetTrace(Channel &ch, int kind, std::uint16_t count, std::uint8_t specialStatus = 0);

}  // namespace sim::lvsim
