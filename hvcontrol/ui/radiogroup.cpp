// Radio group with an item index.
#include "radiogroup.h"

#include <QRadioButton>
#include <QVBoxLayout>

namespace hvcontrol {

// Builds one radio button per item and keeps at most one checked through setItemIndex, which
// clicks also go through.
RadioGroup::RadioGroup(const QString &objectName, const QString &caption, const QStringList &items, QWidget *parent)
    : QGroupBox(caption, parent)
{
    setObjectName(objectName);
    auto *layout = new QVBoxLayout(this);
    for (const QString &text : items) {
        auto *b = new QRadioButton(text, this);
        b->setAutoExclusive(false);  // exclusivity is kept here, so that "none selected" stays possible
        // A click on the checked button would switch it off, as it is not exclusive; setting the
        // index checks it again. The clicked signal does not come from setChecked, so this cannot
        // loop.
        connect(b, &QRadioButton::clicked, this, [this, b] { setItemIndex(int(std::find(m_buttons.begin(), m_buttons.end(), b) - m_buttons.begin())); });
        layout->addWidget(b);
        m_buttons.push_back(b);
    }
}

int RadioGroup::itemIndex() const
{
    for (size_t i = 0; i < m_buttons.size(); ++i)
        if (m_buttons[i]->isChecked())
            return int(i);
    return -1;
}

void RadioGroup::setItemIndex(int index)
{
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(int(i) == index);
}

}  // namespace hvcontrol
