// Request/answer exchanges with the controller: frames, checksum, lock, retries and the retry box seam.
#include "communicate.h"

#include "appstate.h"
#include "siusb.h"
#include "syslog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>

namespace lvsupply::frame {

std::uint8_t checksum(const std::uint8_t *bytes, std::size_t count) {
    std::uint8_t x = 0x5A;
    for (std::size_t i = 0; i < count; ++i)
        x ^= bytes[i];
    return x;
}

bool answerValid(const std::uint8_t *bytes, std::size_t count, std::uint8_t *remainder) {
    const std::uint8_t r = checksum(bytes, count);
    if (remainder)
        *remainder = r;
    return r == 0;
}

std::size_t buildRequest(std::uint8_t *out, std::uint8_t idModGrp, bool isRead, std::uint8_t idCmd, bool extended,
                         std::uint32_t idX, int dataBytes, const void *payload) {
    std::size_t n = 0;
    const int words = (dataBytes / 2) & 0x7;
    out[n++] = idModGrp;
    out[n++] = static_cast<std::uint8_t>((isRead ? 0x80 : 0) | ((idCmd & 0x7) << 4) | (extended ? 0x08 : 0) | words);
    if (extended) {
        out[n++] = static_cast<std::uint8_t>(idX);
        out[n++] = static_cast<std::uint8_t>(idX >> 8);
        out[n++] = static_cast<std::uint8_t>((idX >> 16) & 0x3);
    }
    if (!isRead && words > 0 && payload) {
        std::memcpy(out + n, payload, static_cast<std::size_t>(words) * 2);
        n += static_cast<std::size_t>(words) * 2;
    }
    out[n] = checksum(out, n);
    return n + 1;
}

std::size_t answerLength(bool isRead, bool extended, int dataBytes, bool acknowledged) {
    std::size_t n = 3 + (extended ? 3 : 0);
    if (isRead)
        n += static_cast<std::size_t>(dataBytes);
    if (acknowledged)
        n += AREA_ACKNOWLEDGE_BYTES;
    return n;
}

std::size_t answerDataOffset(const std::uint8_t *answer) { return (answer[1] & 0x08) ? 5 : 2; }

AnswerCheck checkAnswer(const std::uint8_t *answer, std::size_t got, std::size_t expected, std::size_t payloadBytes,
                        std::uint8_t *remainder) {
    if (remainder)
        *remainder = 0;
    if (got != expected || expected < 3)
        return AnswerCheck::WrongLength;
    if (!answerValid(answer, got, remainder))
        return AnswerCheck::WrongChecksum;
    // An answer to a request without idX that says the idX bytes follow would put its data past its
    // own end.
    if (answerDataOffset(answer) + payloadBytes + 1 > expected)
        return AnswerCheck::Inconsistent;
    return AnswerCheck::Accepted;
}

}  // namespace lvsupply::frame

