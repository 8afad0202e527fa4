// CFG/Scr.cfg: top and left of the 16 windows whose positions the program keeps, two numbers per window.
#pragma once

#include "platform/support/placement.h"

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

// A window placed from the file is put within the available area of the screen nearest to it each time the
// program shows it, frame included: its title bar is never above the screen's top, and it reaches past the
// right or bottom edge only when it is larger than the screen. A window shown again by the window manager
// (restored after it was minimised), moved by the user or the window manager, maximised or full screen is
// left where it is.
void keepOnScreen(QWidget *window);
using platform::clampedToArea;

// Writes the file through a temporary file: one "top\nleft\n" pair per window in order. Returns an empty
// string, else what went wrong (the file then keeps its old contents).
QString writeScreenPositions(const std::array<std::pair<int, int>, kScreenWindowCount> &topLeft);

}  // namespace hvcontrol
