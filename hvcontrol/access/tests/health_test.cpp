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
    const bool ans = s == H::Answering;
    if (s == H::BootLoader) {
        switch (e) {
        case E::Read: case E::Paint: case E::QuietRead: case E::WatchTick: case E::UserCommand:
            return {s, A::Keep, T::Nothing};  // nothing reads a module in its boot loader
        case E::LoadedInApplication: return {H::Answering, A::None, T::Back};
        case E::BusLost: case E::BusBack: return {s, A::None, T::Map};
        default: return {s, A::None, T::Nothing};  // not even a box answer or a late frame takes it out
        }
    }
    switch (e) {
    case E::AnswerOnTime:
    case E::AnswerLate:
    case E::LoadedInApplication: return {H::Answering, A::None, ans ? T::Nothing : T::Back};
    case E::MissedFirst: return {s, A::Retry, T::Nothing};
    case E::MissedRetries: return {ans ? H::Silent : s, A::Box, ans ? T::Map : T::Nothing};
    case E::MissedInPaint: return {ans ? H::Silent : s, A::None, ans ? T::Stopped : T::Nothing};
    case E::MissedQuietly: return {ans ? H::GivenUp : s, A::None, ans ? T::Stopped : T::Nothing};
    case E::BusLost: return {s == H::Silent ? H::GivenUp : s, A::None, T::Map};  // no box per period on a dead bus
    case E::BusBack: return {s, A::None, T::Map};
    case E::BoxAbort: return {H::GivenUp, A::None, T::Stopped};
    case E::BoxIgnore: return {H::Silent, A::None, T::Stopped};
    case E::BoxRetry: return {H::Answering, A::Retry, T::Nothing};
    case E::Read:
    case E::Paint:
    case E::QuietRead:
        if (s == H::GivenUp)
            return {s, A::Keep, T::Nothing};  // only the watch and the user ask a module given up on
        if (s == H::Silent)
            return {s, A::Once, T::Nothing};  // after Ignore: what it answers is taken, no box
        // A module that answers, asked once: its late answer is awaited as a silent retry would take it.
        return {s, e == E::Read ? A::Box : A::Late, T::Nothing};
    case E::WatchTick:
        if (ans)
            return {s, A::Keep, T::Nothing};
        return {s, s == H::Silent ? A::Box : A::Once, T::Nothing};  // after Ignore, at most a box per period
    case E::UserCommand: return {s, A::Box, T::Nothing};
    case E::BootLoaderEntry: return {H::BootLoader, A::None, T::Stopped};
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
    for (H s : {H::Silent, H::GivenUp}) {
        EXPECT_EQ(healthStep(s, E::AnswerLate).next, H::Answering);
        EXPECT_TRUE(watchedState(s));
        EXPECT_FALSE(drawnAnswering(s));
    }
    EXPECT_EQ(healthStep(H::BootLoader, E::LoadedInApplication).next, H::Answering);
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
    EXPECT_EQ(applyHealth(a, E::AnswerLate).tell, T::Back);
    EXPECT_TRUE(watchedKeys().empty());
    forgetHealth();
}
