// Receive thread, answer matching, receive queue and time strings shared by both libraries.
#include "core.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace canaccess {

std::string timeOfDay(const TimeBase &base, uint64_t elapsedMs)
{
    uint64_t hours = elapsedMs / 3600000;
    uint64_t minutes = (elapsedMs % 3600000) / 60000;
    uint64_t seconds = (elapsedMs % 60000) / 1000;
    uint64_t millis = elapsedMs % 1000;
    // Add the time of day of the initialisation field by field, carrying upwards.
    millis += uint64_t(base.millis);
    if (millis >= 1000) { millis -= 1000; ++seconds; }
    seconds += uint64_t(base.seconds);
    if (seconds >= 60) { seconds -= 60; ++minutes; }
    minutes += uint64_t(base.minutes);
    if (minutes >= 60) { minutes -= 60; ++hours; }
    hours = (hours + uint64_t(base.hours)) % 24;
    // Digit by digit: every answer carries one, and a formatted print was the dearest step on its way.
    char buf[12] = {char('0' + hours / 10), char('0' + hours % 10), ':', char('0' + minutes / 10),
                    char('0' + minutes % 10), ':', char('0' + seconds / 10), char('0' + seconds % 10), '.',
                    char('0' + millis / 100), char('0' + millis / 10 % 10), char('0' + millis % 10)};
    return std::string(buf, sizeof buf);
}

