// A captioned group of radio buttons with an item index, -1 while no item is selected (a state a plain
// exclusive button group cannot return to).
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <vector>

class QRadioButton;

namespace hvcontrol {

class RadioGroup : public QGroupBox {
public:
    RadioGroup(const QString &objectName, const QString &caption, const QStringList &items, QWidget *parent = nullptr);
    int itemIndex() const;
    // -1 (or any index without an item) clears the selection.
    void setItemIndex(int index);
    int count() const { return int(m_buttons.size()); }
    QRadioButton *button(int index) const { return m_buttons.at(size_t(index)); }

private:
    std::vector<QRadioButton *> m_buttons;
};

}  // namespace hvcontrol
