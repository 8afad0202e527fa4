// The scope of one refresh pass or one command for the request cycle's failure handling.
#pragma once

namespace hvcontrol::access {

class CommandObject;

// One refresh pass or one command (a window's refresh tick, a dialog's poll tick, a menu, key or button
// command): once the user has answered a "Communication error!" box with Abort inside it, the remaining
// reads of that module in the pass give their kept values at once, without a request and without another
// box (transfer state aborted). Answered Ignore instead, each further read of that module in the pass is one
// request, and its failure asks nothing more (transfer state ignored). The answer is its loss's (health.h): every
// other module of the loss the pass meets takes it without a box of its own; in a user's command it stands for
// every module of the command. So a pass asks one box however many modules of one loss it finds. GUI thread only.
//
// A pass opened by code that runs inside another pass, in the same event loop, belongs to that pass. A pass
// that starts inside a modal loop of another (a timer tick while a command's box or dialog is open) is a
// pass of its own: it starts fresh, and its Abort does not reach the pass whose loop it runs in. Reads made
// in a modal loop outside any pass of that loop are outside any pass, except under a command: there they
// are the buttons of the dialogs the command opened, the user's own commands as well.
//
// How each kind of pass asks a module in each health state is the health table's (health.h).
class RequestPass {
public:
    enum class Asking {
        Ask,      // a read that gets no answer asks the user (the box of the failure handling)
        Watch,    // a pass of its own: the watch, once per watch period, on the modules that do not answer
        Paint,    // a pass of its own: a map paint, which never asks the user
        Command,  // as Ask, for a command the user gave: it asks a module given up on as well
    };
    explicit RequestPass(Asking asking = Asking::Ask);
    ~RequestPass();
    RequestPass(const RequestPass &) = delete;
    RequestPass &operator=(const RequestPass &) = delete;
    // Whether the user aborted inside the pass that is open in this event loop (false outside any pass):
    // for any module, or for this one.
    static bool aborted();
    static bool aborted(const CommandObject *object);
    // Reads that went unanswered (not asked, aborted, ignored) inside the pass open in this event loop.
    static unsigned unansweredReads();
    // Frames of the pass open in this event loop that the adapter refused (its send queue full): reads and writes
    // that never reached their module. A user's command that tells the user of them where it was given takes
    // them (takeUnsentFrames); those left are told by a box when the command's pass ends.
    static unsigned unsentFrames();
    static unsigned takeUnsentFrames();
    // Counts a refused frame in the pass open in this event loop (no-op outside one).
    static void noteUnsentFrame();
    // Whether the pass open in this event loop is the watch's, or a paint's.
    static bool watch();
    static bool paint();
    // Whether the pass open in this event loop is the user's command.
    static bool command();
    // Marks the pass open in this event loop as aborted for this module (the failure handling, on Abort);
    // no-op outside.
    static void markAborted(const CommandObject *object);
    // For a user's command this object opened: each module a write that reads nothing back went to while the health
    // held it as not answering, and that the command did not ask since, is read once now; that read decides
    // (health.h, WriteOnly). The pass's end does it; a command that tells its outcome does it before. Nothing for a
    // pass that is part of another one.
    void readBackWrites();

private:
    bool m_opened = false;
};

}  // namespace hvcontrol::access
