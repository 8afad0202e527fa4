// The request cycle, second part: the read kinds. A read is one request (requestOnce: a paint, the watch, a
// quiet read, awaited as the health table asks) or the read cycle with its failure handling (request: silent
// retries, then the box of requestcycle.cpp); a write is sent at once and may owe the user's command a read back.
#include "requestcycle_p.h"

#include "logging.h"

#include "ccommunication.h"
#include "pollers.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace hvcontrol::access {

using namespace cycle;

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kHorizon = std::chrono::milliseconds(kLateAnswerHorizonMs);
// When the last request of any module went unanswered (refresh workers read too), and the modules out of answering
// that had their glance in this turn.
std::mutex g_unansweredMutex;
Clock::time_point g_lastUnanswered;
std::set<uint16_t> g_glanced;

void noteUnansweredSent(uint16_t key, Clock::time_point sent, bool glance)
{
    std::lock_guard lock(g_unansweredMutex);
    g_lastUnanswered = std::max(g_lastUnanswered, sent);
    if (!glance)
        return;
    g_glanced.insert(key);
    const std::vector<uint16_t> lost = watchedKeys();
    if (std::all_of(lost.begin(), lost.end(), [](uint16_t k) { return g_glanced.count(k) != 0; }))
        g_glanced.clear();
}

// Whether the adapter refused the frame this thread handed to the library last.
bool frameRefused() { return Communication && Communication->FrameRefused && Communication->FrameRefused() != 0; }
}  // namespace

bool cycle::glanceInTurn(uint16_t key)
{
    std::lock_guard lock(g_unansweredMutex);
    const auto since = Clock::now() - g_lastUnanswered;
    if (since < kHorizon)
        return false;
    if (!g_glanced.count(key))
        return true;
    // Its turn came again: the others were not met by any reader for a horizon more.
    if (since < 2 * kHorizon)
        return false;
    g_glanced.clear();
    return true;
}

uint16_t CommandObject::requestIdentifier() const { return identifierWord(Services::canLine(), m_identifier); }

uint16_t CommandObject::GetIdentifier() const
{
    const uint16_t word = requestIdentifier();
    return m_identifierUse == IdentifierUse::AsAnnounced ? uint16_t(word | (m_identifier & 1)) : word;
}

void CommandObject::LogOnOff(uint8_t state)
{
    m_logOn = state;
    if (!Communication || !Communication->LogOnOff)
        return;
    TimeText time;
    presetTime(time);
    Communication->LogOnOff(GetIdentifier(), state, time);
}

bool CommandObject::send(uint8_t flags, const CanMsg &msg, TimeText *sentAt)
{
    if (!Communication || !Communication->Write2Can) {
        ++m_refusedSends;
        return false;
    }
    if (!PollerPause::pass("write", requestIdentifier())) {
        // The bus is held by a pause's holder: a user's command is not lost without a word.
        if (RequestPass::command())
            PollerPause::tellUserOfRefusedCommand();
        ++m_refusedSends;
        return false;
    }
    CanMsg copy = msg;
    // Always a fresh zero time: the PCAN library reads any other text as a delay before sending.
    TimeText time;
    presetTime(time);
    const bool sent =
        Communication->frameTaken(Communication->Write2Can(uint16_t(requestIdentifier() | (flags & 0x03)), &copy, time));
    if (sentAt)
        copyTime(*sentAt, sizeof(TimeText), time);
    if (frameRefused()) {
        // Nothing of it left: the module keeps what it had, and the user's command is told where it was given.
        qCWarning(lcAccess, "write on identifier 0x%03x not sent: the CAN adapter refused it", unsigned(m_identifier));
        RequestPass::noteUnsentFrame();
        ++m_refusedSends;
        return false;
    }
    if (!sent)
        ++m_refusedSends;
    // Nothing comes back to tell whether a module that did not answer took it: the user's command owes it one read
    // at its end, unless the command asks the module itself.
    if (healthStep(health(), HealthEvent::WriteOnly).ask != Ask::ReadBack || !RequestPass::command())
        return sent;
    PassScope *scope = currentScope();
    const uint16_t key = requestIdentifier();
    if (scope && std::find(scope->asked.begin(), scope->asked.end(), key) == scope->asked.end() &&
        std::none_of(scope->writtenUnasked.begin(), scope->writtenUnasked.end(),
                     [key](const CommandObject *o) { return o->requestIdentifier() == key; }))
        scope->writtenUnasked.push_back(this);
    return sent;
}

void CommandObject::noteAsked()
{
    PassScope *scope = currentScope();
    if (!scope)
        return;
    const uint16_t key = requestIdentifier();
    if (std::find(scope->asked.begin(), scope->asked.end(), key) == scope->asked.end())
        scope->asked.push_back(key);
    std::erase_if(scope->writtenUnasked, [key](const CommandObject *o) { return o->requestIdentifier() == key; });
}

