// The health table, walked pair by pair: every state meets every event, and the next state, the way a read
// asks and whom the step tells are as the module's life needs them.
#include "access/health.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvcontrol::access;

namespace {

using H = Health;
using E = HealthEvent;
using A = Ask;
using T = Tell;

struct Expect {
    H next;
    A ask;
    T tell;
};

// What each (state, event) pair must do, written out by hand (not from the table's own rows).
Expect expected(H s, E e)
{
    // Drawn answering: a module that answers, or that missed one request of a read without a box.
    const bool ans = s == H::Answering || s == H::MissedOnce;
    const bool reading = e == E::Read || e == E::Paint || e == E::QuietRead || e == E::WatchTick ||
                         e == E::WatchQuiet || e == E::UserCommand;
    if (s == H::BootLoader) {
        if (reading)
            return {s, A::Keep, T::Nothing};  // nothing reads a module in its boot loader
        switch (e) {
        case E::LoadedInApplication:
        case E::Announced: return {H::Answering, A::None, T::Back};  // it runs its application
        case E::BusLost: case E::BusBack: return {s, A::None, T::Map};
        default: return {s, A::None, T::Nothing};  // not even a box answer or a late frame takes it out
        }
    }
    if (s == H::BoxOpen) {
        // Its box is open: nothing is sent to it, and only the box's answer (or a firmware run) takes it out.
        if (reading)
            return {s, A::Keep, T::Nothing};
        switch (e) {
        case E::BoxAbort: return {H::GivenUp, A::None, T::Stopped};
        case E::BoxIgnore: return {H::Ignored, A::None, T::Stopped};
        case E::BoxRetry: return {H::Answering, A::Retry, T::Nothing};
        case E::BootLoaderEntry: return {H::BootLoader, A::None, T::Stopped};
        case E::LoadedInApplication: return {H::Answering, A::None, T::Back};
        case E::BusLost: case E::BusBack: return {s, A::None, T::Map};
        default: return {s, A::None, T::Nothing};
        }
    }
    switch (e) {
    case E::AnswerLate:
        if (!ans)  // too late for any read: back, it would only ask the next read's box
            return {s, A::None, T::Nothing};
        [[fallthrough]];
    case E::AnswerOnTime:
    case E::Announced:  // its log-on frame, whoever took it: its own answer
    case E::LoadedInApplication: return {H::Answering, A::None, ans ? T::Nothing : T::Back};
    case E::MissedFirst: return {s, A::Retry, T::Nothing};
    case E::MissedRetries: return {H::BoxOpen, A::Box, ans ? T::Map : T::Nothing};
    case E::MissedInPaint:
        // One lost answer is a first miss; the second in a row makes it silent.
        if (s == H::Answering)
            return {H::MissedOnce, A::None, T::Nothing};
        if (s == H::MissedOnce)
            return {H::Silent, A::None, T::Stopped};
        return {s, A::None, T::Nothing};
    case E::MissedQuietly:  // a first miss is no verdict, in any read
        if (s == H::Answering)
            return {H::MissedOnce, A::None, T::Nothing};
        return {ans ? H::GivenUp : s, A::None, ans ? T::Stopped : T::Nothing};
    case E::MissedInWatch:  // met anew after its loss ended by a Retry: the next watch asks its box
        if (s == H::Ignored)
            return {H::Silent, A::None, T::Nothing};
        return {ans ? H::GivenUp : s, A::None, ans ? T::Stopped : T::Nothing};
    case E::MissedAfterAbort:  // the Abort of the loss stands for it, from its second miss in a row
        if (s == H::Answering)
            return {H::MissedOnce, A::None, T::Nothing};
        return {H::GivenUp, A::None, ans ? T::Stopped : T::Nothing};
    case E::MissedAfterIgnore:  // the Ignore (or Retry) of the loss stands for it: this period's box was asked
        if (s == H::Answering)
            return {H::MissedOnce, A::None, T::Nothing};
        if (s == H::Silent)
            return {H::Ignored, A::None, T::Nothing};
        return {ans ? H::Ignored : s, A::None, ans ? T::Stopped : T::Nothing};
    case E::BusLost:  // no box per period on a dead bus
        return {s == H::Silent || s == H::Ignored ? H::GivenUp : s, A::None, T::Map};
    case E::BusBack: return {s, A::None, T::Map};
    case E::BoxAbort: return {H::GivenUp, A::None, T::Stopped};
    case E::BoxIgnore: return {H::Ignored, A::None, T::Stopped};
    case E::BoxRetry: return {H::Answering, A::Retry, T::Nothing};
    case E::Read:
    case E::Paint:
    case E::QuietRead:
        if (s == H::GivenUp)
            return {s, A::Keep, T::Nothing};  // only the watch and the user ask a module given up on
        if (s == H::Silent || s == H::Ignored)
            return {s, A::Once, T::Nothing};  // after Ignore: what it answers is taken, no box
        // A module that answers, asked once: its late answer is awaited as a silent retry would take it.
        return {s, e == E::Read ? A::Box : A::Late, T::Nothing};
    case E::WatchTick:
        // After Ignore, at most a box per period; a module answering meets the watch only by a Retry in its box,
        // which retries it.
        // Ignored: this period's box was asked; the watch after it asks once.
        // Without a box the watch asks once, its answer awaited as long as a silent retry would take it.
        return {s, s == H::Silent || ans ? A::Box : A::Late, T::Nothing};
    case E::WatchQuiet: return {s, A::Late, T::Nothing};  // the pass's box was answered
    // Given up on: the retries were spent on the read that asked the Abort; back, it gets them again.
    case E::UserCommand: return {s, s == H::GivenUp ? A::BoxAtOnce : A::Box, T::Nothing};
    case E::BootLoaderEntry: return {H::BootLoader, A::None, T::Stopped};
    // A write that reads nothing back: to a module not answering the command owes one read, which decides.
    case E::WriteOnly: return {s, ans ? A::None : A::ReadBack, T::Nothing};
    case E::LoadCancelled:
    case E::CrateOff:
    case E::CrateOn:
    case E::StatusTimerStopped:
    case E::StatusTimerStarted: return {s, A::None, T::Nothing};  // the watch runs on its own timer
    case E::Count: break;
    }
    return {s, A::None, T::Nothing};
}

}  // namespace

