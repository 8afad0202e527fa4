// Private to the CAN transport: the pieces of the one Adapter class that its files share. The transport
// thread and the line writer and reader (transport.cpp), the thread's event loop (transportloop.cpp), our
// own clients of a virtual bus (virtualbusclient.cpp) and of the kernel's raw CAN socket (rawcan.cpp), a
// plugin's device (plugindevice.cpp) and the adapter itself (canbus.cpp) each reach into the others: the
// adapter opens its device on the transport thread, a client sends through the adapter's line writer.
#pragma once

#include "canbus.h"
#include "virtualbus.h"

#include <QByteArray>
#include <QCanBusDevice>
#include <QLoggingCategory>
#include <QString>
#include <QThread>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <thread>

class QAbstractEventDispatcher;
class QSocketNotifier;
class QTimer;

Q_DECLARE_LOGGING_CATEGORY(lcCanBus)

namespace canbus {

// The thread's event dispatcher (transportloop.cpp), given to the thread before it starts.
QAbstractEventDispatcher *newTransportDispatcher();
// Makes the process's application object on the calling thread when the host has none, and gives it to
// the host's thread host.
void ensureApplicationObject(QThread *host);

// The one thread of this process image that owns every QCanBusDevice. It drives the thread's event
// dispatcher itself instead of a QEventLoop, so that it can run its own tasks between events.
class TransportThread : public QThread {
public:
    void post(std::function<void()> task);
    void call(const std::function<void()> &task);
    void startAndWait();
    void stopAndJoin();

protected:
    void run() override;

private:
    void wake();
    void runTasks();

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::function<void()>> m_tasks;
    QThread *m_opener = nullptr;  // the host's thread that started this one
    QAbstractEventDispatcher *m_dispatcher = nullptr;
    std::atomic<bool> m_stop{false};
};

// Writes the frame lines of a virtual bus client to its socket from any thread, in the order of
// the calls: a request leaves from the caller's thread without waking the transport thread.
// It never waits: a frame the socket cannot take now (its send queue is full: EAGAIN, ENOBUFS) is refused
// at once, so the caller learns it and no other sender waits behind it. On a stream (our virtual bus
// client) a line that the socket took in part is finished before the next one leaves, by the next write
// or by the transport thread's next look (flushPending). A socket that fails otherwise has ended: the
// writer tells it (setEndedSink), as a reader tells an end it reads.
class LineWriter {
public:
    enum class Result { Sent, Full, Ended };
    using SendCall = std::function<ssize_t(int fd, const void *buf, size_t size)>;
    void attach(int fd, SendCall send = {});
    void detach();
    Result write(QByteArrayView line);
    void flushPending();
    // Called when a write has found the socket ended, under the writer's lock: a detach or attach (the line's
    // reopening) waits until it has returned, so it never tells the end of a line that was reopened meanwhile.
    // It must take no lock that is held while the writer is written to, detached or attached.
    void setEndedSink(std::function<void()> ended);

private:
    void detachLocked();
    ssize_t sendLocked(const char *data, size_t size);
    bool flushLocked(bool *ended);
    std::mutex m_mutex;
    int m_fd = -1;
    SendCall m_send;
    QByteArray m_pending;  // the rest of a line the stream took in part
    std::function<void()> m_ended;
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
QByteArray canRecord(const Frame &f);
Frame frameOfRecord(const char *record);

// The frame a QCanBusFrame carries (an error frame: its error class bits as the identifier; an invalid
// one: an error frame of no class).
Frame frameOf(const QCanBusFrame &qf);

// The socket of "socketcan:<interface>" (the kernel's, or the opener a test put in its place).
RawCanSocket openRawCanSocket(const std::string &iface, std::string *error);
std::optional<BusStatus> kernelControllerState(const std::string &iface);
// The rtnetlink request for the link of interface `index` (RTM_GETLINK), and the controller's state in the
// kernel's answer (size bytes of rtnetlink messages): nullopt for a link that is down or tells no CAN state, and
// for an answer that is cut short or holds no link.
QByteArray linkStateRequest(int index);
std::optional<BusStatus> controllerStateOfLink(const char *answer, size_t size);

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
    using ReceiveCall = std::function<ssize_t(int fd, void *buf, size_t size)>;
    LineReader();
    ~LineReader();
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
    void setSink(Sink sink);
    void attach(int fd, const QByteArray &early, Format format = Format::Lines, ReceiveCall receive = {});
    void detach();
    // The line has ended, as a writer found: the next drain, on whichever thread, tells it. Takes no lock.
    void endSeen();
    int fd() const;
    int watchFd() const;
    int claim();
    void release();
    struct Result {
        bool open = true;      // false: the connection has ended (end of stream, socket error)
        bool firstIn = false;  // frames went into an empty receive queue
        int error = 0;         // why it ended: the socket's error (0: end of stream)
    };
    Result drain();

private:
    void parse(QByteArrayView line, std::vector<Frame> *frames);
    static uint8_t fromHex(QByteArrayView hex, uint8_t *out);
    void detachLocked();
    void watchLine(bool on);
    mutable std::mutex m_mutex;
    const int m_watch;       // the epoll set the transport thread watches (-1: none could be made)
    // The end of the line, seen by any thread: kept until the line is detached, and watched by the
    // transport thread (an eventfd in its set, set while it stands), so that it takes the device down
    // and reconnects whoever read the end first. The kernel tells a socket's error once, to one reader.
    const int m_endSignal;
    std::atomic<bool> m_ended{false};
    int m_endError = 0;
    ReceiveCall m_receive;
    int m_claims = 0;        // threads waiting on the line themselves
    std::vector<int> m_retired;  // descriptors detached while claimed
    int m_fd = -1;
    Format m_format = Format::Lines;
    QByteArray m_buffer;  // the start of a line (or record) not complete yet
    std::vector<Frame> m_frames;
    Sink m_sink;
};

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
    // Why the socket ended, when it did (error: the socket's, 0 for the end of the stream).
    virtual QString endText(int error) const = 0;

