// The typed-text rule of the value entries, as a user's keys and mouse meet it: the program's text is
// replaced by the first key that edits it however the field got the focus, and the program never replaces
// the user's own text.
#include "entry/typedtext.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QTimer>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace {

class TypedText : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "platform_entry_test";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        for (QLineEdit *f : {&other, &field})
            layout->addWidget(f);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        other.setFocus();
    }
    // What the refresh shows.
    void refresh(const QString &text) { platform::showProgramText(&field, text); }
    void type(const QString &keys) { QTest::keyClicks(QApplication::focusWidget(), keys); }
    // A spin box of the window that shows the program's 1500, focused, the caret at the end.
    QSpinBox &focusedSpinBox()
    {
        auto *spin = new QSpinBox(&window);
        spin->setRange(0, 5000);
        spin->setValue(1500);
        spin->show();
        spin->setFocus();
        QTest::keyClick(spin, Qt::Key_End);
        return *spin;
    }

    QWidget window;
    QLineEdit other, field;
};

// Each way into a field that shows the program's text, as a user takes it.
struct WayIn {
    const char *name;
    std::function<void(QLineEdit &field, QLineEdit &other, QWidget &window)> enter;
};

const WayIn kWaysIn[] = {
    {"click at the end", [](QLineEdit &f, QLineEdit &, QWidget &) {
         QTest::mouseClick(&f, Qt::LeftButton, {}, QPoint(f.width() - 4, f.height() / 2));
     }},
    {"click inside the number", [](QLineEdit &f, QLineEdit &, QWidget &) {
         QTest::mouseClick(&f, Qt::LeftButton, {}, QPoint(8, f.height() / 2));
     }},
    {"second click on the focused field", [](QLineEdit &f, QLineEdit &, QWidget &) {
         QTest::mouseClick(&f, Qt::LeftButton, {}, QPoint(8, f.height() / 2));
         QTest::qWait(QApplication::doubleClickInterval() + 50);
         QTest::mouseClick(&f, Qt::LeftButton, {}, QPoint(12, f.height() / 2));
     }},
    {"double click on a word", [](QLineEdit &f, QLineEdit &, QWidget &) {
         QTest::mouseDClick(&f, Qt::LeftButton, {}, QPoint(6, f.height() / 2));
     }},
    {"Tab", [](QLineEdit &, QLineEdit &o, QWidget &) { QTest::keyClick(&o, Qt::Key_Tab); }},
    {"activation of the window that kept the field's focus",
     [](QLineEdit &f, QLineEdit &, QWidget &w) {
         f.setFocus(Qt::MouseFocusReason);
         QWidget elsewhere;
         elsewhere.show();
         elsewhere.activateWindow();
         QTest::qWaitForWindowActive(&elsewhere);
         w.activateWindow();
         QTest::qWaitForWindowActive(&w);
     }},
    {"arrow keys and a selection of part of it", [](QLineEdit &f, QLineEdit &, QWidget &) {
         QTest::mouseClick(&f, Qt::LeftButton);
         QTest::keyClick(&f, Qt::Key_Home);
         QTest::keyClick(&f, Qt::Key_Right, Qt::ShiftModifier);
     }},
};

TEST_F(TypedText, TheFirstKeyReplacesTheProgramsTextWhateverWayTheFocusCame)
{
    for (const WayIn &w : kWaysIn) {
        SCOPED_TRACE(w.name);
        other.setFocus();
        refresh(QStringLiteral("1500.0"));
        w.enter(field, other, window);
        ASSERT_EQ(QApplication::focusWidget(), &field);
        type(QStringLiteral("7"));
        EXPECT_EQ(field.text().toStdString(), "7");
        // The user's text goes on as typed, a refresh between the keys included.
        refresh(QStringLiteral("1600.0"));
        type(QStringLiteral("00"));
        EXPECT_EQ(field.text().toStdString(), "700");
        EXPECT_TRUE(platform::holdsUserText(&field));
        // Taken with Enter: the program's text again, replaced by the next value typed.
        platform::takeAsProgramText(&field);
        type(QStringLiteral("3"));
        EXPECT_EQ(field.text().toStdString(), "3");
        platform::takeAsProgramText(&field);
    }
}