uint32_t delayFromText(const char *text)
{
    if (!text)
        return 0;
    const char *first = std::strchr(text, ':');
    const char *last = std::strrchr(text, ':');
    const char *point = std::strchr(text, '.');
    if (!first || first == last || !point || point < last || first - text < 2 || last - first < 3 ||
        point - last < 3)
        return 0;
    auto digits = [](const char *p, int n, uint32_t *v) {
        *v = 0;
        for (int i = 0; i < n; ++i) {
            if (p[i] < '0' || p[i] > '9')
                return false;
            *v = *v * 10 + uint32_t(p[i] - '0');
        }
        return true;
    };
    uint32_t h, m, s, ms;
    if (!digits(first - 2, 2, &h) || !digits(last - 2, 2, &m) || !digits(point - 2, 2, &s) || !digits(point + 1, 3, &ms))
        return 0;
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

bool isAnnouncement(uint8_t len, const uint8_t *bytes)
{
    return (len == 2 || len == 3) && bytes[0] == 0xD8;
}

bool answers(RequestKind kind, const PendingRequest &r, const RxFrame &a)
{
    switch (kind) {
    case KindLogOn:
        return isAnnouncement(a.len, a.bytes);
    case KindWriteRead:
        // Classic commands (first byte 0x80 and above) match on the command byte; object
        // commands also on the sub-index, so a late answer for one object never completes another.
        return a.id == (r.id & 0x7FE) && a.bytes[0] == r.data[0] && ((r.data[0] & 0x80) || a.bytes[1] == r.data[1]);
    case KindRemote:
        return uint32_t(a.id) + 1 == (r.id & 0x7FE);
    case KindOpen:
        return a.id == (r.id & 0x7FE) && a.bytes[0] == r.data[0];
    case KindDbt:
        return a.id == ((r.id - 1) & 0xFFFF) && a.bytes[0] == r.data[1];
    default:
        return false;
    }
}

uint64_t fileTimeNow()
{
    using namespace std::chrono;
    const int64_t us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return uint64_t(us + 11644473600LL * 1000000) * 10;
}

void copyOut(char *dst, const std::string &text)
{
    if (!dst)
        return;
    const size_t n = std::min<size_t>(text.size(), OVRACAN_TIME_TEXT_SIZE - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
}

const char *statusText(const std::string &text)
{
    thread_local std::string buffer;
    buffer = text;
    return buffer.c_str();
}

TimeBase timeBaseNow(const RawTime &clock)
{
    TimeBase b;
    b.clock = clock;
    const auto wall = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(wall);
    std::tm local{};
    localtime_r(&secs, &local);
    b.hours = local.tm_hour;
    b.minutes = local.tm_min;
    b.seconds = local.tm_sec;
    b.millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count() % 1000);
    b.fileTime = fileTimeNow();
    return b;
}

PendingRequest pendingOf(uint16_t idWord, const CanMsg *msg, bool remote)
{
    PendingRequest r;
    r.selector = idWord >> 12;
    r.id = idWord & 0x7FF;
    r.remote = remote;
    r.len = remote || !msg ? 0 : (msg->len > 8 ? 8 : msg->len);
    if (msg && !remote)
        std::memcpy(r.data, msg->data, 8);
    return r;
}

namespace {
// Plain data: no destructor keeps the library loaded after dlclose.
thread_local bool t_lastRefused = false;
}  // namespace

bool lastFrameRefused() { return t_lastRefused; }

void noteFrameRefused(bool refused) { t_lastRefused = refused; }

void waitOnClock(uint64_t us, const std::function<uint64_t()> &elapsedUs)
{
    // A sleep may end late by a scheduler tick or so; the last stretch is yielded away instead.
    constexpr uint64_t kSpinUs = 300;
    for (;;) {
        const uint64_t elapsed = elapsedUs();
        if (elapsed > us)
            return;
        const uint64_t left = us - elapsed;
        if (left > kSpinUs)
            std::this_thread::sleep_for(std::chrono::microseconds(left - kSpinUs));
        else
            std::this_thread::yield();
    }
}

// ---------------------------------------------------------------------------------------------

Core::Core(Backend &backend, bool clock24) : m_backend(backend), m_clock24(clock24)
{
    for (int i = 0; i < 16; ++i) {
        m_routes[i].core = this;
        m_routes[i].selector = i;
    }
}

Core::~Core()
{
    stop();
}

void Core::start()
{
    if (m_thread.joinable())
        return;
    timeoutMs = 30;
    {
        // A new session starts empty: frames queued by the previous one (announcements of the
        // modules that were logged off when it ended, late answers) came from a bus that may no
        // longer be there, and a log-on scan would take them in as modules of this one.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kind = KindNone;
        m_answered = false;
        m_woken = false;
        m_queue.clear();
        m_dropped = 0;
    }
    // A test can lower the queue bound to see the overrun handling.
    if (const char *env = std::getenv("OVRA_CANACCESS_QUEUE_LIMIT"))
        if (const long v = std::atol(env); v > 0)
            setQueueLimit(size_t(v));
    m_stop = false;
    // The thread keeps the normal priority: at the lowest one a busy desktop starves it past
    // the 30 ms request time-out.
    m_thread = std::thread([this] { run(); });
}

void Core::stop()
{
    if (!m_thread.joinable())
        return;
    m_stop = true;
    m_events.set(0);
    m_thread.join();
}

// On the adapter's thread: hand the wake-up to whoever reads the selector now. A caller that
// waits for an answer reads its adapter itself, which spares a hand-over through the receive
// thread on the way of every answer; nobody spins while waiting.
void Core::onReceive(int selector)
{
    bool toCaller;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        toCaller = m_waiting && selector == m_pending.selector;
        if (toCaller)
            m_woken = true;
    }
    // Notified after the unlock: a caller woken while this thread still held the mutex would
    // only go back to sleep on it, a second wake-up for every answer.
    if (toCaller)
        m_answerCond.notify_all();
    else
        m_events.set(selector);
}

void Core::process(int selector, const RxFrame *frames, int n)
{
    bool answered = false;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < n; ++i) {
            const RxFrame &f = frames[i];
            if (!f.data)
                continue;
            if (completes(selector, f)) {
                answered = true;
                continue;
            }
            append(f, selector);
            queued = true;
        }
    }
    if (answered)
        m_answerCond.notify_all();
    if (queued)
        m_listEvent.set();
}

int Core::intake(int selector, RxFrame *out, int max)
{
    const int n = m_backend.read(selector, out, max);
    for (int i = 0; i < n; ++i)
        out[i].len = std::min<uint8_t>(out[i].len, 8);  // a broken adapter's length byte
    return n;
}

// Caller holds m_mutex.
bool Core::completes(int selector, const RxFrame &f)
{
    if (!f.data || m_kind == KindNone || selector != m_pending.selector || !answers(m_kind, m_pending, f))
        return false;
    m_answer = f;
    m_answered = true;
    m_kind = KindNone;
    return true;
}

void Core::readAll(int selector, bool signalled)
{
    std::lock_guard<std::mutex> reading(m_readMutex);
    readAllLocked(selector, signalled);
}

