// The walk of a window's fields under the typed-text rule (platform/entry/typedtext.h), shared by both programs'
// walks: every field kind (line edits, editable combo boxes with their completion, spin boxes, disabled and
// read-only fields) takes what a user makes of it. A field the rule acts on holds exactly the whole value of
// several keys typed over the program's text; a disabled field takes no paste of any kind; a free-text field
// keeps the user's edit at the caret.
#pragma once

#include "entry/typedtext.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform::test {

// A field the rule leaves alone because it proposes a text for the user to edit in place, with the reason.
struct FreeTextField {
    const char *form, *field, *reason;
};

struct TypedTextWalk {
    explicit TypedTextWalk(std::vector<FreeTextField> free) : freeText(std::move(free)) {}

    std::vector<FreeTextField> freeText;
    std::set<std::string> freeSeen;
    int fields = 0, typed = 0, boxes = 0, disabled = 0;

    // Walks the line edits of a shown form.
    void walk(QWidget *form)
    {
        for (QLineEdit *field : form->findChildren<QLineEdit *>()) {
            // A code entry has no program text to replace; a read-only field takes no input, as Qt's own.
            if (field->echoMode() != QLineEdit::Normal || field->isReadOnly())
                continue;
            // The line edit of an editable combo box or a spin box takes its keys through the box.
            QWidget *box = field->parentWidget();
            if (!qobject_cast<QComboBox *>(box) && !qobject_cast<QAbstractSpinBox *>(box))
                box = nullptr;
            QWidget *named = box ? box : field;
            const std::string where = form->objectName().toStdString() + "/" + named->objectName().toStdString();
            SCOPED_TRACE(where);
            ++fields;
            if (!field->isEnabled()) {
                ++disabled;
                EXPECT_FALSE(platform::takesTypedTextRule(field)) << where << " is disabled and takes the rule";
                pasteIntoDisabled(field, named);
                continue;
            }
            if (listedFree(form, named)) {
                freeSeen.insert(where);
                EXPECT_FALSE(platform::takesTypedTextRule(field)) << where << " is listed as free text";
                keepsEdit(field, named);
                continue;
            }
            EXPECT_TRUE(platform::takesTypedTextRule(field)) << where << " lacks the rule";
            ++typed;
            if (auto *combo = qobject_cast<QComboBox *>(box))
                typeIntoCombo(combo, field);
            else if (auto *spin = qobject_cast<QAbstractSpinBox *>(box))
                typeIntoSpin(spin, field);
            else
                typeIntoField(field);
        }
    }

    // Every listed free-text field was met.
    void expectFreeTextSeen() const
    {
        for (const FreeTextField &f : freeText)
            EXPECT_TRUE(freeSeen.count(std::string(f.form) + "/" + f.field)) << f.form << "/" << f.field << " not found";
    }

private:
    bool listedFree(const QWidget *form, const QWidget *named) const
    {
        for (const FreeTextField &f : freeText)
            if (form->objectName() == QLatin1String(f.form) && named->objectName() == QLatin1String(f.field))
                return true;
        return false;
    }

    // The keys reach the box as a user's would: with the focus in it (a combo box completes only then).
    static void focus(QWidget *named)
    {
        QWidget *window = named->window();
        if (QApplication::activeWindow() != window) {
            window->activateWindow();
            QTest::qWaitForWindowActive(window, 1000);
        }
        named->setFocus(Qt::MouseFocusReason);
    }

    // What the user typed is the text before a completion's selected rest.
    static QString typedPart(const QLineEdit *field)
    {
        return field->hasSelectedText() ? field->text().left(field->selectionStart()) : field->text();
    }

    void typeIntoField(QLineEdit *field)
    {
        const QString before = field->text();
        // A whole value of several keys: the program's own text typed again (what a validator takes), or digits.
        const QString value = before.trimmed().size() >= 2 ? before.trimmed()
                              : before.trimmed().isEmpty() ? QStringLiteral("12")
                                                          : before.trimmed() + before.trimmed();
        field->setText(before);
        focus(field);
        field->end(false);
        QTest::keyClicks(field, value);
        EXPECT_EQ(field->text().toStdString(), value.toStdString()) << "shown: " << before.toStdString();
        field->setText(before);
    }