TEST_F(TypedText, EditingKeysReplaceTheProgramsTextAndTheRefreshLeavesTheUsersAlone)
{
    field.setFocus();
    refresh(QStringLiteral("1500.0"));
    QTest::keyClick(&field, Qt::Key_End);
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text().toStdString(), "");  // not "1500."
    EXPECT_TRUE(platform::holdsUserText(&field));
    refresh(QStringLiteral("1500.0"));
    EXPECT_EQ(field.text().toStdString(), "") << "the refresh replaced the user's own text";
    type(QStringLiteral("12"));
    // A read-back (a module shown anew) is the program's text whatever the field held, the very text typed too.
    field.setText(QStringLiteral("12"));
    EXPECT_FALSE(platform::holdsUserText(&field));
    type(QStringLiteral("3"));
    EXPECT_EQ(field.text().toStdString(), "3");
    field.setText(QStringLiteral("20.5"));
    EXPECT_FALSE(platform::holdsUserText(&field));
    QTest::keyClick(&field, Qt::Key_Delete);
    EXPECT_EQ(field.text().toStdString(), "");
    field.setText(QStringLiteral("20.5"));
    QTest::keyClick(&field, Qt::Key_End);
    type(QStringLiteral("9"));
    EXPECT_EQ(field.text().toStdString(), "9");
}

// The context menu's entry of the given text (without its shortcut), from the menu the field opened.
void chooseFromMenu(QLineEdit &field, const QString &entry)
{
    QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(8, field.height() / 2), field.mapToGlobal(QPoint(8, 8)));
    QApplication::sendEvent(&field, &open);
    QMenu *menu = field.findChild<QMenu *>();
    ASSERT_NE(menu, nullptr);
    QAction *chosen = nullptr;
    for (QAction *a : menu->actions())
        if (a->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')) == entry)
            chosen = a;
    ASSERT_NE(chosen, nullptr) << entry.toStdString();
    ASSERT_TRUE(chosen->isEnabled()) << entry.toStdString();
    chosen->trigger();
    menu->close();
    delete menu;
}

// Edits that are not typed characters, each made with the caret at the end of the program's text or part of it
// selected: the edit replaces the whole text, and what it brings in is the field's text.
struct OtherEdit {
    const char *name;
    std::function<void(QLineEdit &field)> make;
    const char *expected;
};

const OtherEdit kOtherEdits[] = {
    {"Ctrl+V", [](QLineEdit &f) { QTest::keyClick(&f, Qt::Key_V, Qt::ControlModifier); }, "7"},
    {"Shift+Insert", [](QLineEdit &f) { QTest::keyClick(&f, Qt::Key_Insert, Qt::ShiftModifier); }, "7"},
    {"the context menu's Paste", [](QLineEdit &f) { chooseFromMenu(f, QStringLiteral("Paste")); }, "7"},
    {"the context menu's Delete", [](QLineEdit &f) { chooseFromMenu(f, QStringLiteral("Delete")); }, ""},
    {"the context menu's Cut", [](QLineEdit &f) { chooseFromMenu(f, QStringLiteral("Cut")); }, ""},
    {"a drop of dragged text", [](QLineEdit &f) {
         QMimeData dragged;
         dragged.setText(QStringLiteral("7"));
         const QPoint at(f.width() - 4, f.height() / 2);
         QDragEnterEvent enter(at, Qt::CopyAction, &dragged, Qt::LeftButton, {});
         QApplication::sendEvent(&f, &enter);
         QDropEvent drop(QPointF(at), Qt::CopyAction, &dragged, Qt::LeftButton, {});
         QApplication::sendEvent(&f, &drop);
         EXPECT_TRUE(drop.isAccepted());
     }, "7"},
};

