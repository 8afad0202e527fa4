// Fuzz target: a trace buffer as a module might deliver it, with any exponents and window size.
#include "reach.h"
#include "tracebuffer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {
ovrafuzz::Reach g_rows("decodeTrace: a buffer decoded into samples");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first three bytes choose the exponents and the window's points; the rest is the buffer.
    int ve = 0, ie = 0, points = 70;
    if (size >= 3) {
        ve = int8_t(data[0]) / 4;
        ie = int8_t(data[1]) / 4;
        points = data[2];
        data += 3;
        size -= 3;
    }
    if (size >= lvsupply::kTraceHeaderBytes) {
        const lvsupply::TraceHeader h = lvsupply::decodeTraceHeader(data);
        uint8_t back[lvsupply::kTraceHeaderBytes];
        lvsupply::encodeTraceHeader(h, back);
        for (int i = 0; i < lvsupply::kTraceHeaderBytes; ++i)
            if (back[i] != data[i])
                std::abort();
    }
    lvsupply::TraceRows rows;
    const bool ok = lvsupply::decodeTrace(data, size, ve, ie, points, &rows);
    for (const auto &row : rows) {
        if (!ok && !row.empty())
            std::abort();
        if (ok && !row.empty())
            g_rows.hit();
        if (int(row.size()) > points)
            std::abort();
        for (double v : row)
            if (!std::isfinite(v))
                std::abort();
    }
    return 0;
}
