// The health of every module, I/O card and the crate controller: one state per module, held in one place,
// with every transition in one table. Every reader asks the state before it reads and reports what came of
// the read; nothing else keeps a mark of its own about whether a module answers.
//
// States
//   Answering   the module answers; every reader asks it (drawn as its status says).
//   MissedOnce  one request of a read without a box (a paint, a crate read, a read while a box is open or under a
//               loss's answer) went unanswered: a first miss, not a verdict. It is asked and drawn as one that
//               answers; a miss at a later visit takes the read's verdict (Silent after a paint, the loss's answer,
//               given up while a box is open).
//   Ignored     its loss was answered Ignore (or Retry, for the modules the box did not name): read with one request,
//               no box and no reminder, until it answers. One whose loss ended by a successful Retry is met anew:
//               the watch's miss makes it Silent.
//   Silent      it missed at two visits in a row, or was met anew after its loss ended, and its loss has no answer:
//               the watch asks it once per watch period, with the box; every other read is one request without a
//               box, and what it answers is taken (drawn not answering; its windows stop).
//   GivenUp     its loss was answered Abort, or it missed a read that may not ask (another box open, a lost bus),
//               or the bus was lost while it was silent: the watch asks it once per period without a box, the user's
//               command asks it with the box at once (the silent retries were spent on the read that asked the
//               Abort); every other reader takes its kept values.
// A module that does not answer comes back by an answer to a read, in the time that read awaits it (the watch
// awaits it as a silent retry would): an answer long after that (a module answering 300 ms late) answers no read,
// and would only bring the module back to ask the next read's box.
//   BoxOpen     its "Communication error!" box is open: nothing is sent to it, not even by the watch, until the
//               box is answered; an answer meanwhile does not take it out (the box's answer decides).
//   BootLoader  a firmware run left it waiting in its boot loader: nothing reads it until a load ends in
//               its application (or it announces from its application).
//
// Reading events give the way the read is asked (Keep: kept values, nothing sent; Once: one request, no
// retry, no box; Late: the same, its answer awaited as long as a silent retry would take it; Box: silent
// retries, then the box; BoxAtOnce: one request awaited as Late's, then the box without silent retries).
// Outcome events move the state; the table's action tells the windows that show the module (stopped / back) and
// the map. Whether a read retries is the state's: a module that answers again gets its silent retries again,
// whichever reader saw it answer.
// A module that answers is judged by a one-request read (a paint, a quiet read) as a read with silent retries
// judges it: an answer that comes after the time-out, but before the first silent repeat would have given up,
// is taken. Judged on the time-out alone, a module that answers every request late would fall silent at every
// paint and stop its windows, which read it well through their retries.
// A first miss is no verdict, and one reader's visit (a pass) gives one: a module drawn answering that misses a read
// asking no box has missed once (MissedOnce); a miss at a later visit takes the read's verdict.
//
// Losses: the modules that stopped answering together, and their box's answer.
//   a module's first miss since it last answered  joins the open loss if it has not answered since that one opened;
//                                                 else opens a loss, the open one from now (the older keeps its
//                                                 modules and its answer)
//   the box answered (a user's command's too)     the answer is the loss's, and holds for each of its modules until
//                                                 that one is back: Abort gives them up, Ignore (Retry, for the
//                                                 others) reads them quietly; no further box, no reminder
//   a read that would ask the box meets one       it judges it with the silent retries, then the loss's answer stands
//   answering of an answered loss                 for it as its own box's would
//   a module back (any answer, its log-on frame)  it leaves the loss; the last one back ends it, and so does the one
//                                                 its Retry named (the others are met anew)
//   a new module list                             every loss is forgotten
// A loss is dated from the start of the visit that met its first miss: a module that answered in that visit, or
// later, is no part of it. The user's own command on a module of a loss still asks its own box.
// Requests carry no sequence number: after the pass's box was answered Abort or Ignore, an answer to an item a module
// out of answering left unanswered earlier in the pass may be the late answer to that request (AnswerLate: no way
// back); an answer to another item is its own and brings it back.
//
// (Ans answering, Onc missed once, Ign ignored, Sil silent, Gup given up, Opn box open, Boot in its boot loader)
// state \ event  AnswerOnTime AnswerLate MissedFirst MissedRetries MissedInPaint MissedQuietly MissedInWatch
//   Answering    Ans          Ans        Ans retry   Opn box map   Onc           Onc           Gup stop
//   MissedOnce   Ans          Ans        Onc retry   Opn box map   Sil stop      Gup stop      Gup stop
//   Ignored      Ans back     Ign        Ign retry   Opn box       Ign           Ign           Sil
//   Silent       Ans back     Sil        Sil retry   Opn box       Sil           Sil           Sil
//   GivenUp      Ans back     Gup        Gup retry   Opn box       Gup           Gup           Gup
//   BoxOpen      Opn          Opn        Opn         Opn           Opn           Opn           Opn
//   BootLoader   Boot         Boot       Boot        Boot          Boot          Boot          Boot
//
// state \ event  MissedAfterAbort MissedAfterIgnore BusLost BusBack BoxAbort  BoxIgnore BoxRetry
//   Answering    Onc              Onc               Ans map Ans map Gup stop  Ign stop  Ans retry
//   MissedOnce   Gup stop         Ign stop          Onc map Onc map Gup stop  Ign stop  Ans retry
//   Ignored      Gup              Ign               Gup map Ign map Gup stop  Ign stop  Ans retry
//   Silent       Gup              Ign               Gup map Sil map Gup stop  Ign stop  Ans retry
//   GivenUp      Gup              Gup               Gup map Gup map Gup stop  Ign stop  Ans retry
//   BoxOpen      Opn              Opn               Opn map Opn map Gup stop  Ign stop  Ans retry
//   BootLoader   Boot             Boot              Bt map  Bt map  Boot      Boot      Boot
//
// state \ event  Read  Paint QuietRead WatchTick WatchQuiet UserCommand
//   Answering    Box   Late  Late      Box       Late       Box          (the watch meets it after a Retry only)
//   MissedOnce   Box   Late  Late      Box       Late       Box
//   Ignored      Once  Once  Once      Late      Late       Box
//   Silent       Once  Once  Once      Box       Late       Box
//   GivenUp      Keep  Keep  Keep      Late      Late       BoxAtOnce
//   BoxOpen      Keep  Keep  Keep      Keep      Keep       Keep
//   BootLoader   Keep  Keep  Keep      Keep      Keep       Keep
// A paint's Once for an ignored or silent module is Keep within a second (kLateAnswerHorizonMs) of a request of that
// module that went unanswered: the answer it still owes may come meanwhile, and would fool the paint. The paints'
// Once take turns: all modules out of answering together cost pointer moves at most one time-out a second, each in
// turn (the watch still asks each once per period).
// Within one visit (a pass) a module that missed is not asked again by a read that asks no box: Keep.
//
// state \ event  BootLoaderEntry LoadedInApplication LoadCancelled CrateOff/On StatusTimerStopped/Started WriteOnly
//   Answering    Boot stop       Ans                 Ans           Ans         Ans                        Ans
//   MissedOnce   Boot stop       Ans                 Onc           Onc         Onc                        Onc
//   Ignored      Boot stop       Ans back            Ign           Ign         Ign                        Ign readback
//   Silent       Boot stop       Ans back            Sil           Sil         Sil                        Sil readback
//   GivenUp      Boot stop       Ans back            Gup           Gup         Gup                        Gup readback
//   BoxOpen      Boot stop       Ans back            Opn           Opn         Opn                        Opn
//   BootLoader   Boot            Ans back            Boot          Boot        Boot                       Boot
//
// state \ event  Announced
//   Answering    Ans
//   MissedOnce   Ans
//   Ignored      Ans back
//   Silent       Ans back
//   GivenUp      Ans back
//   BoxOpen      Opn
//   BootLoader   Ans back
//
// A module's log-on frame (its announcement), whoever takes it from the bus (the log-on scan, or any reader's drain
// that keeps it for the scan), is the module's own answer from its application: a module not answering is back at
// once, whatever was answered to its box and whoever reads it next, and one that waited in its boot loader runs its
// application again. Only an open box is left to the user's answer. The bus takes frames again as well (BusBack).
//
// A write of the user's command that reads nothing back (All on/off, a mask, a value for all channels) tells
// nothing of the module. To a module that answers it is as any write: its next read judges it. To one not
// answering (Ignored, Silent, GivenUp) it is a request the command owes an outcome: unless the command asked the
// module itself, it ends with one read of the module (ReadBack), asked as the command's pass asks it (UserCommand:
// the box, at once for a module given up on; after a box of the pass, quietly). Answered, the module is back at
// once (its windows refresh, the map draws it good); unanswered, the read's box is the command's one box, and its
// answer moves the module as any box's. A module whose box is open or that waits in its boot loader is owed
// nothing.
//
// The watch runs on a timer of its own: a crate switched off, a stopped general-status timer or a dialog
// change nothing above. A lost bus is the one state of the bus, not of a module: while it lasts every module
// is drawn not answering (the map's paints read nothing meanwhile), and a read that fails gives its module up
// quietly (QuietRead); any answer ends it.
//
// Every object of the health, what sets it and what takes it out (GUI thread unless said):
//   object             kept                        set by                            taken out by
//   a module's state   the registry below, one     the events of the table           the table's events; a new
//                      per module (any thread)                                       module list (but a boot loader)
//   a pass             RequestPass, one per event  a tick, a paint, a hint, a        its end (a pass opened in a
//                      loop (requestpass.h)        window's refresh, the watch, a    box's loop is one of its own)
//                                                  command, a profile, the exit
//   the pass's answer  the pass                    a box answered inside it          the pass's end
//   a loss             the registry below, with    a module's first miss since it    its last module back; its
//                      its modules and its answer  last answered (the table above)   Retry's module back; a new
//                      (any thread)                                                  module list
//   an open box        a count                     a box opened                      its answer
//   a lost bus         one flag (any thread)       a box answered, or a failure      any module's answer; the Retry
//                                                  after one, while the bus status   of the box that found it
//                                                  is not "OK"
//   an owed read       by module (any thread)      a read left unanswered            its answer found by a drain
//                                                                                    (AnswerLate); the module's next
//                                                                                    request
//   a last unanswered  by module: when its last    a read left unanswered            a second passing (a paint asks
//   request            such request was sent                                         the module again); a later
//                      (any thread)                                                  one's time replaces it
//   the glance turn    when a request last went    a request left unanswered; a      a later one; a turn ends
//                      unanswered, and the modules paint's glance at a module out    when each module out of
//                      a paint glanced at since    of answering                      answering had its glance
//                      the turn began
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvcontrol::access {

enum class Health : uint8_t { Answering, MissedOnce, Ignored, Silent, GivenUp, BoxOpen, BootLoader, Count };

enum class HealthEvent : uint8_t {
    AnswerOnTime,         // a read answered within its time-out
    AnswerLate,           // the answer to a read that timed out, before the module's next request: it is alive
    MissedFirst,          // a read that may ask missed an attempt with retries left
    MissedRetries,        // its retries are spent: the box
    MissedInPaint,        // the one request of a read without a box (a paint, a crate read) went unanswered
    MissedQuietly,        // a read that may not ask went unanswered
    MissedInWatch,        // the watch's one request without a box went unanswered
    MissedAfterAbort,     // a read went unanswered in a pass whose box (of another module) was answered Abort
    MissedAfterIgnore,    // the same after Ignore or Retry
    BusLost,              // the bus took no frames at a box's answer (or at a failure after one)
    BusBack,              // any module answered after the bus was lost
    BoxAbort,
    BoxIgnore,
    BoxRetry,
    Read,                 // a window's refresh, a general-status tick, a profile, the exit, a loader's check
    Paint,                // a map paint with reads on
    QuietRead,            // a read while another box is open, the bus is lost or after an Abort in its pass
    WatchTick,            // the watch, once per watch period
    WatchQuiet,           // the watch, after a box of its pass was answered
    UserCommand,          // a menu, button, key or typed value of the user
    BootLoaderEntry,      // a firmware run left the module in its boot loader
    LoadedInApplication,  // a load ended in the application
    LoadCancelled,        // a load was cancelled (what it left in a boot loader came as BootLoaderEntry)
    CrateOff,
    CrateOn,
    StatusTimerStopped,   // the general-status timer stopped (crate switch-off, Can.cfg save, a dialog)
    StatusTimerStarted,
    WriteOnly,            // a user's command wrote to the module and reads nothing back
    Announced,            // the module's log-on frame was taken from the bus (by the log-on scan or a drain)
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
    BoxAtOnce,  // one request awaited as Late's, then the box, without silent retries
    ReadBack,   // (a write) the command ends with one read of the module, which decides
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
// Applies the table to the module's state and returns the step taken (its tell judged on the state before). A miss
// puts a module in no loss into one (visitBegan: healthAnswers() when the reader's visit began, now by default); an
// answer that brings it back takes it out.
HealthStep applyHealth(uint16_t key, HealthEvent event, uint64_t visitBegan = ~uint64_t(0));
// The module keys in a watched state (the watch's work list).
std::vector<uint16_t> watchedKeys();
// Forgets every module's state but a boot loader's, and every loss (a new module list starts from what the modules
// answer; what a loader left in a boot loader still waits there).
void forgetHealth();

// Losses (the table above). The count of answers taken, which dates answers and visits: a pass notes it when it
// begins, and a loss opened in it is dated by it. Any thread.
uint64_t healthAnswers();
// The answer of the module's loss (BoxAbort, BoxIgnore, BoxRetry; Count for none): of the loss it is in, or, for a
// module in none, of the open loss it would join by a miss now. A Retry is no answer for the module it named: it is
// asked again. Any thread.
HealthEvent lossAnswer(uint16_t key);
// The box about the module of `key` was answered: the answer is its loss's. Returns the loss's other modules.
std::vector<uint16_t> answerLoss(uint16_t key, HealthEvent answer);
// Whether the module is in a loss, and how many losses are kept (for tests and traces).
bool inLoss(uint16_t key);
std::size_t lossCount();

// Whether the watch asks a module in this state.
constexpr bool watchedState(Health h) { return h == Health::Ignored || h == Health::Silent || h == Health::GivenUp; }
// Whether the map may draw a module in this state as good (its status decides then).
constexpr bool drawnAnswering(Health h) { return h == Health::Answering || h == Health::MissedOnce; }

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
    const bool open = s == H::BoxOpen;
    // Drawn answering: asked as a module that answers.
    const bool ans = s == H::Answering || s == H::MissedOnce;
    const HealthStep same{s, A::None, T::Nothing};
    const HealthStep map{s, A::None, T::Map};
    const HealthStep back{H::Answering, A::None, ans ? T::Nothing : T::Back};
    const HealthStep keep{s, A::Keep, T::Nothing};
    const HealthStep abort{H::GivenUp, A::None, T::Stopped};
    const HealthStep ignore{H::Ignored, A::None, T::Stopped};
    const HealthStep retry{H::Answering, A::Retry, T::Nothing};  // asked as answering again
    const HealthStep enterBoot{H::BootLoader, A::None, T::Stopped};
    if (boot)
        return Row{same, same, same, same, same, same, same, same, same, map, map, same, same, same,
                   keep, keep, keep, keep, keep, keep, same, back, same, same, same, same, same, same, back};
    if (open)  // the box's answer decides; nothing is asked meanwhile
        return Row{same, same, same, same, same, same, same, same, same, map, map, abort, ignore, retry,
                   keep, keep, keep, keep, keep, keep, enterBoot, back, same, same, same, same, same, same, same};
    // Not answering, still asked with one request per read (what it answers is taken).
    const bool silent = s == H::Ignored || s == H::Silent;
    const HealthStep once{s, A::Once, T::Nothing};
    const HealthStep late{s, A::Late, T::Nothing};
    const HealthStep box{s, A::Box, T::Nothing};
    const HealthStep oneRequest = ans ? late : silent ? once : keep;
    const HealthStep missedOnce{H::MissedOnce, A::None, T::Nothing};
    return Row{
        back,                                                              // AnswerOnTime
        ans ? back : same,                                                 // AnswerLate
        {s, A::Retry, T::Nothing},                                         // MissedFirst
        {H::BoxOpen, A::Box, ans ? T::Map : T::Nothing},                   // MissedRetries
        s == H::Answering  ? missedOnce
        : s == H::MissedOnce ? HealthStep{H::Silent, A::None, T::Stopped}
                             : same,                                       // MissedInPaint
        // A first miss is no verdict: it is the second in a row that takes the read's.
        s == H::Answering ? missedOnce : ans ? abort : same,               // MissedQuietly
        ans        ? abort
        : s == H::Ignored ? HealthStep{H::Silent, A::None, T::Nothing}
                          : same,                                          // MissedInWatch
        s == H::Answering ? missedOnce
        : ans             ? abort
        : silent          ? HealthStep{H::GivenUp, A::None, T::Nothing}
                          : same,                                          // MissedAfterAbort
        s == H::Answering ? missedOnce
        : ans             ? ignore
        : s == H::Silent  ? HealthStep{H::Ignored, A::None, T::Nothing}
                          : same,                                          // MissedAfterIgnore
        {silent ? H::GivenUp : s, A::None, T::Map},                        // BusLost
        map,                                                               // BusBack
        abort,                                                             // BoxAbort
        ignore,                                                            // BoxIgnore
        retry,                                                             // BoxRetry
        ans ? box : silent ? once : keep,                                  // Read
        oneRequest,                                                        // Paint
        oneRequest,                                                        // QuietRead
        ans || s == H::Silent ? box : late,                                // WatchTick
        late,                                                              // WatchQuiet
        s == H::GivenUp ? HealthStep{s, A::BoxAtOnce, T::Nothing} : box,   // UserCommand
        enterBoot,                                                         // BootLoaderEntry
        back,                                                              // LoadedInApplication
        same, same, same, same, same,                                      // LoadCancelled, CrateOff/On, StatusTimer*
        ans ? same : HealthStep{s, A::ReadBack, T::Nothing},               // WriteOnly
        back,                                                              // Announced
    };
}

constexpr std::array<Row, kStates> kTable{row(H::Answering), row(H::MissedOnce), row(H::Ignored), row(H::Silent),
                                          row(H::GivenUp),   row(H::BoxOpen),    row(H::BootLoader)};
}  // namespace health_table

// The table: what an event does to a module in a state.
constexpr HealthStep healthStep(Health state, HealthEvent event)
{
    return health_table::kTable[std::size_t(state)][std::size_t(event)];
}

const char *healthName(Health h);
const char *healthEventName(HealthEvent e);

}  // namespace hvcontrol::access
