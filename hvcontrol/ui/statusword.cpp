// The group status words of a module window.
#include "statusword.h"

#include "ui/ports.h"

#include <QDialog>

namespace hvcontrol {

// Zero padding to four digits keeps the width fixed: 5 becomes 0x0005.
QString statusWordCaption(uint16_t word) { return QStringLiteral("0x%1").arg(word, 4, 16, QLatin1Char('0')); }

QString statusWordHint(uint16_t word)
{
    QString hint;
    // Group 3 is the top nibble, shifted down by 12 bits, so 0x0105 gives " 0000 0001 0000 0101".
    for (int group = 3; group >= 0; --group)
        hint += QLatin1Char(' ') + QStringLiteral("%1").arg((word >> (group * 4)) & 0xF, 4, 2, QLatin1Char('0'));
    return hint;
}

std::optional<uint16_t> askGroupStatusMask(const QString &caption, unsigned channelCount)
{
    GroupStatusMaskPort *mask = port<GroupStatusMaskPort>();
    if (!mask || !mask->dialog())
        return std::nullopt;
    mask->dialog()->setWindowTitle(caption);
    // The cast keeps only the low eight bits, so a count of 256 would arrive as 0.
    mask->SetChannelCount(static_cast<unsigned char>(channelCount));
    if (mask->dialog()->exec() != QDialog::Accepted)
        return std::nullopt;
    return mask->checkedMask();
}

}  // namespace hvcontrol
