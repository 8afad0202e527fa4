// The health of every module, I/O card and the crate controller: one state per module, held in one place,
// with every transition in one table. Every reader asks the state before it reads and reports what came of
// the read; nothing else keeps a mark of its own about whether a module answers.
//
// States
//   Answering   the module answers; every reader asks it (drawn as its status says).
//   Silent      it missed a read and the user answered the box Ignore, or a paint's one request went
//               unanswered: the watch asks it once per watch period, with the box; every other read is one
//               request without a box, and what it answers is taken (drawn not answering; its windows stop).
//   GivenUp     the user answered Abort, or it missed a read that may not ask (the watch on it, a lost bus,
//               another box open, after an Abort in the same pass), or the bus was lost while it was silent:
//               the watch asks it once per period without a box, the user's command asks it with the box;
//               every other reader takes its kept values.
//   BootLoader  a firmware run left it waiting in its boot loader: nothing reads it until a load ends in
//               its application (or it announces from its application).
//
// Reading events give the way the read is asked (Keep: kept values, nothing sent; Once: one request, no
// retry, no box; Late: the same, its answer awaited as long as a silent retry would take it; Box: silent
// retries, then the box). Outcome events move the state; the table's action tells the windows that show the
// module (stopped / back) and the map.
// A module that answers is judged by a one-request read (a paint, a quiet read) as a read with silent retries
// judges it: an answer that comes after the time-out, but before the first silent repeat would have given up,
// is taken. Judged on the time-out alone, a module that answers every request late would fall silent at every
// paint and stop its windows, which read it well through their retries. A module already under the watch is
// asked once without waiting; its late answer is taken by the next drain (AnswerLate).
//
// state \ event  AnswerOnTime AnswerLate MissedFirst MissedRetries MissedInPaint MissedQuietly BusLost BusBack
//   Answering    Ans          Ans        Ans retry   Silent box    Silent stop   GivenUp stop  Ans map Ans map
//   Silent       Ans back     Ans back   Sil retry   Silent box    Silent        Silent        Gup map Sil map
//   GivenUp      Ans back     Ans back   Gup retry   GivenUp box   GivenUp       GivenUp       Gup map Gup map
//   BootLoader   Boot         Boot       Boot        Boot          Boot          Boot          Boot    Boot
//
// state \ event  BoxAbort     BoxIgnore    BoxRetry    Read  Paint QuietRead WatchTick UserCommand
//   Answering    GivenUp stop Silent stop  Ans retry   Box   Late  Late      Keep      Box
//   Silent       GivenUp stop Silent stop  Ans retry   Once  Once  Once      Box       Box
//   GivenUp      GivenUp stop Silent stop  Ans retry   Keep  Keep  Keep      Once      Box
//   BootLoader   Boot         Boot         Boot        Keep  Keep  Keep      Keep      Keep
//
// state \ event  BootLoaderEntry LoadedInApplication LoadCancelled CrateOff/On StatusTimerStopped/Started
//   Answering    Boot stop       Ans                 Ans           Ans         Ans
//   Silent       Boot stop       Ans back            Sil           Sil         Sil
//   GivenUp      Boot stop       Ans back            Gup           Gup         Gup
//   BootLoader   Boot            Ans back            Boot          Boot        Boot
//
// The watch runs on a timer of its own: a crate switched off, a stopped general-status timer or a dialog
// change nothing above. A lost bus is the one state of the bus, not of a module: while it lasts every module
// is drawn not answering, and a read that fails gives its module up quietly (QuietRead); any answer ends it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvcontrol::access {

enum class Health : uint8_t { Answering, Silent, GivenUp, BootLoader, Count };

enum class HealthEvent : uint8_t {
    AnswerOnTime,         // a read answered within its time-out
    AnswerLate,           // the answer to a read that timed out, before the module's next request: it is alive
    MissedFirst,          // a read that may ask missed an attempt with retries left
    MissedRetries,        // its retries are spent: the box
    MissedInPaint,        // a paint's one request went unanswered
    MissedQuietly,        // a read that may not ask went unanswered
    BusLost,              // the bus took no frames at a box's answer (or at a failure after one)
    BusBack,              // any module answered after the bus was lost
    BoxAbort,
    BoxIgnore,
    BoxRetry,
    Read,                 // a window's refresh, a general-status tick, a profile, the exit, a loader's check
    Paint,                // a map paint with reads on
    QuietRead,            // a read while another box is open, the bus is lost or after an Abort in its pass
    WatchTick,            // the watch, once per watch period
    UserCommand,          // a menu, button, key or typed value of the user
    BootLoaderEntry,      // a firmware run left the module in its boot loader
    LoadedInApplication,  // a load ended in the application (or the module announced from it)
    LoadCancelled,        // a load was cancelled (what it left in a boot loader came as BootLoaderEntry)
    CrateOff,
    CrateOn,
    StatusTimerStopped,   // the general-status timer stopped (crate switch-off, Can.cfg save, a dialog)
    StatusTimerStarted,
    Count
};

