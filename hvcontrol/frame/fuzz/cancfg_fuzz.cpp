// CFG/Can.cfg is a file from outside: any bytes must read as seven values, each a valid number for its
// line, with at most one problem line per value.
#include "frame/canhw.h"
#include "reach.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {
ovrafuzz::Reach g_value("readCanCfgText: a value read from the text");
ovrafuzz::Reach g_refused("readCanCfgText: a faulty line refused beside good ones");

void check(bool ok)
{
    if (!ok)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const hvcontrol::CanCfgText cfg = hvcontrol::readCanCfgText(text);
    check(cfg.values.size() == 7);
    check(cfg.problems.size() <= 7);
    if (cfg.problems.size() < 7)
        g_value.hit();
    if (!cfg.problems.isEmpty() && cfg.problems.size() < 7)
        g_refused.hit();
    // Adapter type, I/O address, interrupt, bit rate, two options, CAN line.
    const int ranges[7][2] = {{INT_MIN, INT_MAX}, {0, 0xFFFF}, {0, 0xFFFF}, {0, 0xFF},
                              {INT_MIN, INT_MAX}, {INT_MIN, INT_MAX}, {0, 15}};
    for (int i = 0; i < 7; ++i)
        check(hvcontrol::canFieldNumber(cfg.values[i], ranges[i][0], ranges[i][1]).has_value());
    return 0;
}
