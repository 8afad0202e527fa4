// Whose text a value entry holds. A field shows either the program's text (put there by a refresh, read
// back from the module, or a value the program took with Enter) or the user's (typed since). The first key
// that edits the program's text replaces all of it, wherever the caret stands and whatever is selected, and
// however the field got the focus (a click, a double click, Tab, the window's activation); the program's
// later texts never replace the user's. QLineEdit's own modified mark is the state: setText clears it, an
// edit by the user's keys sets it.
//
//   state     event                                    next      the field
//   program   refresh with another text                program   shows the new text
//   program   key that edits (character, Backspace,    user      the key replaces the whole text
//             Delete, paste, cut, input method text)
//   program   key that only moves or selects           program   caret moves; the next edit still replaces
//   user      refresh                                  user      unchanged
//   user      any key                                  user      edits as a line edit does
//   user      value taken (takeAsProgramText)          program   keeps the text taken
//   either    setText (read-back, module change)       program   shows that text
#pragma once

class QLineEdit;
class QString;

namespace platform {

// Puts the rule on a value entry; a second call on the same field changes nothing.
void replaceProgramTextOnType(QLineEdit *field);

// Whether the field holds text the user typed that the program has not taken.
bool holdsUserText(const QLineEdit *field);

// A refreshed text: shown unless the field holds the user's own text (false then). The field takes the rule
// as well.
bool showProgramText(QLineEdit *field, const QString &text);

// The field's text was taken as the value (applied, or refused with a box): it is the program's text from now
// on, replaced by the next key typed and by the next refresh.
void takeAsProgramText(QLineEdit *field);

// Gives a field the look of what it takes, now and whenever it is enabled, disabled or made read-only: one that
// takes no input shows the window's colour behind its text, as a display does, one that takes typing the
// entry's base colour. A background of its own (a status colour) is left alone.
void lookByInput(QLineEdit *field);

}  // namespace platform
