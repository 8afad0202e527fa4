// Control builders of the dialogs.
#include "formparts.h"

#include <QPalette>

#include <QGroupBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace hvcontrol {

// Builds named controls for dialogs and recolours existing widgets through a changed copy of their
// palette. The parent passed in owns what a builder returns.
QPushButton *namedButton(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

QGroupBox *captionedBox(QWidget *parent, const QString &caption, std::initializer_list<QWidget *> widgets)
{
    auto *g = new QGroupBox(caption, parent);
    auto *l = new QVBoxLayout(g);
    // Null entries are skipped; addWidget() moves the others under the box, which then owns them.
    for (QWidget *w : widgets)
        if (w)
            l->addWidget(w);
    return g;
}

QToolButton *closeToolButton(QWidget *parent, const char *name)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(QStringLiteral("Close"));
    b->setText(QStringLiteral("X"));
    return b;
}

void setTextColour(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    // Labels draw with WindowText and line edits with Text, so both roles are set.
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

void setFieldBackground(QWidget *w, const QColor &c)
{
    // A matching Base alone is not enough: a label fills its background only with
    // autoFillBackground set.
    if (w->autoFillBackground() && w->palette().color(QPalette::Base) == c)
        return;
    QPalette p = w->palette();
    p.setColor(QPalette::Base, c);
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

}  // namespace hvcontrol
