// Calibration model of a simulated channel: how its measurements and its output depend on the gains and
// offsets of its system configuration and on per-channel analogue errors, so that a two-point calibration
// made by the program can be checked against the true values.
//
//   measured = (G / 32768) × (k·true + b) − O × 2^e          (sense voltage, terminal voltage, current)
//   output   = (Gset / 32768) × k'·nominal − Oset × 2^e + b'  (voltage and current set values)
//
// With every error term at its default (k = 1, b = 0), gains 32768 and offsets 0 a channel is exact.
#pragma once

#include <string>

namespace sim::lvsim {

struct Channel;

struct ErrorTerm {
    double k = 1.0;  // slope of the analogue path
    double b = 0.0;  // its offset, physical units
};

// Per-channel analogue errors (description options kusense/busense, kumodule/bumodule, kimodule/bimodule,
// kuset/buset, kiset/biset).
struct ChannelErrors {
    ErrorTerm uSense, uModule, iModule, uSet, iSet;
};

// Takes one description option of the error terms; false when opt names none of them.
bool parseErrorOption(const std::string &opt, double value, ChannelErrors *errors);

enum class Measured { uSense, uModule, iModule };
// What the channel's measurement reports (physical) for a true value.
double measuredValue(const Channel &ch, Measured q, double trueValue);
// The true output the set value (physical nominal voltage or current) produces.
double outputVoltage(const Channel &ch, double nominalVolts);
double outputCurrentLimit(const Channel &ch, double nominalAmperes);

}  // namespace sim::lvsim
