// Answers off the line: one answer read and named by the record of requests sent, and the late answers
// from before the record waited out; the idX comparison that a controller not echoing idX turns off.
#pragma once

#include "owedanswers.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lvsupply::detail {

// Controllers that do not echo idX in their answers: after two answers in a row refused only for
// their idX the comparison stops for the rest of the session.
extern std::atomic<int> g_idXRefusals;
extern std::atomic<bool> g_idXCompared;
// Set while late answers may still be on their way: a wait for them ended on the budget, not on a quiet
// line, and no answer has been accepted since. A refusal met meanwhile is most likely one more late answer
// and says nothing about how the controller fills idX.
extern std::atomic<bool> g_lateAnswersPending;
constexpr int kIdXRefusalsBeforeGivingUp = 2;

// An answer whose idX names no request sent lately is most likely a late answer too (one from before the
// record), but a controller that fills the bytes otherwise in every answer would never be understood: two
// such answers in a row, each met on a line that had gone quiet, and idX is no longer compared.
void refuseForeignIdX();

// One answer as read from the line: its first two bytes, then (when byte 1 says they follow and idX is
// compared) its idX bytes, which name the request it answers and so its length, then the rest. An answer
// without idX bytes is taken for the oldest request without idX that still owes one. Fewer than two bytes
// within the read time-out start no answer.
struct Frame {
    enum class Kind { Nothing, Stray, Bytes } kind = Kind::Nothing;
    bool named = false;  // its idX bytes named a request of the record, which counted it in
    SentRequests::Owner owner = SentRequests::Owner::ThisRequest;
    std::uint64_t anonymousSeq = 0;  // without idX: the entry of the record to count it against, if any
    std::uint64_t namedSeq = 0;      // with idX: the entry of the record it named, if any
    bool surplus = false;            // its idX names a request of the record that owes nothing any more
    std::size_t length = 0;  // bytes of the answer to the request it answers
    std::uint32_t got = 0;
};

Frame readFrame(std::uint8_t *answer, std::size_t capacity, std::size_t expected, std::uint64_t ownSeq);

std::uint32_t idXOf(const std::uint8_t *answer);

// Time one exchange may spend in all waiting out late answers: it holds the exchange lock meanwhile, on
// the GUI thread too, so a line that never stops talking (or a controller that does not echo idX) must
// not hold up the program for seconds.
constexpr std::chrono::milliseconds kDrainBudget{300};
// Time an exchange drops late answers one after the other before that counts as one failed attempt.
constexpr std::chrono::milliseconds kLateDrainSlice{300};

// After an answer whose idX names no request sent lately (a late answer from before the record, or a
// controller that does not echo idX) more of them may still be on their way: wait them out, so that the
// next attempt meets its own answer, and a second refusal in a row means a controller that does not echo
// idX rather than one more late answer.
// Done when no byte has come for two read time-outs (a controller that is late by more than one time-out
// may leave a gap of that much between its answers), or when the exchange's budget
// left has no room for one more read time-out (what the reads took is taken off it); in that case late
// answers may still come, which the next refusals must not be mistaken for.
void drainLateAnswers(std::chrono::steady_clock::duration &left);

}  // namespace lvsupply::detail
