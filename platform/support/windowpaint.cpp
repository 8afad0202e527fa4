#include "windowpaint.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <utility>
#include <vector>

namespace platform {

namespace {

bool exposed(const QWidget *w) { return w && w->windowHandle() && w->windowHandle()->isExposed(); }

// A hidden or minimised window gets no expose to wait for.
bool exposable(const QWidget *w) { return w && w->isVisible() && !w->isMinimized(); }

// Holds the activation changes reported to top-level windows while it is in scope. Those of the window
// shown are handed to it when the hold ends, once it is painted; those of every other window (the one that
// lost the activation) at the next turn of the event loop, after the caller's work, in the order they came
// (one held by an earlier wait and due inside this one is held again). A change that no longer holds by
// then (a window activated in the wait and left again since) is not handed over.
class HeldActivations : public QObject {
public:
    explicit HeldActivations(QWidget *shown) : m_shown(shown) { QCoreApplication::instance()->installEventFilter(this); }
    ~HeldActivations() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        for (const auto &[window, type] : m_held) {
            if (!window)
                continue;
            const auto hand = [window = window, type = type] {
                if ((type == QEvent::WindowActivate && !window->isActiveWindow()) ||
                    (type == QEvent::WindowDeactivate && window->isActiveWindow()))
                    return;
                QEvent change(type);
                QCoreApplication::sendEvent(window, &change);
            };
            if (window == m_shown)
                hand();
            else
                QMetaObject::invokeMethod(window, hand, Qt::QueuedConnection);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::WindowActivate && type != QEvent::WindowDeactivate && type != QEvent::ActivationChange) ||
            !watched->isWidgetType() || !static_cast<QWidget *>(watched)->isWindow())
            return false;
        m_held.emplace_back(static_cast<QWidget *>(watched), type);
        return true;
    }

private:
    const QPointer<QWidget> m_shown;
    std::vector<std::pair<QPointer<QWidget>, QEvent::Type>> m_held;
};

}  // namespace

void paintBeforeGoingOn(QWidget *window)
{
    // Neither the user's input nor a timer runs inside the wait: a poll timer's tick would hold the thread
    // with its own exchanges before the window is painted, and start them in the middle of the caller's.
    // Queued calls and the window system's events run; a queued call may close the window.
    const QPointer<QWidget> box(window);
    if (exposed(box)) {
        box->repaint();
        return;
    }
    const HeldActivations held(window);
    const QDeadlineTimer deadline(kPaintBoundMs);
    while (exposable(box) && !exposed(box) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers);
        if (exposable(box) && !exposed(box))
            QThread::msleep(2);
    }
    if (exposable(box) && exposed(box))
        box->repaint();
}

void restoreMinimised(QWidget *window)
{
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}

int execPainted(QDialog &box)
{
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    paintBeforeGoingOn(&box);
    // A queued call run in the wait may have answered it already: it is not shown again.
    if (!box.isVisible())
        return box.result();
    return box.exec();
}

}  // namespace platform
