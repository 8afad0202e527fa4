// CAN transport: the transport thread, adapters over QCanBusDevice, frame queues and clocks.
//
// One file of about 1,500 lines on purpose: the transport thread, the line writer and reader, our own
// clients (virtual bus, raw CAN socket) and the adapter's private part are the machinery of the one
// Adapter class. They live in one anonymous namespace next to the private QtCore declarations the
// transport thread needs, and each reaches into the others (the adapter opens its device on the transport
// thread, a client sends through the adapter's line writer); split, they would need a private header
// that shows all of them to the whole library.
// In order: events and signal sets, the transport thread, the line writer and reader, our own clients,
// clocks and bus status, the adapter.
#include "canbus.h"
#include "virtualbus.h"

#include <QAbstractEventDispatcher>
#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <net/if.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/can.h>
#include <linux/can/raw.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

// Qt's own background threads (host look-up, DNS) are QDaemonThreads: objects living on them get
// their events delivered even when the process has no QCoreApplication. Without that, a QThread's
// socket notifiers and timers stay silent in a host that never made an application object, and
// creating one ourselves would clash with a host that makes its own later. The class is exported
// by QtCore (private API, stable across the Qt 6 releases we build against); it adds no members.
//
// The transport thread also gets QtCore's plain Unix event dispatcher (also exported as private
// API, a d-pointer class of QObject's size): the GLib one that Qt picks by default costs about
// twice the CPU time per wake-up, and the transport thread wakes for every frame that no caller
// waits for itself (a plugin's device: for every frame).
// Only its constructor is called here; QThread owns and deletes it through the base class.
QT_BEGIN_NAMESPACE
class QDaemonThread : public QThread {
public:
    explicit QDaemonThread(QObject *parent = nullptr);
    ~QDaemonThread();
};
class QEventDispatcherUNIX : public QAbstractEventDispatcher {
public:
    explicit QEventDispatcherUNIX(QObject *parent = nullptr);
    ~QEventDispatcherUNIX() override;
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
};
static_assert(sizeof(QEventDispatcherUNIX) == sizeof(QObject));
QT_END_NAMESPACE

Q_LOGGING_CATEGORY(lcCanBus, "ovra.canbus", QtWarningMsg)

namespace canbus {

// ---------------------------------------------------------------------------------------------
// Event

void Event::set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
    }
    m_cond.notify_all();
}

bool Event::wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs < 0)
        m_cond.wait(lock, [this] { return m_set; });
    else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; }))
        return false;
    m_set = false;
    return true;
}

void Event::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

SignalSet::SignalSet(int count) : m_slots(size_t(count))
{
    for (int i = 0; i < count; ++i) {
        m_slots[size_t(i)].owner = this;
        m_slots[size_t(i)].index = i;
    }
}

void SignalSet::set(int index)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bits |= 1u << index;
    }
    m_cond.notify_all();
}

int SignalSet::waitAny(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] { return m_bits != 0; };
    if (timeoutMs < 0)
        m_cond.wait(lock, ready);
    else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return -1;
    const int index = __builtin_ctz(m_bits);
    m_bits &= ~(1u << index);
    return index;
}

std::vector<std::string> configuredAdapters()
{
    std::vector<std::string> out;
    const char *env = std::getenv("OVRA_CANBUS");
    std::string text = (env && *env) ? env : "virtualcan:can0";
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        size_t a = item.find_first_not_of(" \t");
        size_t b = item.find_last_not_of(" \t");
        if (a != std::string::npos)
            out.push_back(item.substr(a, b - a + 1));
    }
    return out;
}

namespace {

// The one thread of this process image that owns every QCanBusDevice. It drives the thread's
// event dispatcher itself instead of a QEventLoop: that works whether or not the host made a
// Q(Core)Application, and it never creates one (a host may make its own later).
class TransportThread : public QDaemonThread {
public:
    void post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        wake();
    }

    // Runs task on the transport thread and waits for it.
    void call(const std::function<void()> &task)
    {
        if (QThread::currentThread() == this) {
            task();
            return;
        }
        // The hand-over state is shared: once the caller has seen the task done it may return at
        // once, while this thread still finishes signalling. The task stays the caller's (a copy
        // could end up releasing the last reference to this runtime on its own thread).
        struct Done {
            std::mutex mutex;
            std::condition_variable cond;
            bool done = false;
        };
        auto state = std::make_shared<Done>();
        post([&task, state] {
            task();
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->done = true;
            }
            state->cond.notify_all();
        });
        std::unique_lock<std::mutex> lock(state->mutex);
        state->cond.wait(lock, [&] { return state->done; });
    }

    void startAndWait()
    {
        setEventDispatcher(new QEventDispatcherUNIX());
        setObjectName(QStringLiteral("ovra-canbus"));  // the thread's name in a debugger or in top
        start();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_dispatcher != nullptr; });
    }

    void stopAndJoin()
    {
        m_stop = true;
        wake();
        wait();
        // QThread::wait synchronises inside QtCore; taking the mutex the thread released last
        // makes the hand-over visible to race checkers as well.
        std::lock_guard<std::mutex> lock(m_mutex);
    }

protected:
    void run() override
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(this);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dispatcher = dispatcher;
        }
        m_cond.notify_all();
        while (!m_stop) {
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            runTasks();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        runTasks();
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dispatcher = nullptr;
    }

private:
    void wake()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_dispatcher)
            m_dispatcher->wakeUp();
    }

    void runTasks()
    {
        // Runs on every wake-up of the thread, most of which bring no task: an empty list costs no allocation.
        for (;;) {
            std::vector<std::function<void()>> tasks;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                tasks.swap(m_tasks);
            }
            if (tasks.empty())
                return;
            // Each task is gone before the next one runs: what it holds (the last reference to an
            // adapter closed by a later task, and with it this runtime) is never released here.
            for (std::function<void()> &task : tasks) {
                const std::function<void()> t = std::move(task);
                t();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::function<void()>> m_tasks;
    QAbstractEventDispatcher *m_dispatcher = nullptr;
    std::atomic<bool> m_stop{false};
};

// Writes the frame lines of a virtual bus client to its socket from any thread, in the order of
// the calls: a request leaves from the caller's thread without waking the transport thread.
class LineWriter {
public:
    void attach(int fd)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        detachLocked();
        m_fd = ::dup(fd);
    }
    void detach()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        detachLocked();
    }
    bool write(QByteArrayView line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        qsizetype off = 0;
        while (m_fd >= 0 && off < line.size()) {
            const ssize_t n = ::send(m_fd, line.constData() + off, size_t(line.size() - off), MSG_NOSIGNAL);
            if (n > 0) {
                off += n;
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{m_fd, POLLOUT, 0};  // the server is behind: wait as a full send queue would
                ::poll(&p, 1, 100);
            } else {
                return false;
            }
        }
        return m_fd >= 0;
    }

private:
    void detachLocked()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    std::mutex m_mutex;
    int m_fd = -1;
};

