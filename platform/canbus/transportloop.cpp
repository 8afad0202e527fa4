// CAN transport: the transport thread's event dispatcher, and the application object of a host that has none.
// Both through Qt's public API only, so that a Qt update that keeps its public interface keeps the libraries
// loading and running.
#include "canbus_p.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QVarLengthArray>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

namespace canbus {

namespace {

// poll() on the thread's socket notifiers and on an eventfd that wakes it, and the thread's timers: events
// delivered with QCoreApplication::sendEvent, as Qt's own dispatchers deliver them. Qt's default dispatcher
// on Linux (GLib's main loop) costs about twice the CPU time per wake-up, and the transport thread wakes for
// every frame that no caller waits for itself (a plugin's device: for every frame).
// Timers fire at their time whatever their type (a coarse timer is never late, only not early).
class TransportDispatcher final : public QAbstractEventDispatcher {
public:
    TransportDispatcher() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TransportDispatcher() override
    {
        if (m_wake >= 0)
            ::close(m_wake);
    }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    struct Timer {
        int id;
        qint64 intervalMs;
        Qt::TimerType type;
        QObject *object;
        int64_t dueUs;  // steadyUs()
    };
    // The notifiers of one descriptor, by QSocketNotifier::Type (Read, Write, Exception).
    struct Watch {
        int fd;
        QSocketNotifier *notifiers[3] = {};
    };
    Watch *watchOf(int fd);
    Timer *timerOf(int id);
    void clearWake();
    int activateNotifiers(const QVarLengthArray<pollfd, 8> &ready);
    int activateTimers();

    const int m_wake;
    std::atomic<bool> m_woken{false};     // a wake-up is written and not read yet
    std::atomic<bool> m_interrupted{false};
    std::vector<Watch> m_watches;
    std::vector<Timer> m_timers;
    std::vector<pollfd> m_pollfds;  // the wake-up first, then one per watch; made again when the watches change
    bool m_pollfdsStale = true;
};

TransportDispatcher::Watch *TransportDispatcher::watchOf(int fd)
{
    for (Watch &w : m_watches)
        if (w.fd == fd)
            return &w;
    return nullptr;
}

TransportDispatcher::Timer *TransportDispatcher::timerOf(int id)
{
    for (Timer &t : m_timers)
        if (t.id == id)
            return &t;
    return nullptr;
}

void TransportDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    Watch *w = watchOf(fd);
    if (!w) {
        m_watches.push_back(Watch{fd});
        w = &m_watches.back();
    }
    w->notifiers[notifier->type()] = notifier;
    m_pollfdsStale = true;
}

void TransportDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    Watch *w = watchOf(int(notifier->socket()));
    if (!w || w->notifiers[notifier->type()] != notifier)
        return;
    w->notifiers[notifier->type()] = nullptr;
    if (!w->notifiers[0] && !w->notifiers[1] && !w->notifiers[2])
        m_watches.erase(m_watches.begin() + (w - m_watches.data()));
    m_pollfdsStale = true;
}

void TransportDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    m_timers.push_back(Timer{timerId, interval, timerType, object, steadyUs() + interval * 1000});
}

bool TransportDispatcher::unregisterTimer(int timerId)
{
    Timer *t = timerOf(timerId);
    if (!t)
        return false;
    m_timers.erase(m_timers.begin() + (t - m_timers.data()));
    return true;
}

bool TransportDispatcher::unregisterTimers(QObject *object)
{
    const auto n = std::erase_if(m_timers, [object](const Timer &t) { return t.object == object; });
    return n > 0;
}

QList<QAbstractEventDispatcher::TimerInfo> TransportDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> out;
    for (const Timer &t : m_timers)
        if (t.object == object)
            out.append(TimerInfo(t.id, int(t.intervalMs), t.type));
    return out;
}

int TransportDispatcher::remainingTime(int timerId)
{
    const Timer *t = timerOf(timerId);
    if (!t)
        return -1;
    return int(std::max<int64_t>(0, (t->dueUs - steadyUs() + 999) / 1000));
}

