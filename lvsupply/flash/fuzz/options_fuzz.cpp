// Option texts reach the programmer from any caller of the exported interface: any text must parse
// without fault, and no text option may end up longer than its field.
#include "flashlink.h"
#include "prg.h"
#include "reach.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
ovrafuzz::Reach g_accepted("PRG_SetOptions: options accepted");
ovrafuzz::Reach g_refused("PRG_SetOptions: an option refused");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PRG_HANDLE h = nullptr;
    PRG_Init(&h);
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (PRG_SetOptions(h, text.c_str()) != 0)
        g_refused.hit();
    else if (!text.empty() && text[0] != ',')
        g_accepted.hit();
    const auto &o = lvsupply::flash::programmer().options;
    for (const std::string *s : {&o.EmuBoardFileName, &o.EmuProcessorName, &o.PrgBootLoadFileName, &o.PrgEraseFileName,
                                 &o.PrgProgrammingFileName, &o.PrgFlashDataFileName, &o.PrgVerifyFileName})
        if (s->size() > lvsupply::flash::kTextOptionMax)
            std::abort();
    return 0;
}