// How a read in this state asks the module.
enum class Ask : uint8_t {
    None,   // not a reading event
    Keep,   // nothing is sent: the kept values stand
    Once,   // one request; unanswered: no retry, no box
    Late,   // one request as Once, its answer awaited as long as the first silent retry would take it
    Retry,  // the attempt is repeated (a silent retry, or the box answered Retry)
    Box,    // silent retries, then the "Communication error!" box
};

// Whom the transition tells.
enum class Tell : uint8_t {
    Nothing,
    Stopped,  // the windows that show the module stop refreshing and say why; the map repaints
    Back,     // those windows refresh again; the map repaints
    Map,      // the map repaints
};

struct HealthStep {
    Health next;
    Ask ask;
    Tell tell;
};

// A module's state is kept by its identifier word (CAN line and address, bit 0 cleared), so the command
// objects of one module (module and channel objects, a new module list's object) share it. Any thread.
Health healthOf(uint16_t key);
// Applies the table to the module's state and returns the step taken (its tell judged on the state before).
HealthStep applyHealth(uint16_t key, HealthEvent event);
// The module keys in a watched state (the watch's work list).
std::vector<uint16_t> watchedKeys();
// Forgets every module's state but a boot loader's (a new module list starts from what the modules answer; what
// a loader left in a boot loader still waits there).
void forgetHealth();

// Whether the watch asks a module in this state.
constexpr bool watchedState(Health h) { return h == Health::Silent || h == Health::GivenUp; }
// Whether the map may draw a module in this state as good (its status decides then).
constexpr bool drawnAnswering(Health h) { return h == Health::Answering; }

namespace health_table {
using H = Health;
using A = Ask;
using T = Tell;
constexpr std::size_t kStates = std::size_t(Health::Count);
constexpr std::size_t kEvents = std::size_t(HealthEvent::Count);
using Row = std::array<HealthStep, kEvents>;

// One row per state, in the order of HealthEvent.
constexpr Row row(H s)
{
    const bool boot = s == H::BootLoader;
    const bool ans = s == H::Answering;
    const HealthStep same{s, A::None, T::Nothing};
    const HealthStep back{H::Answering, A::None, ans ? T::Nothing : T::Back};
    const HealthStep keep{s, A::Keep, T::Nothing};
    // After Ignore what the module answers is still taken, without a box: one request per read.
    const HealthStep silentOnce{s, s == H::Silent ? A::Once : A::Keep, T::Nothing};
    if (boot)
        return Row{same, same, same, same, same, same, {s, A::None, T::Map}, {s, A::None, T::Map}, same, same, same,
                   keep, keep, keep, keep, keep, same, back, same, same, same, same, same};
    return Row{
        back,                                                       // AnswerOnTime
        back,                                                       // AnswerLate
        {s, A::Retry, T::Nothing},                                  // MissedFirst
        {ans ? H::Silent : s, A::Box, ans ? T::Map : T::Nothing},   // MissedRetries
        {ans ? H::Silent : s, A::None, ans ? T::Stopped : T::Nothing},  // MissedInPaint
        {ans ? H::GivenUp : s, A::None, ans ? T::Stopped : T::Nothing},  // MissedQuietly
        {s == H::Silent ? H::GivenUp : s, A::None, T::Map},         // BusLost
        {s, A::None, T::Map},                                       // BusBack
        {H::GivenUp, A::None, T::Stopped},                          // BoxAbort
        {H::Silent, A::None, T::Stopped},                           // BoxIgnore
        {H::Answering, A::Retry, T::Nothing},                       // BoxRetry: asked as answering again
        ans ? HealthStep{s, A::Box, T::Nothing} : silentOnce,       // Read
        ans ? HealthStep{s, A::Late, T::Nothing} : silentOnce,      // Paint
        ans ? HealthStep{s, A::Late, T::Nothing} : silentOnce,      // QuietRead
        ans ? keep : HealthStep{s, s == H::Silent ? A::Box : A::Once, T::Nothing},  // WatchTick
        {s, A::Box, T::Nothing},                                    // UserCommand
        {H::BootLoader, A::None, T::Stopped},                       // BootLoaderEntry
        back,                                                       // LoadedInApplication
        same, same, same, same, same,                               // LoadCancelled, CrateOff/On, StatusTimer*
    };
}

constexpr std::array<Row, kStates> kTable{row(H::Answering), row(H::Silent), row(H::GivenUp), row(H::BootLoader)};
}  // namespace health_table

// The table: what an event does to a module in a state.
constexpr HealthStep healthStep(Health state, HealthEvent event)
{
    return health_table::kTable[std::size_t(state)][std::size_t(event)];
}

const char *healthName(Health h);
const char *healthEventName(HealthEvent e);

}  // namespace hvcontrol::access
