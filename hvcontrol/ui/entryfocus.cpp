// Focus and text of the entry fields.
#include "entryfocus.h"

#include <QFocusEvent>
#include <QLineEdit>

#include <algorithm>

namespace hvcontrol {

namespace {

// Selects the field's text on the release of the press that gave it the focus.
class ClickFocusSelect : public QObject {
public:
    explicit ClickFocusSelect(QLineEdit *field) : QObject(field) {}

protected:
    // Selecting on FocusIn would be too early, since the press that follows places the caret and
    // drops the selection; so the focus reason is remembered until the release.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *f = static_cast<QLineEdit *>(watched);
        switch (event->type()) {
        case QEvent::FocusIn:
            m_pressGaveFocus = static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason;
            break;
        case QEvent::MouseButtonRelease:
            // A selection made by dragging is already there at the release and is kept.
            if (m_pressGaveFocus && !f->hasSelectedText())
                f->selectAll();
            // Cleared so that later clicks in the focused field only place the caret.
            m_pressGaveFocus = false;
            break;
        case QEvent::FocusOut:
            m_pressGaveFocus = false;
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool m_pressGaveFocus = false;
};

}  // namespace

void focusRowEntry(QLineEdit *entry, std::initializer_list<std::span<QLineEdit *const>> entries)
{
    if (entry && entry->isEnabled() && entry->isVisible()) {
        entry->setFocus(Qt::OtherFocusReason);
        entry->selectAll();
        return;
    }
    // With a null entry there is no window to ask, so nothing loses the focus.
    QWidget *focused = entry ? entry->window()->focusWidget() : nullptr;
    for (std::span<QLineEdit *const> group : entries)
        for (QLineEdit *e : group)
            if (e && e == focused) {
                e->clearFocus();
                return;
            }
}

// The field owns the filter as its QObject parent, so both are destroyed together.
void selectTextOnClickFocus(QLineEdit *field) { field->installEventFilter(new ClickFocusSelect(field)); }

void showFieldText(QLineEdit *field, const QString &text)
{
    // An edited field goes on even when the texts match, because setText() also resets the
    // modified flag.
    if (!field->isModified() && field->text() == text)
        return;
    // The window's focus field keeps what the user sees also while another window is active.
    if (field->window()->focusWidget() != field) {
        field->setText(text);
        return;
    }
    // Read before setText(), which drops the selection and moves the caret to the end.
    const bool whole = field->hasSelectedText() && field->selectedText() == field->text();
    // Limited to the new length below: caret 5 with new text "12" becomes 2.
    const int caret = field->cursorPosition();
    field->setText(text);
    if (whole)
        field->selectAll();
    else
        field->setCursorPosition(std::min(caret, int(text.size())));
}

}  // namespace hvcontrol
