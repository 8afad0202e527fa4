// The common core of the CAN access libraries: receive thread, answer matching, receive queue,
// time base and time strings. A back end supplies the adapter reads; it never matches answers.
//
// Locking: one mutex guards the queue, the pending request and the answer; a second one
// serialises whole requests, so the host may call from several threads. A request is armed
// before its frame is sent, and an answer belongs only to the request that armed it: a request
// that timed out is disarmed, and a late answer then goes to the queue.
#pragma once

#include "canbus/canbus.h"
#include "ovracan/ovracan.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace canaccess {

// A reading of the adapter clock. The PCAN clock has microseconds; the module clock of the
// USB-CANmodul counts 24-bit milliseconds.
struct RawTime {
    uint64_t ms = 0;
    uint16_t us = 0;
};

struct RxFrame {
    uint16_t id = 0;
    bool data = true;  // a standard data frame (remote, extended and status frames are not)
    uint8_t len = 0;   // as the adapter reports it; the core limits it to 8 when it reads the frame
    uint8_t bytes[8] = {};
    RawTime time;
};

enum RequestKind : uint8_t { KindNone = 0, KindLogOn = 1, KindWriteRead = 2, KindRemote = 8, KindOpen = 16, KindDbt = 32 };

struct PendingRequest {
    int selector = 0;
    uint32_t id = 0;
    bool remote = false;
    uint8_t len = 0;
    uint8_t data[8] = {};
};

struct QueueEntry {
    uint16_t idWord = 0;
    uint8_t len = 0;
    uint8_t data[8] = {};
    char timeText[OVRACAN_TIME_TEXT_SIZE] = {};
    RawTime time;
};

struct TimeBase {
    RawTime clock;
    int hours = 0, minutes = 0, seconds = 0, millis = 0;  // local time of day at initialisation
    uint64_t fileTime = 0;                               // 100 ns since 1601, UTC
};

// Pure helpers.
// Time of day of a frame elapsedMs after the base (hours modulo 24), "hh:mm:ss.mmm".
std::string timeOfDay(const TimeBase &base, uint64_t elapsedMs);
// The send delay of "hh:mm:ss.mmm" in milliseconds; 0 for text of any other form.
uint32_t delayFromText(const char *text);
// A module's log-on announcement: {0xD8, general status[, device class]}, two or three bytes.
bool isAnnouncement(uint8_t len, const uint8_t *bytes);
bool answers(RequestKind kind, const PendingRequest &r, const RxFrame &a);
uint64_t fileTimeNow();
void copyOut(char *dst, const std::string &text);  // into a caller buffer (OVRACAN_TIME_TEXT_SIZE)
// A status text for the caller, valid until the calling thread's next call.
const char *statusText(const std::string &text);
// A time base for the adapter clock reading: local time of day and file time now.
TimeBase timeBaseNow(const RawTime &clock);
// The request of idWord (selector in the top four bits) with msg's bytes; a remote request carries none.
PendingRequest pendingOf(uint16_t idWord, const CanMsg *msg, bool remote);

// Whether the adapter refused the last frame that the calling thread handed to the library (Write2Can,
// LogOnOff, a request's) for want of room: a request whose frame was refused failed without waiting, as not sent.
bool lastFrameRefused();
void noteFrameRefused(bool refused);

// Waits until elapsedUs() (the time since the wait began, on the adapter's clock) is past us.
// It sleeps until a few hundred microseconds before the end and yields only for the rest, so a
// long wait costs next to no processor time while a short one still ends close to its time.
void waitOnClock(uint64_t us, const std::function<uint64_t()> &elapsedUs);

// The request exports. Each back end describes how it runs them as a RequestShape; the core runs
// every one of them the same way and is the only place where answers are matched.
enum class Request { WriteRead, WriteReadFileTime, Open, DbtFileTime, Remote };

struct RequestShape {
    RequestKind kind = KindNone;
    bool remote = false;       // a remote frame of length 0
    bool refuseEmpty = false;  // a request of length 0 is refused (nothing is sent)
    int fixedWaitMs = 0;       // 0: the set time-out
    int directMax = 0;         // frames read directly after a time-out
    bool directOwnId = false;  // ... of which only one on the request's own identifier answers
    int pauseUs = 0;           // busy wait after sending
    uint32_t adaptCap = 0;     // 0: the time-out stays; else it adapts up to this
    bool fileTimed = false;    // send delay and answer time as file time, else as time text
};

