// The paint wait under a real window manager: it waits for the expose of a window that is coming onto the
// screen, never for one hidden inside the wait.
#include "support/windowpaint.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

TEST(PaintWait, EndsAtOnceForAWindowHiddenInsideIt)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    struct Case {
        const char *name;
        std::function<void(QDialog &)> act;  // shows the window and waits for its paint
    };
    const Case cases[] = {
        {"a box answered by a queued call inside the wait",
         [](QDialog &box) {
             QMetaObject::invokeMethod(&box, [&box] { box.done(QDialog::Accepted); }, Qt::QueuedConnection);
             EXPECT_EQ(platform::execPainted(box), QDialog::Accepted);
         }},
        {"a window closed by a queued call inside the wait",
         [](QDialog &window) {
             QMetaObject::invokeMethod(&window, [&window] { window.close(); }, Qt::QueuedConnection);
             window.show();
             platform::paintBeforeGoingOn(&window);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDialog window;
        window.resize(300, 200);
        QElapsedTimer held;
        held.start();
        c.act(window);
        EXPECT_LT(held.elapsed(), platform::kPaintBoundMs / 2);
    }
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
