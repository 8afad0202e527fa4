// Request/answer exchanges with the controller: frames, checksum, lock, retries and the retry box seam. The
// record of the answers owed is in owedanswers.cpp, reading answers off the line and the drain of late ones
// in latedrain.cpp.
#include "communicate.h"

#include "appstate.h"
#include "module.h"
#include "siusb.h"
#include "syslog.h"

#include "latedrain.h"
#include "owedanswers.h"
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
#include <utility>
#include <vector>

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

using namespace lvsupply::detail;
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
std::atomic<bool> g_ended{false};  // the program is ending
std::atomic<lvsupply::RetryPrompt *> g_retryPrompt{nullptr};
std::mutex g_exchangeMutex;
thread_local bool t_holdsExchangeLock = false;
// Taken together with the link hold: an exchange counts itself running only while the link is free,
// and the programmer takes the link only while no exchange runs.
std::mutex g_gateMutex;
std::atomic<int> g_running{0};
thread_local int t_depth = 0;
// A refusal already said on standard error: of a nested exchange during the thread's running one, of one
// during the programmer's hold.
thread_local bool t_nestedRefusalSaid = false;
std::atomic<bool> g_holdRefusalSaid{false};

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
    if (g_ended) {
        syslog(LOG_WARNING, "Exchange ended: the program is ending");
        return Policy::GiveUp;
    }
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

// On the GUI thread an exchange that goes on for a while (retrying under the box, dropping late answers)
// lets pending events through: a click on CANCEL is handled, timers and repaints run. Nested exchanges from
// this event loop are refused (depth guard; the program holds its user's commands until the exchange has
// ended, see afterExchange); other threads' exchanges may run meanwhile. Called without the exchange lock.
void letEventsThrough() {
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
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
    letEventsThrough();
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

// The user's commands that came while an exchange of the GUI thread was running (its box or its drain of
// late answers lets events through): sent, in order, once it has ended. GUI thread only.
std::vector<std::function<void()>> g_heldCommands;
int g_commandsOnTheirWay = 0;  // handed to the event loop, not yet run

void runHeldCommands() {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || g_heldCommands.empty())
        return;
    // From the event loop, not from inside the exchange's caller (the poll, a dialog) that is still
    // unwinding; a command that meets another exchange there waits again.
    for (auto &command : std::exchange(g_heldCommands, {})) {
        ++g_commandsOnTheirWay;
        QMetaObject::invokeMethod(
            app,
            [c = std::move(command)] {
                --g_commandsOnTheirWay;
                lvsupply::afterExchange(c);
            },
            Qt::QueuedConnection);
    }
}

// Marks the calling thread inside an exchange; a nested exchange from an event loop that the retry
// dialog runs would otherwise put its frame in the middle of the running one. entered() is false when
// the link is held (nothing was marked).
class DepthGuard {
public:
    DepthGuard() {
        std::lock_guard lock(g_gateMutex);
        if (g_linkHeld || g_ended)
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
        if (t_depth == 0) {
            t_nestedRefusalSaid = false;
            runHeldCommands();
        }
    }
    bool entered() const { return m_entered; }

private:
    bool m_entered = false;
};

// A refused exchange is said once per cause on standard error: a nested one once per running exchange of
// the thread, the programmer's hold once per hold. Those refused because the program is ending never are
// (the close is the cause, and the rest of a poll would say it once per read); whatever is not said there
// goes to the debug log only.
void sayRefused(const char *why, bool saidBefore) { syslog(saidBefore ? LOG_DEBUG : LOG_WARNING, "%s", why); }

void countModuleError(bool read) {
    std::lock_guard lock(g_retry.mutex);
    if (read)
        ++g_retry.counters.moduleReadErrors;
    else
        ++g_retry.counters.moduleWriteErrors;
}

