// Whose text a value entry holds.
#include "typedtext.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <functional>
#include <utility>

namespace platform {

namespace {

constexpr char kRuleName[] = "replaceProgramTextOnType";
constexpr char kFreeText[] = "typedTextFree";
constexpr char kRecordName[] = "typedTextRecord";
constexpr char kMenuTaken[] = "typedTextMenu";

// What a key does to a line edit's text (as QLineEdit's own key handling does): nothing, removes text (a
// character or a word either side of the caret, the rest of the line, the whole line), or brings text in (a
// character, a paste) or takes it out to the clipboard (a cut).
enum class KeyEdit { None, Removes, Replaces };

KeyEdit keyEdit(const QKeyEvent *event)
{
    for (QKeySequence::StandardKey k : {QKeySequence::DeleteEndOfWord, QKeySequence::DeleteStartOfWord,
                                        QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine})
        if (event->matches(k))
            return KeyEdit::Removes;
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut))
        return KeyEdit::Replaces;
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
        return KeyEdit::Removes;
    const QString text = event->text();
    // Control and Meta chords are commands; AltGr characters are text.
    const bool character =
        !text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    return character ? KeyEdit::Replaces : KeyEdit::None;
}

// The line edit whose text an event to this object edits: the line edit itself, or that of an editable combo
// box or a spin box, which take the keys and hand them to it. A field being destroyed is a plain widget by then
// (its focus-out still passes here).
QLineEdit *fieldOf(QObject *watched)
{
    if (auto *field = qobject_cast<QLineEdit *>(watched))
        return field;
    if (auto *combo = qobject_cast<QComboBox *>(watched))
        return combo->lineEdit();
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(watched))
        return spin->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
    return nullptr;
}

// The rule's record of one field: whose text it shows. The user's edits (keys, pastes, cuts, drops, the input
// method, undo and redo) come as textEdited; every other change of the text is the program's (setText, a box
// showing an item or a value), except the inline completion of a combo box or a completer, which the toolkit
// makes inside the user's key and which extends what the user typed: the text stays the user's.
class Record : public QObject {
public:
    explicit Record(QLineEdit *field) : QObject(field), m_field(field), m_programText(field->text())
    {
        setObjectName(QLatin1String(kRecordName));
        connect(field, &QLineEdit::textEdited, this, [this](const QString &text) { edited(text); });
        connect(field, &QLineEdit::textChanged, this, [this](const QString &text) { changed(text); });
    }
    static Record *of(const QLineEdit *field)
    {
        return field->findChild<Record *>(QLatin1String(kRecordName), Qt::FindDirectChildrenOnly);
    }
    static Record *take(QLineEdit *field)
    {
        Record *r = of(field);
        return r ? r : new Record(field);
    }

    // A program's setText of the very text shown gives no textChanged; it drops the field's edit history,
    // which every edit of the user's leaves (the inline completion drops it too, and is known by its change).
    bool user() const { return m_user && (m_field->isUndoAvailable() || m_completed); }
    void takeAsProgram()
    {
        m_user = m_completed = false;
        m_programText = m_field->text();
        m_typed.clear();
    }

private:
    void edited(const QString &text)
    {
        m_editing = true;
        m_completed = false;
        watchCompleter();
        m_typed = text.left(m_field->cursorPosition());
        // Undone all the way back: the program's text again.
        m_user = !(text == m_programText && !m_field->isUndoAvailable());
    }
    void changed(const QString &text)
    {
        if (std::exchange(m_editing, false))
            return;  // the textChanged of the edit just recorded
        if (m_user && completes(text)) {
            m_completed = true;
            return;
        }
        m_user = m_completed = false;
        m_programText = text;
        m_typed.clear();
    }
    // The completion that may follow the user's edit sets the text (or the very text shown) and drops the edit
    // history: the completer says when it completes.
    void watchCompleter()
    {
        QCompleter *c = m_field->completer();
        if (!c || c == m_completer)
            return;
        if (m_completer)
            disconnect(m_completer, nullptr, this, nullptr);
        m_completer = c;
        connect(c, qOverload<const QString &>(&QCompleter::highlighted), this, [this] {
            if (m_user)
                m_completed = true;
        });
    }
    // The toolkit's inline completion of what the user typed: the typed text followed by the rest of the
    // completer's current match.
    bool completes(const QString &text) const
    {
        const QCompleter *c = m_field->completer();
        return c && c->completionMode() == QCompleter::InlineCompletion && !m_typed.isEmpty() &&
               text.startsWith(m_typed) && text.compare(c->currentCompletion(), Qt::CaseInsensitive) == 0;
    }

    QLineEdit *m_field;
    QPointer<QCompleter> m_completer;
    QString m_programText, m_typed;  // m_typed: the user's text before the caret at the last edit
    bool m_user = false, m_editing = false, m_completed = false;  // m_completed: the last change a completion
};

// Whether the field shows the program's text that the next edit replaces whole.
bool holdsProgramText(const QLineEdit *field) { return takesTypedTextRule(field) && !holdsUserText(field); }