namespace {

using lvsupply::ComCounters;

enum class Op { Read, Readx, Write, Writex, Wrdx };

bool isReadOp(Op op) { return op == Op::Read || op == Op::Readx; }

// Retry state shared by the exchanges of every thread; the mutex guards all of it.
struct RetryState {
    std::mutex mutex;
    bool dialogShown = false;  // the program's box was asked to show and not yet to close
    int index = 0;
    ComCounters counters;
};

RetryState g_retry;
std::atomic<bool> g_aborted{false};
std::atomic<bool> g_linkHeld{false};
std::atomic<lvsupply::RetryPrompt *> g_retryPrompt{nullptr};
std::mutex g_exchangeMutex;
thread_local bool t_holdsExchangeLock = false;
// Taken together with the link hold: an exchange counts itself running only while the link is free,
// and the programmer takes the link only while no exchange runs.
std::mutex g_gateMutex;
std::atomic<int> g_running{0};
thread_local int t_depth = 0;
// Controllers that do not echo idX in their answers: after two answers in a row refused only for
// their idX the comparison stops for the rest of the session.
std::atomic<int> g_idXRefusals{0};
std::atomic<bool> g_idXCompared{true};
// Set while late answers may still be on their way: a wait for them ended on the budget, not on a quiet
// line, and no answer has been accepted since. A refusal met meanwhile is most likely one more late answer
// and says nothing about how the controller fills idX.
std::atomic<bool> g_lateAnswersPending{false};
constexpr int kIdXRefusalsBeforeGivingUp = 2;

// The idX bytes of the extended requests sent lately, oldest first, each marked once an answer naming it
// has been read. A controller that falls behind answers every request it got, in order, however far apart
// its answers come: an answer naming one of these requests is a late answer, whatever the pace.
class SentRequests {
public:
    void note(const std::uint8_t *request) {
        std::lock_guard lock(m_mutex);
        Entry &e = m_entries[m_next];
        std::memcpy(e.idX, request + 2, 3);
        e.answered = false;
        e.used = true;
        m_next = (m_next + 1) % m_entries.size();
    }
    // Marks the oldest unanswered request with the answer's idX bytes as answered; false when there is none.
    bool settle(const std::uint8_t *answer) {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            Entry &e = m_entries[(m_next + i) % m_entries.size()];
            if (e.used && !e.answered && std::memcmp(e.idX, answer + 2, 3) == 0) {
                e.answered = true;
                return true;
            }
        }
        return false;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_entries = {};
        m_next = 0;
    }

private:
    struct Entry {
        std::uint8_t idX[3] = {};
        bool answered = false;
        bool used = false;
    };
    std::mutex m_mutex;
    // Enough for every attempt of a controller stalled for several seconds.
    std::array<Entry, 128> m_entries{};
    std::size_t m_next = 0;
};
SentRequests g_sent;

// Answers to earlier attempts may still be on their way: an exchange was answered only after attempts that
// got nothing, or met a late answer. Meanwhile an attempt that gets nothing does not send its request
// again (each copy sent would be answered too, one more late answer ahead of every later request, and
// a controller that answers more slowly than the attempts come would never catch up): it reads on until
// its own answer comes or the line has been quiet for clearly longer than the answers have been apart.
std::atomic<bool> g_answersOwed{false};
std::atomic<std::int64_t> g_lastAnswerNs{0};     // steady clock, when the last answer bytes were read
std::atomic<std::int64_t> g_answerSpacingNs{0};  // longest time between two answers while answers are owed
constexpr std::chrono::milliseconds kLongestQuietWait{2000};

// The exchange lock, marked for the calling thread so that a box asked meanwhile can release it.
class ExchangeLock {
public:
    ExchangeLock() {
        g_exchangeMutex.lock();
        t_holdsExchangeLock = true;
    }
    ~ExchangeLock() {
        t_holdsExchangeLock = false;
        g_exchangeMutex.unlock();
    }
    ExchangeLock(const ExchangeLock &) = delete;
    ExchangeLock &operator=(const ExchangeLock &) = delete;
};

enum class Policy { Retry, RetryAsking, GiveUp };

Policy retryPolicy(Op op) {
    if (g_aborted) {
        syslog(LOG_WARNING, "User aborted the retry");
        return Policy::GiveUp;
    }
    bool silent = false;
    {
        std::lock_guard lock(g_retry.mutex);
        if (isReadOp(op))
            ++g_retry.counters.readRetries;
        else
            ++g_retry.counters.writeRetries;
        if (g_retry.index <= 10) {
            ++g_retry.index;
            silent = true;
        }
    }
    syslog(LOG_WARNING, "*** RETRY *** ");
    return silent ? Policy::Retry : Policy::RetryAsking;
}