void Core::readAllLocked(int selector, bool signalled)
{
    RxFrame frames[32];
    const int batch = std::min(m_backend.receiveBatch(), 32);
    // Read until the adapter has nothing more: the adapter signals again only once it was emptied. A read
    // that returns fewer frames than asked has emptied it; after a signal that is enough (whoever took
    // the frames in has just done so, and signals the next ones), which spares a read that finds nothing
    // on the way of every answer. A reader that comes by itself (a look, the deadline) reads until a read
    // returns none: that read takes in whatever has reached the machine meanwhile.
    for (;;) {
        const int n = intake(selector, frames, batch);
        if (n <= 0)
            break;
        process(selector, frames, n);
        m_backend.afterReceive(selector);
        if (m_stop || (signalled && n < batch))
            break;
    }
}

void Core::run()
{
    while (!m_stop) {
        const int selector = m_events.waitAny(-1);
        if (m_stop)
            break;
        if (selector >= 0)
            readAll(selector, true);
    }
}

void Core::setTimeBase(const TimeBase &base)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_base = base;
}

TimeBase Core::timeBase() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_base;
}

static uint64_t elapsedOf(const TimeBase &b, const RawTime &t, bool clock24)
{
    if (clock24)
        return ((t.ms - b.clock.ms) & 0xFFFFFF) * 1000;
    const int64_t us = (int64_t(t.ms) - int64_t(b.clock.ms)) * 1000 + int64_t(t.us) - int64_t(b.clock.us);
    return us > 0 ? uint64_t(us) : 0;
}

uint64_t Core::elapsedUs(const RawTime &t) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return elapsedOf(m_base, t, m_clock24);
}

std::string Core::timeText(const RawTime &t) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return timeOfDay(m_base, elapsedOf(m_base, t, m_clock24) / 1000);
}

uint64_t Core::fileTime(const RawTime &t) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_base.fileTime + elapsedOf(m_base, t, m_clock24) * 10;
}

void Core::fileTimeOut(const RawTime &t, OvraFileTime *out) const
{
    if (!out)
        return;
    const uint64_t ft = fileTime(t);
    out->dwLowDateTime = uint32_t(ft & 0xFFFFFFFFu);
    out->dwHighDateTime = uint32_t(ft >> 32);
}

// Caller holds m_mutex.
void Core::append(const RxFrame &f, int selector)
{
    if (m_queue.size() >= m_limit) {
        // Keep what is queued (FIFO order) and count the loss; the status reports an overrun.
        ++m_dropped;
        return;
    }
    QueueEntry e;
    e.idWord = uint16_t((selector & 0xF) << 12 | (f.id & 0x7FF));
    e.len = f.len > 8 ? 8 : f.len;
    std::memcpy(e.data, f.bytes, 8);
    e.time = f.time;
    const std::string text = timeOfDay(m_base, elapsedOf(m_base, f.time, m_clock24) / 1000);
    copyOut(e.timeText, text);
    m_queue.push_back(e);
}

void Core::enqueue(const RxFrame &f, int selector)
{
    if (!f.data)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        append(f, selector);
    }
    m_listEvent.set();
}

bool Core::take(QueueEntry *out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty())
        return false;
    *out = m_queue.front();
    m_queue.pop_front();
    return true;
}

uint64_t Core::takeDropped()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t n = m_dropped;
    m_dropped = 0;
    return n;
}

void Core::setQueueLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = limit ? limit : 1;
}

size_t Core::queued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

void Core::arm(RequestKind kind, const PendingRequest &r)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_kind = KindNone;
    m_pending = r;
    m_answered = false;
    m_kind = kind;
    m_waiting = true;
    m_woken = false;
}

// m_mutex held: the caller stops reading its adapter; frames signalled to it and not yet read
// go to the receive thread.
void Core::endWait(std::unique_lock<std::mutex> &lock)
{
    m_waiting = false;
    const bool handOver = m_woken;
    m_woken = false;
    const int selector = m_pending.selector & 0xF;
    lock.unlock();
    if (handOver)
        m_events.set(selector);
}

void Core::disarm()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_kind = KindNone;
    m_answered = false;
    endWait(lock);
}

// How often a caller waiting for an answer looks at its adapter itself (see waitAnswer).
constexpr std::chrono::milliseconds kLookInterval{5};

Core::Line::Line(Route &route) : m_adapter(route.adapter())
{
    if (m_adapter && !m_adapter->takeLine())
        m_adapter.reset();
}

Core::Line::~Line()
{
    if (m_adapter)
        m_adapter->giveLineBack();
}