TEST_F(TypedText, PastesCutsDeletesAndDropsReplaceTheProgramsText)
{
    for (const OtherEdit &e : kOtherEdits)
        for (bool partSelected : {false, true}) {
            SCOPED_TRACE(std::string(e.name) + (partSelected ? ", part of the text selected" : ", caret at the end"));
            QApplication::clipboard()->setText(QStringLiteral("7"));
            field.setText(QStringLiteral("1500.0"));
            field.setFocus();
            if (partSelected)
                field.setSelection(1, 2);  // "50": the menu's Cut and Delete take a selection
            else
                field.end(false);
            if (!partSelected && (QByteArray(e.name).contains("Cut") || QByteArray(e.name).contains("Delete")))
                continue;  // nothing to cut or delete without a selection
            e.make(field);
            EXPECT_EQ(field.text().toStdString(), e.expected);
            EXPECT_TRUE(platform::holdsUserText(&field));
            // The user's text is edited as a line edit edits: a second paste goes in at the caret.
            QApplication::clipboard()->setText(QStringLiteral("7"));
            QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(field.text().toStdString(), std::string(e.expected) + "7");
        }
}

// The program's text has no history: an undo neither brings back what the user typed before the program took
// it, nor merges anything into it; an undo of the user's first edit brings back the program's text.
TEST_F(TypedText, UndoNeverMergesIntoTheProgramsText)
{
    field.setFocus();
    refresh(QStringLiteral("1500.0"));
    type(QStringLiteral("700"));
    platform::takeAsProgramText(&field);
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(field.text().toStdString(), "700");
        EXPECT_FALSE(platform::holdsUserText(&field));
    }
    type(QStringLiteral("3"));
    EXPECT_EQ(field.text().toStdString(), "3");
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field.text().toStdString(), "700");
    EXPECT_FALSE(platform::holdsUserText(&field));
    QTest::keyClick(&field, Qt::Key_Y, Qt::ControlModifier);  // redo: the user's text again
    EXPECT_EQ(field.text().toStdString(), "3");
    EXPECT_TRUE(platform::holdsUserText(&field));
}

// The line edits of editable combo boxes and spin boxes take the keys through their box; they follow the rule as
// well. A field marked as free text, a password field and a read-only one are left alone.
TEST_F(TypedText, BoxesFollowTheRuleAndFreeTextIsEditedInPlace)
{
    QComboBox combo(&window);
    combo.setEditable(true);
    QSpinBox spin(&window);
    spin.setRange(0, 5000);
    combo.show();
    spin.show();
    combo.setEditText(QStringLiteral("1500"));
    spin.setValue(1500);
    for (QWidget *box : {static_cast<QWidget *>(&combo), static_cast<QWidget *>(&spin)}) {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClicks(box, QStringLiteral("7"));
        EXPECT_EQ(box->findChild<QLineEdit *>()->text().toStdString(), "7") << box->metaObject()->className();
    }

    QLineEdit password(&window);
    password.setEchoMode(QLineEdit::Password);
    QLineEdit readOnly(&window);
    readOnly.setReadOnly(true);
    platform::markFreeText(&field);
    EXPECT_FALSE(platform::takesTypedTextRule(&field));
    EXPECT_FALSE(platform::takesTypedTextRule(&password));
    EXPECT_FALSE(platform::takesTypedTextRule(&readOnly));
    EXPECT_TRUE(platform::takesTypedTextRule(&other));
    field.setText(QStringLiteral("trace.csv"));
    field.setFocus();
    field.setCursorPosition(5);
    type(QStringLiteral("2"));
    EXPECT_EQ(field.text().toStdString(), "trace2.csv");
}

