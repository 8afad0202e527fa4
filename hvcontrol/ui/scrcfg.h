// CFG/Scr.cfg: top and left of the 16 windows whose positions the program keeps, two numbers per window.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <array>
#include <optional>
#include <utility>

class QWidget;

namespace hvcontrol {

constexpr int kScreenWindowCount = 16;

// Leading sign and decimal digits of a word, 0 when there are none.
int leadingInt(const QString &word);

// Reads the top and left of window k (1-based, in file order) from CFG/Scr.cfg in the working folder;
// false when the file cannot be opened (the caller then keeps its own position). Missing words read as 0.
bool readScreenPosition(int k, int &top, int &left);

// Position (x = left, y = top) of the form that owns pair k; the designed position when k is 0 or the file
// cannot be opened.
QPoint screenPosition(int k, int designedTop, int designedLeft);

// A window placed from the file is kept within the available geometry of its screen (the primary screen
// when its position lies on none) each time it is shown, frame included: its title bar is never above
// the screen's top, and it reaches past the right or bottom edge only when it is larger than the screen.
void keepOnScreen(QWidget *window);
// The position of a window frame of that size within the available area (topLeft when it fits).
QPoint clampedToArea(QPoint topLeft, QSize frame, const QRect &area);

// Writes the file through a temporary file: one "top\nleft\n" pair per window in order. Returns an empty
// string, else what went wrong (the file then keeps its old contents).
QString writeScreenPositions(const std::array<std::pair<int, int>, kScreenWindowCount> &topLeft);

}  // namespace hvcontrol
