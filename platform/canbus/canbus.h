// CAN transport over QtSerialBus: adapters chosen by OVRA_CANBUS, one transport thread per process image.
//
// OVRA_CANBUS = "<plugin>:<interface>[,<plugin>:<interface>...]", default "virtualcan:can0".
// Examples: "virtualcan:can0", "virtualcan:tcp://127.0.0.1:40123/can0", "socketcan:can0".
// A virtual bus is joined with our own client (virtualbus.h) wherever its server runs; one on
// this machine is served by this process when nobody serves it yet; a frame sent while no other participant is on it is not
// acknowledged, and status() follows the controller's error state as a real one would: it moves
// only on the server's report on a frame (taken by another node, or by nobody), never on a report
// that has not come.
//
// "socketcan:<interface>" is the kernel's raw CAN socket of that interface, read and written by our own
// client as a virtual bus is (frames that have reached this machine are taken by whichever thread reads
// the adapter). The interface going down or away ends the line whoever meets the socket's error first (a
// reader or a sender); the transport thread then reopens it until the interface is back. Its status
// starts as the controller's own state (the kernel's interface state), then follows its error frames.
// Other plugins are QtSerialBus's.
//
// All QCanBusDevice objects live on one transport thread (a QThread that drives its own event
// dispatcher, so it works with or without a Q(Core)Application in the host and never creates one).
// Adapter methods are thread-safe. Not modelled: CAN FD, extended-frame filters, bit timing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <sys/types.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace canbus {

struct Frame {
    uint32_t id = 0;       // 11-bit (or 29-bit when extended)
    uint8_t len = 0;       // 0..8
    uint8_t data[8] = {};
    bool remote = false;
    bool extended = false;
    bool error = false;    // error/status frame of the adapter
    int64_t timeUs = 0;    // receive (or send) time on the adapter clock, microseconds
};

enum class BusStatus { Ok, Warning, Error, BusOff, Unconnected };

// The error state of a controller with these error counters (96 warning, 128 error-passive,
// 256 bus-off).
BusStatus statusFromErrorCounters(int transmitErrors, int receiveErrors);
// The state a SocketCAN controller's error frame reports (errorClass: the error class bits of
// its identifier), or `previous` when the frame says nothing about the state.
BusStatus statusFromErrorFrame(uint32_t errorClass, const uint8_t *data, uint8_t len, BusStatus previous);

// Microseconds of the steady clock (the clock every adapter clock is derived from).
int64_t steadyClockUs();

// The adapter list from OVRA_CANBUS (or the default).
std::vector<std::string> configuredAdapters();

// The socket of "socketcan:<interface>", which the adapter owns from then on. The descriptor carries the
// kernel's CAN frame records (struct can_frame, one a message) both ways and turns readable when a record
// or an error waits. receive and send are the calls the adapter makes on it (a descriptor of its own that
// refers to the same socket), both non-blocking: the byte count, or -1 with errno (an error the socket
// holds is told once, to whichever call comes first; a full send queue is EAGAIN or ENOBUFS). Null: the
// kernel's recv and send. controllerState: the state the controller is in (null: the kernel's interface
// state); nullopt when it tells none.
struct RawCanSocket {
    int fd = -1;
    std::function<ssize_t(int fd, void *buf, size_t size)> receive;
    std::function<ssize_t(int fd, const void *buf, size_t size)> send;
    std::function<std::optional<BusStatus>()> controllerState;
};
// Opens the socket of an interface; fd -1 with a text in *error when there is none.
using RawCanOpener = std::function<RawCanSocket(const std::string &interface, std::string *error)>;
// Puts an opener in place of the kernel's raw CAN socket (for a test on a kernel without CAN); an
// empty one gives the kernel's back. Adapters opened before keep the socket they have.
void setRawCanOpener(RawCanOpener opener);

class Adapter;

// Something a driver signals when frames arrive (stands in for an OS event handle).
class Signal {
public:
    virtual ~Signal() = default;
    virtual void set() = 0;
    // The driver names the adapter whose frames set this signal from now on (null: none any more). A
    // signal whose waiter would rather wait on that adapter itself (Adapter::awaitFrames) keeps it.
    virtual void setSource(const std::shared_ptr<Adapter> &) {}
};

// Auto-reset event that several producers may set and one consumer waits on.
class Event : public Signal {
public:
    void set() override;
    // Waits up to timeoutMs (negative: forever); true when the event was set (and resets it).
    bool wait(int timeoutMs);
    void reset();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_set = false;
};

