// The record of the requests sent lately and of the answers still owed to them, by which an answer read
// from the line is known as the exchange's own, an earlier request's or no request's.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace lvsupply::detail {

using Clock = std::chrono::steady_clock;

// The requests sent lately and the answers still owed to them. A controller that falls behind answers
// every request it got, in order, however far apart its answers come. An extended request's answer names it
// by the idX bytes (while idX is compared): its length follows from that request, not from the request of
// the exchange that meets it. A request without idX (plain reads and writes: direct probes and
// measurements, switch commands) cannot be named by its answer: an answer without idX bytes is the oldest
// such request's that still owes one, written-off copies included (how late an answer may come is not
// known: its exchange may have given up before any answer, on CANCEL, and the copy of a lost answer cannot
// be told from a late one). An answer that names a request marks the point where everything owed before it
// has come or never will; so a request without idX sent while another one's answers are owed or written off
// goes behind a marker (an extended read whose idX names no other request), and no answer without idX is
// taken for it before the marker's. Copies of one request sent one after the other (an exchange's attempts)
// share one entry that counts them, so that every copy sent is known, however long a controller stalls.
//
// "Answers owed" (waiting): while it holds, an attempt that got nothing does not send its request again
// (each copy sent would be answered too, one more late answer ahead of every later request, and a
// controller that answers more slowly than the attempts come would never catch up). A request without idX
// is not sent again while its own copy owes, either, until the line is quiet.
//
//   event                              entries                               waiting
//   request sent                       one more copy of the exchange's own   -
//                                      entry when it is the newest, else a
//                                      new entry; not sent while the entry
//                                      to be reused still owes copies and
//                                      the line is not quiet
//   answer in, naming an entry         one copy of it in (owed, else written -
//                                      off); the copies of every older
//                                      entry are not coming
//   ... another request's answer, or   -                                     on; off once no entry owes
//   this exchange's after attempts
//   that got nothing
//   answer in, unknown idX             -                                     - (waited out; may count against the
//                                                                            controller's idX echo)
//   answer in without idX              the oldest entry without idX that     as for a named answer
//                                      owes or has copies written off: one
//                                      copy of it in, none of the older
//                                      entries' coming; none such: taken as
//                                      the exchange's own once its request
//                                      was sent (before: dropped)
//   spoiled answer                     the copy it names is in (without      - (its own: sent again at once;
//                                      idX: only when read in full)            never one whose idX names a
//                                                                            request that owes none)
//   stray bytes (fewer than an         -                                     - (no answer on its way: the quiet
//   answer's first two)                                                      clock runs on)
//   quiet limit reached (no answer,    every copy written off (their answers off
//   no request sent)                   stay known as late, as many as were
//                                      owed), but those of the exchange's
//                                      own request without idX, sent again
//   late answers dropped for a slice   -                                     - (counts as a failed attempt; events
//                                                                            are served between the answers)
//   nothing in, or no request's answer -                                     - (no attempt made: no retry
//   in, while the request was never                                          counted, CANCEL does not end it;
//   sent yet (held back)                                                     events are served)
//   attempt failed (retry)             -                                     sent again only when off and no
//                                                                            copy without idX owes
//   cancel, link taken, program ends   -                                     - (the exchange ends)
// The quiet limit is twice the longest gap between two named answers while waiting (or how late the answer
// that began it came), at least two read time-outs and at most kLongestQuietWait: it paces the copies sent
// again, and never decides whose an answer is. A controller whose answers carry no idX the program can
// compare leaves nothing that marks the line in step: there a request without idX waits, while another one's
// copies owe, until the line has been quiet for kLongestQuietWait.
constexpr std::chrono::milliseconds kLongestQuietWait{2000};

class SentRequests {
public:
    enum class Owner { ThisRequest, EarlierRequest, Unknown };
    struct Named {
        Owner owner = Owner::Unknown;
        std::size_t answerLength = 0;  // of the request named (0: unknown)
        std::uint64_t seq = 0;         // the entry answered (without idX: to count it against; 0: none)
        bool surplus = false;          // unknown, yet its idX names a request that owes no copy any more
    };

