#include "windowpaint.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>

namespace platform {

namespace {
bool exposed(const QWidget *w) { return w && w->windowHandle() && w->windowHandle()->isExposed(); }
}  // namespace

void paintBeforeGoingOn(QWidget *window)
{
    // Neither the user's input nor a timer runs inside the wait: a poll timer's tick would hold the thread
    // with its own exchanges before the window is painted, and start them in the middle of the caller's.
    // Queued calls and the window system's events run; a queued call may close the window.
    const QPointer<QWidget> box(window);
    const QDeadlineTimer deadline(kPaintBoundMs);
    while (box && !exposed(box) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers);
        if (!exposed(box))
            QThread::msleep(2);
    }
    if (exposed(box))
        box->repaint();
}

}  // namespace platform
