// What the three parts of the request cycle share (requestcycle.cpp: the pass and its box; requestcycle_read.cpp:
// the read kinds; requestcycle_drain.cpp: the drain of queued and late answers). Not for use outside them.
#pragma once

#include "requestcycle.h"
#include "requestpass.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace hvcontrol::access::cycle {

// Requests and failure boxes under way on the GUI thread (CommandObject::requestsUnderWay).
extern int g_requestsUnderWay;
struct UnderWay {
    UnderWay() { ++g_requestsUnderWay; }
    ~UnderWay() { --g_requestsUnderWay; }
    UnderWay(const UnderWay &) = delete;
    UnderWay &operator=(const UnderWay &) = delete;
};

// The pause of a silent retry before its repeat.
constexpr std::chrono::milliseconds kRetryPause{10};

// The checks of the read cycle on an answer (bytes beyond its length cleared): long enough, echoing the request's
// first byte, and accepted by the read's own check.
inline bool answersRead(const CanMsg &request, const CanMsg &answer, uint8_t minLength,
                        const std::function<bool(const CanMsg &, const CanMsg &)> &accept)
{
    return answer.len >= minLength && answer.data[0] == request.data[0] && (!accept || accept(request, answer));
}

// What a request reads: its first byte, and for an object command (first byte below 0x80) the object its second
// byte names, which the answer names again. Answers carry no sequence number: the answers to two requests of one
// item of a module are alike.
struct Item {
    uint8_t first = 0;
    uint8_t object = 0;  // 0 for a command of no object
    bool operator==(const Item &) const = default;
};
inline Item itemOf(const CanMsg &m)
{
    return {m.data[0], !(m.data[0] & 0x80) && m.len > 1 ? m.data[1] : uint8_t(0)};
}

// GUI thread only: the open passes, innermost last. Each scope belongs to the event loop it was opened in;
// a pass opened in a deeper (modal) loop opens a scope of its own.
struct PassScope {
    int loopLevel;
    RequestPass::Asking asking;
    // The modules the user gave up on inside the pass (Abort), or that failed a quiet read.
    std::vector<const CommandObject *> aborted = {};
    unsigned unanswered = 0;  // reads that went unanswered inside the pass
    unsigned unsent = 0;      // frames the adapter refused inside the pass (nothing of them left)
    // The last "Communication error!" box answered inside the pass (BoxAbort, BoxIgnore, BoxRetry; Count for none)
    // and the module it asked about: the answer stands for every other module of the pass.
    HealthEvent answer = HealthEvent::Count;
    uint16_t answeredKey = 0;
    // The items of the pass's requests that went unanswered, by module. A module answering later than a read waits
    // (300 ms) hands a later read of the same item the answer to the earlier request: after the pass's box was
    // answered Abort or Ignore, such an answer proves nothing for a module out of answering, and the box's answer
    // stands until the pass ends; an answer to an item not unanswered in the pass is the module's own.
    struct MissedItem {
        uint16_t key;
        Item item;
        bool operator==(const MissedItem &) const = default;
    };
    std::vector<MissedItem> missed = {};
    // The modules a request went out to in the pass, and the objects a write that reads nothing back went to while
    // their module did not answer and that the pass has not asked since: a user's command reads each once at its end.
    std::vector<uint16_t> asked = {};
    std::vector<CommandObject *> writtenUnasked = {};
    // The answers taken when the pass began (health.h): a loss it meets first is dated from it.
    uint64_t began = 0;
    // The modules a read without a box found not answering in the pass: one visit, one verdict.
    std::vector<uint16_t> missedKeys = {};
};
// The scope of the pass open in the running event loop, if any.
PassScope *currentScope();

// The state of the bus (the health table's BusLost and BusBack): set when the user answered a box while the bus
// status was not "OK", cleared by the next answer of any module. While it is set, nothing takes the frames sent:
// every module is drawn not answering and a read that fails gives its module up at once, quietly (QuietRead).
// Read by refresh workers as well.
extern std::atomic<bool> g_busLost;
// Set when the user answered a box Abort or Ignore, cleared by the next answer of any module. A bus whose
// status still read "OK" at that answer (an adapter that rejoined a bus where nobody is, whose frames are not
// judged yet) is lost as well once its status says so at a later failure.
extern std::atomic<bool> g_gaveUpSinceAnswer;
void setBusLost(bool lost);

// Forgets the unanswered read owed by the module with this health key (its next request, or its answer found).
void forgetOwed(uint16_t key);

// Whether a map paint may glance at the module out of answering with this health key now: no request of any
// module went unanswered within the late-answer horizon (kLateAnswerHorizonMs), and the module has not had its glance
// in this turn (a turn ends when every module out of answering had one, or when the others let a horizon more pass).
// Any thread.
bool glanceInTurn(uint16_t key);

}  // namespace hvcontrol::access::cycle
