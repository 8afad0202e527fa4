// Rules that every module window's entry applies alike: the key rule of the entry fields (Enter applies
// the text, the length rule takes back an edit), the hot-key switch and the password entry of the
// service access.
#pragma once

#include "ui/accesscodes.h"

#include <QString>
#include <Qt>
#include <functional>
#include <initializer_list>
#include <span>

class QKeyEvent;
class QLineEdit;
class QWidget;

namespace hvcontrol {

// Whether a key, as a Windows key handler would see its code, falls under the length rule of the entry
// fields: at ten characters the codes 0x2C..0x7F first take back the last edit.
bool undoesAtLength(int key, Qt::KeyboardModifiers mods);

// A key pressed in an entry field. Enter runs apply with the field's text as the user's command and is
// consumed (true): a text that apply took (true: a number, applied or refused) gives the field back to the
// refresh (its modified mark is cleared); a text that is no number keeps the mark until corrected, and so
// does a text whose command went without an answer of the module (the field then shows it was not applied). Any other key goes on
// (false), after taking back the field's last edit when the field holds ten or more characters and the
// key falls under the length rule.
bool entryFieldKey(QLineEdit *field, const QKeyEvent *event, const std::function<bool(const QString &)> &apply);

// Shows whether a typed value reached the module: one that did not stays in its field, in the warning colour,
// with a hint.
void markNotApplied(QLineEdit *field, bool notApplied);

// The hot-key switch: on, the entry fields and the module selector are disabled, so that typed keys reach
// the window's commands, and the window takes the focus; off, they take typing. Returns the hint of the
// hot-key button for the mode ("Hotkeys enabled!" / "Hotkeys disabled!").
QString switchHotkeys(bool on, std::initializer_list<std::span<QLineEdit *const>> fields, QWidget *selector,
                      QWidget *window);

// The password entry: the masked box "Please enter password:", starting empty. The answer enters the
// service access (any text that matches no code locks everything again). Cancel enters the empty text,
// or with cancelKeeps changes nothing; false then, true when the access was entered.
bool enterServiceAccess(ServiceAccess &access, bool cancelKeeps);

}  // namespace hvcontrol