// A frame's line "<channel>:<id>#<flags>#<hex data>\n", built without the heap: one leaves with every request.
class FrameLine {
public:
    FrameLine(const QByteArray &channel, const Frame &f)
    {
        static const char kHex[] = "0123456789abcdef";
        const size_t c = std::min<size_t>(size_t(channel.size()), 16);
        std::memcpy(m_text, channel.constData(), c);
        m_size = c;
        m_text[m_size++] = ':';
        char digits[10];
        int n = 0;
        for (uint32_t id = f.id; n == 0 || id; id /= 10)
            digits[n++] = char('0' + id % 10);
        while (n)
            m_text[m_size++] = digits[--n];
        m_text[m_size++] = '#';
        if (f.remote)
            m_text[m_size++] = 'R';
        if (f.extended)
            m_text[m_size++] = 'X';
        m_text[m_size++] = '#';
        for (int i = 0; !f.remote && i < std::min<int>(f.len, 8); ++i) {
            m_text[m_size++] = kHex[f.data[i] >> 4];
            m_text[m_size++] = kHex[f.data[i] & 0xF];
        }
        m_text[m_size++] = '\n';
    }
    operator QByteArrayView() const { return QByteArrayView(m_text, qsizetype(m_size)); }

private:
    char m_text[64];
    size_t m_size = 0;
};

// A frame as the kernel's raw CAN socket carries it, and back. An error frame of the controller keeps
// its error class bits as its identifier.
QByteArray canRecord(const Frame &f)
{
    can_frame cf{};
    cf.can_id = f.extended ? (f.id & CAN_EFF_MASK) | CAN_EFF_FLAG : f.id & CAN_SFF_MASK;
    if (f.remote)
        cf.can_id |= CAN_RTR_FLAG;
    cf.len = std::min<uint8_t>(f.len, 8);
    if (!f.remote)
        std::memcpy(cf.data, f.data, cf.len);
    return QByteArray(reinterpret_cast<const char *>(&cf), sizeof cf);
}

Frame frameOfRecord(const char *record)
{
    can_frame cf;
    std::memcpy(&cf, record, sizeof cf);
    Frame f;
    f.error = cf.can_id & CAN_ERR_FLAG;
    f.extended = !f.error && (cf.can_id & CAN_EFF_FLAG);
    f.remote = !f.error && (cf.can_id & CAN_RTR_FLAG);
    f.id = f.error ? cf.can_id & CAN_ERR_MASK : cf.can_id & (f.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    f.len = std::min<uint8_t>(cf.len, 8);
    std::memcpy(f.data, cf.data, f.len);
    return f;
}

// Reads the lines a virtual bus server sends to its client, or the frame records of the kernel's raw
// CAN socket, on whichever thread asks: the transport thread when the socket turns readable, and any
// reader of the adapter that finds its receive queue empty. An answer that has reached this machine is
// then received even while the transport thread waits for a processor, as a real adapter's driver
// receives without any thread of the program.
// The lock covers the socket read, the parse and the hand-over, so frames keep the order of the line.
// The transport thread watches the line through an epoll set that holds it (watchFd): a thread that
// waits for frames on the line itself claims it, which takes the line out of that set until the last
// claim ends, so that an arriving frame wakes the waiting thread alone, not the transport thread too.
class LineReader {
public:
    LineReader() : m_watch(::epoll_create1(EPOLL_CLOEXEC)) {}
    ~LineReader()
    {
        detach();
        for (const int fd : m_retired)
            ::close(fd);
        if (m_watch >= 0)
            ::close(m_watch);
    }
    enum class Format {
        Lines,    // "<id>#<flags>#<hex data>" and the server's reports, one a line
        Records,  // struct can_frame, one a message (the kernel's raw CAN socket)
    };
    struct Sink {
        // Takes received frames in, in order; true when they went into an empty receive queue.
        std::function<bool(std::vector<Frame> &)> frames;
        // The server's report on frame number `frame` of ours: taken by another node, or by nobody.
        std::function<void(bool taken, uint64_t frame)> report;
        // The connection has ended (end of stream, socket error), seen by whichever thread read it.
        std::function<void()> ended;
    };
    void setSink(Sink sink)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sink = std::move(sink);
    }
    // Reads from a copy of fd from now on, after the bytes already taken from the socket.
    void attach(int fd, const QByteArray &early, Format format = Format::Lines)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        detachLocked();
        m_fd = ::dup(fd);
        m_buffer = early;
        m_format = format;
        if (m_fd >= 0 && m_watch >= 0) {
            epoll_event e{};
            e.events = m_claims ? 0u : uint32_t(EPOLLIN);
            e.data.fd = m_fd;
            ::epoll_ctl(m_watch, EPOLL_CTL_ADD, m_fd, &e);
        }
    }
    void detach()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        detachLocked();
    }
    int fd() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fd;
    }
    // What the transport thread watches: readable while the line is, except while it is claimed (an
    // end of the connection that the kernel reports as a hang-up or an error still shows). The line
    // itself where the epoll set could not be made.
    int watchFd() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_watch >= 0 ? m_watch : m_fd;
    }
    // Claims the line for a thread that waits on it itself (release() ends the claim); the line's
    // descriptor, which stays open until then, or -1 when there is none to wait on.
    int claim()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_watch < 0 || m_fd < 0)
            return -1;
        if (m_claims++ == 0)
            watchLine(false);
        return m_fd;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_claims > 0)
            return;
        watchLine(true);
        for (const int fd : m_retired)
            ::close(fd);
        m_retired.clear();
    }
    struct Result {
        bool open = true;      // false: the connection has ended (end of stream, socket error)
        bool firstIn = false;  // frames went into an empty receive queue
    };
    // Takes in everything the socket holds now. Never blocks.
    Result drain()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Result r;
        if (m_fd < 0)
            return r;
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                m_buffer.append(chunk, n);
                // A record socket gives one frame a call: read on until it has none.
                if (size_t(n) < sizeof chunk && m_format == Format::Lines)
                    break;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                r.open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
                break;
            }
        }
        std::vector<Frame> &frames = m_frames;  // kept: no allocation on the way of every answer
        frames.clear();
        qsizetype start = 0;
        if (m_format == Format::Records) {
            for (; m_buffer.size() - start >= qsizetype(sizeof(can_frame)); start += qsizetype(sizeof(can_frame)))
                frames.push_back(frameOfRecord(m_buffer.constData() + start));
        } else {
            for (qsizetype end; (end = m_buffer.indexOf('\n', start)) >= 0; start = end + 1)
                parse(QByteArrayView(m_buffer).sliced(start, end - start).trimmed(), &frames);
        }
        m_buffer.remove(0, start);
        if (!frames.empty() && m_sink.frames)
            r.firstIn = m_sink.frames(frames);
        // Told under the lock, so the end of this connection is never told after a new one is attached.
        if (!r.open && m_sink.ended)
            m_sink.ended();
        return r;
    }

