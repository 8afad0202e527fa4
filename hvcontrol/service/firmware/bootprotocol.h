// The byte protocol of the classic boot loaders (command byte 0xFC), written once. The classic modules
// and the crate unit speak the same routine with other settings (BootProtocol).
//
// Worker thread: these routines use only the CAN function table of the run's context.
#pragma once

#include "loaderrun.h"

#include <ovracan/ovracan.h>

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hvcontrol::firmware {

// One per running sequence.
struct BootState {
    uint8_t answer = 0;       // status byte of the last answer; 0 when none came
    uint8_t awaitAnswer = 0;  // 1: SendBootByte waits for the answer after sending
    uint8_t longDelay = 0;    // 1: SendBootByte pauses 1000 ms after sending instead of 2 ms
};

// Where the two users of the protocol differ.
struct BootProtocol {
    bool anyFrameIsAnswer;    // the first frame that can be the target's is the answer (crate), else only
                              // {0xFC, s} on the character identifier
    bool resendEvery20Misses; // the same character again after every 20 misses
    bool answerLogOns;        // drains before each character and acknowledges log-on announcements
    int missLimit;            // the answer wait gives up at this miss
    bool honourLongDelay;     // the 1000 ms pause after 'E' (longDelay)
    bool characterIdPlusOne;  // characters on target + 1 (crate), else on target | 1
    WaitKind waits;           // how the sequence's own waits pass
    int pauseAfterEntryMs;    // after the entry message
};

inline constexpr BootProtocol kClassicProtocol{false, true, true, 1000, true, false, WaitKind::Sleep, 200};
inline constexpr BootProtocol kFlashAllProtocol{false, true, true, 1000, true, false, WaitKind::Sleep, 100};
inline constexpr BootProtocol kCrateProtocol{true, false, false, 1001, false, true, WaitKind::CanDelay, 100};

// Command bytes and answer codes.
namespace boot {
constexpr uint8_t kCommand = 0xFC;
constexpr uint8_t kReadyPoll = 0x01, kErase = 'E', kProgram = 'P';
constexpr uint8_t kReady = 0x01, kNotErased = 0x02, kErased = 0x03, kNotProgrammed = 0x04, kProgrammed = 0x05,
                  kFault = 0x06, kAccepted = 0x2A;
constexpr uint8_t kAnnouncement = 0x07;
}  // namespace boot

// Status texts of the loaders, exactly as shown (trailing blanks count).
namespace texts {
inline const QString kBlank = QStringLiteral(" ");
inline const QString kNoFile = QStringLiteral("No file was selected!");
inline const QString kWrongFile = QStringLiteral("Wrong hex file for selected device!");
inline const QString kWrongFileUnit = QStringLiteral("Wrong hex file for io-unit!");
inline const QString kReady1 = QStringLiteral("Ready?         ");
inline const QString kNotReady1 = QStringLiteral("Not ready!     ");
inline const QString kNoVfp = QStringLiteral("No Vfp error!");
inline const QString kErasing = QStringLiteral("erased?       ");
inline const QString kNotErased = QStringLiteral("Not erased!   ");
inline const QString kErased = QStringLiteral("Erased!       ");
inline const QString kNoVfpErase = QStringLiteral("No Vfp error! ");
inline const QString kReady2 = QStringLiteral("Ready?        ");
inline const QString kNotReady2 = QStringLiteral("Not ready!    ");
inline const QString kNotProgrammed = QStringLiteral("Not programmed!");
inline const QString kRestart = QStringLiteral("Please wait a moment to restart!");
inline const QString kProgrammed = QStringLiteral("Programmed!");
inline const QString kTimeOut = QStringLiteral("CAN time out!");
// A verdict of the boot loader could not be told apart from the answer to another byte.
inline const QString kStateUnknown =
    QStringLiteral("The module's state is unknown: its answers cannot be told apart from each other! Press "
                   "\"flash programming\" to load it again now. After a restart of the program it is neither on "
                   "the map nor offered: switch the module off and on, then start the program (its start-up "
                   "offers the load when the module waits in its boot loader).");
inline const QString kUnitStateUnknown =
    QStringLiteral("The unit's state is unknown: its answers cannot be told apart from each other! Press "
                   "\"flash programming\" to load it again now; after a restart of the program, switch the "
                   "crate off and on first.");
// The target answered a read from its application after the entry message: it never started its boot
// loader (its entry guard word differs from the program's setting, or it refuses the entry).
inline const QString kEntryUnheeded =
    QStringLiteral("The module did not start its boot loader: it ignored the entry message and still runs its "
                   "application (check the boot guard word setting). Nothing was changed.");
// A crate unit that answers none of its first ready polls.
inline const QString kUnitDeaf =
    QStringLiteral("The unit answers no ready poll: it did not start its boot loader, or it waits in it without "
                   "hearing the poll. Switch the crate off and on, then load it again.");
// Added to a Cancel's text once the target was sent to its boot loader.
// The classic modules' boot loader does not announce itself after the entry message: only a power cycle
// makes it announce, and the start-up offers the load for a module that announces it.
inline const QString kClassicStaysInLoader =
    QStringLiteral("The module stays in its boot loader: press \"flash programming\" to load it again, or "
                   "switch the module off and on and start the program again (its start-up then offers the load).");
// A module left waiting that answers neither ready polls nor reads of its application.
inline const QString kDeafInLoader =
    QStringLiteral("The module answers neither in its boot loader nor from its application: switch it off "
                   "and on, then load it again.");
inline const QString kModuleStaysInLoader =
    QStringLiteral("The module stays in its boot loader: press \"flash programming\" to load it again. After a "
                   "restart of the program, switch the module off and on first: its start-up then offers the load.");
inline const QString kUnitStaysInLoader =
    QStringLiteral("The unit stays in its boot loader: press \"flash programming\" to load it again.");
}  // namespace texts

// Frame helpers of the boot-loader protocols (worker thread).
// A message of the given bytes.
CanMsg canMessage(std::initializer_list<uint8_t> bytes);
// Writes one frame at once (time text "00:00:00.000").
void writeFrame(const RunContext &ctx, uint16_t idWord, const CanMsg &msg);
// Reads one pending frame of the CAN line of lineWord: the library's queue first, then the adapter;
// false when none is pending.
bool receiveFrame(const RunContext &ctx, uint16_t lineWord, uint16_t &idWord, CanMsg &msg);

// The protocol over one target. Every routine runs on the worker.
class BootChannel {
public:
    BootChannel(const RunContext &ctx, const BootProtocol &protocol, BootState &state, uint16_t target)
        : m_ctx(ctx), m_p(protocol), m_state(state), m_target(target) {}

    // Shown at once when an answer wait gives up ("CAN time out!").
    std::function<void()> onTimeOut;
    // Where any frame is the answer: identifiers (bit 0 ignored) whose frames cannot be the target's
    // (the listed modules); their frames are passed over like frames shorter than 2 bytes and log-on
    // announcements.
    void passOver(std::vector<uint16_t> identifiers) { m_passOver = std::move(identifiers); }

    const BootProtocol &protocol() const { return m_p; }
    uint16_t target() const { return m_target; }
    uint16_t characterId() const { return m_p.characterIdPlusOne ? uint16_t(m_target + 1) : uint16_t(m_target | 1); }
    const RunContext &context() const { return m_ctx; }

    // The entry message {0xFC, guard high, guard low} on the target identifier as stored.
    void EnterBootLoader();
    // Drains (answering log-ons where the protocol says so), sends one byte, pauses, and with
    // awaitAnswer set waits for the answer and stores its status byte in the state.
    void SendBootByte(uint8_t byte);
    // Takes in the answers the module still owes for bytes already judged (the sequence calls it after its
    // last verdict; SendBootByte before every byte). An answer {0xFC, s} does not say which byte it
    // answers, and a byte sent n times may be answered n times (a device that answers every copy) or
    // once (one that answers only the first). The answers beyond the first are taken in as they come,
    // also while the characters of the next record go out, and never as a verdict: before a byte whose
    // answer is awaited the channel waits for them only until a device answering every copy would have
    // answered them all (the copies' send times plus the delay its verdict showed, with a margin); those
    // still missing then count as lost. An answer that no byte owes means that a verdict may have been
    // another byte's: stateUnknown(). Log-on announcements met are answered as the drain answers them;
    // after the last verdict (answerLogOns false) they are left to the program (a restarted module is
    // logged on by it), and the whole answer wait is watched when answers were counted as lost.
    void settleOwedAnswers(bool answerLogOns = true);
    // A verdict could not be told apart from another byte's answer: the module's state is unknown.
    // From then on SendBootByte sends nothing (its answer reads 0).
    bool stateUnknown() const { return m_unknown; }
    // The boot loader answered in this run (it took the entry message, or was waiting already).
    bool reachedLoader() const { return m_answers > 0; }
    // Reads one pending frame of the target's CAN line; false when none is pending.
    bool readPending(uint16_t &idWord, CanMsg &msg);
    // Reads pending frames up to the first that can be the target's (frames passed over skipped, see
    // passOver); false when none is pending.
    bool readPendingOfTarget(uint16_t &idWord, CanMsg &msg);
    // Drops every frame queued on the target's CAN line (log-on announcements answered where the
    // protocol answers them); bounded against a flooding bus.
    void discardPending();
    // Writes one frame at once.
    void write(uint16_t idWord, const CanMsg &msg);

private:
    using Clock = std::chrono::steady_clock;
    void sendCharacter(uint8_t byte);
    // Reads frames until `until` (at least what is pending; with owedOnly, only while answers are owed):
    // answers are counted as owed ones (answerOutsideWait), log-on announcements answered where the
    // protocol and answerLogOns say so, anything else dropped. Owed answers still missing once they are
    // overdue (m_owedBy) are lost.
    void takeIn(Clock::time_point until, bool owedOnly, bool answerLogOns);
    void answerOutsideWait();
    bool passedOver(uint16_t idWord, const CanMsg &msg) const;
    bool isAnswer(uint16_t idWord, const CanMsg &msg) const;

    const RunContext &m_ctx;
    const BootProtocol &m_p;
    BootState &m_state;
    uint16_t m_target;
    std::vector<uint16_t> m_passOver;
    int m_owed = 0;                  // answers still owed for bytes already judged
    Clock::time_point m_owedBy{};    // a device answering every copy has answered them all by then
    Clock::time_point m_quietFrom{}; // no answer to the last verdict's byte can come after this
    int m_writtenOff = 0;            // owed answers that did not come by then (lost, or very late)
    bool m_verdictAtRisk = false;    // a verdict was taken while written-off answers could still come
    int m_answers = 0;               // answers of the boot loader in this run
    bool m_unknown = false;
    bool m_sentAny = false;  // a byte of this run went out
};

// The routines by their names (each a one-line call into BootChannel).
inline void SetAwaitAnswer(BootState &s, uint8_t on) { s.awaitAnswer = on; }
inline void SetLongDelay(BootState &s, uint8_t on) { s.longDelay = on; }
inline uint8_t GetBootAnswer(const BootState &s) { return s.answer; }
inline void EnterBootLoader(BootChannel &c) { c.EnterBootLoader(); }
inline void SendBootByte(BootChannel &c, uint8_t byte) { c.SendBootByte(byte); }
// The module's seven-character device text through WriteReadfCan on identifier | 1; empty when the
// module does not answer {DLC 8, 0xFC, ...}. Its application answers; its boot loader does not.
std::string GetDeviceText(const RunContext &ctx, uint16_t moduleId);
// The same; nothing when the module does not answer.
std::optional<std::string> readDeviceText(const RunContext &ctx, uint16_t moduleId);
// The crate unit's settings of the same routines.
void SendUnitNmt(const RunContext &ctx, uint16_t target, uint8_t command);
inline void EnterUnitBootLoader(BootChannel &c) { c.EnterBootLoader(); }
inline uint8_t SendUnitBootByte(BootChannel &c, BootState &s, uint8_t byte, bool await)
{
    s.awaitAnswer = await ? 1 : 0;
    c.SendBootByte(byte);
    return await ? s.answer : 0;
}

// The entry guard word of the boot loaders: a plain 16-bit setting (it goes on the bus), never logged.
uint16_t BootGuardWord();

}  // namespace hvcontrol::firmware
