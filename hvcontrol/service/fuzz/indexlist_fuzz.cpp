// cfg/IndexList.txt is read from the working folder: any bytes must parse without fault, every entry must
// come from a non-empty piece, and no name may hold a tab or be longer than a piece.
#include "reach.h"
#include "service/usrnomdefn.h"

#include <cstdint>
#include <cstdlib>

namespace {
ovrafuzz::Reach g_named("parseIndexList: a named entry");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::vector<Addrs> entries = parseIndexList(text);
    if (entries.size() > size_t(size))
        std::abort();
    for (const Addrs &a : entries)
    {
        if (a.name.contains(QLatin1Char('\t')) || a.name.size() > 127)
            std::abort();
        if (!a.name.isEmpty())
            g_named.hit();
    }
    return 0;
}
