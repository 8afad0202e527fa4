// xakvo logger, message boxes and internal-check reports.
#include "syslog.h"

#include "prompt/prompt.h"

#include <QLoggingCategory>
#include <QString>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using lvsupply::logging::Sink;

// Standard error of the program. Errors and warnings show by default; the informational lines (device
// found, program start) only when asked for: QT_LOGGING_RULES="ovra.lv.info=true".
Q_LOGGING_CATEGORY(lcLog, "ovra.lv", QtWarningMsg)

std::mutex g_sinkMutex;
Sink g_debugSink;
Sink g_stderrSink;

std::uint64_t monotonicNanos() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The microsecond clock: a tick counter scaled by a 32.32 fixed-point factor.
struct TimeBase {
    std::function<std::uint64_t()> ticks = monotonicNanos;
    std::uint64_t frequency = 1000000000ull;
    std::uint64_t factor = 0;  // zero until first use
    std::uint32_t origin = 0;
    bool haveOrigin = false;
    std::uint32_t previous = 0;
    bool firstLine = true;
};
TimeBase g_time;
// The update worker logs beside the GUI thread: the time base and the previous line's time are one
// state, read and written together under this lock, so that every delta belongs to its own line.
std::mutex g_timeMutex;
char g_tmpBuffer[LOG_LINE_SIZE];
thread_local std::uint32_t t_lastError = 0;

// Microseconds since the first reading, wrapping after 2^32 µs.
std::uint32_t microseconds() {
    if (g_time.factor == 0) {
        if (g_time.frequency == 0)
            return 0;
        // (1,000,000 × 2^32) / frequency; 1e6 × 2^32 fits easily in 64 bits.
        g_time.factor = (1000000ull << 32) / g_time.frequency;
    }
    const std::uint64_t product = g_time.ticks() * g_time.factor;  // low 64 bits kept
    const auto reading = static_cast<std::uint32_t>(product >> 32);
    if (!g_time.haveOrigin) {
        g_time.origin = reading;
        g_time.haveOrigin = true;
    }
    return reading - g_time.origin;
}

void writeDebug(const char *line) {
    Sink sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_debugSink;
    }
    if (sink) {
        sink(line);
        return;
    }
    static FILE *file = [] {
        const char *path = std::getenv("XAKVO_DEBUG_LOG");
        return path && *path ? std::fopen(path, "a") : nullptr;
    }();
    if (file) {
        std::fputs(line, file);
        std::fflush(file);
    }
}

void writeStderr(std::uint32_t level, const char *line) {
    Sink sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_stderrSink;
    }
    if (sink) {
        sink(line);
        return;
    }
    const auto text = QByteArray(line).chopped(line[0] && line[std::strlen(line) - 1] == '\n' ? 1 : 0);
    switch (lvsupply::logging::levelLetter(level)) {
    case 'E': qCCritical(lcLog, "%s", text.constData()); break;
    case 'W': qCWarning(lcLog, "%s", text.constData()); break;
    default: qCInfo(lcLog, "%s", text.constData()); break;
    }
}

void vformatLine(char *out, std::uint32_t level, const char *format, va_list args) {
    std::uint32_t t, delta;
    {
        std::lock_guard lock(g_timeMutex);
        t = microseconds();
        if (g_time.firstLine) {
            g_time.previous = t;
            g_time.firstLine = false;
        }
        delta = t - g_time.previous;
        g_time.previous = t;
    }
    const long tid = ::syscall(SYS_gettid);
    int n = std::snprintf(out, LOG_LINE_SIZE, "%c DVK %4.4ld %4u.%3.3u %3.3u ", lvsupply::logging::levelLetter(level),
                          tid % 10000, t / 1000000u, (t / 1000u) % 1000u, t % 1000u);
    if (delta > 9999)
        n += std::snprintf(out + n, LOG_LINE_SIZE - n, "      ");
    else
        n += std::snprintf(out + n, LOG_LINE_SIZE - n, "%+5d ", static_cast<int>(delta));
    // Leave room for the newline and the terminating zero.
    const int room = LOG_LINE_SIZE - n - 1;
    int m = std::vsnprintf(out + n, static_cast<std::size_t>(room), format, args);
    if (m < 0)
        m = 0;
    if (m > room - 1)
        m = room - 1;
    n += m;
    out[n++] = '\n';
    out[n] = '\0';
}