// Runs fn on the GUI thread: at once when called there, else queued (the caller does not wait, so an
// exchange on a worker never blocks on a GUI thread that may be waiting for that worker).
template <typename Fn>
void onGuiThread(Fn fn) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Beeps and asks the program to show the box. Called without the exchange lock. False when there is no
// box to ask (no program installed one, or no application to run it).
bool askForCancel() {
    QCoreApplication *app = QCoreApplication::instance();
    if (!g_retryPrompt.load() || !app)
        return false;
    {
        std::lock_guard lock(g_retry.mutex);
        g_retry.dialogShown = true;
    }
    onGuiThread([] {
        lvsupply::beep();
        if (lvsupply::RetryPrompt *p = g_retryPrompt.load())
            p->show();
    });
    // On the GUI thread the exchange itself must let a click on CANCEL through. Nested exchanges from
    // this event loop are refused (depth guard); other threads' exchanges may run meanwhile.
    if (QThread::currentThread() == app->thread())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
}

void closeDialog() {
    {
        std::lock_guard lock(g_retry.mutex);
        if (!g_retry.dialogShown)
            return;
        g_retry.dialogShown = false;
        g_retry.index = 0;
    }
    onGuiThread([] {
        if (lvsupply::RetryPrompt *p = g_retryPrompt.load())
            p->close();
    });
}

// Marks the calling thread inside an exchange; a nested exchange from an event loop that the retry
// dialog runs would otherwise put its frame in the middle of the running one. entered() is false when
// the link is held (nothing was marked).
class DepthGuard {
public:
    DepthGuard() {
        std::lock_guard lock(g_gateMutex);
        if (g_linkHeld)
            return;
        m_entered = true;
        ++t_depth;
        ++g_running;
    }
    ~DepthGuard() {
        if (!m_entered)
            return;
        --t_depth;
        --g_running;
    }
    bool entered() const { return m_entered; }

private:
    bool m_entered = false;
};

enum class AnswerFor { ThisRequest, EarlierRequest, Unknown };

// An answer that carries the idX bytes should carry those of this request: one that names another request
// sent lately is the late answer to it, and storing its data would put it under the wrong block. Any other
// idX is most likely a late answer too, but a controller that fills the bytes otherwise in every answer
// would never be understood: two such answers in a row, each met on a line that had gone quiet, and idX is
// no longer compared. A late answer to a known request never counts towards that.
AnswerFor answerFor(const std::uint8_t *answer, const std::uint8_t *request, bool extended) {
    if (!extended || !(answer[1] & 0x08) || !g_idXCompared)
        return AnswerFor::ThisRequest;
    if (answer[2] == request[2] && answer[3] == request[3] && answer[4] == request[4]) {
        g_sent.settle(answer);
        return AnswerFor::ThisRequest;
    }
    if (g_sent.settle(answer))
        return AnswerFor::EarlierRequest;
    if (g_lateAnswersPending)
        return AnswerFor::Unknown;
    if (++g_idXRefusals >= kIdXRefusalsBeforeGivingUp && g_idXCompared.exchange(false))
        syslog(LOG_WARNING, "Answers carry another idX than their requests: idX no longer compared");
    return AnswerFor::Unknown;
}

