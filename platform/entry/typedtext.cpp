// Whose text a value entry holds.
#include "typedtext.h"

#include <QApplication>
#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>

namespace platform {

namespace {

constexpr char kRuleName[] = "replaceProgramTextOnType";

// Whether a key would change a line edit's text (as QLineEdit's own key handling does).
bool editsText(const QKeyEvent *event)
{
    for (QKeySequence::StandardKey k :
         {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::DeleteEndOfWord, QKeySequence::DeleteStartOfWord,
          QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine})
        if (event->matches(k))
            return true;
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
        return true;
    const QString text = event->text();
    // Control and Meta chords are commands; AltGr characters are text.
    return !text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}

class ProgramTextRule : public QObject {
public:
    explicit ProgramTextRule(QLineEdit *field) : QObject(field) { setObjectName(QLatin1String(kRuleName)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::InputMethod)
            return false;
        // A field being destroyed is a plain widget by then (its focus-out still passes here).
        auto *field = qobject_cast<QLineEdit *>(watched);
        if (!field || field->isReadOnly() || holdsUserText(field))
            return false;
        bool edits = false;
        if (event->type() == QEvent::KeyPress)
            edits = editsText(static_cast<QKeyEvent *>(event));
        else if (event->type() == QEvent::InputMethod)
            edits = !static_cast<QInputMethodEvent *>(event)->commitString().isEmpty();
        // The key then replaces the selection, which is all of the program's text.
        if (edits)
            field->selectAll();
        return false;
    }
};

constexpr char kLookName[] = "lookByInput";

void applyInputLook(QLineEdit *field)
{
    const QPalette app = QApplication::palette(field);
    const QColor entry = app.color(QPalette::Active, QPalette::Base), display = app.color(QPalette::Active, QPalette::Window);
    QPalette p = field->palette();
    const QColor now = p.color(QPalette::Active, QPalette::Base);
    if (now != entry && now != display)
        return;  // a colour of its own
    const QColor look = field->isEnabled() && !field->isReadOnly() ? entry : display;
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Base, look);
    field->setPalette(p);
}

class InputLook : public QObject {
public:
    explicit InputLook(QLineEdit *field) : QObject(field) { setObjectName(QLatin1String(kLookName)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange || event->type() == QEvent::ReadOnlyChange)
            if (auto *field = qobject_cast<QLineEdit *>(watched))
                applyInputLook(field);
        return false;
    }
};

}  // namespace

void lookByInput(QLineEdit *field)
{
    if (!field->findChild<InputLook *>(QLatin1String(kLookName), Qt::FindDirectChildrenOnly))
        field->installEventFilter(new InputLook(field));
    applyInputLook(field);
}

void replaceProgramTextOnType(QLineEdit *field)
{
    if (!field || field->findChild<ProgramTextRule *>(QLatin1String(kRuleName), Qt::FindDirectChildrenOnly))
        return;
    field->installEventFilter(new ProgramTextRule(field));
}

bool holdsUserText(const QLineEdit *field) { return field->isModified(); }

bool showProgramText(QLineEdit *field, const QString &text)
{
    replaceProgramTextOnType(field);
    if (holdsUserText(field))
        return false;
    if (field->text() != text)
        field->setText(text);
    return true;
}

void takeAsProgramText(QLineEdit *field) { field->setModified(false); }

}  // namespace platform
