// Holding the user's input while an exchange of the GUI thread lets events through.
#include "inputhold.h"

#include "communicate.h"
#include "retrybox.h"
#include "syslog.h"

#include <QApplication>
#include <QColorDialog>
#include <QEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <utility>
#include <vector>

namespace xakvo {

namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// A box only answers a question: its buttons end its own loop and send nothing. An exchange that runs while it
// is open runs inside that loop (or is the one that opened it), so what follows the answer runs after the
// exchange in any case: an open box answers its buttons at once (and its own popups, a file dialog's lists). The
// program's own dialogs are not boxes: their buttons send commands, which wait for the exchange.
bool isBox(QWidget *window)
{
    for (QWidget *w = window; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (qobject_cast<QMessageBox *>(w) || qobject_cast<QInputDialog *>(w) || qobject_cast<QFileDialog *>(w) ||
            qobject_cast<QColorDialog *>(w))
            return true;
    return false;
}

// The widget whose window an event is for (a window system event reaches the window before its widgets).
QWidget *widgetOf(QObject *receiver)
{
    if (auto *w = qobject_cast<QWidget *>(receiver))
        return w;
    if (auto *window = qobject_cast<QWindow *>(receiver))
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->windowHandle() == window)
                return top;
    return nullptr;
}

class InputHold : public QObject {
public:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            // A modal box shown while an exchange runs is on top of it: it must answer (the exchange below it
            // cannot end before it does).
            auto *w = qobject_cast<QWidget *>(receiver);
            if (w && w->isWindow() && w->isModal() && lvsupply::exchangeBusy())
                m_onTop.emplace_back(w);
            return false;
        }
        // Once input is held, what follows waits behind it until it has been given back, in order.
        if (!isUserInput(event->type()) || event == m_givingBack || (!lvsupply::exchangeBusy() && !m_waiting))
            return false;
        if (QWidget *w = widgetOf(receiver); w && answersNow(w->window()))
            return false;
        if (!m_waiting) {
            // Given back once the exchange of this thread ends. An exchange of another thread (none of the
            // program's) does not hold this thread's input: the command then runs at once.
            bool ranNow = false;
            m_ranNow = &ranNow;
            lvsupply::afterExchange([self = QPointer<InputHold>(this)] {
                if (self)
                    self->giveBack();
            });
            m_ranNow = nullptr;
            if (ranNow)
                return false;
            m_waiting = true;
            syslog(LOG_INFO, "%s", "Input held until the exchange under way has ended");
        }
        m_held.push_back({QPointer<QObject>(receiver), std::unique_ptr<QEvent>(event->clone())});
        return true;
    }

    int held() const { return int(m_held.size()); }

private:
    bool answersNow(QWidget *window)
    {
        if (isBox(window))
            return true;
        if (QWidget *box = retryBoxWidget(); box && (window == box || box->isAncestorOf(window)))
            return true;
        for (const QPointer<QWidget> &w : m_onTop)
            if (w && (w == window || w->isAncestorOf(window)))
                return true;
        return false;
    }

    void giveBack()
    {
        if (m_ranNow) {
            *m_ranNow = true;
            return;
        }
        m_waiting = false;
        std::erase_if(m_onTop, [](const QPointer<QWidget> &w) { return !w || !w->isVisible(); });
        // In order, each handled before the next is given. One that meets a new exchange (the box again)
        // returns once that has ended; when the user's input was held again meanwhile, the rest of these goes
        // back ahead of it, to be given with it once that hold ends.
        auto held = std::exchange(m_held, {});
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (m_waiting) {
                m_held.insert(m_held.begin(), std::make_move_iterator(it), std::make_move_iterator(held.end()));
                return;
            }
            if (!it->receiver)
                continue;
            m_givingBack = it->event.get();
            QCoreApplication::sendEvent(it->receiver, it->event.get());
            m_givingBack = nullptr;
        }
    }

    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    std::vector<Held> m_held;
    std::vector<QPointer<QWidget>> m_onTop;
    bool m_waiting = false;
    bool *m_ranNow = nullptr;
    QEvent *m_givingBack = nullptr;  // the held event being given back: it passes
};

InputHold *g_hold = nullptr;

}  // namespace

void installInputHold()
{
    if (g_hold || !qApp)
        return;
    g_hold = new InputHold;
    qApp->installEventFilter(g_hold);
}

void uninstallInputHold()
{
    if (!g_hold)
        return;
    qApp->removeEventFilter(g_hold);
    delete g_hold;
    g_hold = nullptr;
}

int heldInputEvents() { return g_hold ? g_hold->held() : 0; }

}  // namespace xakvo
