#include "windowpaint.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {

namespace {

bool exposed(const QWidget *w) { return w && w->windowHandle() && w->windowHandle()->isExposed(); }

// The virtual desktops of the window manager (EWMH), seen over the program's own X connection.
class Desktops {
public:
    Desktops()
    {
        if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
            m_connection = x11->connection();
        if (m_connection)
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    // The desktop the window is on (kAll: every one) and the one shown; -1 where the window manager says
    // nothing.
    static constexpr qint64 kAll = 0xFFFFFFFF;
    qint64 of(const QWidget *w) const
    {
        return m_connection && w->windowHandle() ? cardinal(xcb_window_t(w->windowHandle()->winId()), "_NET_WM_DESKTOP")
                                                 : -1;
    }
    qint64 shown() const { return m_connection ? cardinal(m_root, "_NET_CURRENT_DESKTOP") : -1; }
    // Asks the window manager to move the window to desktop d.
    void move(const QWidget *w, qint64 d) const
    {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = xcb_window_t(w->windowHandle()->winId());
        event.type = atom("_NET_WM_DESKTOP");
        event.data.data32[0] = uint32_t(d);
        event.data.data32[1] = 1;  // source: an application
        xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 1, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    qint64 cardinal(xcb_window_t window, const char *name) const
    {
        const xcb_atom_t a = atom(name);
        if (a == XCB_ATOM_NONE)
            return -1;
        xcb_get_property_reply_t *reply =
            xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, window, a, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 value = -1;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            value = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
        std::free(reply);
        return value;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
};

// A hidden or minimised window, or one on another virtual desktop, gets no expose to wait for.
bool exposable(const QWidget *w) { return w && w->isVisible() && !w->isMinimized() && onCurrentDesktop(w); }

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

bool onCurrentDesktop(const QWidget *window)
{
    const Desktops desktops;
    const qint64 on = desktops.of(window);
    const qint64 shown = on < 0 || on == Desktops::kAll ? -1 : desktops.shown();
    return shown < 0 || on == shown;
}

void bringToUser(QWidget *window)
{
    restoreMinimised(window);
    window->show();
    const Desktops desktops;
    if (const qint64 on = desktops.of(window), shown = desktops.shown(); on >= 0 && on != Desktops::kAll && shown >= 0 && on != shown)
        desktops.move(window, shown);
    window->raise();
    window->activateWindow();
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