bool Core::waitAnswer(int ms, RxFrame *answer, canbus::Adapter *adapter)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(m_mutex);
    const int selector = m_pending.selector;
    for (;;) {
        if (m_answered) {
            *answer = m_answer;
            m_answered = false;
            endWait(lock);
            return true;
        }
        // The wake-up for frames that arrive comes from the adapter's receive hook, on a thread that a
        // busy machine may hold as long as it likes; so the caller also looks at its adapter itself every
        // few milliseconds, and an answer that is here is taken then, whoever else runs. The last look is
        // at the deadline: the time-out judges the module, not the threads of this process.
        bool signalled = m_woken;
        if (!signalled) {
            const auto look = std::min(deadline, std::chrono::steady_clock::now() + kLookInterval);
            int got = -1;
            if (adapter) {
                lock.unlock();
                got = adapter->awaitFrames(look);
                lock.lock();
            }
            if (got < 0 && m_answerCond.wait_until(lock, look) != std::cv_status::timeout)
                continue;
            if (m_answered)
                continue;
            signalled = got > 0 || m_woken;
        }
        // A reader woken by the receive signal stops at a short read; a look reads until the adapter has
        // nothing more.
        m_woken = false;
        lock.unlock();
        readAll(selector, signalled);
        lock.lock();
        if (signalled || m_answered || std::chrono::steady_clock::now() < deadline)
            continue;
        // Disarm: a late answer now goes to the queue instead of completing the next request.
        m_kind = KindNone;
        endWait(lock);
        return false;
    }
}

int Core::directMatch(RequestKind kind, const PendingRequest &r, int max, bool *matched, RxFrame *answer, bool ownId)
{
    RxFrame frames[32];
    int total = 0;
    std::lock_guard<std::mutex> reading(m_readMutex);
    while (total < max) {
        const int n = intake(r.selector, frames, std::min(max - total, 32));
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < n; ++i) {
            const RxFrame &f = frames[i];
            if (!f.data)
                continue;
            const bool match = ownId ? f.id == (r.id & 0x7FF) && f.bytes[0] == r.data[0] : answers(kind, r, f);
            if (match) {
                *answer = f;
                *matched = true;
            } else {
                append(f, r.selector);
            }
        }
        total += n;
    }
    if (total)
        m_listEvent.set();
    return total;
}

bool Core::request(const RequestShape &k, uint16_t idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime)
{
    if (!msg || (k.refuseEmpty && !k.remote && msg->len == 0))
        return false;
    auto serial = serialise();
    const uint32_t delay = k.fileTimed ? (fileTime ? fileTime->dwLowDateTime : 0) : delayFromText(timeText);
    const int waitMs = k.fixedWaitMs ? k.fixedWaitMs : int(timeoutMs.load());
    const PendingRequest r = pendingOf(idWord, msg, k.remote);
    // Armed before the frame leaves: a fast answer must find its request. The line is taken before as well:
    // an answer that comes before this thread waits for it (a busy machine may preempt it right after the
    // send) wakes no other thread either.
    arm(k.kind, r);
    const Line line(m_routes[size_t(r.selector & 0xF)]);
    const bool refused = m_backend.refused(m_backend.send(r.selector, r.id, k.remote, r.data, r.len, delay, nullptr));
    noteFrameRefused(refused);
    if (refused) {
        disarm();
        return false;
    }
    if (k.pauseUs)
        m_backend.pauseUs(uint64_t(k.pauseUs));
    RxFrame a;
    bool ok = waitAnswer(waitMs, &a, line.adapter());
    if (!ok && k.directMax > 0)
        directMatch(k.kind, r, k.directMax, &ok, &a, k.directOwnId);
    if (k.adaptCap)
        adaptTimeout(ok, k.adaptCap);
    if (!ok)
        return false;
    if (k.fileTimed)
        fileTimeOut(a.time, fileTime);
    else
        copyOut(timeText, this->timeText(a.time));
    return m_backend.deliver(a, msg);
}

void Core::adaptTimeout(bool answered, uint32_t cap)
{
    const uint32_t t = timeoutMs;
    if (!answered) {
        if (t > 2)
            timeoutMs = t - 1;
    } else if (t < cap) {
        timeoutMs = t + 1;
    }
}

