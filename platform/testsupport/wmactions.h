// Desktop tests: what a user does to a window through the window manager (drag it, maximise, full screen,
// minimise and restore it), asked of the window manager as a pager or task bar asks it, so that the program
// sees exactly what a user's action makes it see; and what the user sees of a window on the screen.
// Needs the xcb platform and a running window manager.
#pragma once

#include "testwait.h"

#include <QGuiApplication>
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QCursor>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QPixmap>
#include <QScreen>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <initializer_list>

namespace platform::test {

class WindowManagerActions {
public:
    WindowManagerActions()
    {
        if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            m_connection = x11->connection();
        if (m_connection)
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    bool available() const { return m_connection != nullptr; }

    // The user drags the window so that its frame's top left corner is at corner.
    void drag(QWidget *w, QPoint corner)
    {
        // North-west gravity (the frame's corner), x and y given, the request from the user's tools.
        const QSize size = w->size();
        send(w, "_NET_MOVERESIZE_WINDOW", {1u | (1u << 8) | (1u << 9) | (2u << 12), uint32_t(corner.x()),
                                           uint32_t(corner.y()), uint32_t(size.width()), uint32_t(size.height())});
    }
    void maximise(QWidget *w, bool on)
    {
        send(w, "_NET_WM_STATE",
             {on ? 1u : 0u, uint32_t(atom("_NET_WM_STATE_MAXIMIZED_VERT")), uint32_t(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 2u, 0u});
    }
    void fullScreen(QWidget *w, bool on)
    {
        send(w, "_NET_WM_STATE", {on ? 1u : 0u, uint32_t(atom("_NET_WM_STATE_FULLSCREEN")), 0u, 2u, 0u});
    }
    void minimise(QWidget *w) { send(w, "WM_CHANGE_STATE", {3u /* IconicState */, 0u, 0u, 0u, 0u}); }
    // As a task bar entry does: the window is shown again (and activated).
    void restore(QWidget *w) { send(w, "_NET_ACTIVE_WINDOW", {2u, 0u /* CurrentTime */, 0u, 0u, 0u}); }
    // As a pager does: the number of virtual desktops, and the window sent to desktop d (0 the first).
    void setDesktopCount(int n) { sendToRoot("_NET_NUMBER_OF_DESKTOPS", {uint32_t(n), 0u, 0u, 0u, 0u}); }
    void toDesktop(QWidget *w, int d) { send(w, "_NET_WM_DESKTOP", {uint32_t(d), 2u, 0u, 0u, 0u}); }
    // The window's close button, as a pager asks it: the window manager asks the program to close it.
    void close(QWidget *w) { send(w, "_NET_CLOSE_WINDOW", {0u /* CurrentTime */, 2u, 0u, 0u, 0u}); }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    }
    void send(QWidget *w, const char *type, std::initializer_list<uint32_t> data)
    {
        sendAbout(xcb_window_t(w->winId()), type, data);
    }
    void sendToRoot(const char *type, std::initializer_list<uint32_t> data) { sendAbout(m_root, type, data); }
    void sendAbout(xcb_window_t window, const char *type, std::initializer_list<uint32_t> data)
    {
        if (!m_connection)
            return;
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom(type);
        int i = 0;
        for (uint32_t v : data)
            event.data.data32[i++] = v;
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(m_connection);
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
};

// The user's mouse and keyboard: real input events from the X server (the XTest extension, as a user's mouse
// and keys make them), not events made inside the program. Every call is false when the server or its
// libraries cannot do it.
namespace detail {
struct UserInput {
    using OpenDisplay = void *(*)(const char *);
    using Motion = int (*)(void *, int, int, int, unsigned long);
    using Button = int (*)(void *, unsigned, int, unsigned long);
    using Key = int (*)(void *, unsigned, int, unsigned long);
    using KeysymToKeycode = unsigned char (*)(void *, unsigned long);
    using Flush = int (*)(void *);
    void *display = nullptr;
    Motion motion = nullptr;
    Button button = nullptr;
    Key key = nullptr;
    KeysymToKeycode keycode = nullptr;
    Flush flush = nullptr;
    bool ok() const { return display && motion && button && key && keycode && flush; }
};
inline const UserInput &userInput()
{
    static const UserInput input = [] {
        UserInput u;
        void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        void *xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11 || !xtst)
            return u;
        u.display = reinterpret_cast<UserInput::OpenDisplay>(dlsym(x11, "XOpenDisplay"))(nullptr);
        u.motion = reinterpret_cast<UserInput::Motion>(dlsym(xtst, "XTestFakeMotionEvent"));
        u.button = reinterpret_cast<UserInput::Button>(dlsym(xtst, "XTestFakeButtonEvent"));
        u.key = reinterpret_cast<UserInput::Key>(dlsym(xtst, "XTestFakeKeyEvent"));
        u.keycode = reinterpret_cast<UserInput::KeysymToKeycode>(dlsym(x11, "XKeysymToKeycode"));
        u.flush = reinterpret_cast<UserInput::Flush>(dlsym(x11, "XFlush"));
        return u;
    }();
    return input;
}
}  // namespace detail

// The user clicks a widget at a point (its middle when none is given) with the left button (or another: 2 the
// middle, 3 the right one), clicks times in a row (2: a double click).
inline bool userClickAt(QWidget *w, QPoint point, int clicks = 1, unsigned button = 1)
{
    const detail::UserInput &x = detail::userInput();
    if (!x.ok())
        return false;
    const QPoint at = w->mapToGlobal(point);
    x.motion(x.display, -1, at.x(), at.y(), 0);
    for (int i = 0; i < clicks; ++i) {
        x.button(x.display, button, 1, 0);
        x.button(x.display, button, 0, 30);
    }
    x.flush(x.display);
    return true;
}
inline bool userClick(QWidget *w) { return userClickAt(w, w->rect().center()); }

// The user types keys: characters of a text (digits, letters, '.', ',', '-'), "\n" the Return key, "\t" Tab.
// Shift held makes Tab a back-tab.
inline bool userKeys(const QString &keys, bool shift = false)
{
    const detail::UserInput &x = detail::userInput();
    if (!x.ok())
        return false;
    const unsigned shiftKey = x.keycode(x.display, 0xffe1);
    if (shift)
        x.key(x.display, shiftKey, 1, 0);
    for (QChar c : keys) {
        const unsigned long sym = c == QLatin1Char('\n') ? 0xff0d : c == QLatin1Char('\t') ? 0xff09 : c.unicode();
        const unsigned code = x.keycode(x.display, sym);
        if (code == 0)
            return false;
        x.key(x.display, code, 1, 0);
        x.key(x.display, code, 0, 0);
    }
    if (shift)
        x.key(x.display, shiftKey, 0, 0);
    x.flush(x.display);
    return true;
}

// The user presses one key given by its X key symbol (0xff1b Escape, 'v'), Control held if asked.
inline bool userKeySym(unsigned long sym, bool control = false)
{
    const detail::UserInput &x = detail::userInput();
    if (!x.ok())
        return false;
    const unsigned controlKey = x.keycode(x.display, 0xffe3), code = x.keycode(x.display, sym);
    if (code == 0 || controlKey == 0)
        return false;
    if (control)
        x.key(x.display, controlKey, 1, 0);
    x.key(x.display, code, 1, 0);
    x.key(x.display, code, 0, 0);
    if (control)
        x.key(x.display, controlKey, 0, 0);
    x.flush(x.display);
    return true;
}

// The user's hand moves the mouse by a few pixels from where it is.
inline bool userMoveBy(int dx, int dy)
{
    const detail::UserInput &x = detail::userInput();
    if (!x.ok())
        return false;
    const QPoint at = QCursor::pos();
    x.motion(x.display, -1, at.x() + dx, at.y() + dy, 0);
    x.flush(x.display);
    return true;
}

// Answers the boxes a test expects as a user does: each box on the screen that `pick` takes is looked at once
// (`seen`, which may read the screen) and then clicked on `button`. The click reaches the box through the X
// server, its release 30 ms later and later still on a loaded machine: the box stays up a while after its click
// and is not a second box; still up 300 ms after the click, it is clicked again.
class BoxAnswerer {
public:
    BoxAnswerer(QMessageBox::StandardButton button, std::function<bool(QMessageBox *)> pick,
                std::function<void(QMessageBox *)> seen, int intervalMs)
    {
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this, button, pick, seen] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !pick(box))
                return;
            if (box != m_answered) {
                m_timer.stop();  // seen() may run an event loop
                seen(box);
                m_answered = box;
                m_timer.start();
            } else if (m_sinceClick.elapsed() < 300) {
                return;
            }
            m_sinceClick.start();
            userClick(box->button(button));
        });
    }
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    QPointer<QMessageBox> m_answered;
    QElapsedTimer m_sinceClick;
};