private:
    void parse(QByteArrayView line, std::vector<Frame> *frames)
    {
        if (line.startsWith("unacked:") || line.startsWith("acked:")) {
            bool ok = false;
            const uint64_t frame = line.sliced(line.indexOf(' ') + 1).toULongLong(&ok);
            if (ok && m_sink.report)
                m_sink.report(line.startsWith("acked:"), frame);
            return;
        }
        // "<id>#<flags>#<hex data>"
        const qsizetype a = line.indexOf('#');
        const qsizetype b = a < 0 ? -1 : line.indexOf('#', a + 1);
        if (b < 0 || line.indexOf('#', b + 1) >= 0)
            return;
        bool ok = false;
        Frame f;
        f.id = line.first(a).toUInt(&ok);
        if (!ok)
            return;
        const QByteArrayView flags = line.sliced(a + 1, b - a - 1);
        f.extended = flags.contains('X');
        f.remote = flags.contains('R');
        const QByteArrayView hex = line.sliced(b + 1);
        if (hex.size() <= 16) {
            f.len = fromHex(hex, f.data);
        } else {
            const QByteArray payload = QByteArray::fromHex(hex.toByteArray());
            f.len = uint8_t(std::min<qsizetype>(payload.size(), 8));
            std::memcpy(f.data, payload.constData(), f.len);
        }
        frames->push_back(f);
    }
    // Up to 16 characters decoded as QByteArray::fromHex does (characters that are no hex digit are
    // skipped, an odd digit count makes the first digit a byte of its own) into out; the byte count.
    static uint8_t fromHex(QByteArrayView hex, uint8_t *out)
    {
        uint8_t bytes[8];
        int at = 8;  // the bytes are filled from the end, as the digits are read from the last
        bool low = true;
        for (qsizetype i = hex.size() - 1; i >= 0; --i) {
            const char ch = hex[i];
            const int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                        : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
            if (v < 0)
                continue;
            if (low)
                bytes[--at] = uint8_t(v);
            else
                bytes[at] = uint8_t(bytes[at] | v << 4);
            low = !low;
        }
        std::memcpy(out, bytes + at, size_t(8 - at));
        return uint8_t(8 - at);
    }
    void detachLocked()
    {
        if (m_fd >= 0) {
            if (m_watch >= 0)
                ::epoll_ctl(m_watch, EPOLL_CTL_DEL, m_fd, nullptr);
            // A claiming thread may be waiting on it: closed once the claims end, never reused before.
            if (m_claims > 0)
                m_retired.push_back(m_fd);
            else
                ::close(m_fd);
        }
        m_fd = -1;
        m_buffer.clear();
    }
    void watchLine(bool on)
    {
        if (m_fd < 0)
            return;
        epoll_event e{};
        e.events = on ? uint32_t(EPOLLIN) : 0u;
        e.data.fd = m_fd;
        ::epoll_ctl(m_watch, EPOLL_CTL_MOD, m_fd, &e);
    }
    mutable std::mutex m_mutex;
    const int m_watch;       // the epoll set the transport thread watches (-1: none could be made)
    int m_claims = 0;        // threads waiting on the line themselves
    std::vector<int> m_retired;  // descriptors detached while claimed
    int m_fd = -1;
    Format m_format = Format::Lines;
    QByteArray m_buffer;  // the start of a line (or record) not complete yet
    std::vector<Frame> m_frames;
    Sink m_sink;
};

// The frame a QCanBusFrame carries (an error frame: its error class bits as the identifier; an invalid
// one: an error frame of no class).
Frame frameOf(const QCanBusFrame &qf)
{
    Frame f;
    f.error = qf.frameType() == QCanBusFrame::ErrorFrame || qf.frameType() == QCanBusFrame::InvalidFrame;
    f.id = qf.frameType() == QCanBusFrame::ErrorFrame ? uint32_t(qf.error().toInt()) : f.error ? 0 : qf.frameId();
    f.extended = qf.hasExtendedFrameFormat();
    f.remote = qf.frameType() == QCanBusFrame::RemoteRequestFrame;
    const QByteArray payload = qf.payload();
    f.len = uint8_t(std::min<qsizetype>(payload.size(), 8));
    std::memcpy(f.data, payload.constData(), f.len);
    return f;
}

// A device whose socket this library reads and writes itself (our virtual bus client, the kernel's raw
// CAN socket): the line reader takes frames in on any thread that asks, the line writer sends from any
// thread, and the device watches the socket on the transport thread and tells the connection's state.
// The writer and the reader are shared with the device that replaces this one after a reconnect: only
// close() and a lost connection detach them.
class OwnSocketDevice : public QCanBusDevice {
public:
    OwnSocketDevice(std::shared_ptr<LineWriter> writer, std::shared_ptr<LineReader> reader)
        : m_writer(std::move(writer)), m_reader(std::move(reader))
    {
    }
    // Frames the reader took in that went into an empty receive queue: wake the readers.
    std::function<void()> onFirstIn;

protected:
    // A frame as the socket carries it.
    virtual QByteArray wire(const Frame &f) const = 0;
    // Why the socket ended, when it did.
    virtual QString endText() const = 0;

    // Leaves at once through the line writer (adapters without direct sending).
    bool writeFrame(const QCanBusFrame &frame) override
    {
        return state() == QCanBusDevice::ConnectedState && m_writer->write(wire(frameOf(frame)));
    }

    QString interpretErrorFrame(const QCanBusFrame &) override { return {}; }

    // The reader has its socket: watched from now on, and connected.
    void watch()
    {
        const int fd = m_reader->fd();
        if (fd < 0) {
            lost();
            return;
        }
        m_notifier = new QSocketNotifier(m_reader->watchFd(), QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { readable(); });
        setState(QCanBusDevice::ConnectedState);
        readable();
    }

    // Neither watched nor read nor written any more: unconnected.
    virtual void lost()
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
        m_writer->detach();
        m_reader->detach();
        if (state() != QCanBusDevice::UnconnectedState)
            setState(QCanBusDevice::UnconnectedState);
    }

    std::shared_ptr<LineWriter> m_writer;
    std::shared_ptr<LineReader> m_reader;

private:
    void readable()
    {
        const LineReader::Result r = m_reader->drain();
        if (r.firstIn && onFirstIn)
            onFirstIn();
        if (!r.open) {
            setError(endText(), QCanBusDevice::ConnectionError);
            lost();
        }
    }

    QSocketNotifier *m_notifier = nullptr;
};

