// The middle button's paste of the X selection into a value entry (a platform with a selection only).
#include "entry/typedtext.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(TypedTextOnTheDesktop, AMiddleButtonPasteReplacesTheProgramsTextAndGoesInAtTheClickIntoTheUsers)
{
    int argc = 1;
    char name[] = "platform_entry_desktoptest";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
    QLineEdit field;
    field.resize(200, field.sizeHint().height());
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    QGuiApplication::clipboard()->setText(QStringLiteral("7"), QClipboard::Selection);
    const QPoint end(field.width() - 4, field.height() / 2);
    for (const QPoint at : {end, QPoint(6, field.height() / 2)}) {
        field.setText(QStringLiteral("1500.0"));
        QTest::mouseClick(&field, Qt::MiddleButton, {}, at);
        EXPECT_EQ(field.text().toStdString(), "7");
        EXPECT_TRUE(platform::holdsUserText(&field));
    }
    // The user's own text takes the paste where the button was pressed.
    QTest::mouseClick(&field, Qt::MiddleButton, {}, end);
    EXPECT_EQ(field.text().toStdString(), "77");
    // A field marked as free text takes it at the click, as any line edit does.
    platform::markFreeText(&field);
    field.setText(QStringLiteral("run"));
    QTest::mouseClick(&field, Qt::MiddleButton, {}, end);
    EXPECT_EQ(field.text().toStdString(), "run7");
    // A field that takes no input takes no paste either; a read-only one neither.
    for (bool disabled : {true, false}) {
        QLineEdit display;
        display.resize(200, display.sizeHint().height());
        display.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&display));
        display.setText(QStringLiteral("0"));
        display.setEnabled(!disabled);
        display.setReadOnly(!disabled);
        QTest::mouseClick(&display, Qt::MiddleButton, {}, end);
        EXPECT_EQ(display.text().toStdString(), "0") << (disabled ? "disabled" : "read-only");
    }
}

}  // namespace