std::int64_t steadyNs(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// How long the line must stay quiet, while answers are owed, before an attempt sends its request again.
std::chrono::nanoseconds owedQuietLimit() {
    const std::chrono::nanoseconds twoReads = 2 * std::chrono::milliseconds(CSIUSB::kTimeoutMs);
    return std::clamp(std::chrono::nanoseconds(2 * g_answerSpacingNs.load()), twoReads,
                      std::chrono::nanoseconds(kLongestQuietWait));
}

// Time one exchange may spend in all waiting out late answers: it holds the exchange lock meanwhile, on
// the GUI thread too, so a line that never stops talking (or a controller that does not echo idX) must
// not hold up the program for seconds.
constexpr std::chrono::milliseconds kDrainBudget{300};

// After an answer whose idX names no request sent lately (a late answer from before the record, or a
// controller that does not echo idX) more of them may still be on their way: wait them out, so that the
// next attempt meets its own answer, and a second refusal in a row means a controller that does not echo
// idX rather than one more late answer.
// Done when the line has been quiet for two read time-outs in a row (a controller that is late by more
// than one time-out may leave a gap of that much between its answers), or when the exchange's budget
// left has no room for one more read time-out (what the reads took is taken off it); in that case late
// answers may still come, which the next refusals must not be mistaken for.
void drainLateAnswers(std::chrono::steady_clock::duration &left) {
    constexpr int kQuietReads = 2;
    constexpr std::chrono::milliseconds kReadTimeout{CSIUSB::kTimeoutMs};
    std::uint8_t scratch[64];
    int quiet = 0;
    while (quiet < kQuietReads && left >= kReadTimeout) {
        const auto start = std::chrono::steady_clock::now();
        std::uint32_t got = 0;
        siusb.read(scratch, sizeof scratch, &got);
        quiet = got == 0 ? quiet + 1 : 0;
        left -= std::chrono::steady_clock::now() - start;
    }
    g_lateAnswersPending = quiet < kQuietReads;
}

void countModuleError(bool read) {
    std::lock_guard lock(g_retry.mutex);
    if (read)
        ++g_retry.counters.moduleReadErrors;
    else
        ++g_retry.counters.moduleWriteErrors;
}

int exchange(Op op, std::uint8_t idModGrp, std::uint8_t idCmd, std::uint32_t idX, const void *tx, int txBytes, void *rx,
             int rxBytes, std::uint16_t *status) {
    const bool read = isReadOp(op);
    const bool extended = op == Op::Readx || op == Op::Writex || op == Op::Wrdx;
    const int dataBytes = read ? rxBytes : txBytes;
    // Refuse bad arguments: a length field of more than 4 words or an odd length would make the frame
    // and the answer buffer disagree with each other.
    if (!LV_CHECK(dataBytes >= 0 && dataBytes <= MAX_FRAME_DATA && dataBytes % 2 == 0) || !LV_CHECK(idCmd < 8))
        return COM_ABORTED;
    if (op == Op::Wrdx &&
        (!LV_CHECK(idCmd == CMDID_WRCMD) || !LV_CHECK((idX & AREA_SEND_ACKNOWLEDGE) && !(idX & AREA_DEBUG)) ||
         !LV_CHECK(rxBytes == AREA_ACKNOWLEDGE_BYTES)))
        return COM_ABORTED;
    if (t_depth > 0) {
        syslog(LOG_WARNING, "Exchange refused: another exchange is still running");
        return COM_ABORTED;
    }
    DepthGuard depth;
    if (!depth.entered()) {
        syslog(LOG_WARNING, "Exchange refused: the flash programmer holds the link");
        return COM_ABORTED;
    }

    std::uint8_t request[16];
    const std::size_t requestLength =
        lvsupply::frame::buildRequest(request, idModGrp, read, idCmd, extended, idX, dataBytes, tx);
    const std::size_t expected = lvsupply::frame::answerLength(read, extended, rxBytes, op == Op::Wrdx);
    const int payloadBytes = read ? rxBytes : (op == Op::Wrdx ? AREA_ACKNOWLEDGE_BYTES : 0);
    std::uint8_t answer[16] = {};

    bool givenUp = false;
    std::chrono::steady_clock::duration drainLeft = kDrainBudget;
    bool send = true;
    int emptyReads = 0;  // attempts that got nothing: their requests may still be answered later
    auto quietSince = std::chrono::steady_clock::now();
    for (;;) {
        // The programmer may have taken the link while this exchange was retrying (its box lets events
        // through): not one more byte of this exchange may reach the boot loader.
        if (g_linkHeld) {
            syslog(LOG_WARNING, "Exchange ended: the flash programmer holds the link");
            givenUp = true;
            break;
        }
        Policy policy = Policy::Retry;
        {
            ExchangeLock lock;
            if (send) {
                // Whatever is still waiting is the late answer to an earlier request: drop it, so that it
                // is never read as the answer to this one.
                siusb.flushReceive();
                std::uint32_t written = 0;
                if (!siusb.write(request, static_cast<std::uint32_t>(requestLength), &written)) {
                    givenUp = true;  // the user quit on a device that cannot be written
                    break;
                }
                if (op == Op::Readx && written < 6) {
                    givenUp = true;
                    break;
                }
                if (extended)
                    g_sent.note(request);
                quietSince = std::chrono::steady_clock::now();
            }
            std::uint32_t got = 0;
            siusb.read(answer, static_cast<std::uint32_t>(expected), &got);
            const auto readEnd = std::chrono::steady_clock::now();
            std::int64_t sinceLastAnswer = 0;
            if (got > 0) {
                sinceLastAnswer = steadyNs(readEnd) - g_lastAnswerNs.exchange(steadyNs(readEnd));
                quietSince = readEnd;
            } else {
                ++emptyReads;
            }
            std::uint8_t remainder = 0;
            const lvsupply::frame::AnswerCheck check =
                lvsupply::frame::checkAnswer(answer, got, expected, static_cast<std::size_t>(payloadBytes), &remainder);
            if (check != lvsupply::frame::AnswerCheck::Accepted)
                g_idXRefusals = 0;  // only answers refused for their idX alone, one after the other, count
            if (check == lvsupply::frame::AnswerCheck::WrongLength) {
                const std::uint32_t level = (op == Op::Writex) ? LOG_WARNING : LOG_ERR;
                syslog(level, op == Op::Writex ? "ERROR: Expected %d bytes, got %d bytes" : "Expected %d bytes, got %d bytes",
                       static_cast<int>(expected), static_cast<int>(got));
            } else if (check == lvsupply::frame::AnswerCheck::WrongChecksum) {
                if (op == Op::Read || op == Op::Writex)
                    syslog(LOG_WARNING, "ERROR: Wrong checksum(0x%X)", remainder);
                else
                    syslog(LOG_ERR, "Wrong checksum(0x%X)", remainder);
            } else if (check == lvsupply::frame::AnswerCheck::Inconsistent) {
                syslog(LOG_ERR, "Answer announces idX bytes its request has not: %d bytes would not hold them",
                       static_cast<int>(expected));
            } else if (const AnswerFor owner = answerFor(answer, request, extended); owner != AnswerFor::ThisRequest) {
                syslog(LOG_WARNING, "Late answer (idX 0x%X) dropped",
                       static_cast<unsigned>(answer[2] | (answer[3] << 8) | ((answer[4] & 3) << 16)));
                if (owner == AnswerFor::EarlierRequest)
                    g_answersOwed = true;  // this request waits its turn behind the answers before it
                else
                    drainLateAnswers(drainLeft);
            } else {
                g_idXRefusals = 0;
                if (extended && (answer[1] & 0x08))
                    g_lateAnswersPending = false;  // its own answer came next: the line is in order again
                if (emptyReads > 0)
                    g_answersOwed = true;  // the attempts that got nothing may be answered yet
                break;
            }
            if (g_answersOwed && got > 0 && sinceLastAnswer > g_answerSpacingNs.load())
                g_answerSpacingNs =
                    std::min<std::int64_t>(sinceLastAnswer, std::chrono::nanoseconds(kLongestQuietWait).count());
            siusb.flush();
            policy = retryPolicy(op);
            send = !g_answersOwed || readEnd - quietSince >= owedQuietLimit();
            if (send && g_answersOwed.exchange(false))
                g_answerSpacingNs = 0;  // quiet long enough: whatever was owed is not coming
        }
        if (policy == Policy::GiveUp || (policy == Policy::RetryAsking && !askForCancel())) {
            if (policy == Policy::RetryAsking)
                LV_CHECK_TEXT(false, "hwndComTimeout != 0");  // nobody could ever press CANCEL
            givenUp = true;
            break;
        }
    }
    closeDialog();
    if (givenUp)
        return COM_ABORTED;

    const std::uint8_t answerStatus = answer[1] & 0x7;
    if (answerStatus == ANSWER_MODULE_TIMEOUT) {
        syslog(LOG_WARNING, "Module Timeout");
        countModuleError(read);
        return op == Op::Write ? COM_ABORTED : COM_MODULE_TIMEOUT;
    }
    const std::size_t dataOffset = lvsupply::frame::answerDataOffset(answer);
    if (read) {
        if (rxBytes > 0 && rx)
            std::memcpy(rx, answer + dataOffset, static_cast<std::size_t>(rxBytes));
        return rxBytes;
    }
    if (answerStatus != ANSWER_ACKNOWLEDGED) {
        syslog(op == Op::Wrdx ? LOG_WARNING : LOG_ERR, "wrong acknowledge");
        return op == Op::Write ? COM_ABORTED : COM_MODULE_TIMEOUT;
    }
    if (op == Op::Wrdx) {
        const std::uint16_t value = static_cast<std::uint16_t>(answer[dataOffset] | (answer[dataOffset + 1] << 8));
        if (status)
            *status = value;
        // A file read makes one acknowledged write per field: an accepted one is not worth a warning.
        syslog(value == 0 ? LOG_DEBUG : LOG_WARNING, "Return status: 0x%X", value);
        return AREA_ACKNOWLEDGE_BYTES;
    }
    syslog(LOG_DEBUG, "OK");
    return txBytes;
}

unsigned long long addr(const void *p) { return reinterpret_cast<unsigned long long>(p); }

int stubRead(std::uint8_t, std::uint8_t, void *, int) {
    syslog(LOG_ERR, "Unimplemented Function");
    return 0;
}
int stubWrite(std::uint8_t, std::uint8_t, const void *, int) {
    syslog(LOG_ERR, "Unimplemented Function");
    return 0;
}
int stubReadx(std::uint8_t, std::uint8_t, std::uint32_t, void *, int) {
    syslog(LOG_ERR, "Unimplemented Function");
    return 0;
}
int stubWritex(std::uint8_t, std::uint8_t, std::uint32_t, const void *, int) {
    syslog(LOG_ERR, "Unimplemented Function");
    return 0;
}
int stubWrdx(std::uint8_t, std::uint8_t, std::uint32_t, const void *, int, std::uint16_t *, int) {
    syslog(LOG_ERR, "Unimplemented Function");
    return 0;
}

}  // namespace

