// CFG/Scr.cfg: top and left of the 16 windows whose positions the program keeps, two numbers per window.
#pragma once

#include <QPoint>
#include <QString>
#include <array>
#include <optional>
#include <utility>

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

// Writes the file through a temporary file: one "top\nleft\n" pair per window in order. Returns an empty
// string, else what went wrong (the file then keeps its old contents).
QString writeScreenPositions(const std::array<std::pair<int, int>, kScreenWindowCount> &topLeft);

}  // namespace hvcontrol