// Our own client of a virtual bus (the line protocol of virtualbus.h). It stands in for the
// plugin's client on a bus that this process can reach: we choose its socket options (frames
// leave at once: no Nagle delay behind the previous frame) and it asks the server to report the
// frames that nobody took, which a real controller sees as missing acknowledgements.
// QTcpSocket only makes the connection: once it stands, the socket is read by the line reader
// (from any thread) and written by the line writer, and the device watches it for its end.
class VirtualBusDevice : public OwnSocketDevice {
public:
    VirtualBusDevice(const QString &host, quint16 port, int channel, std::shared_ptr<LineWriter> writer,
                     std::shared_ptr<LineReader> reader)
        : OwnSocketDevice(std::move(writer), std::move(reader)), m_host(host), m_port(port),
          m_channel("can" + QByteArray::number(channel))
    {
    }
    const QByteArray &channel() const { return m_channel; }

protected:
    bool open() override
    {
        setState(QCanBusDevice::ConnectingState);
        m_socket = new QTcpSocket(this);
        // A bus server is reached directly: no system proxy look-up (it runs on threads of its own).
        m_socket->setProxy(QNetworkProxy::NoProxy);
        QObject::connect(m_socket, &QAbstractSocket::connected, this, [this] {
            m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_writer->attach(int(m_socket->socketDescriptor()));
            m_writer->write("connect:" + m_channel + "\nreports:" + m_channel + "\n");
            // Handed over once the socket has finished its own connection work.
            QMetaObject::invokeMethod(this, [this] { takeOver(); }, Qt::QueuedConnection);
        });
        QObject::connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            setError(m_socket->errorString(), QCanBusDevice::ConnectionError);
            lost();
        });
        QObject::connect(m_socket, &QAbstractSocket::disconnected, this, [this] { lost(); });
        m_socket->connectToHost(m_host, m_port);
        return true;
    }

    void close() override
    {
        if (state() == QCanBusDevice::ConnectedState)
            m_writer->write("disconnect:" + m_channel + "\n");
        lost();
    }

    QByteArray wire(const Frame &f) const override { return QByteArrayView(FrameLine(m_channel, f)).toByteArray(); }
    QString endText() const override { return QStringLiteral("The bus server closed the connection."); }

    void lost() override
    {
        dropSocket();
        OwnSocketDevice::lost();
    }

private:
    // The connection stands: the line reader reads the socket from now on, starting with what the
    // socket may have buffered meanwhile; the QTcpSocket lets go of it without closing the connection.
    void takeOver()
    {
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray early = m_socket->readAll();
        m_reader->attach(int(m_socket->socketDescriptor()), early);
        dropSocket();
        watch();
    }

    // Our descriptors are copies: closing the QTcpSocket's own ends nothing of the connection.
    void dropSocket()
    {
        if (!m_socket)
            return;
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }

    QString m_host;
    quint16 m_port;
    QByteArray m_channel;
    QTcpSocket *m_socket = nullptr;
};

std::mutex g_rawCanOpenerMutex;
RawCanOpener g_rawCanOpener;

// The kernel's raw CAN socket, bound to the interface, non-blocking; -1 with a text when there is none.
int kernelRawCanSocket(const std::string &iface, std::string *error)
{
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        *error = std::string("the kernel offers no raw CAN socket (") + std::strerror(errno) + ")";
        return -1;
    }
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = int(iface.size() < IFNAMSIZ ? ::if_nametoindex(iface.c_str()) : 0);
    if (addr.can_ifindex == 0) {
        *error = "no CAN interface \"" + iface + "\"";
        ::close(fd);
        return -1;
    }
    // The controller's own error frames (error-warning, error-passive, bus-off, restarted) tell the bus state.
    const can_err_mask_t errors = CAN_ERR_MASK;
    if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        *error = "CAN interface \"" + iface + "\": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int openRawCanSocket(const std::string &iface, std::string *error)
{
    RawCanOpener opener;
    {
        std::lock_guard<std::mutex> lock(g_rawCanOpenerMutex);
        opener = g_rawCanOpener;
    }
    return opener ? opener(iface, error) : kernelRawCanSocket(iface, error);
}

// The kernel's raw CAN socket of an interface, read and written by this library itself (not through
// the bus plugin, which reads it on the transport thread alone): a reader that finds the receive
// queue empty takes what the socket holds, as on our virtual bus, so an answer that has reached this
// machine is taken whatever the transport thread is doing. The controller's error frames come with
// the frames and tell the bus state.
class RawCanDevice : public OwnSocketDevice {
public:
    RawCanDevice(const QString &iface, std::shared_ptr<LineWriter> writer, std::shared_ptr<LineReader> reader)
        : OwnSocketDevice(std::move(writer), std::move(reader)), m_iface(iface.toStdString())
    {
    }

protected:
    bool open() override
    {
        std::string why;
        const int fd = openRawCanSocket(m_iface, &why);
        if (fd < 0) {
            setError(QString::fromStdString(why), QCanBusDevice::ConnectionError);
            return false;
        }
        m_writer->attach(fd);
        m_reader->attach(fd, {}, LineReader::Format::Records);
        ::close(fd);  // the writer and the reader hold copies
        watch();
        return true;
    }

    void close() override { lost(); }

    // A raw socket has no say over its controller (restarting one takes the interface's settings): the
    // kernel restarts a bus-off controller itself where the interface is set up to, and tells it with
    // an error frame. The adapter keeps the state last seen until then.
    void resetController() override {}

    QByteArray wire(const Frame &f) const override { return canRecord(f); }
    QString endText() const override { return QStringLiteral("The CAN interface went away."); }

private:
    std::string m_iface;
};

class Runtime {
public:
    Runtime()
    {
        m_thread.startAndWait();
    }
    ~Runtime()
    {
        m_thread.stopAndJoin();
    }
    TransportThread &thread() { return m_thread; }

    // A virtual bus on this machine that nobody serves yet is served from here, by a server this
    // runtime owns (never the plugin's, which is tied to the first thread that opened a device).
    // Whoever serves the port first keeps it.
    void hostVirtualBus(uint16_t port)
    {
        std::lock_guard<std::mutex> lock(m_hostMutex);
        auto &server = m_hosted[port];
        if (server && server->running())
            return;
        server = std::make_unique<VirtualBusServer>();
        std::string why;
        if (!server->start(port, &why)) {
            qCDebug(lcCanBus, "virtual bus port %u is served elsewhere (%s)", unsigned(port), why.c_str());
            server.reset();
        }
    }

    // The runtime lives while an adapter uses it; the next adapter starts a fresh one.
    static std::shared_ptr<Runtime> acquire()
    {
        static std::mutex mutex;
        static std::weak_ptr<Runtime> current;
        std::lock_guard<std::mutex> lock(mutex);
        auto rt = current.lock();
        if (!rt) {
            rt = std::make_shared<Runtime>();
            current = rt;
        }
        return rt;
    }

private:
    TransportThread m_thread;
    std::mutex m_hostMutex;
    std::map<uint16_t, std::unique_ptr<VirtualBusServer>> m_hosted;
};

int64_t steadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void setRawCanOpener(RawCanOpener opener)
{
    std::lock_guard<std::mutex> lock(g_rawCanOpenerMutex);
    g_rawCanOpener = std::move(opener);
}

int64_t steadyClockUs()
{
    return steadyUs();
}

BusStatus statusFromErrorCounters(int transmitErrors, int receiveErrors)
{
    const int worst = std::max(transmitErrors, receiveErrors);
    if (worst >= 256)
        return BusStatus::BusOff;
    if (worst >= 128)
        return BusStatus::Error;
    if (worst >= 96)
        return BusStatus::Warning;
    return BusStatus::Ok;
}

