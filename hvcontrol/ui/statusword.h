// The four group status words of a module window: their texts and the reset through the mask dialog.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace hvcontrol {

// "0x" and four lower-case hexadecimal digits.
QString statusWordCaption(uint16_t word);
// The 16 binary digits, most significant first, in four groups each after a blank (" 0000 0000 0000 0101").
QString statusWordHint(uint16_t word);

// Asks the group status mask dialog for the channels to reset: caption and channel count set, shown
// modally; the mask of the checked boxes after OK, nothing after any other close or without a dialog.
std::optional<uint16_t> askGroupStatusMask(const QString &caption, unsigned channelCount);

}  // namespace hvcontrol
