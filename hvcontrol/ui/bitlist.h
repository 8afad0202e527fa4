// Check lists whose items stand for single bits of a 16-bit word, and the mask that a row of channel check
// boxes gives. Shared by the status-word buttons of every module window and the service dialogs.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

class QListWidget;

namespace hvcontrol {

// Channel counts that size a list or a 16-bit mask: a module's report is kept within 1..16.
constexpr int clampChannelCount(int count) { return count < 1 ? 1 : count > 16 ? 16 : count; }

// The mask of a row of channel check boxes listed from the highest channel down to channel 0: item k
// stands for bit (count - 1 - k), count = the number of states (at most 16 are looked at).
uint16_t channelMaskFromChecks(const std::vector<bool> &checked);

// Check states of the first count items of a list (false for missing items; only "checked" counts).
std::vector<bool> checkStates(const QListWidget *list, int count);

// Bit lists: every item carries the bit it stands for; a header row (bit < 0) is an empty, non-checkable
// row that stands for no bit.
void addBitItem(QListWidget *list, const QString &text, int bit);
// Turns item `row` into a header row (no bit, no text, not checkable) or back into a bit item.
void setBitItem(QListWidget *list, int row, const QString &text, int bit);
// The word the list gives: a bit with an item is 1 exactly when its item is checked; all others are 0.
uint16_t wordFromBitList(const QListWidget *list);
// Checks every bit item whose bit is set in word and unchecks the others.
void showWordInBitList(QListWidget *list, uint16_t word);

}  // namespace hvcontrol
