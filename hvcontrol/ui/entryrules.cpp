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

void markNotApplied(QLineEdit *field, bool notApplied)
{
    if (field->property("notApplied").toBool() == notApplied)
        return;
    field->setProperty("notApplied", notApplied);
    QPalette pal = field->palette();
    pal.setColor(QPalette::Text, notApplied ? access::warningColour() : QApplication::palette(field).color(QPalette::Text));
    field->setPalette(pal);
    field->setToolTip(notApplied ? QStringLiteral("Not applied: the module did not answer.") : QString());
}

bool entryFieldKey(QLineEdit *field, const QKeyEvent *event, const std::function<bool(const QString &)> &apply)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        bool taken = false;
        bool unanswered = false;
        {
            // The user's own command: it asks a module given up on as well.
            const CommandPass command(qobject_cast<ModuleWindow *>(field->window()));
            taken = apply(field->text());
            unanswered = access::RequestPass::unansweredReads() != 0;
        }
        if (unanswered) {
            field->setModified(true);
            markNotApplied(field, true);
        } else if (taken) {
            platform::takeAsProgramText(field);
            markNotApplied(field, false);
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
            if (e)
                platform::takeAsProgramText(e);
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