BusStatus statusFromErrorFrame(uint32_t errorClass, const uint8_t *data, uint8_t len, BusStatus previous)
{
    enum : uint32_t { kController = 0x04, kBusOff = 0x40, kRestarted = 0x100, kCounters = 0x200 };
    enum : uint8_t { kRxWarning = 0x04, kTxWarning = 0x08, kRxPassive = 0x10, kTxPassive = 0x20, kActive = 0x40 };
    if (errorClass & kBusOff)
        return BusStatus::BusOff;
    if (errorClass & kRestarted)
        return BusStatus::Ok;
    if ((errorClass & kController) && len > 1) {
        const uint8_t state = data[1];
        if (state & (kRxPassive | kTxPassive))
            return BusStatus::Error;
        if (state & (kRxWarning | kTxWarning))
            return BusStatus::Warning;
        if (state & kActive)
            return BusStatus::Ok;
    }
    if ((errorClass & kCounters) && len >= 8)
        return statusFromErrorCounters(data[6], data[7]);
    return previous;
}

// ---------------------------------------------------------------------------------------------
// Adapter

// A string of its own for (or from) a device. The device is released on the transport thread inside the
// bus library and its plugin, which are not built with the race detector, so a reference count shared
// with it would be reported as a race when the other thread drops its copy.
static QString unsharedCopy(const QString &text) { return QString(text.constData(), text.size()); }

struct Adapter::Impl {
    std::shared_ptr<Runtime> rt;
    std::string name;
    QString plugin;
    QString iface;
    int64_t t0Us = 0;

    // Transport thread only.
    QCanBusDevice *dev = nullptr;
    QTimer *retryTimer = nullptr;
    QTimer *sendTimer = nullptr;
    QTimer *statusTimer = nullptr;
    std::multimap<int64_t, Frame> scheduled;
    bool everConnected = false;
    // Set on the transport thread before open() waits: the bus is named by an address of this machine.
    bool localServer = false;

    mutable std::mutex mutex;  // rx, outbox, limit, dropped, awaiting
    std::deque<Frame> rx;
    std::vector<std::pair<int64_t, Frame>> outbox;
    size_t limit = 1u << 20;
    uint64_t dropped = 0;

    // The thread that has taken the line (takeLine), if any, and what wakes it in awaitFrames (an eventfd):
    // frames that another thread takes in, and the adapter closing.
    bool awaiting = false;
    std::thread::id awaiter;
    int heldLine = -1;  // the descriptor of the line it holds (that thread only)
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Impl()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    void wakeAwaiter()
    {
        const uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }

    // Receive hooks run on whichever thread took frames in (the transport thread or a reader), with no
    // lock of ours held: a hook may read the adapter, add or remove hooks. A hook that is removed is
    // not running anywhere once removeReceiveHook returns, except on the thread that removes it from
    // inside its own call.
    // (No thread-local bookkeeping: one with a destructor would keep a library that carries this
    // code loaded after dlclose.)
    struct Hook {
        int token = 0;
        std::function<void()> fn;
        std::vector<std::thread::id> callers;  // one entry per call that is due or running (hookMutex)
        bool removed = false;                  // (hookMutex)
    };
    std::mutex hookMutex;
    std::condition_variable hookCallsEnded;
    std::vector<std::shared_ptr<Hook>> hooks;
    int nextToken = 1;
    // Takes the hook out and waits for its calls on other threads to end (hookMutex held by lock).
    void retire(const std::shared_ptr<Hook> &h, std::unique_lock<std::mutex> &lock)
    {
        h->removed = true;
        const std::thread::id me = std::this_thread::get_id();
        hookCallsEnded.wait(lock, [&] {
            return std::all_of(h->callers.begin(), h->callers.end(), [&](std::thread::id t) { return t == me; });
        });
    }

    std::mutex stateMutex;
    std::condition_variable stateCond;
    std::atomic<bool> isConnected{false};
    bool firstAttemptFailed = false;  // (stateMutex) the first connection ended before it stood
    std::atomic<bool> closed{false};
    std::atomic<int> busStatus{int(BusStatus::Ok)};
    QString lastError;

    int64_t now() const { return steadyUs() - t0Us; }

    // The controller's error state. On our virtual bus the server reports, by number, the fate of each
    // frame of ours that can change the state: every one that nobody took, the first one taken after
    // such a frame (and the first one of a connection), and the first one sent after a reset; frames
    // taken in a row change nothing and cost no report. A frame that nobody takes is unacknowledged: a
    // real controller resends it at once, each attempt raising the transmit error counter by 8
    // until it is error-passive (128), where missing acknowledgements no longer count; every frame
    // taken lowers it by 1, and the first frame taken while error-passive (a lone node whose bus
    // came back) makes it error-active again. Only a report moves the state: a frame whose report
    // has not come yet (a slow server) was neither taken nor lost so far.
    // Elsewhere the controller's error frames, or its interface state, tell the state.
    // A reset clears the counters but judges nothing: the state stays as last seen until the bus
    // judges a frame sent after the reset (reports of earlier frames no longer count), or the
    // controller itself says how it is.
    // On our own virtual bus client (virtualChannel set): the line writer that callers send
    // through directly, and the acknowledgement model.
    std::shared_ptr<LineWriter> writer = std::make_shared<LineWriter>();
    std::shared_ptr<LineReader> reader = std::make_shared<LineReader>();
    QByteArray virtualChannel;  // transport thread while creating; read-only once connected
    bool rawSocket = false;     // the kernel's raw CAN socket, through the same writer and reader (as virtualChannel)
    std::atomic<bool> directSend{false};
    std::mutex errorMutex;      // the fields below
    int transmitErrors = 0;
    uint64_t sentFrames = 0;      // frames of ours on this connection to the bus server (the server numbers them alike)
    uint64_t staleReports = 0;    // reports on frames up to this number are on frames sent before the last reset
    std::optional<BusStatus> errorState;
    bool resetUnjudged = false;   // elsewhere: reset, and the controller has not said anything since