    void typeIntoCombo(QComboBox *combo, QLineEdit *field)
    {
        const QString before = combo->currentText();
        // Another item of two or more characters, which the completion meets after each key.
        QString value;
        for (int i = 0; i < combo->count() && value.isEmpty(); ++i)
            if (combo->itemText(i).size() >= 2 && combo->itemText(i) != before)
                value = combo->itemText(i);
        if (value.isEmpty())
            value = before.size() >= 2 ? before : QStringLiteral("12");
        ++boxes;
        combo->setEditText(before);
        focus(combo);
        field->end(false);
        QTest::keyClicks(combo, value);
        EXPECT_EQ(typedPart(field).toStdString(), value.toStdString()) << "shown: " << before.toStdString();
        combo->setEditText(before);
    }

    void typeIntoSpin(QAbstractSpinBox *spin, QLineEdit *field)
    {
        ++boxes;
        const QString before = field->text();
        double value = 0;
        if (auto *s = qobject_cast<QSpinBox *>(spin))
            value = s->minimum() + (s->maximum() - s->minimum()) / 2 + 1 <= s->maximum()
                        ? s->minimum() + (s->maximum() - s->minimum()) / 2 + 1
                        : s->maximum();
        else if (auto *d = qobject_cast<QDoubleSpinBox *>(spin))
            value = std::min(d->maximum(), std::floor(d->minimum() + (d->maximum() - d->minimum()) / 2) + 1);
        else
            return;
        focus(spin);
        field->end(false);
        const QString typed = QString::number(qint64(value));
        QTest::keyClicks(spin, typed);
        EXPECT_EQ(field->text().toStdString(), typed.toStdString()) << "shown: " << before.toStdString();
        spin->interpretText();
        if (auto *s = qobject_cast<QSpinBox *>(spin))
            EXPECT_EQ(s->value(), int(value));
        else if (auto *d = qobject_cast<QDoubleSpinBox *>(spin))
            EXPECT_DOUBLE_EQ(d->value(), value);
    }

    // A free-text field: the user's key goes in at the caret, after the proposed text.
    static void keepsEdit(QLineEdit *field, QWidget *named)
    {
        const QString before = field->text();
        field->setText(QStringLiteral("Name"));
        focus(named);
        field->end(false);
        QTest::keyClicks(named, QStringLiteral(" 2"));
        EXPECT_EQ(field->text().toStdString(), "Name 2");
        field->setText(before);
    }

    // Ctrl+V, the context menu's Paste and a drop leave a disabled field as it was.
    void pasteIntoDisabled(QLineEdit *field, QWidget *named)
    {
        const QString before = field->text();
        QApplication::clipboard()->setText(QStringLiteral("2500"));
        QTest::keyClick(named, Qt::Key_V, Qt::ControlModifier);
        QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(4, 4), field->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(field, &open);
        for (QMenu *menu : field->findChildren<QMenu *>()) {
            ADD_FAILURE() << "a disabled field opened its edit menu";
            for (QAction *a : menu->actions())
                if (a->text().startsWith(QLatin1String("&Paste")))
                    a->trigger();
            delete menu;
        }
        // The event climbs to what holds the field: the one menu that spot carries may open, never a second one.
        QStringList menus;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<QMenu *>(top) && top->isVisible())
                menus << top->objectName();
        EXPECT_LE(menus.size(), 1) << "one right click opened " << menus.join(QLatin1String(", ")).toStdString();
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        QMimeData dragged;
        dragged.setText(QStringLiteral("2500"));
        QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &dragged, Qt::LeftButton, {});
        QApplication::sendEvent(field, &drop);
        EXPECT_EQ(field->text().toStdString(), before.toStdString()) << "a disabled field took a paste";
        EXPECT_FALSE(platform::holdsUserText(field));
    }
};

}  // namespace platform::test
