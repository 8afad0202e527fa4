// Channel names of a module window.
#include "channelnames.h"

#include <cstring>

namespace hvcontrol {

// Fills 12-byte name cells from label captions, or label captions from cells that already hold a
// name.
void storeChannelName(char (&cell)[12], const QString &caption)
{
    const QByteArray bytes = caption.toLatin1().left(kChannelNameLength);
    // Zeroing all 12 bytes first leaves a NUL after the at most 11 copied.
    std::memset(cell, 0, sizeof cell);
    std::memcpy(cell, bytes.constData(), size_t(bytes.size()));
}

QStringList syncChannelNames(std::span<char[12]> cells, const QStringList &captions)
{
    QStringList shown = captions;
    // Surplus cells or captions keep their values.
    for (size_t i = 0; i < cells.size() && i < size_t(captions.size()); ++i) {
        if (cells[i][0] == ' ')
            storeChannelName(cells[i], captions[int(i)]);
        else
            shown[int(i)] = QString::fromLatin1(cells[i], int(strnlen(cells[i], sizeof cells[i])));
    }
    return shown;
}

}  // namespace hvcontrol