TEST(HealthTable, EveryStateMeetsEveryEvent)
{
    int pairs = 0;
    for (int s = 0; s < int(H::Count); ++s)
        for (int e = 0; e < int(E::Count); ++e) {
            const H state = H(s);
            const E event = E(e);
            SCOPED_TRACE(std::string(healthName(state)) + " x " + healthEventName(event));
            const HealthStep step = healthStep(state, event);
            const Expect want = expected(state, event);
            EXPECT_EQ(step.next, want.next) << healthName(step.next);
            EXPECT_EQ(step.ask, want.ask);
            EXPECT_EQ(step.tell, want.tell);
            ++pairs;
        }
    EXPECT_EQ(pairs, int(H::Count) * int(E::Count));
}

// What takes each state out: a module that does not answer comes back by any answer, a module in its boot loader
// only by a load that ends in its application; the watch asks exactly the modules that do not answer.
TEST(HealthTable, EveryStateHasAWayOut)
{
    for (H s : {H::Ignored, H::Silent, H::GivenUp}) {
        EXPECT_EQ(healthStep(s, E::AnswerOnTime).next, H::Answering);
        EXPECT_TRUE(watchedState(s));
        EXPECT_FALSE(drawnAnswering(s));
    }
    EXPECT_EQ(healthStep(H::BootLoader, E::LoadedInApplication).next, H::Answering);
    EXPECT_EQ(healthStep(H::BootLoader, E::Announced).next, H::Answering);
    EXPECT_EQ(healthStep(H::BoxOpen, E::Announced).next, H::BoxOpen);  // its box's answer decides
    EXPECT_EQ(healthStep(H::MissedOnce, E::AnswerLate).next, H::Answering);
    for (E box : {E::BoxAbort, E::BoxIgnore, E::BoxRetry})
        EXPECT_NE(healthStep(H::BoxOpen, box).next, H::BoxOpen);
    EXPECT_FALSE(watchedState(H::BoxOpen));  // not even the watch sends to it
    EXPECT_FALSE(drawnAnswering(H::BoxOpen));
    EXPECT_FALSE(watchedState(H::MissedOnce));
    EXPECT_TRUE(drawnAnswering(H::MissedOnce));
    EXPECT_FALSE(watchedState(H::BootLoader));
    EXPECT_FALSE(watchedState(H::Answering));
    EXPECT_TRUE(drawnAnswering(H::Answering));
}

