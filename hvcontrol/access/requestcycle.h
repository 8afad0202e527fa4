// The request cycle shared by every command class: drain, request, silent retries, the
// "Communication error!" box, and the status-frame drain. A family describes its links to windows and
// dialogs and its warning texts in a FamilyLinks description; CommandObject runs them.
//
// Use from a family class:
//   static const FamilyLinks kLinks = {...};
//   class THVModulXY : public CommandObject { THVModulXY() : CommandObject(kLinks) {} ... };
//   CanMsg msg = readRequest(code); TimeText time;
//   if (request(ReadPage1, msg, time, DrainFor::Window, 3)) value = decode16(msg);
//   send(WritePage1, write16(code, value));
// All calls run on the GUI thread (the failure handling drives timers and shows a modal box).
#pragma once

#include "families.h"
#include "health.h"
#include "hvframes.h"
#include "services.h"

#include <atomic>
#include <QString>
#include <functional>
#include <vector>

namespace hvcontrol::access {

class CommandObject;

// Transfer state of the last request (the values of the Abort/Retry/Ignore buttons).
enum TransferState : uint32_t {
    TransferNone = 0,
    TransferDone = 1,
    TransferAborted = 3,
    TransferRetry = 4,
    TransferIgnored = 5,
};

// Which label a warning text goes to; the family maps it to windows.
enum class WarningLabel { Family, SafetyLoop };

// One warning of an unsolicited general-status report {0xC0, S, T}. Warnings are checked in order;
// each that applies replaces the label text written before it.
struct StatusWarning {
    enum class Byte { S, T };
    Byte byte;                  // S = data[1], T = data[2]
    uint8_t bit;                // the bit looked at
    bool whenSet;               // text when the bit is set (true) or clear (false)
    bool onlyIfPreviousSkipped; // an "otherwise" branch of the warning before it
    QString text;               // followed by the module address in decimal
    WarningLabel label = WarningLabel::Family;
    // Optional extra condition on the module the drain runs for (may be the object itself).
    std::function<bool(const CommandObject &drained)> onlyIf = {};
};

// Everything a family's request cycle reaches outside itself.
struct FamilyLinks {
    // Window asked for the module on whose behalf channel reads drain.
    std::function<ModuleWindowId(const CommandObject &self)> drainWindow;
    // Windows whose refresh timer the failure handler stops.
    std::function<std::vector<ModuleWindowId>(const CommandObject &self)> refreshWindows;
    // Windows whose StatusLabel1 receives a warning of the given label kind.
    std::function<std::vector<ModuleWindowId>(WarningLabel label, const CommandObject &drained)> labelWindows;
    // Dialog timers the failure handler stops while the box is open.
    std::vector<DialogTimerId> dialogTimers;
    // Warning texts of the unsolicited status reports.
    std::vector<StatusWarning> warnings;
    // Whether the bus-status label turns red before the bus status is written.
    bool busStatusRed = false;
    // Frames other than status reports found by the drain (e.g. loader replies the family parks);
    // unset: dropped.
    std::function<void(uint16_t idWord, const CanMsg &msg, const char *time)> otherFrame = {};
    // Further timers the failure handler stops after the dialog timers (restarted on Retry when they ran).
    std::function<std::vector<TimerControl *>()> extraTimers = {};
    // Runs on Retry before the timers restart (e.g. to repeat a bus-mode command).
    std::function<void(CommandObject &self)> onRetry = {};
    // Every read is one request, never retried and never asking the user (the crate unit): the read of a module that
    // answers awaits its answer after the time-out as a silent repeat would, so a module a little late is read, not
    // taken for silent.
    bool readsOnce = false;
};

// Where a read drains pending frames first.
enum class DrainFor {
    Window,  // channel reads: on behalf of the module the family window shows (self when none)
    Self,    // module reads: on the object's own behalf
    None,    // no drain (requests outside the classic cycle)
};

// One frame of the receive queue of the CAN line: the library's buffer first, else the adapter's queue.
// False when neither holds one (or there is no library).
bool readQueuedFrame(uint16_t &idWord, CanMsg &msg, TimeText &time);

// A frame taken from the receive queue that the log-on scan takes as an announcement: {0xD8, S, class} on a
// module identifier, never the answer of a read.
bool isQueuedAnnouncement(uint16_t idWord, const CanMsg &msg);
// Announcements that a drain took from the receive queue, kept for the log-on scan (any thread): a module
// announcing while windows read is taken in by the next scan instead of waiting for its next announcement.
// A module's newer announcement replaces its kept one; the module answers (CommandObject::announced). False (and
// nothing kept) for any other frame.
bool keepIfAnnouncement(uint16_t idWord, const CanMsg &msg);
// Forgets the kept announcement of the module with this identifier word (it left the module list).
void forgetKeptAnnouncement(uint16_t idWord);
// Takes the oldest kept announcement; false when none is kept.
bool takeKeptAnnouncement(uint16_t &idWord, CanMsg &msg);
bool announcementKept();
// Forgets every kept announcement (a new module list starts from what the modules announce to it).
void forgetKeptAnnouncements();

// A module's answer this long after its request is far past any read's wait: a map paint does not read a module out of
// answering until this long after a request of it went unanswered, so it never meets that answer.
constexpr int kLateAnswerHorizonMs = 1000;

// Most frames a single drain takes, so a device that floods the bus cannot hold the GUI forever.
constexpr int kMaxDrainFrames = 4096;

// Base of every command class: module identity, cached status, transfer state and the request cycle.
class CommandObject {
public:
    explicit CommandObject(const FamilyLinks &links);
    virtual ~CommandObject();
    CommandObject(const CommandObject &) = delete;
    CommandObject &operator=(const CommandObject &) = delete;

