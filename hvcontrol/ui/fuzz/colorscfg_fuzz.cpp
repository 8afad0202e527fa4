// Colors.cfg is read from the working folder: any bytes must parse without fault, and whatever was read
// must come back unchanged from the file the dialog would write.
#include "reach.h"
#include "ui/colorscfg.h"

#include <cstdint>
#include <cstdlib>

namespace {
ovrafuzz::Reach g_colour("parseColumnColours: a colour read");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace hvcontrol;
    const ColumnColours read =
        parseColumnColours(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    for (const auto &c : read)
        if (c) {
            g_colour.hit();
            break;
        }
    QByteArray written;
    for (int i = 0; i < kColumnCount; ++i)
        written += QByteArray(kColumnNames[i]) + '\t' + QByteArray::number(read[i].value_or(0)) + '\n';
    const ColumnColours again = parseColumnColours(written);
    for (int i = 0; i < kColumnCount; ++i)
        if (!again[i] || *again[i] != read[i].value_or(0))
            std::abort();
    return 0;
}
