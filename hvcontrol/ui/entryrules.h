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

class QColor;
class QKeyEvent;
class QLineEdit;
class QWidget;

namespace hvcontrol {

// Whether a key, as a Windows key handler would see its code, falls under the length rule of the entry
// fields: at ten characters the codes 0x2C..0x7F first take back the last edit.
bool undoesAtLength(int key, Qt::KeyboardModifiers mods);

// A key pressed in an entry field (which takes the typed-text rule, platform/entry/typedtext.h). Enter runs
// apply with the field's text as the user's command and is consumed (true): whatever came of the command (apply
// took the text, true: a number, applied or refused; or the module did not answer, which the field then shows
// as not applied; or the adapter refused its frames, which the field shows as not sent) the text becomes the program's, which the refresh replaces and the next key typed replaces
// whole; only a text that is no number stays the user's until corrected. Any other key goes on
// (false), after taking back the field's last edit when the user's text holds ten or more characters and the
// key falls under the length rule.
bool entryFieldKey(QLineEdit *field, const QKeyEvent *event, const std::function<bool(const QString &)> &apply);

// A click beside the entry fields (on a row's panel, or on a field that takes no input, which passes the
// click on to what holds it): no entry of the window stays ready for digits. When an entry holds the window's
// focus, the clicked widget takes it and drops the keys typed then, which so reach no field and none of the
// window's command keys (those hold in hot-key mode, where no entry takes the focus).
void leaveNoEntryReady(QWidget *clicked);

// Why a field's text is not the module's value: a value taken with Enter whose command the module did not
// answer, or the user's text not sent (typed and left without Enter, or given up with its module).
enum class NotAppliedReason { Unanswered, Unsent };

// Shows whether a field's text is the module's value: one that is not shows in the warning colour and in
// italics on the warning background, alike in every window whatever status the window shows in the field, with a
// hint giving the reason. The mark stays with the text it was put on: whatever replaces that text (the user's next
// key or paste, the module's value shown by the refresh) takes the mark with it. The field takes the watch that
// marks the user's text unsent when the focus leaves it.
void markNotApplied(QLineEdit *field, bool notApplied, NotAppliedReason reason = NotAppliedReason::Unanswered);

// The text colour of an entry field (a status the window shows in it), shown whenever the field carries no mark.
void setEntryTextColour(QLineEdit *field, const QColor &colour);

// A value read from the module, shown as platform::showProgramText shows it (not over the user's text): a
// field that shows it carries no mark any more, and takes the watch of the marks. False when the field holds
// the user's text.
bool showModuleText(QLineEdit *field, const QString &text);

// The entry fields' typed texts are given up (the window shows another module, or its fields take no input):
// each field holds the program's text again, which the refresh replaces; till then a text the user typed is
// marked as not sent.
void dropTypedTexts(std::initializer_list<std::span<QLineEdit *const>> fields);

// The hot-key switch: on, the entry fields and the module selector are disabled, so that typed keys reach
// the window's commands, and the window takes the focus (the fields' unsent texts are given up); off, they
// take typing. Returns the hint of the
// hot-key button for the mode ("Hotkeys enabled!" / "Hotkeys disabled!").
QString switchHotkeys(bool on, std::initializer_list<std::span<QLineEdit *const>> fields, QWidget *selector,
                      QWidget *window);

// The password entry: the masked box "Please enter password:", starting empty. The answer enters the
// service access (any text that matches no code locks everything again). Cancel enters the empty text,
// or with cancelKeeps changes nothing; false then, true when the access was entered.
bool enterServiceAccess(ServiceAccess &access, bool cancelKeeps);

}  // namespace hvcontrol
