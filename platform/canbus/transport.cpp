// CAN transport: events and signal sets, the transport thread, the line writer and reader that our own
// clients share, the device base of those clients, and the runtime that owns the thread.
#include "canbus_p.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <linux/can.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdlib>
#include <sstream>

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

// ---------------------------------------------------------------------------------------------
// The transport thread

void TransportThread::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    wake();
}

// Runs task on the transport thread and waits for it.
void TransportThread::call(const std::function<void()> &task)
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

void TransportThread::startAndWait()
{
    setEventDispatcher(newTransportDispatcher());
    m_opener = QThread::currentThread();
    setObjectName(QStringLiteral("ovra-canbus"));  // the thread's name in a debugger or in top
    start();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_dispatcher != nullptr; });
}

void TransportThread::stopAndJoin()
{
    m_stop = true;
    wake();
    wait();
    // QThread::wait synchronises inside QtCore; taking the mutex the thread released last
    // makes the hand-over visible to race checkers as well.
    std::lock_guard<std::mutex> lock(m_mutex);
}

void TransportThread::run()
{
    // Without an application object no event reaches this thread's objects (a host in plain C, a test).
    ensureApplicationObject(m_opener);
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

void TransportThread::wake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_dispatcher)
        m_dispatcher->wakeUp();
}

void TransportThread::runTasks()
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

void LineWriter::attach(int fd, SendCall send)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    detachLocked();
    m_fd = ::dup(fd);
    m_send = std::move(send);
}

void LineWriter::detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    detachLocked();
}

void LineWriter::setEndedSink(std::function<void()> ended)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = std::move(ended);
}

ssize_t LineWriter::sendLocked(const char *data, size_t size)
{
    for (;;) {
        const ssize_t n = m_send ? m_send(m_fd, data, size) : ::send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

static bool queueFull(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS; }

// Sends what is left of a line taken in part; true when nothing is left. *ended: the socket has failed.
bool LineWriter::flushLocked(bool *ended)
{
    while (!m_pending.isEmpty()) {
        const ssize_t n = sendLocked(m_pending.constData(), size_t(m_pending.size()));
        if (n > 0) {
            m_pending.remove(0, n);
        } else {
            *ended = n == 0 || !queueFull(errno);
            return false;
        }
    }
    return true;
}

LineWriter::Result LineWriter::write(QByteArrayView line)
{
    Result r = Result::Sent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0)
            return Result::Ended;
        bool failed = false;
        if (!flushLocked(&failed)) {
            r = failed ? Result::Ended : Result::Full;
        } else {
            for (qsizetype off = 0; off < line.size();) {
                const ssize_t n = sendLocked(line.constData() + off, size_t(line.size() - off));
                if (n > 0) {
                    off += n;
                } else if (n < 0 && queueFull(errno)) {
                    // Nothing of the frame left: refused. Part of a line left: the rest leaves before the next.
                    if (off == 0)
                        r = Result::Full;
                    else
                        m_pending = line.sliced(off).toByteArray();
                    break;
                } else {
                    r = Result::Ended;
                    break;
                }
            }
        }
        // Told under the lock: the line's reopening detaches and attaches the writer first, so the end of this
        // line is never told after the next one stands.
        if (r == Result::Ended && m_ended)
            m_ended();
    }
    return r;
}

void LineWriter::flushPending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bool failed = false;
    if (m_fd < 0 || flushLocked(&failed) || !failed)
        return;
    if (m_ended)
        m_ended();
}

void LineWriter::detachLocked()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_send = nullptr;
    m_pending.clear();
}

LineReader::LineReader()
    : m_watch(::epoll_create1(EPOLL_CLOEXEC)), m_endSignal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_watch >= 0 && m_endSignal >= 0) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = m_endSignal;
        ::epoll_ctl(m_watch, EPOLL_CTL_ADD, m_endSignal, &e);
    }
}

LineReader::~LineReader()
{
    detach();
    for (const int fd : m_retired)
        ::close(fd);
    if (m_watch >= 0)
        ::close(m_watch);
    if (m_endSignal >= 0)
        ::close(m_endSignal);
}

void LineReader::setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
}

// Reads from a copy of fd from now on, after the bytes already taken from the socket.
void LineReader::attach(int fd, const QByteArray &early, Format format, ReceiveCall receive)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    detachLocked();
    m_fd = ::dup(fd);
    m_buffer = early;
    m_format = format;
    m_receive = std::move(receive);
    if (m_fd >= 0 && m_watch >= 0) {
        epoll_event e{};
        e.events = m_claims ? 0u : uint32_t(EPOLLIN);
        e.data.fd = m_fd;
        ::epoll_ctl(m_watch, EPOLL_CTL_ADD, m_fd, &e);
    }
}

