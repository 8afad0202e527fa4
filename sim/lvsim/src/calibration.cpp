// Calibration model of a simulated channel.
#include "lvsim/calibration.h"
#include "lvsim/controller.h"

#include <cmath>

namespace sim::lvsim {

namespace {

// Combines a channel's error terms with the calibration words in its system area. Each quantity
// has a gain word and, two bytes later, an offset word; both are read afresh on every call, so a
// write to that area takes effect at once. measuredValue() goes from the true value to the
// reported one, outputVoltage() and outputCurrentLimit() from the set value to the real one.
constexpr double kUnitGain = 32768.0;

// Gain and offset offsets of each calibration pair in the system configuration.
constexpr int kUModGain = 12, kIModGain = 16, kUSenGain = 20, kUSetGain = 24, kISetGain = 28;

double gainAt(const Channel &ch, int offset)
{
    return (ch.system[std::size_t(offset)] | (ch.system[std::size_t(offset) + 1] << 8)) / kUnitGain;
}

double offsetAt(const Channel &ch, int offset, int exponent)
{
    // The cast restores the sign: bytes 0xF0 0xFF become -16, which with exponent -8 is an offset
    // of -0.0625.
    const auto raw = std::int16_t(ch.system[std::size_t(offset)] | (ch.system[std::size_t(offset) + 1] << 8));
    return std::ldexp(double(raw), exponent);
}

int voltageExponent(const Channel &ch)
{
    return std::int8_t(ch.system[10]);
}

int currentExponent(const Channel &ch)
{
    return std::int8_t(ch.system[11]);
}

}  // namespace

bool parseErrorOption(const std::string &opt, double value, ChannelErrors *errors)
{
    struct Option {
        const char *name;
        double ErrorTerm::*term;
        ErrorTerm ChannelErrors::*quantity;
    };
    static const Option kOptions[] = {
        {"kusense", &ErrorTerm::k, &ChannelErrors::uSense}, {"busense", &ErrorTerm::b, &ChannelErrors::uSense},
        {"kumodule", &ErrorTerm::k, &ChannelErrors::uModule}, {"bumodule", &ErrorTerm::b, &ChannelErrors::uModule},
        {"kimodule", &ErrorTerm::k, &ChannelErrors::iModule}, {"bimodule", &ErrorTerm::b, &ChannelErrors::iModule},
        {"kuset", &ErrorTerm::k, &ChannelErrors::uSet},       {"buset", &ErrorTerm::b, &ChannelErrors::uSet},
        {"kiset", &ErrorTerm::k, &ChannelErrors::iSet},       {"biset", &ErrorTerm::b, &ChannelErrors::iSet},
    };
    for (const Option &o : kOptions) {
        if (opt == o.name) {
            (errors->*o.quantity).*o.term = value;
            return true;
        }
    }
    // An unknown name leaves *errors untouched, so the caller can go on to try other options.
    return false;
}

double measuredValue(const Channel &ch, Measured q, double trueValue)
{
    int gain = kUSenGain, e = voltageExponent(ch);
    const ErrorTerm *err = &ch.errors.uSense;
    if (q == Measured::uModule) {
        gain = kUModGain;
        err = &ch.errors.uModule;
    } else if (q == Measured::iModule) {
        gain = kIModGain;
        e = currentExponent(ch);
        err = &ch.errors.iModule;
    }
    // The error term acts first and calibration corrects its result: with k 1.01, b 0, unit gain
    // and no offset, 5 V reads as 5.05 V.
    return gainAt(ch, gain) * (err->k * trueValue + err->b) - offsetAt(ch, gain + 2, e);
}

double outputVoltage(const Channel &ch, double nominalVolts)
{
    const ErrorTerm &err = ch.errors.uSet;
    // Here calibration comes before the error, so err.b is added last and is not scaled by the
    // gain word.
    return gainAt(ch, kUSetGain) * err.k * nominalVolts - offsetAt(ch, kUSetGain + 2, voltageExponent(ch)) + err.b;
}

double outputCurrentLimit(const Channel &ch, double nominalAmperes)
{
    const ErrorTerm &err = ch.errors.iSet;
    return gainAt(ch, kISetGain) * err.k * nominalAmperes - offsetAt(ch, kISetGain + 2, currentExponent(ch)) + err.b;
}

}  // namespace sim::lvsim
