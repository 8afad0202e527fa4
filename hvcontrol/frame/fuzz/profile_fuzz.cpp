// Profiles are files from outside: any bytes must split into blocks and go through every family's
// interpreter without fault, and whatever an interpreter takes must fit the module's fields.
#include "frame/profile.h"
#include "reach.h"

#include <cstdint>
#include <cstdlib>

namespace {

using hvcontrol::access::CommandKind;
using namespace hvcontrol::profile;

ovrafuzz::Reach g_block("splitBlocks: a block with its module address");
ovrafuzz::Reach g_value("interpretBlock: a value taken");
ovrafuzz::Reach g_skipped("interpretBlock: a value skipped");

// Tests whether a value is present, not what it is: a taken 0 counts as well.
template <class T>
bool anyValue(const Values<T> &values)
{
    for (const auto &v : values)
        if (v)
            return true;
    return false;
}

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG, and the fuzzer
// records the input as a crash.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Limits the number of entries to most and each present value to lo..hi, both ends included;
// absent entries pass.
template <class T>
void checkRange(const Values<T> &values, T lo, T hi, size_t most)
{
    check(values.size() <= most);
    for (const auto &v : values)
        if (v)
            check(*v >= lo && *v <= hi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::vector<Block> blocks = splitBlocks(text);
    // None is in the list as well, so a block must also pass when no module family is given.
    const CommandKind families[] = {CommandKind::Modul16Std, CommandKind::ModulIOStd,  CommandKind::Modul24SHP,
                                     CommandKind::Modul8Std,  CommandKind::Modul244SHP, CommandKind::Mod24f,
                                     CommandKind::NIM2Std,    CommandKind::NIM2HP,      CommandKind::None};
    size_t seen = 0;
    for (const Block &b : blocks) {
        // Bounds the work for one input: 8 blocks, 9 families and 2 channel counts make at most
        // 144 interpreter calls.
        if (++seen > 8)
            break;
        if (b.head.idWord)
            g_block.hit();
        if (b.head.deviceClass)
            check(*b.head.deviceClass >= 0 && *b.head.deviceClass <= 255);
        for (CommandKind f : families) {
            // Zero channels tests the empty case; 16 is the largest number of entries the checks
            // below accept.
            for (int channels : {0, 16}) {
                Context context;
                context.channels = channels;
                context.voltageExponent = 3;
                context.currentExponent = -6;
                const Plan p = interpretBlock(f, b.body, b.firstBodyLine, context);
                if (anyValue(p.first) || anyValue(p.second) || anyValue(p.firstFloat) || anyValue(p.secondFloat) ||
                    anyValue(p.channelRamp) || p.generalStatus || p.onOff || p.ramp || p.rampFloat)
                    g_value.hit();
                // A hit only records that the input got this far; it does not judge the result.
                // Skipped values are an expected outcome for arbitrary bytes.
                if (!p.problems.isEmpty())
                    g_skipped.hit();
                // Integer set values must fit 24 bits, 0 to 16777215, with at most one per channel
                // of a 16-channel module.
                checkRange<int64_t>(p.first, 0, 0xFFFFFF, 16);
                checkRange<int64_t>(p.second, 0, 0xFFFFFF, 16);
                checkRange<int64_t>(p.channelRamp, 0, 0xFF, 2);
                // For the float values only the number of entries is limited, not their range.
                check(p.firstFloat.size() <= 16 && p.secondFloat.size() <= 16);
                for (const auto &n : p.names)
                    if (n)
                        check(n->size() <= kNameLength);
                if (p.generalStatus)
                    check(*p.generalStatus >= 0 && *p.generalStatus <= 0xFF);
                if (p.onOff)
                    check(*p.onOff >= 0 && *p.onOff <= 0xFFFF);
            }
        }
    }
    return 0;
}
