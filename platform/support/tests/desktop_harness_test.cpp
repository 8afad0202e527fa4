// What the desktop tests rely on from tools/desktop.sh: a real X server whose window manager puts a frame
// around a window and gives the activation back to it after a modal dialog closes (neither happens on the
// offscreen platform).
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

TEST(Desktop, WindowsGetAFrameAndAreActivatedAgainAfterADialog)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    QWidget w;
    w.resize(300, 200);
    w.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.frameGeometry().height() > w.geometry().height(); }, 20000))
        << "no frame around the window: no window manager on " << qPrintable(qEnvironmentVariable("DISPLAY"));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isActiveWindow(); }, 20000));

    QDialog d(&w);
    bool dialogActive = false;
    QTimer::singleShot(0, &d, [&] {
        dialogActive = QTest::qWaitFor([&] { return d.isActiveWindow(); }, 20000);
        d.accept();
    });
    d.exec();
    EXPECT_TRUE(dialogActive);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isActiveWindow(); }, 20000));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
