// Wire frames, checksum, the exchange lock and the retry policy; the "Communication Problem" box is the
// program's, behind RetryPrompt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

constexpr std::uint8_t CMDID_IDENTITY = 0;
constexpr std::uint8_t CMDID_RDCMD = 2;
constexpr std::uint8_t CMDID_WRCMD = 3;
constexpr std::uint8_t CMDID_MEASURE0 = 4;  // 4..7: measurement blocks 0..3, read directly

constexpr std::uint32_t AREA_SEND_ACKNOWLEDGE = 0x10000;
constexpr std::uint32_t AREA_DEBUG = 0x20000;
constexpr int AREA_ACKNOWLEDGE_BYTES = 2;
constexpr int MAX_FRAME_DATA = 8;

constexpr std::uint8_t ANSWER_MODULE_TIMEOUT = 7;
constexpr std::uint8_t ANSWER_ACKNOWLEDGED = 6;

// Exchange results besides byte counts.
constexpr int COM_ABORTED = -1;        // retries given up (CANCEL), or a refused call
constexpr int COM_MODULE_TIMEOUT = -2;

// Root of the channel classes; carries no data.
class COMMUNICATE {
public:
    virtual ~COMMUNICATE() = default;
};

// The five exchanges. Each returns the number of data bytes on success, -1 or -2 on failure.
class COM_COMMUNICATE {
public:
    static int read(std::uint8_t idModGrp, std::uint8_t idCmd, void *rxBuffer, int rxBytes);
    static int readx(std::uint8_t idModGrp, std::uint8_t idCmd, std::uint32_t idX, void *rxBuffer, int rxBytes);
    static int write(std::uint8_t idModGrp, std::uint8_t idCmd, const void *txBuffer, int txBytes);
    static int writex(std::uint8_t idModGrp, std::uint8_t idCmd, std::uint32_t idX, const void *txBuffer, int txBytes);
    // Acknowledged write: returns 2 and the controller's return status.
    static int wrdx(std::uint8_t idModGrp, std::uint8_t idCmd, std::uint32_t idX, const void *txBuffer, int txBytes,
                    std::uint16_t *status, int rxBytes);
};

// Pure frame helpers (no I/O).
namespace lvsupply::frame {
// 0x5A XOR every byte.
std::uint8_t checksum(const std::uint8_t *bytes, std::size_t count);
// True when 0x5A XOR all bytes (checksum included) is zero; remainder gets that value.
bool answerValid(const std::uint8_t *bytes, std::size_t count, std::uint8_t *remainder = nullptr);
// Builds a request into out (at least 15 bytes) and returns its length. idX is used when extended;
// payload (writes) may be null when payloadBytes is 0. Fields are masked to their widths.
std::size_t buildRequest(std::uint8_t *out, std::uint8_t idModGrp, bool isRead, std::uint8_t idCmd, bool extended,
                         std::uint32_t idX, int dataBytes, const void *payload);
std::size_t answerLength(bool isRead, bool extended, int dataBytes, bool acknowledged);
// Where an answer's data (reads) or return status (acknowledged writes) starts: after byte 1, or after
// the three idX bytes when bit 3 of byte 1 says they follow.
std::size_t answerDataOffset(const std::uint8_t *answer);
enum class AnswerCheck { Accepted, WrongLength, WrongChecksum, Inconsistent };
// Judges got bytes received for a request whose answer has expected bytes, payloadBytes of which (data
// or return status) are taken from the answer's data offset. Accepted only when the count is the
// expected one, the checksum holds and the payload lies inside the answer before its checksum.
AnswerCheck checkAnswer(const std::uint8_t *answer, std::size_t got, std::size_t expected, std::size_t payloadBytes,
                        std::uint8_t *remainder = nullptr);
}  // namespace lvsupply::frame

// The transfer slots through which the data-area operations reach the link.
struct TRANSFER_TABLE {
    int (*read)(std::uint8_t, std::uint8_t, void *, int);
    int (*write)(std::uint8_t, std::uint8_t, const void *, int);
    int (*readx)(std::uint8_t, std::uint8_t, std::uint32_t, void *, int);
    int (*writex)(std::uint8_t, std::uint8_t, std::uint32_t, const void *, int);
    int (*wrdx)(std::uint8_t, std::uint8_t, std::uint32_t, const void *, int, std::uint16_t *, int);
};
extern TRANSFER_TABLE transfer;

namespace lvsupply {
// Puts the five exchanges into the slots (start-up with hardware).
void installExchanges();
// No-hardware mode: every slot logs "Unimplemented Function" and returns 0.
void installStubs();

// Counters shown in the expert lines of the main window (a snapshot; safe from any thread).
struct ComCounters {
    unsigned readRetries = 0;
    unsigned writeRetries = 0;
    unsigned moduleReadErrors = 0;
    unsigned moduleWriteErrors = 0;
};
ComCounters comCounters();

// The "Communication Problem" box, shown by the program while exchanges keep failing. The core calls it
// on the GUI thread only (an exchange on another thread queues its calls there) and never while the
// exchange lock is held. The box's CANCEL calls abortRetries().
class RetryPrompt {
public:
    virtual ~RetryPrompt() = default;
    // A failed attempt past the silent ones: show the box (modeless) unless it is shown. An exchange on
    // the GUI thread then lets pending events through, so that a click on CANCEL is handled.
    virtual void show() = 0;
    // The exchange that showed the box has ended.
    virtual void close() = 0;
};
// Installs the box (not owned; nullptr: none). Without a box a controller that stays silent past the
// silent retries makes the exchange give up, since nobody could ever cancel it.
void setRetryPrompt(RetryPrompt *prompt);
// CANCEL: every later failed attempt gives up at once. Safe from any thread.
void abortRetries();

// Retry state (tests and the exit path). Safe from any thread.
bool retryAborted();
int retryIndex();
bool retryDialogOpen();
void closeRetryDialog();
// Back to the start-up state: no dialog, not aborted, counters and index 0 (tests).
void resetRetryState();
// The flash programmer owns the bridge while it runs: every exchange is refused (-1) without a byte
// sent, so no timer (a trace waiting for its count, a dialog's poll) can put a frame between the
// programmer's bytes. Safe from any thread.
void holdLink(bool held);
bool linkHeld();
// The program is ending (its main window closed, or a signal): an exchange that is retrying ends at its
// next failed attempt or when its box lets it go on, without showing the box again, and every later
// exchange is refused (-1) without a byte sent, so that nothing holds the exit up. Until
// resetRetryState (tests). Safe from any thread.
void endExchanges();
bool exchangesEnded();
// Takes the link for the programmer only when no exchange is running (false: nothing changed). An
// exchange that is retrying when the link is taken ends as failed before its next attempt.
bool tryHoldLink();
// False once answers with another idX than their requests' made the link stop comparing it (until
// resetRetryState).
bool idXCompared();
// True while an exchange is running on any thread; a nested call from an event loop inside the retry
// dialog is refused with -1 instead of interleaving its frame with the running exchange.
bool exchangeBusy();
// A user's command that makes an exchange: run at once, or, when it comes while an exchange of the GUI
// thread is running (the events its box or its drain of late answers lets through), held and run from
// the event loop once that exchange has ended. GUI thread.
void afterExchange(std::function<void()> command);
// Whether user's commands wait for the exchange under way to end, or for the event loop to run them: a caller
// that makes one exchange after another (the poll) lets them go first. GUI thread.
bool commandsHeld();
}  // namespace lvsupply