bool CommandObject::requestOnce(uint8_t flags, CanMsg &msg, TimeText &time, DrainFor drain, uint8_t minAnswerLength,
                                const std::function<bool(const CanMsg &, const CanMsg &)> &accept, bool repeat)
{
    const CanMsg requestMsg = msg;
    const uint8_t minLength = minAnswerLength < 1 ? 1 : minAnswerLength;
    m_notSent = false;
    if (!PollerPause::pass("read", requestIdentifier()))
        return false;  // the kept values stand, as for a module the table keeps (asking() says Keep)
    const Ask ask = asking();
    if (ask == Ask::Keep)
        return false;  // nothing is sent; the failure handling that follows neither retries nor asks
    const uint16_t idWord = uint16_t(requestIdentifier() | (flags & 0x03));
    bool ok = false;
    if (repeat) {
        // A module that answers a little after the time-out: its answer to the attempt before is due about now.
        // Dropped by this drain, the repeat would wait in vain for its own late answer, and so would each
        // repeat after it.
        ok = takeOwedAnswer(idWord, requestMsg, minLength, accept, drain, msg, time);
    } else {
        drainBeforeRequest(drain);
    }
    if (!ok) {
        if (!Communication || !Communication->WriteReadfCan)
            return false;
        noteAsked();
        forgetOwed(requestIdentifier());  // the module's next request: an older answer proves nothing now
        presetTime(time);
        const auto sent = Clock::now();
        ok = Communication->WriteReadfCan(idWord, &msg, time) != 0;
        time[sizeof(TimeText) - 1] = '\0';
        if (ok) {
            sanitizeAnswer(msg);
            ok = answersRead(requestMsg, msg, minLength, accept);
        } else if (frameRefused()) {
            // The adapter refused the frame: it failed at once, nothing is owed and no module is judged.
            qCDebug(lcAccess, "read on identifier 0x%03x not sent: the CAN adapter refused it", unsigned(m_identifier));
            m_notSent = true;
            RequestPass::noteUnsentFrame();
            return false;
        }
        if (!ok) {
            noteOwed(idWord, requestMsg);
            if (ask == Ask::Late || ask == Ask::BoxAtOnce || (ask == Ask::Box && m_links.readsOnce)) {
                // One request of a module that answers: its answer is awaited as long as the first silent repeat
                // would wait for it (the retry's pause and the time-out once more), so that this read judges a
                // module that answers late as the reads with retries do. So is the one request before a box at
                // once: a module given up on that answers again, late, is taken back, not asked about. So is every
                // read of a family that asks once only (the crate unit): its one request stands for the retries.
                const auto now = Clock::now();
                const auto until = now + (now - sent) + kRetryPause;
                do {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    ok = takeOwedAnswer(idWord, requestMsg, minLength, accept, drain, msg, time);
                } while (!ok && std::chrono::steady_clock::now() < until);
            }
            if (!ok) {
                noteMissedItem(requestMsg);
                noteUnansweredSent(requestIdentifier(), sent, ask == Ask::Once);
            }
        }
    }
    if (ok) {
        m_transferState = TransferDone;
        m_retryCount = 0;
        // It answers: every read path asks it as before. Unless the pass's box was answered Abort or Ignore, the
        // module is out of answering and this item went unanswered before in the pass: the answer may be the one to
        // that request.
        const bool stale = answerMayBeStale(requestMsg);
        if (stale)
            qCDebug(lcAccess, "answer on identifier 0x%03x to an item unanswered before in its pass: late",
                    unsigned(m_identifier));
        report(stale ? HealthEvent::AnswerLate : HealthEvent::AnswerOnTime);
        g_gaveUpSinceAnswer = false;
        setBusLost(false);  // and the bus takes frames
    }
    return ok;
}

bool CommandObject::request(uint8_t flags, CanMsg &msg, TimeText &time, DrainFor drain, uint8_t minAnswerLength,
                            const std::function<bool(const CanMsg &, const CanMsg &)> &accept)
{
    const CanMsg requestMsg = msg;
    const UnderWay underWay;
    if (!PollerPause::pass("read", requestIdentifier())) {
        // The bus is held by a pause's holder: nothing is sent, the kept values stand, nobody is asked.
        m_transferState = TransferIgnored;
        countUnanswered();
        return false;
    }
    if (leftAlone()) {
        // Its health says it is not asked by this read: the kept values stand.
        m_transferState = watchedState(health()) && !givenUp() ? TransferIgnored : TransferAborted;
        countUnanswered();
        return false;
    }
    bool repeat = false;
    do {
        if (!Communication || !Communication->WriteReadfCan) {
            drainBeforeRequest(drain);
            // No library bound yet (nothing to ask about): the read fails quietly.
            m_transferState = TransferIgnored;
            countUnanswered();
            return false;
        }
        msg = requestMsg;
        if (requestOnce(flags, msg, time, drain, minAnswerLength, accept, repeat))
            return true;
        HandleCommError();
        repeat = true;
    } while (m_transferState == TransferRetry);
    return false;
}

}  // namespace hvcontrol::access
