// Typed set values reach the module as raw values: any text, with either separator and any nominal value,
// must convert without fault, and whatever a conversion accepts must lie within the module's full scale
// and the checked ranges.
#include "reach.h"
#include "ui/numberentry.h"

#include <cstdint>
#include <cstdlib>

using namespace hvcontrol;

namespace {
ovrafuzz::Reach g_float("parseFloat: a number accepted");
ovrafuzz::Reach g_integer("parseInteger: a number accepted");
ovrafuzz::Reach g_raw("rowVoltageRaw/dialogVoltageRaw/...: a raw value accepted");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const QChar separator = (data[0] & 1) ? QLatin1Char(',') : QLatin1Char('.');
    const uint32_t vn = uint32_t(data[1]) << 8 | data[2];          // nominal voltage, 0..65535 V
    const uint64_t in = (uint64_t(data[3]) << 8 | data[4]) * 1000;  // nominal current, nA
    const double exponent = (data[0] & 2) ? 3.0 : 0.0;
    const QString text = applySeparatorRule(QString::fromUtf8(reinterpret_cast<const char *>(data + 5), int(size - 5)), separator);

    const Conversion c = parseFloat(text, separator);
    if (c.ok() == !c.error.isEmpty())
        std::abort();
    (void)leadingInteger(text);
    const Conversion i = parseInteger(text, 0, 4294967);
    if (i.ok() && (*i.value < 0 || *i.value > 4294967))
        std::abort();
    if (i.ok())
        g_integer.hit();
    if (!c.ok())
        return 0;
    g_float.hit();
    const double v = *c.value;
    for (const std::optional<uint16_t> raw :
         {rowVoltageRaw(v, vn), rowCurrentTripRaw(v, in), dialogVoltageRaw(v, exponent, vn, false),
          dialogVoltageRaw(v, exponent, vn, true), dialogCurrentTripRaw(v, exponent, in)})
        if (raw) {
            if (*raw > kClassicFullScale)
                std::abort();
            g_raw.hit();
        }
    // A zero nominal value accepts nothing.
    if ((vn == 0 && (rowVoltageRaw(v, vn) || rampRawUnnarrowed(v, exponent, vn))) || (in == 0 && rowCurrentTripRaw(v, in)))
        std::abort();
    if (const std::optional<double> ramp = rampRawUnnarrowed(v, exponent, vn))
        if (rampRawAccepted(*ramp) && (*ramp < 4 || *ramp > 40000))
            std::abort();
    if (const std::optional<uint16_t> w = filterWord(leadingInteger(text)))
        if (*w < 192 || *w > 640)
            std::abort();
    return 0;
}
