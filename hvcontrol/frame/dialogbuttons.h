// The button row of the frame's small dialogs: Button1 and Button2 side by side under the controls.
#pragma once

#include <QHBoxLayout>
#include <QPushButton>

namespace hvcontrol {

// Creates both buttons (object names "Button1" and "Button2") and returns the row holding them.
inline QHBoxLayout *buttonRow(QWidget *parent, QPushButton *&first, const QString &firstCaption, QPushButton *&second,
                              const QString &secondCaption)
{
    first = new QPushButton(firstCaption, parent);
    first->setObjectName(QStringLiteral("Button1"));
    second = new QPushButton(secondCaption, parent);
    second->setObjectName(QStringLiteral("Button2"));
    auto *row = new QHBoxLayout;
    row->addWidget(first);
    row->addWidget(second);
    return row;
}

}  // namespace hvcontrol
