// The xakvo logger (level letter, thread, microsecond time, delta) and the two general message boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// <syslog.h> would turn the level names below into macros of its own.
#undef LOG_ERR
#undef LOG_WARNING
#undef LOG_INFO
#undef LOG_DEBUG

constexpr std::uint32_t LOG_FATAL = 0x2000;  // XML fatal errors
constexpr std::uint32_t LOG_ERR = 0x3000;
constexpr std::uint32_t LOG_WARNING = 0x4000;
constexpr std::uint32_t LOG_INFO = 0x6000;
constexpr std::uint32_t LOG_DEBUG = 0x7000;

// Lines at this level or more severe (numerically lower or equal) also go to standard error.
constexpr std::uint32_t LOG_STDERR_THRESHOLD = LOG_INFO;
constexpr int LOG_LINE_SIZE = 1024;

// Writes one line: "<E|W|I|D> DVK <tid%10000> <s>.<ms> <us> <delta> <message>\n".
void syslog(std::uint32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Formats into one shared static buffer of 1,024 bytes; valid until the next call. Not re-entrant.
const char *tmpFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Information box "PrintBox" with OK, through the prompt service.
void PrintBox(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Box captioned with the formatted text, showing the thread's last error code as a number.
void SystemErrorBox(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The thread's last error code (what SystemErrorBox explains); errno values or a device status.
void SetLastError(std::uint32_t code);
std::uint32_t GetLastError();

// Internal checks: report the failed condition with its source location (log line at LOG_ERR and a box)
// and return false, so that the caller refuses the operation instead of going on with a bad value.
bool lvCheckFailed(const char *condition, const char *file, int line);
#define LV_CHECK(cond) ((cond) ? true : lvCheckFailed(#cond, __FILE__, __LINE__))
// Same report for a named failure that is not a C condition ("SI_Open", "rc != 0").
#define LV_CHECK_TEXT(ok, text) ((ok) ? true : lvCheckFailed(text, __FILE__, __LINE__))

namespace lvsupply {
// Runs ask (a box that waits for the user) with the exchange lock released when the calling thread holds
// it, and takes the lock again afterwards: a box must never keep other threads' exchanges waiting, nor
// wait itself for a thread that waits on the lock. Every box of the core goes through it.
void outsideExchangeLock(const std::function<void()> &ask);
}  // namespace lvsupply

namespace lvsupply::logging {
// Where lines go. The debugger channel goes to the file named by $XAKVO_DEBUG_LOG when set, else
// nowhere; the standard error channel goes to the logging category "ovra.lv" (errors and warnings
// show, informational lines only when the category's info level is enabled). Tests replace either (empty function restores the default).
using Sink = std::function<void(const char *line)>;
void setDebugSink(Sink sink);
void setStderrSink(Sink sink);
// Replaces the tick counter (ticks, frequency in Hz) and restarts the time base (tests).
void setClock(std::function<std::uint64_t()> ticks, std::uint64_t frequency);
// Restarts the time base: the next line shows time 0 and delta +0.
void resetTimeBase();
// A line only for the debugger channel whatever its level (the start-up self-test of the levels).
void debugOnly(std::uint32_t level, const char *message);
// Assembles a line as syslog would, for level and message text, into out (LOG_LINE_SIZE bytes).
void formatLine(char *out, std::uint32_t level, const char *message);
char levelLetter(std::uint32_t level);
}  // namespace lvsupply::logging
