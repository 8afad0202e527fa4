// Whose text a value entry holds. A field shows either the program's text (put there by a refresh, read
// back from the module, or a value the program took with Enter) or the user's (edited since). The first edit
// of the program's text replaces all of it, wherever the caret stands and whatever is selected, however the
// field got the focus (a click, a double click, Tab, the window's activation) and whatever made the edit: a
// key (a character, Backspace, Delete, the word-wise and line-wise deletions: each starts from the empty
// field), a paste (Ctrl+V, Shift+Insert, the context menu's Paste, the middle button's paste of the X
// selection), a drop, the input method; the program's later texts never replace the user's.
//
// The state is the rule's own record of each field, not a mark the toolkit keeps: the user's edits (they come
// as QLineEdit::textEdited) make the text the user's; any other change of the text is the program's, except a
// combo box's or a completer's inline completion, which the toolkit makes inside the user's key to extend what
// the user typed (it stays the user's). The program's setText of the text already shown changes nothing the
// record sees but drops the field's edit history, which every edit of the user's leaves: a user's text without
// it is the program's. A field with an inline completion is the exception: the completion drops the history
// too, so the program that shows the very text of such a box again says so (takeAsProgramText). A field's
// record starts with the first event that may edit it.
//
//   state     event                                    next      the field
//   program   refresh with another text                program   shows the new text
//   program   edit: character, Backspace, Delete,      user      the edit replaces the whole text (a paste or
//             a word-wise or line-wise deletion, cut,            a drop: the pasted text is the field's text;
//             paste of any kind, drop, input method              a deletion: the empty field)
//             text; a menu's Cut/Paste/Delete
//   program   undo or redo                             program   nothing: the program's text has no history
//   program   key that only moves or selects, Copy     program   caret moves; the next edit still replaces
//   user      refresh                                  user      unchanged
//   user      any edit                                 user      edits as a line edit does
//   user      inline completion of the typed text      user      the typed text and the completed rest
//   user      undo back to the program's text          program   the program's text again
//   user      value taken (takeAsProgramText)          program   keeps the text taken, drops its history
//   either    setText (read-back, module change, the   program   shows that text
//             same text again), a box's item or value
//
// The rule is the application's: every line edit of a program takes it (also the line edit of an editable
// combo box or a spin box, and of an input box) from the moment the application exists, without a call per
// field. What the rule leaves alone, where the line edit's own editing holds:
//   - a field that takes no input (disabled, read-only): it takes no edit of any kind, the rule makes none;
//   - a password field, the file dialog's fields;
//   - free text (markFreeText): a field that proposes a text for the user to edit in place (a name, a file
//     name, a comment), where the first key goes in at the caret.
#pragma once

class QLineEdit;
class QString;

namespace platform {

// Every line edit takes the rule from the application's start; this only makes sure the application's rule is
// in place (a field that shows values may say so). A field marked as free text stays free text.
void replaceProgramTextOnType(QLineEdit *field);

// A field whose proposed text the user edits in place (a file name, a comment): the rule leaves it alone.
void markFreeText(QLineEdit *field);

// Whether the rule acts on the field's edits (it does on every editable line edit not left alone above).
bool takesTypedTextRule(const QLineEdit *field);

// Whether the field holds text the user typed that the program has not taken.
bool holdsUserText(const QLineEdit *field);

// A refreshed text: shown unless the field holds the user's own text (false then).
bool showProgramText(QLineEdit *field, const QString &text);

// The field's text was taken as the value (applied, or refused with a box): it is the program's text from now
// on, replaced by the next edit and by the next refresh.
void takeAsProgramText(QLineEdit *field);

// Gives a field the look of what it takes, now and whenever it is enabled, disabled or made read-only: one that
// takes no input shows the window's colour behind its text, as a display does, one that takes typing the
// entry's base colour. A background of its own (a status colour) is left alone.
void lookByInput(QLineEdit *field);

// Gives a field that looks by what it takes (lookByInput) that look again, after a colour of its own that stood
// in for it has gone; any other field is left as it is.
void refreshInputLook(QLineEdit *field);

}  // namespace platform
