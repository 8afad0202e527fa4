// Whole numbers typed into edit fields.
#include "intentry.h"

#include "prompt/prompt.h"

namespace hvcontrol {

// Trims, then parses in base 10, so " 010 " gives 10, while "0x10", empty text and values beyond
// 64 bits raise the box and return nothing.
std::optional<long long> readInteger(const QString &text)
{
    bool ok = false;
    const long long value = text.trimmed().toLongLong(&ok, 10);
    if (ok)
        return value;
    platform::messageBox(QStringLiteral("'%1' is not a valid integer value.").arg(text), QStringLiteral("ovradesk"),
                         platform::Ok, platform::PromptIcon::Error);
    return std::nullopt;
}

}  // namespace hvcontrol