// The edits of a field's context menu (Cut, Paste, Delete) replace the program's text as keys do. The menu's
// actions call the field's slots directly, past any event: each is taken off its slot and given one that
// selects the whole program's text first. What holds is asked when the action runs (a refresh may come while
// the menu is open). The menu is the field's own or a spin box's, which adds its steps to the field's.
void replaceWholeFromMenu(QMenu *menu, QLineEdit *field)
{
    QObject *control = nullptr;  // the field's text engine, which takes the menu's Delete
    for (QObject *c : field->children())
        if (qstrcmp(c->metaObject()->className(), "QWidgetLineControl") == 0)
            control = c;
    const QPointer<QLineEdit> guarded(field);
    for (QAction *a : menu->actions()) {
        std::function<void(QLineEdit *)> edit;
        if (QObject::disconnect(a, &QAction::triggered, field, &QLineEdit::paste) ||
            QObject::disconnect(a, SIGNAL(triggered(bool)), field, SLOT(paste())))
            edit = [](QLineEdit *f) { f->paste(); };
        else if (QObject::disconnect(a, &QAction::triggered, field, &QLineEdit::cut) ||
                 QObject::disconnect(a, SIGNAL(triggered(bool)), field, SLOT(cut())))
            edit = [](QLineEdit *f) { f->cut(); };
        else if (control && QObject::disconnect(a, SIGNAL(triggered(bool)), control, nullptr))
            edit = [](QLineEdit *f) { f->del(); };
        if (edit)
            QObject::connect(a, &QAction::triggered, menu, [guarded, edit] {
                if (!guarded)
                    return;
                if (holdsProgramText(guarded))
                    guarded->selectAll();
                edit(guarded);
            });
    }
}

// The rule, one filter on the application: it sees every event of every line edit before the field does.
class TypedTextRule : public QObject {
public:
    explicit TypedTextRule(QObject *parent) : QObject(parent) { setObjectName(QLatin1String(kRuleName)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::InputMethod:
        case QEvent::MouseButtonRelease:
        case QEvent::Drop:
            break;
        case QEvent::Show:
            takeMenu(watched);
            return false;
        default:
            return false;
        }
        QLineEdit *field = fieldOf(watched);
        if (!field)
            return false;
        // The record starts before the field's first edit, which only an event of these brings.
        Record::take(field);
        if (!holdsProgramText(field))
            return false;
        switch (event->type()) {
        case QEvent::KeyPress:
            switch (keyEdit(static_cast<QKeyEvent *>(event))) {
            case KeyEdit::Replaces:
                // The key then replaces the selection, which is all of the program's text.
                field->selectAll();
                break;
            case KeyEdit::Removes:
                // A key that removes a word or the line's rest works from the caret and not from the
                // selection: the field is emptied here, and the key then finds nothing to remove.
                field->selectAll();
                field->del();
                break;
            case KeyEdit::None:
                break;
            }
            return false;
        case QEvent::InputMethod:
            if (!static_cast<QInputMethodEvent *>(event)->commitString().isEmpty())
                field->selectAll();
            return false;
        case QEvent::MouseButtonRelease: {
            // The middle button pastes the X selection at the caret after clearing the field's own selection:
            // the paste is made here instead, in place of the whole text.
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (watched != field || mouse->button() != Qt::MiddleButton || !QGuiApplication::clipboard()->supportsSelection())
                return false;
            const QString pasted = QGuiApplication::clipboard()->text(QClipboard::Selection);
            field->selectAll();
            field->insert(pasted);
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            const QString dropped = drop->mimeData() ? drop->mimeData()->text() : QString();
            if (watched != field || dropped.isNull())
                return false;
            // Ends the drop caret that the field drew while the text was dragged over it.
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(field, &leave);
            field->selectAll();
            field->insert(dropped);
            drop->acceptProposedAction();
            return true;
        }
        default:
            return false;
        }
    }

private:
    // A context menu of a field (its own, or a spin box's made from it) as it opens: its edits are rewired.
    static void takeMenu(QObject *watched)
    {
        auto *menu = qobject_cast<QMenu *>(watched);
        auto *field = menu ? qobject_cast<QLineEdit *>(menu->parent()) : nullptr;
        if (!field || menu->property(kMenuTaken).toBool() || !takesTypedTextRule(field))
            return;
        menu->setProperty(kMenuTaken, true);
        Record::take(field);
        replaceWholeFromMenu(menu, field);
    }
};

void installTypedTextRule()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app && !app->findChild<TypedTextRule *>(QLatin1String(kRuleName), Qt::FindDirectChildrenOnly))
        app->installEventFilter(new TypedTextRule(app));
}

// Every program (and test) that links the rule has it on every line edit from the moment its application exists.
Q_COREAPP_STARTUP_FUNCTION(installTypedTextRule)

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

void refreshInputLook(QLineEdit *field)
{
    if (field->findChild<InputLook *>(QLatin1String(kLookName), Qt::FindDirectChildrenOnly))
        applyInputLook(field);
}

void replaceProgramTextOnType(QLineEdit *) { installTypedTextRule(); }

void markFreeText(QLineEdit *field) { field->setProperty(kFreeText, true); }

bool takesTypedTextRule(const QLineEdit *field)
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->findChild<TypedTextRule *>(QLatin1String(kRuleName), Qt::FindDirectChildrenOnly) &&
           field->isEnabled() && !field->isReadOnly() && field->echoMode() == QLineEdit::Normal &&
           !field->property(kFreeText).toBool() && !qobject_cast<const QFileDialog *>(field->window());
}

bool holdsUserText(const QLineEdit *field)
{
    const Record *r = Record::of(field);
    return r && r->user();
}

bool showProgramText(QLineEdit *field, const QString &text)
{
    if (holdsUserText(field))
        return false;
    if (field->text() != text)
        field->setText(text);
    return true;
}

void takeAsProgramText(QLineEdit *field)
{
    // setText drops the field's edit history as well as the user's mark: an undo must not bring back, as the
    // user's, the keys that made a value the program has taken.
    const int caret = field->cursorPosition();
    field->setText(field->text());
    field->setCursorPosition(caret);
    Record::take(field)->takeAsProgram();
}

}  // namespace platform