    std::optional<BusStatus> currentErrorState()
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        return errorState;
    }
    void setErrorStateLocked(BusStatus s)
    {
        errorState = s;
        resetUnjudged = false;
        if (isConnected)
            busStatus = int(s);
    }
    void setErrorState(BusStatus s)
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        setErrorStateLocked(s);
    }
    void sentToServer(int64_t count)
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        sentFrames = uint64_t(int64_t(sentFrames) + count);
    }
    // The server's report on frame number `frame` of ours: taken by another node or not.
    void reported(bool taken, uint64_t frame)
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (frame <= staleReports)
            return;
        if (!taken) {
            if (transmitErrors < 128)
                transmitErrors += 8 * ((128 - transmitErrors + 7) / 8);
        } else if (transmitErrors >= 128) {
            transmitErrors = 0;
        } else if (transmitErrors > 0) {
            --transmitErrors;
        }
        setErrorStateLocked(statusFromErrorCounters(transmitErrors, 0));
    }
    // A new connection to the bus server: no report is owed on frames of the last one.
    void countFromNewConnection()
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        sentFrames = staleReports = 0;
    }
    void resetCounters()
    {
        uint64_t judgeAfter;
        {
            std::lock_guard<std::mutex> lock(errorMutex);
            transmitErrors = 0;
            judgeAfter = staleReports = sentFrames;
            if (virtualChannel.isEmpty()) {
                errorState.reset();
                resetUnjudged = true;
                return;
            }
        }
        // The server reports the next frame only if it can change the state it knows of; ask it to
        // judge the first one after the reset whatever it finds. The line carries the number, so it
        // may pass frames that are still on their way in either direction.
        writer->write("judge:" + virtualChannel + ' ' + QByteArray::number(qulonglong(judgeAfter)) + '\n');
    }

    // Our own client (virtual bus or raw CAN socket) writes the frames; the plugin's device otherwise.
    bool ownClient() const { return !virtualChannel.isEmpty() || rawSocket; }

    // Sends through our own client's writer; false when it is not connected.
    bool writeLine(const Frame &f)
    {
        if (rawSocket)
            return writer->write(canRecord(f));
        // Counted before it leaves: the server's report on it may come back before this thread runs on.
        sentToServer(1);
        if (writer->write(FrameLine(virtualChannel, f)))
            return true;
        sentToServer(-1);
        return false;
    }

    // --- transport thread ---
    // A virtual bus, wherever its server runs, is joined with our own client, so that sending and
    // the acknowledgement model are the same for every host. A bus on this machine that nobody
    // serves yet is served by this runtime.
    QCanBusDevice *ownVirtualBusClient(QString *error)
    {
        const QUrl url(iface.contains(QLatin1String("://")) ? iface : QStringLiteral("tcp:///") + iface);
        const QString host = url.host();
        const bool local = host.isEmpty() || QHostAddress(host).isLoopback() || host == QLatin1String("localhost");
        const QString file = url.fileName();
        bool ok = false;
        const int channel = file.startsWith(QLatin1String("can")) ? file.mid(3).toInt(&ok) : -1;
        if (!ok || channel < 0 || channel > 1) {  // a virtual bus has the interfaces can0 and can1
            *error = QStringLiteral("Invalid interface '%1'.").arg(iface);
            return nullptr;
        }
        const quint16 port = quint16(url.port(35468));
        // Another address of this machine (its LAN address) is reached through this machine's kernel as
        // well, which takes or refuses the connection at once; only a loopback bus is served from here.
        localServer = local || QNetworkInterface::allAddresses().contains(QHostAddress(host));
        if (local)
            rt->hostVirtualBus(port);
        reader->setSink({[this](std::vector<Frame> &frames) { return takeIn(frames); },
                         [this](bool taken, uint64_t frame) { reported(taken, frame); },
                         [this] { connectionEnded(); }});
        auto *d = new VirtualBusDevice(local ? QStringLiteral("127.0.0.1") : unsharedCopy(host), port, channel, writer,
                                       reader);
        d->onFirstIn = [this] { wakeReaders(); };
        if (virtualChannel != d->channel())  // set once, before any caller sends (a reconnect keeps it)
            virtualChannel = d->channel();
        return d;
    }

    // The kernel's raw CAN socket of the interface, read and written by our own client.
    QCanBusDevice *rawCanDevice()
    {
        if (!rawSocket)  // set once, before any caller sends (a reconnect keeps it)
            rawSocket = true;
        reader->setSink({[this](std::vector<Frame> &frames) { return takeIn(errorFramesSeen(frames)); }, nullptr,
                         [this] { connectionEnded(); }});
        auto *d = new RawCanDevice(iface, writer, reader);
        d->onFirstIn = [this] { wakeReaders(); };
        return d;
    }

    bool createDevice(QString *error)
    {
        QString err;
        QCanBusDevice *d = nullptr;
        if (plugin == QLatin1String("virtualcan")) {
            d = ownVirtualBusClient(&err);
            if (!d) {
                *error = err;
                return false;
            }
        }
        if (plugin == QLatin1String("socketcan"))
            d = rawCanDevice();
        if (!d)
            d = QCanBus::instance()->createDevice(unsharedCopy(plugin), unsharedCopy(iface), &err);
        if (!d) {
            *error = err.isEmpty() ? QStringLiteral("cannot create the device") : unsharedCopy(err);
            return false;
        }
        if (d->error() != QCanBusDevice::NoError) {
            *error = unsharedCopy(d->errorString());
            delete d;
            return false;
        }
        dev = d;
        QObject::connect(d, &QCanBusDevice::framesReceived, d, [this] { onFrames(); });
        QObject::connect(d, &QCanBusDevice::stateChanged, d, [this](QCanBusDevice::CanBusDeviceState s) {
            onState(s);
        });
        QObject::connect(d, &QCanBusDevice::errorOccurred, d, [this](QCanBusDevice::CanBusError e) {
            if (e == QCanBusDevice::ConnectionError && dev) {
                std::lock_guard<std::mutex> lock(stateMutex);
                lastError = unsharedCopy(dev->errorString());
            }
        });
        if (!d->connectDevice()) {
            *error = unsharedCopy(d->errorString());
            dropDevice();
            return false;
        }
        return true;
    }

    void dropDevice()
    {
        if (!dev)
            return;
        QCanBusDevice *d = dev;
        dev = nullptr;
        QObject::disconnect(d, nullptr, nullptr, nullptr);
        if (d->state() != QCanBusDevice::UnconnectedState)
            d->disconnectDevice();
        d->deleteLater();
        isConnected = false;
    }

    void setupTimers()
    {
        retryTimer = new QTimer();
        retryTimer->setInterval(300);
        QObject::connect(retryTimer, &QTimer::timeout, retryTimer, [this] { retry(); });
        sendTimer = new QTimer();
        sendTimer->setSingleShot(true);
        sendTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(sendTimer, &QTimer::timeout, sendTimer, [this] { flushScheduled(); });
        statusTimer = new QTimer();
        statusTimer->setInterval(250);
        QObject::connect(statusTimer, &QTimer::timeout, statusTimer, [this] { pollStatus(); });
        statusTimer->start();
    }

    void teardown()
    {
        dropDevice();
        delete retryTimer;
        delete sendTimer;
        delete statusTimer;
        retryTimer = sendTimer = statusTimer = nullptr;
    }

    void onState(QCanBusDevice::CanBusDeviceState s)
    {
        if (s == QCanBusDevice::ConnectedState) {
            everConnected = true;
            if (!virtualChannel.isEmpty())
                countFromNewConnection();
            busStatus = int(currentErrorState().value_or(BusStatus::Ok));
            {
                std::lock_guard<std::mutex> lock(stateMutex);
                isConnected = true;
            }
            stateCond.notify_all();
            if (retryTimer)
                retryTimer->stop();
            flushOutbox();
        } else if (s == QCanBusDevice::UnconnectedState) {
            {
                std::lock_guard<std::mutex> lock(stateMutex);
                isConnected = false;
                firstAttemptFailed = firstAttemptFailed || !everConnected;
            }
            stateCond.notify_all();
            // The bus server went away (or the adapter dropped out): try again until it is back.
            if (everConnected && !closed && retryTimer && !retryTimer->isActive())
                retryTimer->start();
        }
    }

    void retry()
    {
        if (closed || isConnected)
            return;
        dropDevice();
        QString err;
        createDevice(&err);
    }

    void pollStatus()
    {
        if (!dev || !isConnected) {
            busStatus = int(BusStatus::Unconnected);
            return;
        }
        if (const auto state = currentErrorState()) {
            busStatus = int(*state);
            return;
        }
        switch (dev->hasBusStatus() ? dev->busStatus() : QCanBusDevice::CanBusStatus::Unknown) {
        case QCanBusDevice::CanBusStatus::Good: busStatus = int(BusStatus::Ok); break;
        case QCanBusDevice::CanBusStatus::Warning: busStatus = int(BusStatus::Warning); break;
        case QCanBusDevice::CanBusStatus::Error: busStatus = int(BusStatus::Error); break;
        case QCanBusDevice::CanBusStatus::BusOff: busStatus = int(BusStatus::BusOff); break;
        default: {
            // Nothing from the controller: error-active, unless a reset left it unjudged (it keeps
            // the state it had until it says otherwise).
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!resetUnjudged)
                busStatus = int(BusStatus::Ok);
            break;
        }
        }
    }

    // Received frames into the receive queue (the full queue drops and counts them); true when
    // they went into an empty one. Readers take frames until none is left before they wait
    // again, so only the step from an empty to a non-empty queue needs a wake-up.
    bool takeIn(std::vector<Frame> &frames)
    {
        const int64_t t = now();
        bool firstIn, wake;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const bool wasEmpty = rx.empty();
            for (Frame &f : frames) {
                f.timeUs = t;
                if (rx.size() >= limit) {
                    ++dropped;
                    continue;
                }
                rx.push_back(f);
            }
            firstIn = wasEmpty && !rx.empty();
            // A thread waiting in awaitFrames learns of frames that another one took in (which that one
            // may read itself at once, an answer among them).
            wake = awaiting && awaiter != std::this_thread::get_id();
        }
        if (wake)
            wakeAwaiter();
        return firstIn;
    }

    void wakeReaders()
    {
        const std::thread::id me = std::this_thread::get_id();
        std::vector<std::shared_ptr<Hook>> now;
        {
            std::lock_guard<std::mutex> lock(hookMutex);
            now = hooks;
            for (auto &h : now)
                h->callers.push_back(me);
        }
        for (auto &h : now) {
            bool call;
            {
                std::lock_guard<std::mutex> lock(hookMutex);
                call = !h->removed;
            }
            if (call)
                h->fn();
            {
                std::lock_guard<std::mutex> lock(hookMutex);
                h->callers.erase(std::find(h->callers.begin(), h->callers.end(), me));
            }
            hookCallsEnded.notify_all();
        }
    }

    // Whichever thread saw the connection end: no longer connected from now on (the status says so
    // at once, sends fail); the transport thread reconnects when it sees the end itself.
    void connectionEnded()
    {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            isConnected = false;
        }
        busStatus = int(BusStatus::Unconnected);
    }

    // The frames a plugin's device received (our own clients hand them in through their reader).
    void onFrames()
    {
        if (!dev)
            return;
        std::vector<Frame> frames;
        while (dev->framesAvailable() > 0)
            frames.push_back(frameOf(dev->readFrame()));
        if (!frames.empty() && takeIn(errorFramesSeen(frames)))
            wakeReaders();
    }

    // The controller's error frames among received frames tell the bus state; a frame that says
    // nothing of the state keeps the one last seen. They go on with the identifier 0.
    std::vector<Frame> &errorFramesSeen(std::vector<Frame> &frames)
    {
        for (Frame &f : frames) {
            if (!f.error)
                continue;
            const BusStatus seen = currentErrorState().value_or(BusStatus(busStatus.load()));
            setErrorState(statusFromErrorFrame(f.id, f.data, f.len, seen));
            f.id = 0;
        }
        return frames;
    }

    bool writeNow(const Frame &f)
    {
        if (!dev || !isConnected)
            return false;
        if (ownClient() && directSend)
            return writeLine(f);
        QCanBusFrame qf(f.id, QByteArray(reinterpret_cast<const char *>(f.data), f.remote ? 0 : std::min<int>(f.len, 8)));
        qf.setExtendedFrameFormat(f.extended);
        if (f.remote)
            qf.setFrameType(QCanBusFrame::RemoteRequestFrame);
        const bool ok = dev->writeFrame(qf);
        if (ok && !virtualChannel.isEmpty())
            sentToServer(1);
        return ok;
    }

    void flushOutbox()
    {
        std::vector<std::pair<int64_t, Frame>> out;
        // Held while writing: a caller that sends directly must not overtake these frames.
        std::lock_guard<std::mutex> lock(mutex);
        out.swap(outbox);
        const int64_t t = now();
        bool rearm = false;
        for (auto &p : out) {
            if (p.first > t) {
                scheduled.emplace(p.first, p.second);
                rearm = true;
            } else {
                writeNow(p.second);
            }
        }
        if (rearm)
            armSendTimer();
    }

    void flushScheduled()
    {
        const int64_t t = now();
        while (!scheduled.empty() && scheduled.begin()->first <= t + 500) {
            writeNow(scheduled.begin()->second);
            scheduled.erase(scheduled.begin());
        }
        armSendTimer();
    }

    void armSendTimer()
    {
        if (scheduled.empty() || !sendTimer)
            return;
        const int64_t waitUs = scheduled.begin()->first - now();
        sendTimer->start(int(std::max<int64_t>(0, (waitUs + 999) / 1000)));
    }
};

