// res.cfg is read from the working folder: any bytes must parse without fault, and every class must
// still give a digit count and an exponent that the formatters can use.
#include "access/cinit.h"
#include "reach.h"

#include <cstdint>
#include <cstdlib>

namespace {
ovrafuzz::Reach g_entry("ReadResCfg: a class given other digits or another unit");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    hvcontrol::access::CInit table(QStringLiteral("/nonexistent/res.cfg"));
    table.ReadResCfg(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    // Unset classes show three digits in the base unit.
    for (unsigned dc = 0; dc < 255; ++dc)
        if (table.GetVoltageDigits(dc) != 3 || table.GetCurrentDigits(dc) != 3 || table.GetVoltageExponent(dc) != 0 ||
            table.GetCurrentExponent(dc) != 0) {
            g_entry.hit();
            break;
        }
    for (unsigned dc = 0; dc < 256; dc += 7) {
        if (table.GetVoltageDigits(dc) > 9 || table.GetCurrentDigits(dc) > 9)
            std::abort();
        (void)table.FormatValue('V', 3000.0, 1234.5, dc);
        (void)table.FormatValue('C', 1e-3, 2e-4, dc);
    }
    return 0;
}
