// Where a window goes on the screens: the available area it belongs to and the position that keeps its
// frame inside that area. Shared by both programs' windows.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace platform {

// The position of a window frame of that size within the area (topLeft when it fits). A frame larger than
// the area keeps its title bar and its left edge on it.
QPoint clampedToArea(QPoint topLeft, QSize frame, const QRect &area);

// Of the areas, the one a window frame belongs to: the one it overlaps most, else the one nearest to it
// (the first of equals); an empty rectangle when there are none.
QRect nearestArea(const QRect &frame, const QList<QRect> &areas);

// The available area of the screen nearest to a window frame (the screens' areas without panels), so that
// a window that lies partly or wholly off every screen goes onto the one it is nearest to, not the
// primary one. An empty rectangle without screens.
QRect nearestAvailableArea(const QRect &frame);

}  // namespace platform