// A whole value of several keys typed into a box that shows the program's value is the value the box holds:
// the inline completion of an editable combo box sets the text after each key, and the next key still goes on
// from what the user typed; a spin box takes the digits as a line edit does.
TEST_F(TypedText, AWholeValueTypedIntoAComboBoxWithCompletionOrASpinBoxIsTheValueTyped)
{
    struct Case {
        QStringList items;
        const char *shown, *typed;
    };
    const Case cases[] = {
        {{"20", "50", "100", "125", "250"}, "125", "125"},
        {{"20", "50", "100", "125", "250"}, "125", "250"},
        {{"20", "50", "100", "125", "250"}, "125", "1000"},
        {{"20", "50", "100", "125", "250"}, "", "125"},
        {{"ZXR 07", "ZXR 12", "ZXR 13"}, "ZXR 07", "ZXR 13"},
        {{"ZXR 07", "ZXR 12", "ZXR 13"}, "ZXR 07", "zxr 12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.shown) + " -> " + c.typed);
        QComboBox combo(&window);
        combo.setEditable(true);
        combo.setInsertPolicy(QComboBox::NoInsert);
        combo.addItems(c.items);
        ASSERT_EQ(combo.completer()->completionMode(), QCompleter::InlineCompletion);
        combo.setEditText(QString::fromLatin1(c.shown));
        combo.show();
        combo.setFocus();
        QTest::keyClick(&combo, Qt::Key_End);
        QTest::keyClicks(&combo, QString::fromLatin1(c.typed));
        // What the completion adds after the last key is selected: the typed value is what stands before it.
        QLineEdit *edit = combo.lineEdit();
        EXPECT_EQ(edit->text().left(edit->hasSelectedText() ? edit->selectionStart() : edit->text().size()).toStdString(),
                  c.typed);
        EXPECT_EQ(combo.currentText().compare(QString::fromLatin1(c.typed), Qt::CaseInsensitive), 0)
            << combo.currentText().toStdString();
        EXPECT_TRUE(platform::holdsUserText(edit));
        // The program's next text is the program's again, replaced by the next key.
        combo.setEditText(QStringLiteral("50"));
        EXPECT_FALSE(platform::holdsUserText(edit));
        QTest::keyClicks(&combo, QStringLiteral("2"));
        EXPECT_EQ(combo.currentText().left(1).toStdString(), "2");
    }

    QSpinBox &spin = focusedSpinBox();
    QTest::keyClicks(&spin, QStringLiteral("2500"));
    EXPECT_EQ(spin.value(), 2500);
    EXPECT_EQ(spin.text().toStdString(), "2500");
}

// Every key that removes text (a character, a word either side of the caret, the rest of the line) starts from
// the empty field when the field shows the program's text; a key typed then is the field's whole text.
TEST_F(TypedText, EveryRemovingKeyEmptiesTheProgramsText)
{
    struct Case {
        std::string name;
        QKeySequence keys;
        bool caretAtStart;
    };
    std::vector<Case> cases = {{"Backspace", QKeySequence(Qt::Key_Backspace), false},
                               {"Delete", QKeySequence(Qt::Key_Delete), true}};
    // The word-wise and line-wise deletions, as this platform binds them (Ctrl+Backspace, Ctrl+Delete, ...).
    for (auto [k, atStart] : {std::pair{QKeySequence::DeleteStartOfWord, false}, std::pair{QKeySequence::DeleteEndOfWord, true},
                              std::pair{QKeySequence::DeleteEndOfLine, true}, std::pair{QKeySequence::DeleteCompleteLine, false}})
        for (const QKeySequence &bound : QKeySequence::keyBindings(k))
            cases.push_back({bound.toString().toStdString(), bound, atStart});
    ASSERT_GE(cases.size(), 4u);
    for (const Case &c : cases)
        for (const char *shown : {" 251", "1500.0", "2 500"}) {
            SCOPED_TRACE(c.name + " on \"" + shown + "\"");
            field.setFocus();
            refresh(QString::fromLatin1(shown));
            field.setCursorPosition(c.caretAtStart ? 0 : field.text().size());
            QTest::keyClick(&field, c.keys[0].key(), c.keys[0].keyboardModifiers());
            EXPECT_EQ(field.text().toStdString(), "");
            type(QStringLiteral("7"));
            EXPECT_EQ(field.text().toStdString(), "7");
            platform::takeAsProgramText(&field);
        }
}

// A field that takes no input (disabled) takes no edit of any kind: no paste by key or menu, no drop; the
// program's texts go on showing in it.
TEST_F(TypedText, ADisabledFieldTakesNoEdit)
{
    QApplication::clipboard()->setText(QStringLiteral("2500"));
    field.setText(QStringLiteral("0"));
    field.setEnabled(false);
    EXPECT_FALSE(platform::takesTypedTextRule(&field));
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_7);
    QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(8, field.height() / 2), field.mapToGlobal(QPoint(8, 8)));
    QApplication::sendEvent(&field, &open);
    EXPECT_EQ(field.findChild<QMenu *>(), nullptr) << "a disabled field opened its edit menu";
    QMimeData dragged;
    dragged.setText(QStringLiteral("7"));
    QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &dragged, Qt::LeftButton, {});
    QApplication::sendEvent(&field, &drop);
    EXPECT_EQ(field.text().toStdString(), "0");
    EXPECT_FALSE(platform::holdsUserText(&field));
    EXPECT_TRUE(platform::showProgramText(&field, QStringLiteral("15")));
    field.setEnabled(true);
    field.setFocus();
    type(QStringLiteral("3"));
    EXPECT_EQ(field.text().toStdString(), "3");
}

