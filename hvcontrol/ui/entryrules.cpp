// Entry rules shared by the module windows.
#include "entryrules.h"

#include "modulewindow.h"

#include "access/requestpass.h"
#include "access/services.h"
#include "platform/entry/typedtext.h"
#include "platform/prompt/prompt.h"

#include <QApplication>

#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <iterator>

namespace hvcontrol {

namespace {

// Drops the keys typed into a widget that took the focus from an entry by a click beside it; Tab still moves
// the focus on.
class NoEntryReady : public QObject {
public:
    explicit NoEntryReady(QObject *parent) : QObject(parent) { setObjectName(QLatin1String(kName)); }
    static constexpr char kName[] = "noEntryReady";

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !static_cast<QWidget *>(watched)->hasFocus())
            return false;
        const auto *k = static_cast<QKeyEvent *>(event);
        const int key = k->key();
        return !k->text().isEmpty() || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Backspace ||
               key == Qt::Key_Delete;
    }
};

}  // namespace

bool undoesAtLength(int key, Qt::KeyboardModifiers mods)
{
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return true;
    if (key == Qt::Key_Delete || key == Qt::Key_Insert || key == Qt::Key_Print || key == Qt::Key_Help ||
        key == Qt::Key_Menu || key == Qt::Key_Sleep || key == Qt::Key_Meta || key == Qt::Key_Super_L ||
        key == Qt::Key_Super_R)
        return true;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F16)
        return true;
    // The numeric pad's operators and decimal key have codes 0x6A..0x6F.
    if (mods & Qt::KeypadModifier)
        return key == Qt::Key_Asterisk || key == Qt::Key_Plus || key == Qt::Key_Minus || key == Qt::Key_Period ||
               key == Qt::Key_Slash || key == Qt::Key_Comma;
    return false;
}

void leaveNoEntryReady(QWidget *clicked)
{
    const auto *entry = qobject_cast<QLineEdit *>(clicked->window()->focusWidget());
    if (!entry || !entry->isEnabled() || entry->isReadOnly())
        return;
    if (!clicked->findChild<NoEntryReady *>(QLatin1String(NoEntryReady::kName), Qt::FindDirectChildrenOnly))
        clicked->installEventFilter(new NoEntryReady(clicked));
    clicked->setFocus(Qt::MouseFocusReason);
}

namespace {

constexpr char kMarkWatchName[] = "entryMarkWatch";

QString markHint(NotAppliedReason reason)
{
    return reason == NotAppliedReason::Unanswered
               ? QStringLiteral("Not applied: the module did not answer.")
               : QStringLiteral("Not sent: the module does not hold this value (Enter sends it).");
}

// Keeps a field's mark with the text it was put on, and marks the user's text left unsent. A text that replaces
// the marked one (a key, a paste, the refresh with another value) takes the mark with it; the focus leaving a
// field whose text is the user's (Tab, a click elsewhere, another window, the field disabled) marks that text.
class EntryMarkWatch : public QObject {
public:
    explicit EntryMarkWatch(QLineEdit *field) : QObject(field)
    {
        setObjectName(QLatin1String(kMarkWatchName));
        connect(field, &QLineEdit::textChanged, this, [field](const QString &text) {
            if (field->property("notApplied").toBool() && text != field->property("markedText").toString())
                markNotApplied(field, false);
        });
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusOut)
            if (auto *field = qobject_cast<QLineEdit *>(watched); field && platform::holdsUserText(field))
                markNotApplied(field, true, NotAppliedReason::Unsent);
        return false;
    }
};

void watchEntryMark(QLineEdit *field)
{
    if (!field->findChild<EntryMarkWatch *>(QLatin1String(kMarkWatchName), Qt::FindDirectChildrenOnly))
        new EntryMarkWatch(field);
}

}  // namespace

namespace {
// The text colour a field shows when it carries no mark: its own (a status colour), else the application's.
QColor unmarkedTextColour(const QLineEdit *field)
{
    const QVariant own = field->property("ownTextColour");
    return own.isValid() ? own.value<QColor>() : QApplication::palette(field).color(QPalette::Text);
}

void showTextColour(QLineEdit *field, const QColor &c)
{
    QPalette pal = field->palette();
    if (pal.color(QPalette::Text) == c && pal.color(QPalette::WindowText) == c)
        return;
    pal.setColor(QPalette::Text, c);
    pal.setColor(QPalette::WindowText, c);
    field->setPalette(pal);
}

// The mark's background stands in for the field's own (its status colour or its look by input), which comes
// back with the mark's end.
constexpr char kUnmarkedBase[] = "unmarkedBase";
constexpr QPalette::ColorGroup kGroups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};