class Backend {
public:
    virtual ~Backend() = default;
    // Reads up to max frames directly from the selector's adapter; 0 when none (failures too). Fewer
    // than max only when the adapter holds no more (its next frame is signalled again).
    virtual int read(int selector, RxFrame *out, int max) = 0;
    // Frames the receive thread takes per read call.
    virtual int receiveBatch() const = 0;
    // Called by the receive thread after each read (the USB-CANmodul resynchronises its base).
    virtual void afterReceive(int selector) {}
    // Copies a received frame's length and bytes to the caller; false when the back end does not
    // hand out such a frame (the frame still counts as consumed).
    virtual bool deliver(const RxFrame &f, CanMsg *msg) = 0;
    // Sends one frame on the selector's adapter, delayMs later where the adapter schedules sends
    // (*sendTime, when given, receives the send time). Returns what Write2Can reports.
    virtual uint8_t send(int selector, uint32_t id, bool remote, const uint8_t *data, uint8_t len, uint32_t delayMs,
                         RawTime *sendTime) = 0;
    // Whether what send() returned says the adapter refused the frame for want of room (its send queue
    // full): nothing of it left. A line that is not connected is no refusal of this kind: its requests
    // go unanswered as on a bus where nobody answers, and the bus status tells why. By default send()
    // returns 1 for a frame the adapter took and 0 for one refused so.
    virtual bool refused(uint8_t sendResult) const { return sendResult == 0; }
    virtual RequestShape shape(Request which) const = 0;
    // Busy-waits us microseconds on the adapter clock.
    virtual void pauseUs(uint64_t us) = 0;
};

class Core {
public:
    explicit Core(Backend &backend, bool clock24);
    ~Core();

    // --- receive machinery ---
    void start();  // time-out 30 ms, kind 0, receive thread
    void stop();   // stop flag, wake, join; the queue keeps its entries
    bool running() const { return m_thread.joinable(); }
    // What the adapter signals when frames arrive for the selector: the caller waiting for an
    // answer on that selector reads them itself, else the receive thread does.
    canbus::Signal *receiveEvent(int selector) { return &m_routes[size_t(selector & 0xF)]; }

    // --- time base ---
    void setTimeBase(const TimeBase &base);
    TimeBase timeBase() const;
    // Elapsed milliseconds and microseconds of t since the base (24-bit clocks wrap).
    uint64_t elapsedUs(const RawTime &t) const;
    std::string timeText(const RawTime &t) const;
    uint64_t fileTime(const RawTime &t) const;
    void fileTimeOut(const RawTime &t, OvraFileTime *out) const;

    // --- queue ---
    // Appends as the newest entry and signals the receive-list event (non-data frames are dropped).
    void enqueue(const RxFrame &f, int selector);
    bool take(QueueEntry *out);
    bool waitList(int ms) { return m_listEvent.wait(ms); }
    uint64_t takeDropped();
    void setQueueLimit(size_t limit);
    size_t queued() const;

