// The trace buffer of a channel module (data area 0xF000, 1124 bytes, little-endian): its header, the
// kinds of trace and how a fetched buffer becomes the samples of the four graph rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lvsupply {

constexpr int kTraceBufferBytes = 1124;
constexpr int kTraceHeaderBytes = 4;
constexpr std::uint16_t kTraceFetched = 0xFFFF;  // count of a trace the program has taken

enum TraceKind : std::uint8_t { TRACE_IDLE = 0, TRACE_SWI = 1, TRACE_HWI = 2, TRACE_SYNC = 3 };

struct TraceHeader {
    std::uint8_t kind = 0;
    std::uint8_t specialStatus = 0;
    std::uint16_t count = 0;
};
TraceHeader decodeTraceHeader(const std::uint8_t bytes[kTraceHeaderBytes]);
void encodeTraceHeader(const TraceHeader &header, std::uint8_t bytes[kTraceHeaderBytes]);

// Samples a trace of the kind holds: 180 for kinds 1 and 2, 70 for kind 3, 0 for any other kind.
int tracePoints(int kind);

// Rows 0..3 of a decoded trace.
using TraceRows = std::array<std::vector<double>, 4>;

// Decodes a whole buffer by the kind in its header. Kind 1 scales the sense and terminal voltages with
// 2^voltageExponent and the current with 2^currentExponent, kind 2 keeps the raw values (row 3 stays
// empty for both), kind 3 gives the two time values unsigned and correction and phase signed. Each row
// holds at most maxPoints samples. False (rows empty) for a buffer of another size or a kind not 1..3.
bool decodeTrace(const std::uint8_t *buffer, std::size_t size, int voltageExponent, int currentExponent,
                 int maxPoints, TraceRows *rows);

}  // namespace lvsupply
