// Bit check lists and the channel mask of a row of check boxes.
#include "bitlist.h"

#include <QListWidget>

namespace hvcontrol {

namespace {
// Converts between 16-bit words and check lists whose items carry their bit number in a private
// data role, so row order and bit order are independent. Rows without a bit stay blank and take no
// part.
constexpr int kBitRole = Qt::UserRole + 1;

int itemBit(const QListWidgetItem *item)
{
    const QVariant v = item->data(kBitRole);
    return v.isValid() ? v.toInt() : -1;
}
}  // namespace

// The first box is the highest bit used: of 4 boxes, box 0 gives 8 and box 3 gives 1. Boxes after
// the sixteenth are ignored.
uint16_t channelMaskFromChecks(const std::vector<bool> &checked)
{
    const int count = int(checked.size()) > 16 ? 16 : int(checked.size());
    uint16_t mask = 0;
    for (int k = 0; k < count; ++k)
        if (checked[size_t(k)])
            mask = uint16_t(mask | 1u << (count - 1 - k));
    return mask;
}

std::vector<bool> checkStates(const QListWidget *list, int count)
{
    // The result has exactly count entries; rows the list lacks read as unchecked.
    std::vector<bool> states(size_t(count < 0 ? 0 : count), false);
    for (int k = 0; k < count && k < list->count(); ++k)
        states[size_t(k)] = list->item(k)->checkState() == Qt::Checked;
    return states;
}

void setBitItem(QListWidget *list, int row, const QString &text, int bit)
{
    QListWidgetItem *item = list->item(row);
    if (!item)
        return;
    item->setData(kBitRole, bit);
    if (bit < 0) {
        item->setText(QString());
        item->setFlags(Qt::NoItemFlags);
        // An invalid check state removes the box itself, not just its tick.
        item->setData(Qt::CheckStateRole, QVariant());
    } else {
        item->setText(text);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // An existing tick survives relabelling; only a row without a box starts unchecked.
        if (!item->data(Qt::CheckStateRole).isValid())
            item->setCheckState(Qt::Unchecked);
    }
}

void addBitItem(QListWidget *list, const QString &text, int bit)
{
    list->addItem(QString());
    setBitItem(list, list->count() - 1, text, bit);
}

uint16_t wordFromBitList(const QListWidget *list)
{
    uint16_t word = 0;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem *item = list->item(i);
        const int bit = itemBit(item);
        if (bit >= 0 && bit < 16 && item->checkState() == Qt::Checked)
            word = uint16_t(word | 1u << bit);
    }
    return word;
}

void showWordInBitList(QListWidget *list, uint16_t word)
{
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        const int bit = itemBit(item);
        // Rows without a bit are skipped, as setting a state would give them a box.
        if (bit >= 0 && bit < 16)
            item->setCheckState((word >> bit) & 1 ? Qt::Checked : Qt::Unchecked);
    }
}

}  // namespace hvcontrol
