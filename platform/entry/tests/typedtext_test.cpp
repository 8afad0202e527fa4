// The typed-text rule of the value entries, as a user's keys and mouse meet it: the program's text is
// replaced by the first key that edits it however the field got the focus, and the program never replaces
// the user's own text.
#include "entry/typedtext.h"

#include <QApplication>
#include <QLineEdit>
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
        for (QLineEdit *f : {&other, &field}) {
            layout->addWidget(f);
            platform::replaceProgramTextOnType(f);
        }
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        other.setFocus();
    }
    // What the refresh shows.
    void refresh(const QString &text) { platform::showProgramText(&field, text); }
    void type(const QString &keys) { QTest::keyClicks(QApplication::focusWidget(), keys); }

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
    // A read-back (a module shown anew) is the program's text whatever the field held.
    field.setText(QStringLiteral("20.5"));
    EXPECT_FALSE(platform::holdsUserText(&field));
    QTest::keyClick(&field, Qt::Key_Delete);
    EXPECT_EQ(field.text().toStdString(), "");
    field.setText(QStringLiteral("20.5"));
    // The rule is put on a field once.
    platform::replaceProgramTextOnType(&field);
    EXPECT_EQ(field.findChildren<QObject *>(QStringLiteral("replaceProgramTextOnType")).size(), 1);
    refresh(QStringLiteral("20.5"));
    QTest::keyClick(&field, Qt::Key_End);
    type(QStringLiteral("9"));
    EXPECT_EQ(field.text().toStdString(), "9");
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
