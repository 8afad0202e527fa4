// Small builders for the controls the dialogs name: every control gets its name as objectName.
#pragma once

#include <QString>
#include <initializer_list>

class QColor;
class QGroupBox;
class QPushButton;
class QToolButton;
class QWidget;

namespace hvcontrol {

// A push button that never acts as the dialog's default button: Enter in an edit field must not press it.
QPushButton *namedButton(QWidget *parent, const char *name, const QString &text);
// A captioned group box holding the widgets top to bottom.
QGroupBox *captionedBox(QWidget *parent, const QString &caption, std::initializer_list<QWidget *> widgets);
// Text colour of a label or field (the palette's text roles).
void setTextColour(QWidget *w, const QColor &c);
// Background of a field or label; nothing is repainted when it already has that background.
void setFieldBackground(QWidget *w, const QColor &c);
// The close tool button of a tool window (hint "Close").
QToolButton *closeToolButton(QWidget *parent, const char *name);

}  // namespace hvcontrol
