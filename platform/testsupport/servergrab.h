// Desktop tests: what the X server shows of a window, read over a connection of its own, so that it can be
// read while the program's GUI thread is held (as it is during a blocking exchange).
#pragma once

#include <QImage>

namespace platform::test {

// The window's area as the screen shows it (RGB32), from any thread; a null image when it cannot be read
// (no server, no such window, not mapped).
QImage grabFromServer(unsigned long window);

// The share of an image's pixels that are black (an area no one painted on the screen); 0 for an empty image.
double blackShare(const QImage &shown);

// The first viewable window whose name begins with prefix, from any thread; 0 when there is none (yet).
unsigned long viewableWindowNamed(const char *prefix);

}  // namespace platform::test
