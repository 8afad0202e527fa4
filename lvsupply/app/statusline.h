// Texts of the main window: command line, channel status lines, statistics line and title.
#pragma once

#include <cstdint>
#include <string>

class KEB;
namespace lvsupply {
struct ComCounters;
}

namespace xakvo {

constexpr const char *kDefaultPort = "COM4";
// Longest port word taken from the command line; a longer word is refused and the default kept.
constexpr std::size_t kMaxPortWord = 63;

struct CommandLine {
    std::string port = kDefaultPort;
    std::uint32_t flags = 0x0A00;
    bool portRefused = false;  // the word was longer than kMaxPortWord
};

// Reads "<port word> <flag word>" the way "%s %i" does: the flag word is decimal, 0x-hexadecimal or
// 0-octal (its longest valid prefix counts), missing or unreadable items keep their defaults.
CommandLine parseCommandLine(const std::string &line);

// State and flag texts of a status word, as the channel line shows them ("ON TEMP ILimit ").
std::string statusText(std::uint16_t status);

// One channel line, without the blank fill: module id, sense voltage, current, the terminal voltage for
// products 16 and 18, slave or status, flags, and the link counters selected by the flag word.
std::string channelLine(const KEB &channel, int productId, std::uint32_t flags);

// The expert statistics line.
std::string statisticsLine(unsigned pollCounter, const lvsupply::ComCounters &counters);

// "XakVO controlling QT730 channel U0", with " (fCmdLine=%X)" unless flag 0x800 is set.
std::string windowTitle(int productId, int presentCount, int selected, std::uint32_t flags);

// True when the channel is drawn: present, and not a slave unless in expert mode.
bool channelShown(const KEB &channel, std::uint32_t flags);

}  // namespace xakvo
