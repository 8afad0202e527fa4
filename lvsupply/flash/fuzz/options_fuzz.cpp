// Option texts reach the programmer from any caller of the exported interface: any text must parse
// without fault, and no text option may end up longer than its field.
#include "flashlink.h"
#include "prg.h"
#include "reach.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {
ovrafuzz::Reach g_accepted("PRG_SetOptions: options accepted that set an option");
ovrafuzz::Reach g_refused("PRG_SetOptions: an option refused");

// Whether any option differs from what PRG_Init leaves: an accepted text that names no option, or whose
// values were not taken, changes none.
bool anyOptionSet(const lvsupply::flash::Options &o)
{
    const lvsupply::flash::Options none;
    const auto same = [](const std::uint32_t (&a)[4], const std::uint32_t (&b)[4]) {
        return std::equal(std::begin(a), std::end(a), std::begin(b));
    };
    return o.EmulatorId != none.EmulatorId || o.EmuPortAddr != none.EmuPortAddr || o.EmuBaudRate != none.EmuBaudRate ||
           o.EmuBoardFileName != none.EmuBoardFileName || o.EmuProcessorName != none.EmuProcessorName ||
           o.PrgBootLoadFileName != none.PrgBootLoadFileName || o.PrgSkipBootLoad != none.PrgSkipBootLoad ||
           o.PrgEraseFileName != none.PrgEraseFileName || o.PrgEraseTimeout != none.PrgEraseTimeout ||
           !same(o.PrgEraseOption, none.PrgEraseOption) || o.PrgProgrammingFileName != none.PrgProgrammingFileName ||
           o.PrgFlashDataFileName != none.PrgFlashDataFileName ||
           o.PrgProgrammingTimeout != none.PrgProgrammingTimeout ||
           !same(o.PrgProgrammingOption, none.PrgProgrammingOption) || o.PrgVerifyFileName != none.PrgVerifyFileName ||
           o.PrgVerifyTimeout != none.PrgVerifyTimeout || !same(o.PrgVerifyOption, none.PrgVerifyOption);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PRG_HANDLE h = nullptr;
    PRG_Init(&h);
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto &o = lvsupply::flash::programmer().options;
    if (PRG_SetOptions(h, text.c_str()) != 0)
        g_refused.hit();
    else if (anyOptionSet(o))
        g_accepted.hit();
    for (const std::string *s : {&o.EmuBoardFileName, &o.EmuProcessorName, &o.PrgBootLoadFileName, &o.PrgEraseFileName,
                                 &o.PrgProgrammingFileName, &o.PrgFlashDataFileName, &o.PrgVerifyFileName})
        if (s->size() > lvsupply::flash::kTextOptionMax)
            std::abort();
    return 0;
}