    // Module identifier as announced at log-on (bit 0 as it came).
    void SetIdentifier(uint16_t identifier) { m_identifier = identifier; }
    // The identifier word of the module: (CAN line << 12) | module identifier, bit 0 as the family uses
    // it. Log-on and log-off go out on this word, whoever calls them.
    uint16_t GetIdentifier() const;
    uint16_t moduleIdentifier() const { return m_identifier; }
    // How GetIdentifier treats bit 0 (set from the family row when the module list creates the object).
    void SetIdentifierUse(IdentifierUse use) { m_identifierUse = use; }
    IdentifierUse identifierUse() const { return m_identifierUse; }
    void SetDeviceClass(uint8_t deviceClass) { m_deviceClass = deviceClass; }
    uint8_t GetDeviceClass() const { return m_deviceClass; }
    // Last general status byte read or stored; no bus traffic.
    uint8_t GetCachedStatus() const { return m_cachedStatus; }
    void SetCachedStatus(uint8_t status) { m_cachedStatus = status; }
    // Logs the module on (1) or off (0) at the library on GetIdentifier and keeps the state.
    void LogOnOff(uint8_t state);
    uint8_t logOnFlag() const { return m_logOn; }

    uint32_t transferState() const { return m_transferState; }
    uint8_t retryCount() const { return m_retryCount; }

    // The module's health (health.h): kept by its identifier word, shared by every object of the module.
    Health health() const;
    // Given up on: only the watch (once per period, no box) and the user's own commands ask it.
    bool givenUp() const { return health() == Health::GivenUp; }
    // Not answering (silent, given up on, or waiting in its boot loader): under the watch or left alone, drawn
    // not answering.
    bool watched() const { return !drawnAnswering(health()); }
    // Whether a read in the pass open now sends nothing for this module.
    bool leftAlone() const;
    // Reports an event of the module's health and carries out the table's action (windows and map told).
    void report(HealthEvent event);
    // The same for the module of an identifier word (the firmware loaders, which name modules by it).
    static void reportFor(uint16_t idWord, HealthEvent event);
    // A module's log-on frame taken from the bus (the log-on scan, a drain that keeps it): the module answers, and
    // the bus takes frames again (any thread).
    static void announced(uint16_t idWord);
    void giveUp() { report(HealthEvent::BoxAbort); }
    // The watch's one request to an object that no module list holds (run in a watch pass); the module list's
    // objects are watched through their general-status read.
    virtual void watchRead() {}
    // The read by which the health judges the module when no reader of its own asks it (the watch, the read that
    // ends a write that reads nothing back): the general status of a module list's object, else watchRead().
    void healthRead();
    using StatusRead = uint16_t (*)(CommandObject &);
    // The module list's general-status read of this object's class.
    void setHealthRead(StatusRead read) { m_healthRead = read; }
    // The objects alive whose module is watched, for the watch.
    static std::vector<CommandObject *> watchedObjects();
    // Whether the bus was lost (no module answered since a box was answered while it took no frames).
    static bool busLost();
    // Reads that ended without an answer (refused, aborted, ignored) since construction: a caller that needs
    // all of its reads answered compares it before and after.
    unsigned unansweredReads() const { return m_unanswered; }
    // Writes that did not go out (send() false) since construction, for a caller that needs all of its frames sent.
    unsigned refusedSends() const { return m_refusedSends; }

    // The read cycle. msg holds the request; on true it holds the answer (bytes beyond its length
    // cleared) and time its time text. An answer shorter than minAnswerLength or not echoing the
    // request's first byte counts as no answer. accept, when given, can refuse an answer as well.
    bool request(uint8_t flags, CanMsg &msg, TimeText &time, DrainFor drain, uint8_t minAnswerLength,
                 const std::function<bool(const CanMsg &request, const CanMsg &answer)> &accept = {});
    // One attempt of the read cycle without failure handling: drain, request, check. On true the
    // transfer state is done and the retry count 0; on false nothing changes (the caller decides).
    // repeat: msg is the read whose attempt just went unanswered. Its answer may come while the drain before
    // the repeat runs; the drain then takes it as this attempt's answer, and nothing is sent again.
    // A read the health table asks Late (a module that answers, asked once) awaits its answer after the time-out
    // as long as that repeat would.
    bool requestOnce(uint8_t flags, CanMsg &msg, TimeText &time, DrainFor drain, uint8_t minAnswerLength,
                     const std::function<bool(const CanMsg &request, const CanMsg &answer)> &accept = {},
                     bool repeat = false);
    // One write with Write2Can, sent at once; nothing is read back. sentAt, when given, receives the
    // library's send time. False (and counted, refusedSends()) when the frame did not go out: no library, the
    // bus held by a pause's holder, the library did not take it; a frame the adapter refused (a full send
    // queue) reached no module, and a user's command is told so (RequestPass::unsentFrames).
    bool send(uint8_t flags, const CanMsg &msg, TimeText *sentAt = nullptr);