int COM_COMMUNICATE::read(std::uint8_t idModGrp, std::uint8_t idCmd, void *rxBuffer, int rxBytes) {
    syslog(LOG_DEBUG, "COM_COMMUNICATE::read(idModGrp=0x%X,idCmd=%d,rxBuffer=0x%llX,rxBytes=%d) -> ", idModGrp, idCmd,
           addr(rxBuffer), rxBytes);
    return exchange(Op::Read, idModGrp, idCmd, 0, nullptr, 0, rxBuffer, rxBytes, nullptr);
}

int COM_COMMUNICATE::readx(std::uint8_t idModGrp, std::uint8_t idCmd, std::uint32_t idX, void *rxBuffer, int rxBytes) {
    return exchange(Op::Readx, idModGrp, idCmd, idX, nullptr, 0, rxBuffer, rxBytes, nullptr);
}

int COM_COMMUNICATE::write(std::uint8_t idModGrp, std::uint8_t idCmd, const void *txBuffer, int txBytes) {
    syslog(LOG_DEBUG, "COM_COMMUNICATE::write(idModGrp=0x%X,idCmd=%d,txBuffer=0x%llX,txBytes=%d) -> ", idModGrp, idCmd,
           addr(txBuffer), txBytes);
    return exchange(Op::Write, idModGrp, idCmd, 0, txBuffer, txBytes, nullptr, 0, nullptr);
}