    bool writeFrame(const QCanBusFrame &frame) override;

    QString interpretErrorFrame(const QCanBusFrame &) override { return {}; }

    void watch();
    virtual void lost();

    std::shared_ptr<LineWriter> m_writer;
    std::shared_ptr<LineReader> m_reader;

private:
    void readable();

    QSocketNotifier *m_notifier = nullptr;
};

class Runtime {
public:
    Runtime();
    ~Runtime();
    TransportThread &thread() { return m_thread; }

    void hostVirtualBus(uint16_t port);
    static std::shared_ptr<Runtime> acquire();

private:
    TransportThread m_thread;
    std::mutex m_hostMutex;
    std::map<uint16_t, std::unique_ptr<VirtualBusServer>> m_hosted;
};

int64_t steadyUs();

// A string of its own for (or from) a device. The device is released on the transport thread inside the
// bus library and its plugin, which are not built with the race detector, so a reference count shared
// with it would be reported as a race when the other thread drops its copy.
inline QString unsharedCopy(const QString &text) { return QString(text.constData(), text.size()); }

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
    // The last frame handed to our own client's socket could not be queued (its send queue was full);
    // false again once one is, or on a new connection.
    std::atomic<bool> queueFull{false};
    std::mutex errorMutex;      // the fields below
    int transmitErrors = 0;
    uint64_t sentFrames = 0;      // frames of ours on this connection to the bus server (the server numbers them alike)
    uint64_t staleReports = 0;    // reports on frames up to this number are on frames sent before the last reset
    std::optional<BusStatus> errorState;
    bool resetUnjudged = false;   // elsewhere: reset, and the controller has not said anything since
    std::function<std::optional<BusStatus>()> controllerState;  // a raw CAN socket's: how its state is asked
    std::string lastResetText;  // a raw CAN socket's: what its last reset said (logged when it changes)
    std::atomic<bool> stateAsked{false};  // a raw CAN socket's: its controller's state is being asked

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
    void sentToServer(int64_t count);
    void reported(bool taken, uint64_t frame);
    void countFromNewConnection(bool again);
    void resetCounters();

    // Our own client (virtual bus or raw CAN socket) writes the frames; the plugin's device otherwise.
    bool ownClient() const { return !virtualChannel.isEmpty() || rawSocket; }

    bool writeLine(const Frame &f);
    bool written(LineWriter::Result r);
    std::optional<BusStatus> readControllerState();
    std::string resetRawController();

    // --- transport thread ---
    QCanBusDevice *ownVirtualBusClient(QString *error);
    QCanBusDevice *rawCanDevice();
    bool createDevice(QString *error);
    void dropDevice();
    void setupTimers();
    void teardown();
    void onState(QCanBusDevice::CanBusDeviceState s);
    void retry();
    void pollStatus();
    bool takeIn(std::vector<Frame> &frames);
    void wakeReaders();
    void connectionEnded();
    void onFrames();
    std::vector<Frame> &errorFramesSeen(std::vector<Frame> &frames);
    bool writeNow(const Frame &f);
    void flushOutbox();
    void flushScheduled();
    void armSendTimer();
};

}  // namespace canbus