// From any thread. One write until the thread has read it: a burst of posts costs one system call.
void TransportDispatcher::wakeUp()
{
    if (m_woken.exchange(true))
        return;
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

void TransportDispatcher::interrupt()
{
    m_interrupted = true;
    wakeUp();
}

void TransportDispatcher::clearWake()
{
    m_woken = false;  // before the read: a wake-up after it is written again, never lost
    uint64_t count;
    (void)!::read(m_wake, &count, sizeof count);
}

// What became ready is delivered from a copy: a notifier's receiver may add, remove or delete notifiers, or
// run an event loop of its own.
int TransportDispatcher::activateNotifiers(const QVarLengthArray<pollfd, 8> &ready)
{
    int n = 0;
    for (const pollfd &p : ready) {
        static constexpr short kEvents[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLERR, POLLPRI};
        for (int type = 0; type < 3; ++type) {
            const Watch *w = watchOf(p.fd);
            QSocketNotifier *notifier = w ? w->notifiers[type] : nullptr;
            if (!notifier)
                continue;
            if (p.revents & POLLNVAL) {
                // Closed while still watched: the notifier would fire for ever.
                qCWarning(lcCanBus, "socket notifier on descriptor %d, which is not open: disabled", p.fd);
                notifier->setEnabled(false);
            } else if (p.revents & kEvents[type]) {
                QEvent event(QEvent::SockAct);
                QCoreApplication::sendEvent(notifier, &event);
                ++n;
            }
        }
    }
    return n;
}

// Each timer due now fires once, by its id: a receiver may stop or start timers, and a stopped timer's id
// may come back at once for a new timer, which is not due yet.
int TransportDispatcher::activateTimers()
{
    const int64_t now = steadyUs();
    QVarLengthArray<int, 8> due;
    for (const Timer &t : m_timers)
        if (t.dueUs <= now)
            due.append(t.id);
    int n = 0;
    for (const int id : due) {
        Timer *t = timerOf(id);
        if (!t || t->dueUs > now)
            continue;
        t->dueUs += t->intervalMs * 1000;
        if (t->dueUs < now)  // missed turns are not made up
            t->dueUs = now + t->intervalMs * 1000;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(t->object, &event);
        ++n;
    }
    return n;
}

bool TransportDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted = false;
    emit awake();
    QCoreApplication::sendPostedEvents();
    if (m_interrupted)
        return false;

    const bool timers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool notifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    const bool wait = flags & QEventLoop::WaitForMoreEvents;
    timespec timeout{0, 0};
    timespec *limit = &timeout;
    if (wait) {
        limit = nullptr;
        int64_t first = INT64_MAX;
        for (const Timer &t : m_timers)
            first = std::min(first, t.dueUs);
        if (timers && first != INT64_MAX) {
            const int64_t us = std::max<int64_t>(0, first - steadyUs());
            timeout = {time_t(us / 1000000), long(us % 1000000) * 1000};
            limit = &timeout;
        }
        emit aboutToBlock();
    }

    if (m_pollfdsStale) {
        m_pollfds.assign(1, pollfd{m_wake, POLLIN, 0});
        for (const Watch &w : m_watches) {
            const short events = short((w.notifiers[QSocketNotifier::Read] ? POLLIN : 0)
                                       | (w.notifiers[QSocketNotifier::Write] ? POLLOUT : 0)
                                       | (w.notifiers[QSocketNotifier::Exception] ? POLLPRI : 0));
            m_pollfds.push_back(pollfd{w.fd, events, 0});
        }
        m_pollfdsStale = false;
    }
    const nfds_t count = notifiers ? nfds_t(m_pollfds.size()) : 1;
    const int polled = ::ppoll(m_pollfds.data(), count, limit, nullptr);
    int n = 0;
    QVarLengthArray<pollfd, 8> ready;  // no allocation on the way of every frame
    if (polled > 0) {
        if (m_pollfds[0].revents) {
            clearWake();
            ++n;
        }
        for (nfds_t i = 1; i < count; ++i)
            if (m_pollfds[i].revents)
                ready.append(m_pollfds[i]);
    } else if (polled < 0 && errno != EINTR) {
        qCWarning(lcCanBus, "the transport thread's poll failed: %s", std::strerror(errno));
    }
    n += activateNotifiers(ready);
    if (timers)
        n += activateTimers();
    return n > 0;
}

// Keeps the messages of building the application object for ourselves: that it was not built on the host's
// main thread (it is ours on purpose), and about the locale, which is given back to the host right after.
QtMessageHandler g_hostHandler = nullptr;
std::atomic<QThread *> g_building{nullptr};

void whileBuilding(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (QThread::currentThread() == g_building.load() && type == QtWarningMsg)
        return;
    g_hostHandler(type, context, text);
}

}  // namespace

QAbstractEventDispatcher *newTransportDispatcher()
{
    return new TransportDispatcher;
}

// A Qt event loop delivers events (timers, socket notifiers, queued calls) to the objects of a thread only
// while the process has an application object. A host without one (a test, a program in plain C) gets one
// here, made on the transport thread and handed to the host's thread. It is kept for the life of the process,
// after this thread has ended too, and delivers the events of the transport threads that follow: taking it
// down would run the process's post routines and leave any other copy of this transport (a second library of
// ours in the same host) without one.
// A host that makes its own afterwards takes over as the instance and ours stays unused (a debug build of Qt
// asserts that there is one at a time: such a host makes its own before it opens an adapter). A host that
// drops its own while an adapter is open leaves the process without one: the transport thread's events stay
// undelivered (its own tasks, sends, and reads by the callers go on) until a transport thread that starts
// later makes one again.
void ensureApplicationObject(QThread *host)
{
    if (QCoreApplication::instance())
        return;
    // The arguments (the host's program name) stay with the object: QCoreApplication keeps referring to them.
    struct Arguments {
        int argc = 1;
        std::string name = program_invocation_name;
        char *argv[2] = {name.data(), nullptr};
    };
    auto *args = new Arguments;
    // Building it sets the C library's locale from the environment; a host in plain C keeps its own.
    const char *was = std::setlocale(LC_ALL, nullptr);
    const std::string locale = was ? was : "C";
    g_building = QThread::currentThread();
    g_hostHandler = qInstallMessageHandler(whileBuilding);
    auto *app = new QCoreApplication(args->argc, args->argv);
    qInstallMessageHandler(g_hostHandler);
    g_building = nullptr;
    std::setlocale(LC_ALL, locale.c_str());
    // It belongs to the host's thread that opened the adapter, as one the host made there would: the host's code
    // that takes the application object's thread for its own main thread finds it so. The object took this
    // thread's dispatcher as its child; the dispatcher stays this thread's, which deletes it when it ends.
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher && dispatcher->parent() == app)
        dispatcher->setParent(nullptr);
    app->moveToThread(host);
}

}  // namespace canbus