void showMarkBackground(QLineEdit *field, bool marked)
{
    QPalette pal = field->palette();
    if (marked) {
        if (!field->property(kUnmarkedBase).isValid()) {
            QVariantList own;
            for (QPalette::ColorGroup g : kGroups)
                own << pal.color(g, QPalette::Base);
            field->setProperty(kUnmarkedBase, own);
        }
        for (QPalette::ColorGroup g : kGroups)
            pal.setColor(g, QPalette::Base, access::warningBackground());
        field->setPalette(pal);
        return;
    }
    const QVariantList own = field->property(kUnmarkedBase).toList();
    if (size_t(own.size()) != std::size(kGroups))
        return;
    field->setProperty(kUnmarkedBase, QVariant());
    for (size_t i = 0; i < std::size(kGroups); ++i)
        pal.setColor(kGroups[i], QPalette::Base, own[qsizetype(i)].value<QColor>());
    field->setPalette(pal);
    // The field may have been enabled or disabled under the mark.
    platform::refreshInputLook(field);
}
}  // namespace

void markNotApplied(QLineEdit *field, bool notApplied, NotAppliedReason reason)
{
    watchEntryMark(field);
    const bool marked = field->property("notApplied").toBool();
    const QString hint = notApplied ? markHint(reason) : QString();
    if (marked == notApplied && (!notApplied || (field->toolTip() == hint && field->property("markedText") == field->text())))
        return;
    field->setProperty("notApplied", notApplied);
    field->setProperty("markedText", notApplied ? QVariant(field->text()) : QVariant());
    // Italics and a background of its own as well as the colour: a window may colour the text of an entry by a
    // status of its own (the warning colour too), and the mark must not read as that status.
    QFont font = field->font();
    font.setItalic(notApplied);
    field->setFont(font);
    showTextColour(field, notApplied ? access::warningColour() : unmarkedTextColour(field));
    showMarkBackground(field, notApplied);
    field->setToolTip(hint);
}

void setEntryTextColour(QLineEdit *field, const QColor &colour)
{
    field->setProperty("ownTextColour", colour);
    if (!field->property("notApplied").toBool())
        showTextColour(field, colour);
}

bool showModuleText(QLineEdit *field, const QString &text)
{
    watchEntryMark(field);
    if (!platform::showProgramText(field, text))
        return false;
    // The module's value: whatever mark the field carried went with the text it was put on.
    markNotApplied(field, false);
    return true;
}

bool entryFieldKey(QLineEdit *field, const QKeyEvent *event, const std::function<bool(const QString &)> &apply)
{
    watchEntryMark(field);
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        bool taken = false;
        bool unanswered = false;
        bool unsent = false;
        {
            // The user's own command: it asks a module given up on as well.
            const CommandPass command(qobject_cast<ModuleWindow *>(field->window()));
            taken = apply(field->text());
            unanswered = access::RequestPass::unansweredReads() != 0;
            // Frames the adapter refused: the field tells it, in place of a box at the command's end.
            unsent = access::RequestPass::takeUnsentFrames() != 0;
        }
        // Whatever came of the command (applied, refused with a box, unanswered, not sent), the text is the
        // program's again: the next key replaces it and the refresh shows the module's value over it. Only a text
        // that is no number stays the user's, to be corrected.
        if (taken || unanswered || unsent) {
            platform::takeAsProgramText(field);
            markNotApplied(field, unanswered || unsent, unsent ? NotAppliedReason::Unsent : NotAppliedReason::Unanswered);
        }
        return true;  // Enter in a field never reaches the form's keys
    }
    // The rule counts the user's own text: a key typed into the program's text replaces it.
    if (platform::holdsUserText(field) && field->text().size() >= 10 && undoesAtLength(key, event->modifiers()))
        field->undo();
    return false;
}

void dropTypedTexts(std::initializer_list<std::span<QLineEdit *const>> fields)
{
    for (std::span<QLineEdit *const> group : fields)
        for (QLineEdit *e : group)
            if (e && platform::holdsUserText(e)) {
                // The text stays until the refresh shows the module's value over it; till then it says it was not sent.
                platform::takeAsProgramText(e);
                markNotApplied(e, true, NotAppliedReason::Unsent);
            }
}

QString switchHotkeys(bool on, std::initializer_list<std::span<QLineEdit *const>> fields, QWidget *selector,
                      QWidget *window)
{
    for (std::span<QLineEdit *const> group : fields)
        for (QLineEdit *e : group)
            if (e)
                e->setEnabled(!on);
    // A disabled field is a display: the refresh shows the module's value there.
    if (on)
        dropTypedTexts(fields);
    if (selector)
        selector->setEnabled(!on);
    if (on && window)
        window->setFocus();
    return on ? QStringLiteral("Hotkeys enabled!") : QStringLiteral("Hotkeys disabled!");
}

bool enterServiceAccess(ServiceAccess &access, bool cancelKeeps)
{
    const std::optional<QString> typed =
        platform::prompt().input({QStringLiteral("Please enter password:"), QString(), QString(), true});
    if (!typed && cancelKeeps)
        return false;
    access.enter(typed.value_or(QString()));
    return true;
}

}  // namespace hvcontrol