// The registry keeps a state per module: bit 0 of the identifier word does not matter, other modules stay apart.
TEST(HealthRegistry, OneStatePerModule)
{
    forgetHealth();
    const uint16_t a = 0x0208, b = 0x0210;
    EXPECT_EQ(healthOf(a), H::Answering);
    EXPECT_EQ(applyHealth(a | 1, E::BoxAbort).tell, T::Stopped);
    EXPECT_EQ(healthOf(a), H::GivenUp);
    EXPECT_EQ(healthOf(b), H::Answering);
    EXPECT_EQ(watchedKeys(), std::vector<uint16_t>{a});
    EXPECT_EQ(applyHealth(a, E::AnswerOnTime).tell, T::Back);
    EXPECT_TRUE(watchedKeys().empty());
    forgetHealth();
}

// The losses: a module's first miss opens a loss or joins the open one; the box's answer is the loss's and holds for
// each of its modules until that one answers again; the last one back (or the module its Retry named) ends it.
TEST(HealthLosses, TheAnswerBelongsToTheLossUntilEachModuleIsBack)
{
    forgetHealth();
    const uint16_t b10 = 0x0250, b17 = 0x0288, b18 = 0x0290, a1 = 0x0208, a4 = 0x0220;
    for (uint16_t k : {b10, b17, b18, a1, a4})
        applyHealth(k, E::AnswerOnTime);
    const uint64_t visit = healthAnswers();
    // A module that answers in the visit that meets the loss answered after it opened.
    applyHealth(a1, E::AnswerOnTime);
    applyHealth(b10, E::MissedRetries, visit);
    EXPECT_TRUE(inLoss(b10));
    EXPECT_EQ(lossAnswer(b17), E::Count);  // would join, but the loss has no answer yet
    EXPECT_EQ(answerLoss(b10, E::BoxAbort), std::vector<uint16_t>{});
    applyHealth(b10, E::BoxAbort);
    // The rest of the crate, met minutes later: the loss's answer, no box.
    EXPECT_EQ(lossAnswer(b17), E::BoxAbort);
    EXPECT_EQ(lossAnswer(b18), E::BoxAbort);
    // Modules that answered since the loss opened are no part of it: a loss of their own asks.
    EXPECT_EQ(lossAnswer(a1), E::Count);
    applyHealth(a4, E::AnswerOnTime);
    EXPECT_EQ(lossAnswer(a4), E::Count);
    applyHealth(b17, E::MissedAfterAbort);
    EXPECT_EQ(lossCount(), 1u);
    applyHealth(a1, E::MissedRetries);  // a new loss while one is open
    EXPECT_EQ(lossCount(), 2u);
    EXPECT_EQ(lossAnswer(a4), E::Count);  // joins the new, open one, which has no answer
    EXPECT_EQ(lossAnswer(b17), E::BoxAbort);  // the older keeps its modules and its answer
    EXPECT_EQ(answerLoss(a1, E::BoxIgnore), std::vector<uint16_t>{});
    applyHealth(a1, E::BoxIgnore);
    applyHealth(a4, E::MissedAfterIgnore);
    EXPECT_EQ(lossAnswer(a4), E::BoxIgnore);
    // Back one by one: the last one back ends its loss; the other loss stands.
    applyHealth(a4, E::AnswerOnTime);
    EXPECT_FALSE(inLoss(a4));
    EXPECT_EQ(lossCount(), 2u);
    applyHealth(a1, E::Announced);
    EXPECT_EQ(lossCount(), 1u);
    EXPECT_EQ(lossAnswer(b17), E::BoxAbort);
    // Having answered, a module of the first loss falling silent again opens a new loss.
    applyHealth(b17, E::AnswerOnTime);
    EXPECT_EQ(lossAnswer(b17), E::Count);
    forgetHealth();
    EXPECT_EQ(lossCount(), 0u);
}

// A Retry asks its own module again and stands for the others; once its module answers, the loss is over and what
// still does not answer is met anew.
TEST(HealthLosses, ASuccessfulRetryEndsTheLoss)
{
    forgetHealth();
    const uint16_t m1 = 0x0208, m2 = 0x0210;
    applyHealth(m1, E::MissedRetries);
    applyHealth(m2, E::MissedInPaint);
    EXPECT_EQ(answerLoss(m1, E::BoxRetry), std::vector<uint16_t>{m2});
    applyHealth(m1, E::BoxRetry);
    EXPECT_EQ(lossAnswer(m1), E::Count);
    EXPECT_EQ(lossAnswer(m2), E::BoxRetry);
    applyHealth(m1, E::AnswerOnTime);
    EXPECT_EQ(lossCount(), 0u);
    EXPECT_FALSE(inLoss(m2));
    applyHealth(m2, E::MissedInPaint);  // met anew: a loss of its own, no answer yet
    EXPECT_TRUE(inLoss(m2));
    EXPECT_EQ(lossAnswer(m2), E::Count);
    forgetHealth();
}