    // --- requests ---
    std::unique_lock<std::mutex> serialise() { return std::unique_lock<std::mutex>(m_requestMutex); }
    void arm(RequestKind kind, const PendingRequest &r);
    // Takes back an armed request whose frame never left: nothing answers it.
    void disarm();
    // Waits for the answer; false after ms, when the request is disarmed. adapter: the selector's adapter,
    // whose line the calling thread holds and waits on itself (null: it waits to be woken).
    bool waitAnswer(int ms, RxFrame *answer, canbus::Adapter *adapter = nullptr);
    // Direct read after a time-out: matching frames become the answer (the last one wins), the
    // others are queued. ownId: only a frame on the request's own identifier (and first byte)
    // answers. Returns the number of frames read.
    int directMatch(RequestKind kind, const PendingRequest &r, int max, bool *matched, RxFrame *answer,
                    bool ownId = false);
    // One request export of the given shape: arm, send (at the delay of the time text or file
    // time), wait, read directly after a time-out; the answer's bytes and time go to the caller.
    // A frame the adapter refused fails the request at once: nothing left, so nothing is awaited, and
    // the adaptive time-out, which judges the modules' answers, stays as it is (lastFrameRefused).
    bool request(const RequestShape &shape, uint16_t idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime);
    // The adaptive time-out: one less after a failed request (not below 2), one more after an
    // answer (up to cap).
    void adaptTimeout(bool answered, uint32_t cap);
    // The log-on scan of CanLogOnOff on the selector in *idWord: the announcement as the answer
    // (what else came with it is queued), else one direct read, else the oldest queue entry
    // (put back at the end when it is no announcement).
    bool logOn(uint16_t *idWord, uint8_t *generalStatus, uint8_t *deviceClass, char *timeText);
    // One frame read directly from the selector in *idWord (whose top four bits stay), handed
    // out through the back end's deliver. An answer to the request armed on the selector
    // completes that request instead and is never handed out here. A frame of the selector that
    // is already queued is older than the adapter's: the oldest such one is handed out instead.
    bool readDirect(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime);
    // Takes the oldest queue entry into the caller's fields (each may be null).
    bool takeOut(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime);

    std::atomic<uint32_t> timeoutMs{30};

private:
    // A selector's receive event. It keeps the adapter its driver names: a caller waiting for an answer
    // waits on that adapter itself (canbus::Adapter::awaitFrames), so an answer wakes the caller alone.
    struct Route : canbus::Signal {
        Core *core = nullptr;
        int selector = 0;
        void set() override { core->onReceive(selector); }
        void setSource(const std::shared_ptr<canbus::Adapter> &adapter) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            source = adapter;
        }
        std::shared_ptr<canbus::Adapter> adapter()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return source.lock();
        }
        std::mutex mutex;
        std::weak_ptr<canbus::Adapter> source;
    };
    // The adapter line of a selector held by the calling thread while it lives (canbus::Adapter::takeLine),
    // where the driver named the adapter and no other thread holds its line.
    class Line {
    public:
        explicit Line(Route &route);
        ~Line();
        Line(const Line &) = delete;
        Line &operator=(const Line &) = delete;
        canbus::Adapter *adapter() const { return m_adapter.get(); }

    private:
        std::shared_ptr<canbus::Adapter> m_adapter;
    };
    void onReceive(int selector);
    void run();
    // Reads the selector's adapter until it has nothing more, matching and queueing each frame.
    // signalled: the adapter's receive signal sent the reader (see readAllLocked).
    void readAll(int selector, bool signalled);
    void readAllLocked(int selector, bool signalled);  // m_readMutex held
    // Every read of an adapter: up to max frames of the selector, each length at most 8.
    int intake(int selector, RxFrame *out, int max);
    void process(int selector, const RxFrame *frames, int n);
    // A data frame that answers the request armed on the selector becomes its answer (m_mutex held).
    bool completes(int selector, const RxFrame &f);
    void append(const RxFrame &f, int selector);  // m_mutex held
    bool takeQueued(int selector, RxFrame *out);  // the oldest queue entry of the selector
    void endWait(std::unique_lock<std::mutex> &lock);  // m_mutex held

    Backend &m_backend;
    const bool m_clock24;

    // Readers hold m_readMutex from a read to the end of its processing, so frames are queued in
    // the order the adapter handed them out whoever reads. Order: m_readMutex before m_mutex.
    std::mutex m_readMutex;
    mutable std::mutex m_mutex;  // queue, pending request, answer, time base, wake routing
    std::condition_variable m_answerCond;
    RequestKind m_kind = KindNone;
    PendingRequest m_pending;
    RxFrame m_answer;
    bool m_answered = false;
    bool m_waiting = false;  // a caller waits on m_pending.selector and reads it itself
    bool m_woken = false;    // frames were signalled to the waiting caller and not yet read
    std::deque<QueueEntry> m_queue;
    size_t m_limit = 500000;
    uint64_t m_dropped = 0;
    TimeBase m_base;

    std::mutex m_requestMutex;
    Route m_routes[16];
    canbus::SignalSet m_events{16};
    canbus::Event m_listEvent;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace canaccess