std::shared_ptr<Adapter> Adapter::open(const std::string &name, std::string *error, int connectTimeoutMs)
{
    std::string dummy;
    if (!error)
        error = &dummy;
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= name.size()) {
        *error = "CAN adapter \"" + name + "\": expected <plugin>:<interface>, e.g. virtualcan:can0";
        return nullptr;
    }
    auto impl = std::make_shared<Impl>();
    impl->name = name;
    impl->plugin = QString::fromStdString(name.substr(0, colon));
    impl->iface = QString::fromStdString(name.substr(colon + 1));
    impl->t0Us = steadyUs();
    impl->rt = Runtime::acquire();

    bool created = false;
    QString err;
    impl->rt->thread().call([&] {
        const QStringList plugins = QCanBus::instance()->plugins();
        if (!plugins.contains(impl->plugin) && impl->plugin != QLatin1String("socketcan")) {
            err = QStringLiteral("no CAN plugin \"%1\" (available: %2)").arg(impl->plugin, plugins.join(QStringLiteral(", ")));
            return;
        }
        impl->setupTimers();
        created = impl->createDevice(&err);
        if (!created)
            impl->teardown();
    });
    if (!created) {
        *error = "CAN adapter \"" + name + "\": " + err.toStdString();
        impl->rt->thread().call([&] { impl->teardown(); });
        return nullptr;
    }
    // The connection is judged by its outcome, not by the clock of this process. A connection to a
    // server on this machine has one at once (the kernel takes or refuses it without the server's
    // threads), and what stands between is only this process's threads having their turns: on a busy
    // machine they may wait longer than any time-out, and the connection still stands. Only a
    // server elsewhere, which may never answer, is given up on after the time-out.
    bool failed;
    {
        std::unique_lock<std::mutex> lock(impl->stateMutex);
        const auto decided = [&] { return impl->isConnected.load() || impl->firstAttemptFailed; };
        if (impl->localServer)
            impl->stateCond.wait(lock, decided);
        else
            impl->stateCond.wait_for(lock, std::chrono::milliseconds(connectTimeoutMs), decided);
        failed = impl->firstAttemptFailed;
    }
    if (!impl->isConnected) {
        QString why;
        {
            std::lock_guard<std::mutex> lock(impl->stateMutex);
            why = impl->lastError;
        }
        *error = "CAN adapter \"" + name + "\": not connected" +
                 (failed ? std::string() : " within " + std::to_string(connectTimeoutMs) + " ms") +
                 (why.isEmpty() ? std::string(" (is the bus server or interface up?)") : " (" + why.toStdString() + ")");
        impl->closed = true;
        impl->rt->thread().call([&] { impl->teardown(); });
        return nullptr;
    }
    if (impl->plugin == QLatin1String("virtualcan")) {
        // The client announces its interface to the bus server right after connecting; give that
        // line time to reach the server, or frames that others send meanwhile pass us by.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::shared_ptr<Adapter> a(new Adapter());
    a->m_name = name;
    a->d = impl;
    return a;
}