    // Counts a copy of request (whose answer has answerLength bytes; named: its answer names it by idX) as
    // sent by the exchange whose entry is ownSeq (0: none yet): its entry's sequence number, or 0 when it
    // must not be sent now (the entry to be reused still owes copies, or, while answers cannot be told apart
    // by idX (idXTold false), one without idX does, and the line is not quiet).
    std::uint64_t note(const std::uint8_t *request, std::size_t answerLength, bool named, std::uint64_t ownSeq,
                       Clock::time_point now, bool idXTold = true);

    // Which request an answer naming idX (three bytes) answers, as an exchange whose own entry is ownSeq
    // (0: none) sees it, counted in. The oldest entry owing copies under that idX is the one answered; the
    // entries before it will not be answered any more.
    Named name(const std::uint8_t *idX, std::uint64_t ownSeq, std::size_t ownLength);

    // Which request an answer without idX bytes answers: the oldest entry without idX that owes copies (not
    // counted yet: see countIn), else the exchange's own (seq 0: nothing to count).
    Named anonymous(std::uint64_t ownSeq, std::size_t ownLength) const;

    // An answer without idX taken for entry seq is in: one copy of it, and none of the older entries' are
    // coming any more.
    void countIn(std::uint64_t seq);

    // A copy counted for entry seq never reached the line (the bridge took none of its bytes): not owed.
    void notSent(std::uint64_t seq);

    // A named answer read in full: the line is not quiet. Another request's answer, or this exchange's
    // when it came lateBy after the exchange's first request (attempts that got nothing in between) while
    // copies are still owed, starts the waiting; it ends once no copy is owed. The gap to the named answer
    // before, or how late it came, sets the quiet limit while waiting.
    void answerIn(Owner owner, Clock::duration lateBy, Clock::time_point now);

    // After a failed attempt of the exchange whose entry is ownSeq: whether to send the request again. Not
    // while answers are owed, or a copy of a request without idX, unless the line has been quiet for the
    // limit (whatever was owed is then written off, except the copies of the exchange's own request without
    // idX: a copy that answers later than the limit is still its answer, and the next request must not take
    // it for its own).
    bool sendAgain(Clock::time_point now, std::uint64_t ownSeq, bool idXTold = true);

    // Whether a request without idX of the exchange whose entry is ownSeq must go behind a marker: another
    // request without idX owes copies or has copies written off, whose answers could be taken for its own.
    bool needsMarker(std::uint64_t ownSeq) const;
    // Whether entry seq owes copies or has copies written off.
    bool pending(std::uint64_t seq) const;
    // Whether no request of the record that owes copies or has copies written off carries idX (18 bits).
    bool idXFree(std::uint32_t idX) const;

    bool waiting() const;

    void clear();

private:
    struct Entry {
        std::uint8_t idX[3] = {};
        bool named = false;  // its answers carry its idX
        std::size_t answerLength = 0;
        unsigned copies = 0;      // copies sent whose answers are still owed
        unsigned writtenOff = 0;  // copies written off whose answers may still come
        std::uint64_t seq = 0;
    };
    bool owesLocked() const;
    bool unnamedOwesLocked() const;
    // The entries older than the one at position i from the oldest owe nothing any more.
    void noneComingBeforeLocked(std::size_t i);
    // The quiet limit as the exchange whose entry is ownSeq (0: none) sees it.
    Clock::duration quietLimitLocked(std::uint64_t ownSeq, bool idXTold) const;
    bool quietLocked(Clock::time_point now, std::uint64_t ownSeq, bool idXTold) const;
    void writeOffLocked(std::uint64_t keptUnnamed = 0);
    void endWaitingLocked();

    mutable std::mutex m_mutex;
    std::array<Entry, 128> m_entries{};
    std::size_t m_next = 0;
    std::uint64_t m_lastSeq = 0;
    bool m_waiting = false;
    Clock::duration m_spacing{};
    Clock::time_point m_lastNamedAnswer{}, m_lastActivity{};
};

// The one record of the link, shared by the exchanges of every thread.
extern SentRequests g_sent;

}  // namespace lvsupply::detail