// The share of a shown widget's pixels that the screen shows as the widget paints them: grabbed from the
// X server (what the user sees), compared with the widget's own rendering. Near 1 for a painted widget,
// low for one the server shows unpainted (black, or what lay beneath). -1 when it cannot be grabbed.
inline double paintedShare(QWidget *w)
{
    QScreen *screen = w->screen();
    if (!screen || !w->isVisible())
        return -1;
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    const QImage shown =
        screen->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage own = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.size() != own.size() || own.isNull())
        return -1;
    qint64 same = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            same += shown.pixel(x, y) == own.pixel(x, y);
    return double(same) / (qint64(own.width()) * own.height());
}

// Waits until the window's frame has stayed the same for quietMs (the window manager and the program have
// both answered an action); false when it keeps changing past the bound.
inline bool frameSettles(QWidget *w, int quietMs = 400, int timeoutMs = 10000)
{
    QRect last = w->frameGeometry();
    QDeadlineTimer quiet(quietMs);
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pumpOnce();
        const QRect now = w->frameGeometry();
        if (now != last) {
            last = now;
            quiet = QDeadlineTimer(quietMs);
        } else if (quiet.hasExpired()) {
            return true;
        }
    }
    return reportDeadline(false, timeoutMs);
}

// What a user does to a shown, framed window, one action after the other: maximise and restore it, make it
// full screen and back, drag it partly off the screen's right edge, minimise and restore it. After each the
// window must be where the window manager or the user left it (the first two: where it was before, wholly
// inside area). Returns what went otherwise, empty when nothing did.
inline QStringList windowManagerRoundTrips(QWidget *w, const QRect &area)
{
    WindowManagerActions wm;
    QStringList faults;
    const auto text = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    if (!wm.available())
        return {QStringLiteral("no X server")};
    frameSettles(w);
    const QRect before = w->frameGeometry();
    if (!area.contains(before))
        faults << QStringLiteral("starts at %1, not inside %2").arg(text(before), text(area));

    struct StateTrip {
        const char *name;
        std::function<void(bool)> set;
        Qt::WindowState state;
    } trips[] = {
        {"maximise", [&](bool on) { wm.maximise(w, on); }, Qt::WindowMaximized},
        {"full screen", [&](bool on) { wm.fullScreen(w, on); }, Qt::WindowFullScreen},
    };
    for (const StateTrip &t : trips) {
        t.set(true);
        if (!waitPumping([&] { return bool(w->windowState() & t.state); }, 5000))
            faults << QStringLiteral("%1: the window manager did not do it").arg(t.name);
        frameSettles(w);
        t.set(false);
        waitPumping([&] { return !(w->windowState() & t.state); }, 5000);
        frameSettles(w);
        const QRect after = w->frameGeometry();
        if (after != before || !area.contains(after))
            faults << QStringLiteral("%1 and back: %2, was %3").arg(t.name, text(after), text(before));
    }

    // Partly off the right edge, where the user leaves it.
    wm.drag(w, QPoint(area.right() - before.width() / 2, before.y()));
    frameSettles(w);
    const QRect dragged = w->frameGeometry();
    if (dragged.right() <= area.right())
        faults << QStringLiteral("the drag left it at %1").arg(text(dragged));
    wm.minimise(w);
    if (!waitPumping([&] { return w->isMinimized(); }, 5000))
        faults << QStringLiteral("not minimised");
    frameSettles(w);
    wm.restore(w);
    if (!waitPumping([&] { return !w->isMinimized() && w->windowHandle() && w->windowHandle()->isExposed(); },
                     5000))
        faults << QStringLiteral("not restored");
    frameSettles(w);
    if (w->frameGeometry() != dragged)
        faults << QStringLiteral("minimise and restore: %1, the user left it at %2")
                      .arg(text(w->frameGeometry()), text(dragged));
    return faults;
}

}  // namespace platform::test