// The marker a request without idX goes behind: a read of a controller memory word that nothing else
// reads (the unused words of the channel blocks), whose idX names no other request of the record. Built into
// out and counted as sent; its entry, or 0 when it cannot be sent now.
std::uint64_t noteMarker(std::uint8_t *out, std::size_t *length) {
    static constexpr std::uint32_t kUnusedWords[] = {0, 1, 84, 85, 86, 87};
    for (std::uint32_t block = 0; block < 12; ++block) {
        for (std::uint32_t word : kUnusedWords) {
            const std::uint32_t idX = MEM_USER_CONFIG - 2 + MEM_CHANNEL_STEP * block + word;
            if (!g_sent.idXFree(idX))
                continue;
            constexpr int kMarkerBytes = 2;
            *length = lvsupply::frame::buildRequest(out, ID_CONTROLLER, true, CMDID_RDCMD, true, idX, kMarkerBytes, nullptr);
            return g_sent.note(out, lvsupply::frame::answerLength(true, true, kMarkerBytes, false), true, 0,
                               Clock::now());
        }
    }
    return 0;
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
        sayRefused("Exchange refused: another exchange is still running", std::exchange(t_nestedRefusalSaid, true));
        return COM_ABORTED;
    }
    DepthGuard depth;
    if (!depth.entered()) {
        if (g_ended)
            sayRefused("Exchange refused: the program is ending", true);
        else
            sayRefused("Exchange refused: the flash programmer holds the link", g_holdRefusalSaid.exchange(true));
        return COM_ABORTED;
    }

    std::uint8_t request[16];
    const std::size_t requestLength =
        lvsupply::frame::buildRequest(request, idModGrp, read, idCmd, extended, idX, dataBytes, tx);
    const std::size_t expected = lvsupply::frame::answerLength(read, extended, rxBytes, op == Op::Wrdx);
    const int payloadBytes = read ? rxBytes : (op == Op::Wrdx ? AREA_ACKNOWLEDGE_BYTES : 0);
    std::uint8_t answer[16] = {};

    bool givenUp = false;
    Clock::duration drainLeft = kDrainBudget;
    Clock::time_point droppingSince{};  // late answers dropped one after the other since then
    bool serveEvents = false;
    bool send = true;
    std::uint64_t ownSeq = 0;  // this exchange's entry in the record of requests sent
    std::uint64_t markerSeq = 0;  // the marker sent last ahead of this exchange's request
    int emptyReads = 0;        // attempts that got nothing: their copies may still be answered later
    Clock::time_point firstSent{};
    for (;;) {
        if (std::exchange(serveEvents, false))
            letEventsThrough();
        // The programmer may have taken the link while this exchange was retrying (its box lets events
        // through): not one more byte of this exchange may reach the boot loader.
        if (g_linkHeld || g_ended) {
            syslog(LOG_WARNING, g_ended ? "Exchange ended: the program is ending"
                                        : "Exchange ended: the flash programmer holds the link");
            givenUp = true;
            break;
        }
        Policy policy = Policy::Retry;
        {
            ExchangeLock lock;
            // A copy the record could not tell from another's answer is not sent: the attempt reads what
            // comes meanwhile. A request without idX goes behind a marker while another one's answers may
            // still come.
            std::uint8_t frames[2 * sizeof request];
            std::size_t framesLength = 0;
            std::uint64_t newMarker = 0;
            if (send && !extended && g_idXCompared && g_sent.needsMarker(ownSeq)) {
                newMarker = noteMarker(frames, &framesLength);
                send = newMarker != 0;
            }
            const std::uint64_t seq =
                send ? g_sent.note(request, expected, extended && g_idXCompared, ownSeq, Clock::now(), g_idXCompared)
                     : 0;
            if (seq == 0 && newMarker != 0)
                g_sent.notSent(newMarker);
            else if (newMarker != 0)
                markerSeq = newMarker;
            if (seq != 0) {
                std::memcpy(frames + framesLength, request, requestLength);
                framesLength += requestLength;
                // Whatever is still waiting is the late answer to an earlier request: drop it, so that it
                // is never read as the answer to this one.
                siusb.flushReceive();
                std::uint32_t written = 0;
                bool writeTimedOut = false;
                if (!siusb.write(frames, static_cast<std::uint32_t>(framesLength), &written, &writeTimedOut)) {
                    givenUp = true;  // the user quit on a device that cannot be written
                    break;
                }
                if (op == Op::Readx && written < 6 && !writeTimedOut) {
                    givenUp = true;
                    break;
                }
                if (ownSeq == 0)
                    firstSent = Clock::now();
                ownSeq = seq;
                if (writeTimedOut) {
                    // A bridge that stops taking bytes is a failed attempt as a silent line is: the retries,
                    // the box and its CANCEL bound it. Nothing is read; a copy it took none of is not owed.
                    if (written == 0) {
                        g_sent.notSent(seq);
                        if (newMarker != 0)
                            g_sent.notSent(newMarker);
                    }
                    ++emptyReads;
                    siusb.flush();
                    policy = retryPolicy(op);
                    send = g_sent.sendAgain(Clock::now(), ownSeq, g_idXCompared);
                    goto attemptEnded;
                }
            }
            Frame frame = readFrame(answer, sizeof answer, expected, ownSeq);
            const auto readEnd = Clock::now();
            // No answer without idX is this request's before the answer of the marker it went behind: it is
            // an earlier request's, whose entry the record may no longer hold.
            if (markerSeq != 0 && frame.kind == Frame::Kind::Bytes && frame.owner == SentRequests::Owner::ThisRequest &&
                frame.namedSeq == 0 && g_sent.pending(markerSeq)) {
                frame.owner = SentRequests::Owner::EarlierRequest;
                frame.anonymousSeq = 0;
            }
            const bool late = frame.owner == SentRequests::Owner::EarlierRequest;
            std::uint8_t remainder = 0;
            const lvsupply::frame::AnswerCheck check = lvsupply::frame::checkAnswer(
                answer, frame.got, frame.length, late ? 0 : static_cast<std::size_t>(payloadBytes), &remainder);
            // Not one copy sent yet (an answer still owed to a request without idX holds it back until it
            // has come or the line has been quiet longer than any answer can be late) and no earlier
            // request's answer came whole: this request has not been tried, so nothing failed, and what came
            // is no answer of its. It is sent once the line has been quiet for the limit, which a silent line
            // reaches by itself; the wait may be long, so events are served meanwhile.
            if (ownSeq == 0 && !(late && check == lvsupply::frame::AnswerCheck::Accepted)) {
                if (frame.kind == Frame::Kind::Bytes)
                    syslog(LOG_INFO, "Answer to no request sent dropped");
                serveEvents = true;
                continue;
            }
            if (frame.kind != Frame::Kind::Bytes)
                ++emptyReads;
            if (check != lvsupply::frame::AnswerCheck::Accepted)
                g_idXRefusals = 0;  // only answers refused for their idX alone, one after the other, count
            // An answer without idX counts against its request only when it is one: whole and sound, or the
            // exchange's own read in full but spoiled.
            if (frame.anonymousSeq != 0 &&
                (check == lvsupply::frame::AnswerCheck::Accepted ||
                 (!late && check == lvsupply::frame::AnswerCheck::WrongChecksum))) {
                g_sent.countIn(frame.anonymousSeq);
                frame.named = true;
            }
            if (late && check == lvsupply::frame::AnswerCheck::Accepted) {
                // The answer to a copy sent earlier, read in full: the line is in step, this request waits
                // its turn behind it. No failed attempt; sent only if it was not yet.
                if (frame.anonymousSeq != 0 || !(answer[1] & 0x08))
                    syslog(LOG_WARNING, "Late answer (to a request without idX) dropped");
                else if (markerSeq != 0 && frame.namedSeq == markerSeq)
                    syslog(LOG_DEBUG, "Marker answered: every answer owed before it is in or not coming");
                else
                    syslog(LOG_WARNING, "Late answer (idX 0x%X) dropped", idXOf(answer));
                g_sent.answerIn(SentRequests::Owner::EarlierRequest, Clock::duration::zero(), readEnd);
                send = ownSeq == 0;
                serveEvents = true;
                if (droppingSince == Clock::time_point{})
                    droppingSince = readEnd;
                if (readEnd - droppingSince < kLateDrainSlice)
                    continue;
                // A backlog as long as the stall that built it: every slice of it counts as a failed attempt,
                // so that the retries and the box (and its CANCEL) bound it like any other wait.
                droppingSince = {};
                policy = retryPolicy(op);
            } else {
                droppingSince = {};
                // Sent again after a failed attempt: when its own answer came spoiled, or when no answers are
                // owed (or the line has been quiet for long enough that they are not coming).
                bool ownSpoiled = false;
                if (check == lvsupply::frame::AnswerCheck::WrongLength) {
                    const std::uint32_t level = (op == Op::Writex) ? LOG_WARNING : LOG_ERR;
                    syslog(level, op == Op::Writex ? "ERROR: Expected %d bytes, got %d bytes" : "Expected %d bytes, got %d bytes",
                           static_cast<int>(frame.length), static_cast<int>(frame.got));
                    ownSpoiled = frame.named && !late;
                } else if (check == lvsupply::frame::AnswerCheck::WrongChecksum) {
                    if (op == Op::Read || op == Op::Writex)
                        syslog(LOG_WARNING, "ERROR: Wrong checksum(0x%X)", remainder);
                    else
                        syslog(LOG_ERR, "Wrong checksum(0x%X)", remainder);
                    // Read in full to its own length and known as no other request's: its own, whose damage
                    // may have hit byte 1 or the idX that would have named it. Not when that idX names another
                    // request sent lately: a copy the controller sent once more, of another length, read to this
                    // one's (taken for its own, each one would send one more copy into the controller's queue).
                    ownSpoiled = !late && !frame.surplus && (frame.named || frame.got == expected);
                    if (ownSpoiled && !frame.named && ownSeq != 0)
                        g_sent.countIn(ownSeq);
                } else if (check == lvsupply::frame::AnswerCheck::Inconsistent) {
                    syslog(LOG_ERR, "Answer announces idX bytes its request has not: %d bytes would not hold them",
                           static_cast<int>(expected));
                } else if (frame.owner == SentRequests::Owner::Unknown && extended && (answer[1] & 0x08)) {
                    // An idX that names no request sent lately: more such answers may be on their way.
                    syslog(LOG_WARNING, "Late answer (idX 0x%X) dropped", idXOf(answer));
                    refuseForeignIdX();
                    drainLateAnswers(drainLeft);
                } else {
                    g_idXRefusals = 0;
                    if (extended && (answer[1] & 0x08))
                        g_lateAnswersPending = false;  // its own answer came next: the line is in order again
                    if (frame.named)
                        g_sent.answerIn(SentRequests::Owner::ThisRequest,
                                        emptyReads > 0 ? readEnd - firstSent : Clock::duration::zero(), readEnd);
                    break;
                }
                siusb.flush();
                policy = retryPolicy(op);
                send = ownSeq == 0 || ownSpoiled || g_sent.sendAgain(readEnd, ownSeq, g_idXCompared);
            }
        }
    attemptEnded:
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
    g_holdRefusalSaid = false;
}
bool tryHoldLink() {
    std::lock_guard lock(g_gateMutex);
    if (g_running.load() > 0)
        return false;
    g_linkHeld = true;
    g_holdRefusalSaid = false;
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
void endExchanges() { g_ended = true; }
bool exchangesEnded() { return g_ended; }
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
    g_ended = false;
    g_idXRefusals = 0;
    g_idXCompared = true;
    g_lateAnswersPending = false;
    g_holdRefusalSaid = false;
    g_sent.clear();
    g_retry.index = 0;
    g_retry.counters = {};
}
bool exchangeBusy() { return g_running.load() > 0; }
bool commandsHeld() { return !g_heldCommands.empty() || g_commandsOnTheirWay > 0; }
void afterExchange(std::function<void()> command) {
    if (t_depth == 0) {
        command();
        return;
    }
    syslog(LOG_INFO, "Command held until the exchange under way has ended");
    g_heldCommands.push_back(std::move(command));
}

}  // namespace lvsupply
