// Window placement on several screens.
#include "placement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <limits>

namespace platform {

QPoint clampedToArea(QPoint topLeft, QSize frame, const QRect &area)
{
    // Right and bottom first, then left and top, so that a window larger than the area keeps its title bar
    // and its left edge on the screen.
    int x = std::min(topLeft.x(), area.x() + area.width() - frame.width());
    int y = std::min(topLeft.y(), area.y() + area.height() - frame.height());
    x = std::max(x, area.x());
    y = std::max(y, area.y());
    return QPoint(x, y);
}

QRect nearestArea(const QRect &frame, const QList<QRect> &areas)
{
    QRect best;
    qint64 bestOverlap = 0;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const QRect &area : areas) {
        const QRect overlap = area.intersected(frame);
        const qint64 shared = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (shared > bestOverlap) {
            best = area;
            bestOverlap = shared;
            continue;
        }
        if (bestOverlap > 0 || shared > 0)
            continue;
        // Apart from the frame: the gap between the two rectangles on each axis.
        const qint64 dx = std::max({qint64(area.left()) - frame.right(), qint64(frame.left()) - area.right(), qint64(0)});
        const qint64 dy = std::max({qint64(area.top()) - frame.bottom(), qint64(frame.top()) - area.bottom(), qint64(0)});
        const qint64 distance = dx * dx + dy * dy;
        if (distance < bestDistance) {
            best = area;
            bestDistance = distance;
        }
    }
    return best;
}

QRect nearestAvailableArea(const QRect &frame)
{
    QList<QRect> areas;
    // The primary screen first: it takes a tie.
    if (QScreen *primary = QGuiApplication::primaryScreen())
        areas << primary->availableGeometry();
    for (QScreen *screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            areas << screen->availableGeometry();
    return nearestArea(frame, areas);
}

}  // namespace platform