// Up to 32 auto-reset events with one waiter that wakes on any of them.
class SignalSet {
public:
    explicit SignalSet(int count);
    Signal *slot(int index) { return &m_slots[size_t(index)]; }
    void set(int index);
    // Index of a set event (which is reset), -1 after timeoutMs (negative: no time-out).
    // The lowest set index wins.
    int waitAny(int timeoutMs);

private:
    struct Slot : Signal {
        SignalSet *owner = nullptr;
        int index = 0;
        void set() override { owner->set(index); }
    };
    std::mutex m_mutex;
    std::condition_variable m_cond;
    uint32_t m_bits = 0;
    std::vector<Slot> m_slots;
};

class Adapter {
public:
    // Opens "<plugin>:<interface>" and waits until it is connected or its connection failed.
    // Returns null with a readable text in *error on failure (unknown plugin, bad interface,
    // no bus server). A virtual bus named by an address of this machine (loopback or another of its
    // own) is judged by the outcome of its connection alone, which the kernel gives at once;
    // connectTimeoutMs bounds the wait for a server elsewhere and for other interfaces.
    static std::shared_ptr<Adapter> open(const std::string &name, std::string *error,
                                         int connectTimeoutMs = 1500);
    ~Adapter();

    const std::string &name() const { return m_name; }

    // Queues one frame for the bus. sendAtUs > clockUs(): the frame leaves at that adapter time.
    // False when the adapter is closed or not connected at the moment, or (a frame that leaves from the
    // caller's thread, see setDirectSend) when its send queue cannot take it now: it is not sent, and
    // transmitQueueFull() says so. Never waits for room.
    bool send(const Frame &frame, int64_t sendAtUs = 0);

    // Frames due at once leave from the sending thread instead of the transport thread (on our
    // virtual bus client; elsewhere no effect): a request then costs no wake-up of the transport
    // thread. Off by default, so that frames sent back to back leave together.
    void setDirectSend(bool on);

    // Takes up to max received frames (oldest first); returns the count. Never blocks. A queue found empty
    // first takes in what has reached this machine; fewer than max: the queue is empty now.
    size_t read(Frame *out, size_t max);
    size_t pending() const;

    // A thread that is to wait for frames (an answer) takes the adapter's line before it sends what they
    // answer, and gives it back when it no longer waits: meanwhile, on our own client, the transport
    // thread leaves the line alone (it still sees the connection end), and frames that reach this machine
    // are the holder's to take in (awaitFrames; what arrives while it does not wait is taken in after the
    // line is given back). One thread at a time: false while another one holds it.
    bool takeLine();
    void giveLineBack();
    // Waits until received frames are queued (1), or until `until` or a wake-up (0): frames that another
    // thread took in meanwhile (and may have read already), or the adapter closing. The waiting thread
    // watches the line itself, takes the frames in and calls the receive hooks as the transport thread
    // would, so that an arriving frame wakes it alone. A thread that does not hold the line takes it for
    // the wait; -1 at once while another thread holds it.
    int awaitFrames(std::chrono::steady_clock::time_point until);

    // Called when received frames arrive in an empty receive queue (a reader takes frames until
    // none is left, then waits for the next call), on the thread that took them in: the transport
    // thread, or a caller of read() that found the queue empty. No lock of the adapter is held
    // during the call, so a hook may read the adapter itself. Keep it short: set an event.
    // Returns a token for removeReceiveHook, which returns once no call of the hook runs any more
    // (a hook may remove itself).
    int addReceiveHook(std::function<void()> hook);
    void removeReceiveHook(int token);

    // Monotonic adapter clock in microseconds since the adapter was opened.
    int64_t clockUs() const;
    // The steady-clock instant (microseconds) at which the adapter clock reads 0.
    int64_t originUs() const;

    BusStatus status() const;
    // The last frame handed to the adapter could not be queued: the send queue was full (the adapter's
    // socket refused it: EAGAIN, ENOBUFS), which send() told at once. False again once a frame is queued.
    bool transmitQueueFull() const;
    // Resets the controller (its error counters). The state read stays the one last seen until the
    // bus has judged a frame sent after the reset (virtual bus) or the controller tells its state
    // (error frames, interface state); a reset never makes a controller "OK" by itself. On a raw CAN
    // socket, which has no say over its controller, the controller's state is asked anew instead (on the
    // transport thread: the caller never waits for the kernel).
    // Returns what it did, for a log (also logged on a raw CAN socket, once for each change of what it says);
    // *reset, when given, is false when nothing was reset (a raw CAN socket, a closed adapter): the text then
    // says why, and how the controller is restarted, for the user.
    std::string resetController(bool *reset = nullptr);
    // Frames dropped because the receive queue was full since the last call (and resets the count).
    uint64_t takeDropped();
    bool connected() const;

    // Bound of the receive queue (frames); older frames stay, newer ones are dropped and counted.
    void setQueueLimit(size_t limit);

    void close();

    struct Impl;

private:
    Adapter() = default;
    std::string m_name;
    std::shared_ptr<Impl> d;
};

}  // namespace canbus
