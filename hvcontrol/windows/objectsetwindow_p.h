// Private part of the object-set window: the control bits, the float records and the small helpers its
// source files share.
#pragma once

#include "ui/resolution.h"

#include "access/mod24f.h"

#include <QString>
#include <bit>
#include <cmath>
#include <cstdint>

namespace hvcontrol::objectset {

inline constexpr uint16_t kControlOn = 0x0008;
inline constexpr uint16_t kControlEmergency = 0x0020;
inline constexpr uint16_t kSaveBit = 0x8000;

inline float asFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

inline access::HVValue24 floatRecord(double value)
{
    return access::valueRecord<access::HVValue24>(std::bit_cast<uint32_t>(float(value)));
}

inline bool valid(uint16_t state) { return state == access::kStateValid; }

inline QString timeText(const char *t) { return QString::fromLatin1(t); }

inline double exponentScale(double e) { return std::pow(10.0, e); }

// The ramp speed a module takes, in percent of the nominal voltage per second.
inline AllowedRange rampRange() { return {0, 100, QStringLiteral("% of Vnominal / sec")}; }

}  // namespace hvcontrol::objectset