QString vformat(const char *format, va_list args) {
    char text[LOG_LINE_SIZE];
    std::vsnprintf(text, sizeof text, format, args);
    return QString::fromLocal8Bit(text);
}

}  // namespace

namespace lvsupply::logging {

char levelLetter(std::uint32_t level) {
    if (level <= 0x3FFF)
        return 'E';
    if (level <= 0x4FFF)
        return 'W';
    if (level <= 0x6FFF)
        return 'I';
    return 'D';
}

void setDebugSink(Sink sink) {
    std::lock_guard lock(g_sinkMutex);
    g_debugSink = std::move(sink);
}

void setStderrSink(Sink sink) {
    std::lock_guard lock(g_sinkMutex);
    g_stderrSink = std::move(sink);
}

void setClock(std::function<std::uint64_t()> ticks, std::uint64_t frequency) {
    const bool custom = static_cast<bool>(ticks);
    {
        std::lock_guard lock(g_timeMutex);
        g_time.ticks = custom ? std::move(ticks) : monotonicNanos;
        g_time.frequency = custom ? frequency : 1000000000ull;
    }
    resetTimeBase();
}

void resetTimeBase() {
    std::lock_guard lock(g_timeMutex);
    g_time.factor = 0;
    g_time.haveOrigin = false;
    g_time.firstLine = true;
    g_time.previous = 0;
}

static void formatLineF(char *out, std::uint32_t level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vformatLine(out, level, format, args);
    va_end(args);
}

void formatLine(char *out, std::uint32_t level, const char *message) {
    // Through "%s", so that the message is never read as a format.
    formatLineF(out, level, "%s", message);
}

}  // namespace lvsupply::logging

void syslog(std::uint32_t level, const char *format, ...) {
    char line[LOG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    vformatLine(line, level, format, args);
    va_end(args);
    writeDebug(line);
    if (level <= LOG_STDERR_THRESHOLD)
        writeStderr(level, line);
}

namespace lvsupply::logging {
void debugOnly(std::uint32_t level, const char *message) {
    char line[LOG_LINE_SIZE];
    formatLine(line, level, message);
    writeDebug(line);
}
}  // namespace lvsupply::logging

const char *tmpFormat(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_tmpBuffer, sizeof g_tmpBuffer, format, args);
    va_end(args);
    return g_tmpBuffer;
}

void PrintBox(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const QString text = vformat(format, args);
    va_end(args);
    lvsupply::outsideExchangeLock(
        [&] { platform::messageBox(text, QStringLiteral("PrintBox"), platform::Ok, platform::PromptIcon::Information); });
}

void SystemErrorBox(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const QString caption = vformat(format, args);
    va_end(args);
    // The code may be a device's status as well as a system error number, and a system's text for a
    // device status misleads ("Invalid cross-device link" for 0x12): show the number itself.
    const std::uint32_t code = t_lastError;
    const QString text = QStringLiteral("Error code 0x%1 (%2)").arg(code, 0, 16).arg(code);
    lvsupply::outsideExchangeLock(
        [&] { platform::messageBox(text, caption, platform::Ok, platform::PromptIcon::Information); });
}

void SetLastError(std::uint32_t code) { t_lastError = code; }
std::uint32_t GetLastError() { return t_lastError; }

bool lvCheckFailed(const char *condition, const char *file, int line) {
    const char *base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    syslog(LOG_ERR, "Assertion failed: %s, file %s, line %d", condition, base, line);
    const QString text = QStringLiteral("Assertion failed: %1\nFile: %2, line %3")
                             .arg(QString::fromLocal8Bit(condition), QString::fromLocal8Bit(base))
                             .arg(line);
    lvsupply::outsideExchangeLock([&] {
        platform::messageBox(text, QStringLiteral("Internal check"), platform::Ok, platform::PromptIcon::Error);
    });
    return false;
}