    // Silent retry (four times, 10 ms apart) or the "Communication error!" box.
    void HandleCommError();
    // Requests and failure boxes under way on the GUI thread (a box runs a nested event loop): while any
    // is, nothing may delete the module list, since the object that asked is still on the stack.
    static int requestsUnderWay();
    // Empties the library's receive queue and turns unsolicited status reports into warnings.
    // onBehalf: the module the drain runs for (nullptr: this object). idWord and msg are scratch.
    void DrainStatusFrames(CommandObject *onBehalf, uint16_t &idWord, CanMsg &msg);
    // Frames a unit sends on an identifier of its own (the crate unit's alarms): whichever object's drain takes
    // them, they reach their handler, not the drainer's family. One route at a time, on the 11-bit identifier of
    // idWord; a handler of nullptr ends it.
    using FrameHandler = void (*)(uint16_t idWord, const CanMsg &msg, const char *time);
    static void routeFrames(uint16_t idWord, FrameHandler handler);

    // A read whose answer the drain may take: its request identifier word and bytes, and the answer checks of
    // the read cycle. The drain stops at the answer, which it leaves in answer and time.
    struct OwedAnswer {
        uint16_t idWord;
        const CanMsg &request;
        uint8_t minLength;
        const std::function<bool(const CanMsg &request, const CanMsg &answer)> &accept;
        CanMsg answer{};
        TimeText time{};
        bool taken = false;
    };

protected:
    const FamilyLinks &links() const { return m_links; }
    // A read without failure handling (no retries, no box) went unanswered: counted and reported as the pass
    // asks (quietly, or as a paint's).
    void readUnanswered();

private:
    // The identifier word requests go out on: bit 0 cleared, the request flags are ORed in.
    uint16_t requestIdentifier() const;
    void countUnanswered();
    // The reading event of the pass open now (health.h) and how it asks this module.
    HealthEvent readEvent() const;
    // The box answer that stands for this module now (Count for none): its pass's, else the loss's (health.h).
    HealthEvent passAnswer() const;
    // The outcome event of a request that went unanswered without asking the user, read with this event.
    HealthEvent missEvent(HealthEvent reading) const;
    // Reports a miss of a read without a box to the health, once per module and pass.
    void reportMiss(HealthEvent reading);
    Ask asking() const;
    // The read that went unanswered: its request, so that an answer after the time-out proves the module alive.
    void noteOwed(uint16_t idWord, const CanMsg &request);
    // A request to the module goes out in the pass open now: the pass has asked it.
    void noteAsked();
    // A request of this object's that went unanswered in the pass open now, and whether an answer to this request may
    // be the one to such an earlier request, after the pass's box put the module out of answering (PassScope).
    void noteMissedItem(const CanMsg &request);
    bool answerMayBeStale(const CanMsg &request) const;
    void drainBeforeRequest(DrainFor drain, OwedAnswer *owed = nullptr);
    // Drains the queue for the answer of the read unanswered just now; on true msg and time hold it.
    bool takeOwedAnswer(uint16_t idWord, const CanMsg &request, uint8_t minLength,
                        const std::function<bool(const CanMsg &request, const CanMsg &answer)> &accept, DrainFor drain,
                        CanMsg &msg, TimeText &time);
    void drainFrames(CommandObject *onBehalf, uint16_t &idWord, CanMsg &msg, OwedAnswer *owed);
    void showWarnings(const CommandObject &drained, uint16_t idWord, const CanMsg &msg);

    const FamilyLinks &m_links;
    uint16_t m_identifier = 0;
    IdentifierUse m_identifierUse = IdentifierUse::BitZeroCleared;
    uint8_t m_logOn = 0;
    uint8_t m_deviceClass = 0;
    uint8_t m_cachedStatus = 0;
    uint32_t m_transferState = TransferNone;
    uint8_t m_retryCount = 0;
    std::atomic<unsigned> m_unanswered{0};
    std::atomic<unsigned> m_refusedSends{0};
    StatusRead m_healthRead = nullptr;
    // The last request's frame was refused by the adapter: it failed at once as not sent, which judges no module.
    bool m_notSent = false;
};

}  // namespace hvcontrol::access