// A spin box opens a context menu of its own, made from its field's; its Paste replaces the program's value too.
TEST_F(TypedText, ASpinBoxsOwnMenuPastesInPlaceOfTheProgramsValue)
{
    QSpinBox &spin = focusedSpinBox();
    QApplication::clipboard()->setText(QStringLiteral("7"));
    bool pasted = false;
    // The spin box runs its menu modally: Paste is chosen from inside it.
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *a : menu->actions())
            if (a->text().startsWith(QLatin1String("&Paste")) && a->isEnabled()) {
                a->trigger();
                pasted = true;
            }
        menu->close();
    });
    QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(8, spin.height() / 2), spin.mapToGlobal(QPoint(8, 8)));
    QApplication::sendEvent(&spin, &open);
    ASSERT_TRUE(pasted) << "no Paste in the spin box's menu";
    EXPECT_EQ(spin.text().toStdString(), "7");
    EXPECT_EQ(spin.value(), 7);
}

// A field that takes no input looks like a display, whichever way it came to take none, and looks like an entry
// again once it takes typing; a colour of its own (a status) stays.
TEST_F(TypedText, AFieldThatTakesNoInputLooksReadOnly)
{
    const QPalette app = QApplication::palette(&field);
    const QColor entry = app.color(QPalette::Active, QPalette::Base), display = app.color(QPalette::Active, QPalette::Window);
    ASSERT_NE(entry, display);
    auto shown = [](const QLineEdit &f) {
        return f.palette().color(f.isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Base);
    };
    QLineEdit status(&window);
    platform::lookByInput(&field);
    platform::lookByInput(&status);
    EXPECT_EQ(shown(field), entry);
    field.setEnabled(false);
    EXPECT_EQ(shown(field), display);
    field.setEnabled(true);
    field.setReadOnly(true);
    EXPECT_EQ(shown(field), display);
    field.setReadOnly(false);
    EXPECT_EQ(shown(field), entry);
    QPalette red = status.palette();
    red.setColor(QPalette::Base, Qt::red);
    status.setPalette(red);
    status.setEnabled(false);
    EXPECT_EQ(shown(status), QColor(Qt::red));
}

}  // namespace
