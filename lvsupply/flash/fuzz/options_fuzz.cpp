// Option texts reach the programmer from any caller of the exported interface: any text must parse
// without fault, and no text option may end up longer than its field.
#include "flashlink.h"
#include "prg.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PRG_HANDLE h = nullptr;
    PRG_Init(&h);
    const std::string text(reinterpret_cast<const char *>(data), size);
    PRG_SetOptions(h, text.c_str());
    const auto &o = lvsupply::flash::programmer().options;
    for (const std::string *s : {&o.EmuBoardFileName, &o.EmuProcessorName, &o.PrgBootLoadFileName, &o.PrgEraseFileName,
                                 &o.PrgProgrammingFileName, &o.PrgFlashDataFileName, &o.PrgVerifyFileName})
        if (s->size() > lvsupply::flash::kTextOptionMax)
            std::abort();
    return 0;
}