int COM_COMMUNICATE::writex(std::uint8_t idModGrp, std::uint8_t idCmd, std::uint32_t idX, const void *txBuffer,
                            int txBytes) {
    syslog(LOG_DEBUG, "COM_COMMUNICATE::writex(idModGrp=0x%X,idCmd=%d,idX=0x%X,txBuffer=0x%llX,txBytes=%d) -> ",
           idModGrp, idCmd, idX, addr(txBuffer), txBytes);
    return exchange(Op::Writex, idModGrp, idCmd, idX, txBuffer, txBytes, nullptr, 0, nullptr);
}

int COM_COMMUNICATE::wrdx(std::uint8_t idModGrp, std::uint8_t idCmd, std::uint32_t idX, const void *txBuffer,
                          int txBytes, std::uint16_t *status, int rxBytes) {
    syslog(LOG_DEBUG, "COM_COMMUNICATE::wrdx(idModGrp=0x%X,idCmd=%d,idX=0x%X,txBuffer=0x%llX,txBytes=%d) -> ",
           idModGrp, idCmd, idX, addr(txBuffer), txBytes);
    return exchange(Op::Wrdx, idModGrp, idCmd, idX, txBuffer, txBytes, nullptr, rxBytes, status);
}

TRANSFER_TABLE transfer = {COM_COMMUNICATE::read, COM_COMMUNICATE::write, COM_COMMUNICATE::readx,
                           COM_COMMUNICATE::writex, COM_COMMUNICATE::wrdx};

