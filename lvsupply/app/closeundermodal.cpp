// The main window's close while a modal dialog blocks it.
#include "closeundermodal.h"

#include "syslog.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace xakvo {

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    // The 0 asks the server to create a missing atom, so a result of none means the request itself
    // failed.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Atoms are looked up once here, so each event costs only comparisons; whatever is not a blocked
// close request returns false and takes Qt's normal path.
class CloseUnderModal : public QAbstractNativeEventFilter {
public:
    CloseUnderModal(QWidget *window, xcb_connection_t *connection)
        : m_window(window), m_protocols(internAtom(connection, "WM_PROTOCOLS")),
          m_delete(internAtom(connection, "WM_DELETE_WINDOW"))
    {
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t" || !m_window)
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit marks events sent by another client, as close requests are: 0xA1 masks to
        // 33, the client message code.
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
            return false;
        const auto *request = static_cast<const xcb_client_message_event_t *>(message);
        // Without an active modal widget Qt handles the close itself, so taking it here too would
        // close twice.
        if (request->format != 32 || request->type != m_protocols || request->data.data32[0] != m_delete ||
            request->window != xcb_window_t(m_window->winId()) || !QApplication::activeModalWidget())
            return false;
        // Not closed from inside the platform's event handling: from the event loop, right after.
        syslog(LOG_INFO, "%s", "Main window closed while a modal dialog is open");
        QTimer::singleShot(0, m_window, [w = m_window] {
            if (w)
                w->close();
        });
        // True keeps Qt from processing the message further.
        return true;
    }

private:
    // Becomes null when the window is destroyed, which turns the filter off.
    QPointer<QWidget> m_window;
    xcb_atom_t m_protocols;
    xcb_atom_t m_delete;
};

CloseUnderModal *g_filter = nullptr;

}  // namespace

void installCloseUnderModal(QWidget *mainWindow)
{
    // Keeps at most one filter installed; a repeated call replaces the earlier one.
    uninstallCloseUnderModal();
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    g_filter = new CloseUnderModal(mainWindow, x11->connection());
    qApp->installNativeEventFilter(g_filter);
}

// Needs the application object while a filter is installed; otherwise it does nothing, so repeated
// calls are harmless.
void uninstallCloseUnderModal()
{
    if (!g_filter)
        return;
    qApp->removeNativeEventFilter(g_filter);
    delete g_filter;
    g_filter = nullptr;
}

}  // namespace xakvo
