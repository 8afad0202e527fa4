// Trace buffer layout and decoding.
#include "tracebuffer.h"

#include <algorithm>
#include <cmath>

namespace lvsupply {

namespace {

// Kinds 1 and 2: three arrays of 180 signed 16-bit samples.
constexpr int kIntervalSamples = 180;
// Each array takes 180 * 2 = 360 bytes, so the starts lie 360 apart and the last array ends at
// byte 1096 of 1124.
constexpr std::size_t kIntervalRows[3] = {16, 376, 736};
// Kind 3: four arrays of 70 32-bit values.
constexpr int kSyncSamples = 70;
// The arrays follow the 4 header bytes, 70 * 4 = 280 bytes each; 844 + 280 = 1124 ends exactly
// with the buffer.
constexpr std::size_t kSyncRows[4] = {4, 284, 564, 844};

std::uint16_t get16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t get32(const std::uint8_t *p)
{
    // The high half is widened before the shift, so a set top bit stays unsigned: 01 00 00 80
    // gives 0x80000001.
    return std::uint32_t(get16(p)) | (std::uint32_t(get16(p + 2)) << 16);
}

}  // namespace

TraceHeader decodeTraceHeader(const std::uint8_t bytes[kTraceHeaderBytes])
{
    return TraceHeader{bytes[0], bytes[1], get16(bytes + 2)};
}

void encodeTraceHeader(const TraceHeader &header, std::uint8_t bytes[kTraceHeaderBytes])
{
    bytes[0] = header.kind;
    bytes[1] = header.specialStatus;
    bytes[2] = std::uint8_t(header.count);
    bytes[3] = std::uint8_t(header.count >> 8);
}

int tracePoints(int kind)
{
    switch (kind) {
    case TRACE_SWI:
    case TRACE_HWI:
        return kIntervalSamples;
    case TRACE_SYNC:
        return kSyncSamples;
    default:
        return 0;
    }
}

bool decodeTrace(const std::uint8_t *buffer, std::size_t size, int voltageExponent, int currentExponent,
                 int maxPoints, TraceRows *rows)
{
    // Cleared before the checks, so a refused buffer leaves no samples of an earlier call.
    for (auto &row : *rows)
        row.clear();
    if (!buffer || size != std::size_t(kTraceBufferBytes))
        return false;
    const int kind = buffer[0];
    // A kind 1 buffer with maxPoints 70 gives 70 samples, not 180; a negative maxPoints gives
    // none.
    const int n = std::min(tracePoints(kind), std::max(maxPoints, 0));
    if (tracePoints(kind) == 0)
        return false;
    if (kind == TRACE_SYNC) {
        for (int r = 0; r < 4; ++r) {
            for (int i = 0; i < n; ++i) {
                // 0xFFFFFFFE becomes 4294967294 in rows 0 and 1 but -2 in rows 2 and 3.
                const std::uint32_t word = get32(buffer + kSyncRows[r] + 4 * std::size_t(i));
                // Time values are unsigned; correction and phase difference are signed.
                (*rows)[r].push_back(r < 2 ? double(word) : double(std::int32_t(word)));
            }
        }
        return true;
    }
    const bool scaled = kind == TRACE_SWI;
    // One exponent per row: a raw 512 with exponent -8 becomes 2.0.
    const int exponents[3] = {voltageExponent, voltageExponent, currentExponent};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < n; ++i) {
            const auto raw = std::int16_t(get16(buffer + kIntervalRows[r] + 2 * std::size_t(i)));
            (*rows)[r].push_back(scaled ? std::ldexp(double(raw), exponents[r]) : double(raw));
        }
    }
    return true;
}

}  // namespace lvsupply
