// Texts of the main window.
#include "statusline.h"

#include "appstate.h"
#include "channels.h"
#include "communicate.h"
#include "siusb.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace xakvo {

namespace {

// printf in the C locale: the window shows "1.500", never the user's decimal comma.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Switches the locale of the calling thread only and puts the old one back before returning, so
// other threads and later code keep the user's settings. The buffer limits a result to 1023
// characters; vsnprintf cuts off anything longer.
std::string format(const char *fmt, ...)
{
    // Created once, on the first call, and kept for the life of the program.
    static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    locale_t old = uselocale(c);
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    uselocale(old);
    return buffer;
}

// Compares plain characters instead of calling isspace(), so the result depends neither on the
// locale nor on the sign of char.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// Starts from the defaults and replaces only what it can read: "COM3 0x100" gives port COM3 and
// flags 256, while "COM3" alone leaves the flags at 0x0A00.
CommandLine parseCommandLine(const std::string &line)
{
    CommandLine result;
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < line.size() && isSpace(line[i]))
            ++i;
    };
    skipSpace();
    const size_t start = i;
    while (i < line.size() && !isSpace(line[i]))
        ++i;
    // An empty or blank line leaves both defaults in place.
    if (i == start)
        return result;
    const std::string word = line.substr(start, i - start);
    // 63 characters are still accepted, 64 are refused. A refused port does not end the parsing;
    // the flag word after it is still read.
    if (word.size() > kMaxPortWord)
        result.portRefused = true;
    else
        result.port = word;

    skipSpace();
    if (i >= line.size())
        return result;
    const std::string rest = line.substr(i);
    // %i accepts a sign and then base 0 notation; a value beyond 32 bits wraps as the C library's
    // conversion into an int would not be defined, so take its low 32 bits.
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(rest.c_str(), &end, 0);
    // If no digits were converted, end still points to the start and the default flags stay.
    // Otherwise the valid prefix counts: "0x1F zz" gives 31, and "-1" gives 0xFFFFFFFF.
    if (end != rest.c_str())
        result.flags = static_cast<std::uint32_t>(value);
    return result;
}

std::string statusText(std::uint16_t status)
{
    std::string s;
    // The state bits are tested in order of precedence and only the first match is named: with
    // both STATUS_INHIBIT and STATUS_ON set, the text is "INHIBIT ".
    if (status & STATUS_INHIBIT)
        s = "INHIBIT ";
    else if (status & STATUS_UP)
        s = "UP ";
    else if (status & STATUS_DOWN)
        s = "DOWN ";
    else if (status & STATUS_ON)
        s = "ON ";
    else if (status & STATUS_SYNC)
        s = "Off ";
    else
        s = "OFF ";
    // Most severe first, the order operators know from the line.
    static const struct {
        std::uint16_t bit;
        const char *text;
    } kFlags[] = {
        {STATUS_TEMP, "TEMP "},       {STATUS_UMOD_MAX, "UModMax "}, {STATUS_IMOD_MAX, "IModMax "},
        {STATUS_USEN_MIN, "USenMin "}, {STATUS_USEN_MAX, "USenMax "}, {STATUS_POWER, "Power "},
        {STATUS_TIMEOUT, "Timeout "},  {STATUS_ILIMIT, "ILimit "},    {STATUS_RESERVED, "r "},
        {STATUS_RESERVED_ERROR, "R "}, {STATUS_SELFTEST, "!"},
    };
    // Unlike the state, these flags are independent, so every set bit adds its text in table
    // order.
    for (const auto &f : kFlags)
        if (status & f.bit)
            s += f.text;
    return s;
}

bool channelShown(const KEB &channel, std::uint32_t flags)
{
    if (!channel.present())
        return false;
    // The qualified name reads the module's own flags; the plain name flags is the parameter with
    // the command-line word.
    const bool slave = channel.MODULE_SYSTEM_CONFIG_DATA::flags & SYSFLAG_IS_SLAVE;
    return !slave || (flags & FCMD_EXPERT);
}

// Fixed field widths keep the columns of the lines aligned: module 3 at 12 V and 1.5 A begins "U3
// Usense: 12.000V  I:  1.500A". A value needing more than seven characters widens its field and
// shifts the rest.
std::string channelLine(const KEB &channel, int product, std::uint32_t flags)
{
    const MEASURE_0 &m0 = channel.measure0;
    std::string line = format("U%-3d Usense:%7.3lfV  I:%7.3lfA", int(channel.moduleId),
                              channel.rawToVoltage(m0.uSense), channel.rawToCurrent(m0.iModule));
    if (product == 16 || product == 18)
        line += format("  Umodule:%7.3lfV", channel.rawToVoltage(m0.uModule));
    const bool slave = channel.MODULE_SYSTEM_CONFIG_DATA::flags & SYSFLAG_IS_SLAVE;
    line += slave ? "  Slave:  " : "  Status: ";
    line += statusText(m0.status);
    if ((flags & FCMD_MEASURE2) && product == 17) {
        const MEASURE_2 &m2 = channel.measure2;
        line += format(", rx0Overflow: %u", unsigned(int(m2.rx0Overflow)));
        line += format(", rx1Overflow: %u", unsigned(int(m2.rx1Overflow)));
        line += format(", rx0Count: %u", unsigned(m2.rx0Count));
    }
    if (flags & FCMD_MEASURE3) {
        const MEASURE_3 &m3 = channel.measure3;
        // The same field, idle, is printed under a label that depends on the product: "idle" for
        // 16 and 18, "rx1Count" for the others.
        line += format((product == 16 || product == 18) ? ", idle: %u" : ", rx1Count: %u", unsigned(m3.idle));
        line += format(", mainCounter: %u", unsigned(m3.mainCounter));
    }
    return line;
}

// The count labelled "Write Errors" is the writeRetries counter. The four blanks ending the first
// part separate it from the module error counts.
std::string statisticsLine(unsigned pollCounter, const lvsupply::ComCounters &counters)
{
    // The two middle counters have no source in this program; they stay 0 as operators know them.
    return format("Measurement %u, Read Retrys: %u, Write Errors: %u, OtherMessage: %u, TraceOverflow: %u    ",
                  pollCounter, counters.readRetries, counters.writeRetries, 0u, 0u) +
           format("Module Read Errors: %u, Module Write Errors: %u", counters.moduleReadErrors,
                  counters.moduleWriteErrors);
}

std::string windowTitle(int product, int presentCount, int selected, std::uint32_t flags)
{
    // Both conditions are needed, since a selection means nothing without present modules. Channel
    // 0 is a valid selection, hence the test for >= 0.
    const std::string suffix = presentCount > 0 && selected >= 0 ? format(" channel U%d", selected)
                                                                 : std::string(": Looking for modules...");
    if (flags & FCMD_TITLE_NO_FLAGS)
        return format("XakVO controlling %s%s", productName(product), suffix.c_str());
    // %X prints upper-case hexadecimal without a prefix, so flags of 0x600 appear as
    // "(fCmdLine=600)".
    return format("XakVO controlling %s%s (fCmdLine=%X)", productName(product), suffix.c_str(), unsigned(flags));
}

}  // namespace xakvo
