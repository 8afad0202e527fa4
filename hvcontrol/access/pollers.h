// The program's bus pollers and the one pause that holds them all.
//
// A poller is anything that reads the bus by itself: a timer whose ticks read (the main window's log-on scan,
// bus-status, general-status and watch timers, the service dialogs' and crate windows' polls), a module
// window's refresh (timer or worker), the module map's reads on paints and pointer moves. Each one registers
// for its life, so that no poller can exist outside the pause.
//
// A pause (PollerPause) is opened by whatever needs the bus to itself: a firmware run, a dialog that talks to
// modules through general frames, the exit question, a profile being written. While any pause is open no
// poller reads: the running ones are stopped, and one that is started again meanwhile (a box's Retry, a
// window shown) is held back at its entry. Pauses nest: the pollers run again only when the last pause ends,
// and then exactly those the pauses stopped or held back and their owners still want: a poll timer keeps
// running through a pause with its ticks reading nothing, so that a timer its owner stops meanwhile stays
// stopped; a poller that the pause stops itself (a window's refresh) is forgone when its owner stops it
// (forgo()). GUI thread only.
//
// The pause is also a gate on the bus itself: the CAN table's sending slots (ccommunication.h) and the request
// cycle ask it before every frame, so that a sender that is no poller cannot send beside the pause either. While
// a pause is open only the pause's holder sends, and it says so with an Own made from its pause; everything else
// is refused, logged and counted (a read keeps the module's last values, a user's write is reported to the user).
//
// The gate, object by object:
//   pause shut       count of open pauses whose pollers are held (set after the holds, cleared before the pollers
//                    resume); any thread reads it.
//   Own              on one thread, for the event-loop levels it reaches: the level it was made in (ThisLoop) or
//                    that one and the modal dialog the holder runs next (AndItsDialog). Made only from an open
//                    pause; ends with its scope.
//   refused count    frames and reads the gate refused since the start (never reset).
// Events and what the gate does:
//   no pause shut                              -> passes
//   pause shut, an Own of this thread reaches
//     the running loop level                   -> passes (the holder's own code, or its dialog's handlers)
//   pause shut, code in a deeper loop under
//     an Own (its box, a progress wait, a
//     paint, a timer or an activation there)   -> refused
//   pause shut, another thread (a refresh
//     worker caught at the pause's start)      -> refused
//   pause shut, a user's write                 -> refused and, once the last pause ended, the user is told
// What takes each out: the last pause's end (or release) opens the gate; an Own's scope end removes its reach.
// What the gate leaves alone: taking frames from the receive queue (nothing is sent), the library's set-up, reset and
// log-on bookkeeping; and, the reach being a loop level, whatever else runs at a level an Own reaches: events handed
// out by processEvents() inside an Own (no holder calls it there) and, with AndItsDialog, the other events of the
// dialog's own loop (timers and paints there are pollers, held at their entry; activations are BusSenders).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QObject;
class QTimer;

namespace hvcontrol::access {

class Poller {
public:
    explicit Poller(QString name);
    virtual ~Poller();
    Poller(const Poller &) = delete;
    Poller &operator=(const Poller &) = delete;

    const QString &pollerName() const { return m_name; }
    // Whether the poller runs (its timer or worker is on; the map reads whenever it is painted).
    virtual bool running() const = 0;
    // One turn now, as its timer or event gives it; it reads nothing while a pause is open.
    virtual void turn() = 0;

    // At the poller's entry: false while a pause is open, and the poller, which wanted to run, is held back
    // (stopped, resumed with the others when the last pause ends).
    bool mayRead();
    // Its owner stopped it (a window closed, a refresh switched off): no pause gives it back.
    void forgo();

    // Every poller that exists, in the order they were registered.
    static std::vector<Poller *> registered();

protected:
    // Stops the poller; true when the pause must resume it when the last pause ends.
    virtual bool hold() = 0;
    virtual void resume() = 0;
    // The program ends (a pause released): it stops for good.
    virtual void halt() { hold(); }

private:
    friend class PollerPause;
    QString m_name;
};

// The pause of every poller. Constructing it pauses; destroying it (or resume()) ends it.
class PollerPause {
public:
    PollerPause();
    ~PollerPause();
    PollerPause(const PollerPause &) = delete;
    PollerPause &operator=(const PollerPause &) = delete;

    // Opens the pause again after resume() or release(); a no-op while it is open.
    void pause();
    // Ends the pause; the pollers run again when no other pause is open.
    void resume();
    // Ends the pause without restarting what it stopped: the program ends and its windows go.
    void release();
    bool paused() const { return m_open; }

    // Whether any pause is open.
    static bool active();

    // The holder's own sending, on this thread, while the pause is open: what runs in the event loop the Own was
    // made in (and, for AndItsDialog, in the modal dialog the holder runs next) passes the gate; a box or a wait
    // opened meanwhile runs a deeper loop, and what its events send is refused. An Own of a pause that is not
    // open reaches nothing.
    class Own {
    public:
        enum class Reach { ThisLoop, AndItsDialog };
        explicit Own(const PollerPause &pause, Reach reach = Reach::ThisLoop);
        ~Own();
        Own(const Own &) = delete;
        Own &operator=(const Own &) = delete;

    private:
        bool m_reaches = false;
    };

    // Whether a frame or read may go out now from this thread (no pause shut, or an Own reaches this loop).
    static bool gateOpen();
    // Asks the gate for a frame or read of `what` on idWord: true when it may go out; false (logged and counted)
    // when it is refused.
    static bool pass(const char *what, uint16_t idWord);
    // Frames and reads refused since the program started.
    static unsigned refusedSends();
    // A user's command could not be sent: once no pause is open, the user is told (one message for all of them).
    static void tellUserOfRefusedCommand();

private:
    friend class Poller;
    void end(bool restart);
    bool m_open = false;
    std::vector<Poller *> m_stopped;
};

// What a window sends on an event of its own rather than on a timer (the reads of an activation, a mode frame at
// an activation or a close): sent at once while no pause is open; during a pause the work waits and runs when
// the last pause ends, if it is still wanted then (a newer send replaces it, withdraw() drops it, and it goes
// with its owner). GUI thread only.
class BusSender : public Poller {
public:
    explicit BusSender(QString name) : Poller(std::move(name)) {}
    void send(std::function<void()> work);
    void withdraw() { m_work = nullptr; }
    bool waiting() const { return bool(m_work); }

    bool running() const override { return false; }
    void turn() override;

protected:
    bool hold() override { return waiting(); }
    void resume() override { turn(); }
    void halt() override { withdraw(); }

private:
    std::function<void()> m_work;
};

// A timer whose ticks read the bus: created stopped, registered as a poller for its life, and its ticks reach
// tick only while no pause is open.
QTimer *createPollTimer(QObject *parent, const QString &name, int intervalMs, std::function<void()> tick);

}  // namespace hvcontrol::access
