// The keyboard focus and the text of the module windows' entry fields: a value typed after a click always
// replaces the value the field showed, and the refresh never moves the caret or selection the user sees.
#pragma once

#include <QString>
#include <initializer_list>
#include <span>

class QLineEdit;

namespace hvcontrol {

// A click beside a row's entry (on its panel, or on a field of the row that takes no input): the entry
// takes the keyboard focus with its whole text selected, so the digits typed next replace the value shown.
// An entry that takes no focus (hot-key mode, hidden) leaves it, but no other entry of the window keeps it
// either: what is shown selected is never where a typed value goes.
void focusRowEntry(QLineEdit *entry, std::initializer_list<std::span<QLineEdit *const>> entries);

// Makes a click that gives the field the keyboard focus select its whole text (a press that drags a
// selection of its own keeps that one).
void selectTextOnClickFocus(QLineEdit *field);

// A refreshed text in a field: not touched when the text is the same and the user did not edit it;
// otherwise replaced, and the field that holds its window's focus keeps its whole text selected, or its
// caret where it stood.
void showFieldText(QLineEdit *field, const QString &text);

}  // namespace hvcontrol
