// A window shown right before synchronous bus work holds the GUI thread: both programs' windows.
#pragma once

class QDialog;
class QWidget;

namespace platform {

// Longest wait for the window manager to expose a window just shown before the GUI thread goes on.
constexpr int kPaintBoundMs = 500;

// For a window shown right before exchanges hold the GUI thread (a box between its retries, a main window
// during a start-up scan, a progress window before its first reads, a module window before its first
// reads): a window manager maps and exposes a window only after show() has returned, and one first painted
// at the next turn of the event loop stands black on the screen until then. Waits (at most kPaintBoundMs,
// without user input) for the window to be exposed and paints it at once; its pixels stay on the screen
// while the thread is held. The wait runs queued calls and the window system's events (a queued call may
// close the window), no timer. Activation changes the window system reports inside the wait are held:
// the shown window's own reach it once it is painted; those of other windows (the one it took the
// activation from) reach them at the next turn of the event loop, after the caller's work, as they would
// without the wait. No activation handler (a refresh start and its reads) runs before the window is painted.
// The wait ends as soon as the window can no longer be exposed: hidden inside it (a box answered by a queued
// call, a window closed by the termination handler), minimised, or on another virtual desktop (one that
// bringToUser asked to come over is painted when the window manager has brought it, at the next turn of the
// event loop).
void paintBeforeGoingOn(QWidget *window);

// Brings a window the user minimised back as it was before, maximised or full screen included: show() and
// raise() leave a minimised window minimised.
void restoreMinimised(QWidget *window);

// False while the window manager keeps the window on another virtual desktop than the one shown (such a
// window gets no expose); true without a window manager that has desktops, or for a window on all of them.
bool onCurrentDesktop(const QWidget *window);

// Brings a window to the user as a click on its entry in the program asks: shown, restored when minimised,
// moved to the virtual desktop shown when it is on another one, raised and activated, so that what the user
// types next reaches it.
void bringToUser(QWidget *window);

// Runs a modal box or dialog, painted on the screen before any timer of the program runs inside its loop:
// a timer's handler (a poll of a slow controller, a module window's refresh) would otherwise hold the
// thread between the box's coming onto the screen and its first paint, and the user would read a black box
// for as long as that lasts. A box answered by a queued call inside the wait is not shown again: its
// result stands.
int execPainted(QDialog &box);

}  // namespace platform