Adapter::~Adapter()
{
    close();
}

void Adapter::close()
{
    if (!d || d->closed.exchange(true))
        return;
    d->wakeAwaiter();
    auto impl = d;
    impl->rt->thread().call([impl] {
        // Frames still waiting for their send time are dropped with the adapter.
        impl->flushOutbox();
        impl->teardown();
    });
    std::unique_lock<std::mutex> lock(impl->hookMutex);
    const auto hooks = std::move(impl->hooks);
    impl->hooks.clear();
    for (const auto &h : hooks)
        impl->retire(h, lock);
}

bool Adapter::send(const Frame &frame, int64_t sendAtUs)
{
    if (!d || d->closed || !d->isConnected)
        return false;
    bool first;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        first = d->outbox.empty();
        // With direct sending on our own client a frame due now leaves from here, unless frames
        // handed over earlier still wait for the transport thread (they keep their order).
        if (first && d->directSend && d->ownClient() && sendAtUs <= d->now())
            return d->writeLine(frame);
        d->outbox.emplace_back(sendAtUs, frame);
    }
    if (first) {
        auto impl = d;
        d->rt->thread().post([impl] { impl->flushOutbox(); });
    }
    return true;
}

size_t Adapter::read(Frame *out, size_t max)
{
    // An empty queue first takes in what has reached this machine (our own clients): a reader never
    // misses an answer because the transport thread has not had its turn yet.
    bool firstIn = false;
    bool empty;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        empty = d->rx.empty();
    }
    if (empty)
        firstIn = d->reader->drain().firstIn;
    size_t n = 0;
    bool left;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        while (n < max && !d->rx.empty()) {
            out[n++] = d->rx.front();
            d->rx.pop_front();
        }
        left = !d->rx.empty();
    }
    // Frames this call took in and left in the queue wake the readers as if they had just arrived.
    if (firstIn && left)
        d->wakeReaders();
    return n;
}

bool Adapter::takeLine()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->awaiting)
            return false;
        d->awaiting = true;
        d->awaiter = std::this_thread::get_id();
    }
    // Our own client's line, out of the transport thread's watch until it is given back.
    d->heldLine = d->ownClient() && d->isConnected && !d->closed ? d->reader->claim() : -1;
    return true;
}

void Adapter::giveLineBack()
{
    if (d->heldLine >= 0)
        d->reader->release();
    d->heldLine = -1;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->awaiting = false;
}

int Adapter::awaitFrames(std::chrono::steady_clock::time_point until)
{
    bool taken;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!d->rx.empty())
            return 1;
        if (d->awaiting && d->awaiter != std::this_thread::get_id())
            return -1;
        taken = d->awaiting;
    }
    if (!taken)
        takeLine();
    bool queued = false;
    while (!d->closed) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
        const int line = d->heldLine;
        pollfd watched[2] = {{d->wakeFd, POLLIN, 0}, {line, POLLIN, 0}};
        if (::ppoll(watched, line >= 0 ? 2 : 1, &timeout, nullptr) < 0 && errno != EINTR)
            break;
        const bool woken = watched[0].revents != 0;
        if (woken) {
            uint64_t count;
            (void)!::read(d->wakeFd, &count, sizeof count);
        }
        if (line >= 0 && watched[1].revents) {
            const LineReader::Result r = d->reader->drain();
            if (r.firstIn)
                d->wakeReaders();
            // A line that ended, or was replaced (a reconnect), is the transport thread's to handle: handed
            // back at once, and this thread waits to be woken only.
            if (!r.open || d->reader->fd() != line) {
                d->reader->release();
                d->heldLine = -1;
            }
        }
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            queued = !d->rx.empty();
        }
        if (queued || woken)
            break;
    }
    if (!taken)
        giveLineBack();
    return queued ? 1 : 0;
}

size_t Adapter::pending() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->rx.size();
}

int Adapter::addReceiveHook(std::function<void()> hook)
{
    auto h = std::make_shared<Impl::Hook>();
    h->fn = std::move(hook);
    std::lock_guard<std::mutex> lock(d->hookMutex);
    h->token = d->nextToken++;
    d->hooks.push_back(h);
    return h->token;
}

void Adapter::removeReceiveHook(int token)
{
    std::unique_lock<std::mutex> lock(d->hookMutex);
    for (auto it = d->hooks.begin(); it != d->hooks.end(); ++it)
        if ((*it)->token == token) {
            const std::shared_ptr<Impl::Hook> h = *it;
            d->hooks.erase(it);
            d->retire(h, lock);
            return;
        }
}

void Adapter::setDirectSend(bool on)
{
    d->directSend = on;
}

int64_t Adapter::clockUs() const
{
    return d->now();
}

int64_t Adapter::originUs() const
{
    return d->t0Us;
}

BusStatus Adapter::status() const
{
    if (!d->isConnected)
        return BusStatus::Unconnected;
    return BusStatus(d->busStatus.load());
}

void Adapter::resetController()
{
    if (!d || d->closed)
        return;
    d->resetCounters();
    if (d->virtualChannel.isEmpty()) {
        auto impl = d;
        d->rt->thread().post([impl] {
            if (impl->dev && impl->isConnected)
                impl->dev->resetController();
        });
    }
}

uint64_t Adapter::takeDropped()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    uint64_t n = d->dropped;
    d->dropped = 0;
    return n;
}

bool Adapter::connected() const
{
    return d->isConnected;
}

void Adapter::setQueueLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->limit = limit ? limit : 1;
}

}  // namespace canbus
