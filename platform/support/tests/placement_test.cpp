// Which screen a window belongs to on several monitors, and where its frame goes on it.
#include "support/placement.h"

#include <gtest/gtest.h>

using platform::clampedToArea;
using platform::nearestArea;

TEST(Placement, AWindowGoesOntoTheMonitorItOverlapsMostElseTheNearest)
{
    // The primary monitor on the left, a larger one on its right, lower down.
    const QRect left(0, 0, 1280, 1024), right(1280, 200, 1920, 1080);
    const QList<QRect> areas{left, right};
    struct Case {
        const char *name;
        QRect frame;
        QRect expected;
    } cases[] = {
        {"on the left one", {100, 100, 400, 300}, left},
        {"across both, mostly on the right", {1200, 300, 400, 300}, right},
        {"corner above the right one, the rest on it", {2000, 100, 400, 300}, right},
        {"past the right one's right edge", {3400, 500, 400, 300}, right},
        {"below the right one", {2000, 1400, 400, 300}, right},
        {"left of the left one", {-900, 300, 400, 300}, left},
        {"below the left one, nearer to it", {300, 1100, 400, 300}, left},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nearestArea(c.frame, areas), c.expected) << c.name;
    EXPECT_TRUE(nearestArea(QRect(0, 0, 10, 10), {}).isNull());
}

TEST(Placement, AWindowFrameStaysWithinTheArea)
{
    const QRect area(0, 30, 1000, 700);  // a panel above takes the first 30 pixels
    struct Case {
        QPoint at;
        QSize frame;
        QPoint expected;
    };
    for (const Case &c : {
             Case{{100, 100}, {400, 300}, {100, 100}},   // fits: kept
             Case{{100, 1}, {400, 300}, {100, 30}},      // title bar above the area's top
             Case{{-500, -200}, {400, 300}, {0, 30}},    // off to the top left
             Case{{900, 600}, {400, 300}, {600, 430}},   // past the right and bottom edges
             Case{{50, 50}, {1200, 900}, {0, 30}},       // larger than the area: top left kept on it
         })
        EXPECT_EQ(clampedToArea(c.at, c.frame, area), c.expected) << c.at.x() << "," << c.at.y();
}