void LineReader::detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    detachLocked();
}

void LineReader::endSeen()
{
    if (m_ended.exchange(true))
        return;
    const uint64_t one = 1;
    (void)!::write(m_endSignal, &one, sizeof one);
}

int LineReader::fd() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd;
}

// What the transport thread watches: readable while the line is, except while it is claimed (an
// end of the connection that the kernel reports as a hang-up or an error still shows). The line
// itself where the epoll set could not be made.
int LineReader::watchFd() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_watch >= 0 ? m_watch : m_fd;
}

// Claims the line for a thread that waits on it itself (release() ends the claim); the line's
// descriptor, which stays open until then, or -1 when there is none to wait on.
int LineReader::claim()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_watch < 0 || m_fd < 0)
        return -1;
    if (m_claims++ == 0)
        watchLine(false);
    return m_fd;
}

void LineReader::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_claims > 0)
        return;
    watchLine(true);
    for (const int fd : m_retired)
        ::close(fd);
    m_retired.clear();
}

// Takes in everything the socket holds now. Never blocks.
LineReader::Result LineReader::drain()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Result r;
    if (m_fd < 0)
        return r;
    char chunk[16384];
    while (!m_ended) {
        const ssize_t n = m_receive ? m_receive(m_fd, chunk, sizeof chunk) : ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            m_buffer.append(chunk, n);
            // A record socket gives one frame a call: read on until it has none.
            if (size_t(n) < sizeof chunk && m_format == Format::Lines)
                break;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            m_endError = n < 0 ? errno : 0;
            endSeen();
        }
    }
    // An end stays told to every drain (the transport thread's among them) until the line is detached.
    r.open = !m_ended;
    r.error = m_endError;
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

void LineReader::parse(QByteArrayView line, std::vector<Frame> *frames)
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
uint8_t LineReader::fromHex(QByteArrayView hex, uint8_t *out)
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

void LineReader::detachLocked()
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
    m_receive = nullptr;
    m_endError = 0;
    if (m_ended.exchange(false)) {
        uint64_t count;
        (void)!::read(m_endSignal, &count, sizeof count);
    }
}

void LineReader::watchLine(bool on)
{
    if (m_fd < 0)
        return;
    epoll_event e{};
    e.events = on ? uint32_t(EPOLLIN) : 0u;
    e.data.fd = m_fd;
    ::epoll_ctl(m_watch, EPOLL_CTL_MOD, m_fd, &e);
}

// Leaves at once through the line writer (adapters without direct sending).
bool OwnSocketDevice::writeFrame(const QCanBusFrame &frame)
{
    return state() == QCanBusDevice::ConnectedState && m_writer->write(wire(frameOf(frame))) == LineWriter::Result::Sent;
}

// The reader has its socket: watched from now on, and connected.
void OwnSocketDevice::watch()
{
    const int fd = m_reader->fd();
    if (fd < 0) {
        lost();
        return;
    }
    m_notifier = new QSocketNotifier(m_reader->watchFd(), QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { readable(); });
    // What came with the connection, and an end that it met at once (a raw CAN socket bound to an
    // interface that is down holds ENETDOWN from the start): a line that has ended is never connected.
    const LineReader::Result r = m_reader->drain();
    if (!r.open) {
        setError(endText(r.error), QCanBusDevice::ConnectionError);
        lost();
        return;
    }
    setState(QCanBusDevice::ConnectedState);
    if (r.firstIn && onFirstIn)
        onFirstIn();
}

// Neither watched nor read nor written any more: unconnected.
void OwnSocketDevice::lost()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
    m_writer->detach();
    m_reader->detach();
    if (state() != QCanBusDevice::UnconnectedState)
        setState(QCanBusDevice::UnconnectedState);
}

// The line turned readable, or another thread saw it end: taken down when it has ended, whoever read the
// end first, and reconnected after (see Adapter::Impl::onState).
void OwnSocketDevice::readable()
{
    const LineReader::Result r = m_reader->drain();
    if (r.firstIn && onFirstIn)
        onFirstIn();
    if (!r.open) {
        setError(endText(r.error), QCanBusDevice::ConnectionError);
        lost();
    }
}

Runtime::Runtime()
{
    m_thread.startAndWait();
}

Runtime::~Runtime()
{
    m_thread.stopAndJoin();
}

// A virtual bus on this machine that nobody serves yet is served from here, by a server this
// runtime owns (never the plugin's, which is tied to the first thread that opened a device).
// Whoever serves the port first keeps it.
void Runtime::hostVirtualBus(uint16_t port)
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
std::shared_ptr<Runtime> Runtime::acquire()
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

int64_t steadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace canbus