// A queue entry as the frame it was received as.
static RxFrame frameOf(const QueueEntry &e)
{
    RxFrame f;
    f.id = uint16_t(e.idWord & 0x7FF);
    f.len = e.len;
    std::memcpy(f.bytes, e.data, 8);
    f.time = e.time;
    return f;
}

bool Core::logOn(uint16_t *idWord, uint8_t *generalStatus, uint8_t *deviceClass, char *timeText)
{
    auto serial = serialise();
    PendingRequest r;
    r.selector = *idWord >> 12;
    arm(KindLogOn, r);
    auto fill = [&](const RxFrame &f) {
        *idWord = f.id & 0x7FF;
        if (generalStatus) *generalStatus = f.bytes[1];
        if (deviceClass && f.len == 3) *deviceClass = f.bytes[2];
        copyOut(timeText, this->timeText(f.time));
    };
    RxFrame a;
    RxFrame frames[32];
    if (waitAnswer(int(timeoutMs.load()), &a, Line(m_routes[size_t(r.selector & 0xF)]).adapter())) {
        // Queue what else came in with the announcement; the log-on scan reads it from the queue.
        std::lock_guard<std::mutex> reading(m_readMutex);
        const int n = intake(r.selector, frames, 32);
        for (int i = 0; i < n; ++i)
            enqueue(frames[i], r.selector);
        fill(a);
        return true;
    }
    std::unique_lock<std::mutex> reading(m_readMutex);
    const int n = intake(r.selector, frames, 32);
    bool found = false;
    for (int i = 0; i < n; ++i) {
        if (!frames[i].data)
            continue;
        if (!found && isAnnouncement(frames[i].len, frames[i].bytes)) {
            found = true;
            fill(frames[i]);
        } else {
            enqueue(frames[i], r.selector);
        }
    }
    reading.unlock();
    if (n > 0)
        return found;
    QueueEntry e;
    if (!take(&e))
        return false;
    if (isAnnouncement(e.len, e.data)) {
        *idWord = e.idWord;
        if (generalStatus) *generalStatus = e.data[1];
        if (deviceClass && e.len == 3) *deviceClass = e.data[2];
        copyOut(timeText, e.timeText);
        return true;
    }
    enqueue(frameOf(e), e.idWord >> 12);
    return false;
}

bool Core::readDirect(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime)
{
    const int selector = *idWord >> 12;
    RxFrame f;
    {
        // A request armed on the line owns its answer, whichever thread reads the adapter: the
        // matcher sees every frame first, and the direct read returns the next one that is no answer.
        std::lock_guard<std::mutex> reading(m_readMutex);
        // Callers read the adapter after they found the queue empty; a frame of the line that the
        // receive thread queued in between came before anything the adapter still holds, so it is
        // handed out first rather than overtaken by the frame right behind it.
        while (!takeQueued(selector, &f)) {
            if (intake(selector, &f, 1) != 1)
                return false;
            bool answered;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                answered = completes(selector, f);
            }
            if (!answered)
                break;
            m_answerCond.notify_all();
        }
    }
    if (!f.data || !m_backend.deliver(f, msg))
        return false;
    *idWord = uint16_t((*idWord & 0xF000) | f.id);
    copyOut(timeText, this->timeText(f.time));
    fileTimeOut(f.time, fileTime);
    return true;
}

bool Core::takeQueued(int selector, RxFrame *out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = std::find_if(m_queue.begin(), m_queue.end(),
                                 [&](const QueueEntry &e) { return (e.idWord >> 12) == (selector & 0xF); });
    if (it == m_queue.end())
        return false;
    *out = frameOf(*it);
    m_queue.erase(it);
    return true;
}

bool Core::takeOut(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime)
{
    QueueEntry e;
    {
        // What the adapters hold is as good as queued (the receive thread queues it next): an
        // empty queue takes it in first, so a caller that empties the queue and then reads the
        // adapter directly never misses a frame that was on its way between the two.
        std::lock_guard<std::mutex> reading(m_readMutex);
        if (!take(&e)) {
            for (int selector = 0; selector < 16; ++selector)
                readAllLocked(selector, false);
            if (!take(&e))
                return false;
        }
    }
    if (idWord) *idWord = e.idWord;
    if (msg) {
        msg->len = e.len;
        std::memcpy(msg->data, e.data, 8);
    }
    copyOut(timeText, e.timeText);
    fileTimeOut(e.time, fileTime);
    return true;
}

}  // namespace canaccess