namespace lvsupply {

void installExchanges() {
    transfer = {COM_COMMUNICATE::read, COM_COMMUNICATE::write, COM_COMMUNICATE::readx, COM_COMMUNICATE::writex,
                COM_COMMUNICATE::wrdx};
}

void installStubs() { transfer = {stubRead, stubWrite, stubReadx, stubWritex, stubWrdx}; }

ComCounters comCounters() {
    std::lock_guard lock(g_retry.mutex);
    return g_retry.counters;
}
void holdLink(bool held) {
    std::lock_guard lock(g_gateMutex);
    g_linkHeld = held;
}
bool tryHoldLink() {
    std::lock_guard lock(g_gateMutex);
    if (g_running.load() > 0)
        return false;
    g_linkHeld = true;
    return true;
}
void outsideExchangeLock(const std::function<void()> &ask) {
    if (!t_holdsExchangeLock) {
        ask();
        return;
    }
    t_holdsExchangeLock = false;
    g_exchangeMutex.unlock();
    ask();
    g_exchangeMutex.lock();
    t_holdsExchangeLock = true;
}
bool idXCompared() { return g_idXCompared; }
bool linkHeld() { return g_linkHeld; }
bool retryAborted() { return g_aborted; }
void abortRetries() { g_aborted = true; }
int retryIndex() {
    std::lock_guard lock(g_retry.mutex);
    return g_retry.index;
}
bool retryDialogOpen() {
    std::lock_guard lock(g_retry.mutex);
    return g_retry.dialogShown;
}
void closeRetryDialog() { closeDialog(); }
void setRetryPrompt(RetryPrompt *prompt) { g_retryPrompt = prompt; }
void resetRetryState() {
    closeDialog();
    std::lock_guard lock(g_retry.mutex);
    g_aborted = false;
    g_idXRefusals = 0;
    g_idXCompared = true;
    g_lateAnswersPending = false;
    g_answersOwed = false;
    g_answerSpacingNs = 0;
    g_sent.clear();
    g_retry.index = 0;
    g_retry.counters = {};
}
bool exchangeBusy() { return g_running.load() > 0; }

}  // namespace lvsupply
