// Program-wide state of xakvo shared by the link, the protocol, the scan and the windows.
#pragma once

#include <cstdint>
#include <functional>

// Command-line flag word (default 0x0A00); the bits are the FCMD_* constants.
extern std::uint32_t fCmdLine;

enum : std::uint32_t {
    FCMD_NO_HARDWARE = 0x1,
    FCMD_CONFIG_FROM_MEMORY = 0x2,
    FCMD_MEASURE3 = 0x4,
    FCMD_TEST_WRITES = 0x10,
    FCMD_EXPERT = 0x20,
    FCMD_SCAN_ALL = 0x40,
    FCMD_SCAN_DIRECT = 0x80,
    FCMD_MEASURE_DIRECT = 0x100,
    FCMD_MEASURE1 = 0x200,
    FCMD_MEASURE2 = 0x400,
    FCMD_TITLE_NO_FLAGS = 0x800,
    FCMD_FILE_CHOICES_OPEN = 0x1000,
};
constexpr std::uint32_t FCMD_DEFAULT = 0x0A00;

// Module id of the selected channel, -1 until the scan selects the first present channel.
extern int selectedChannel;

namespace lvsupply {
// Title refresh of the main window, called by the USB link after enumeration. Default: nothing.
void setTitleRefresh(std::function<void()> refresh);
void refreshTitle();

// Ends the process with the code (the USB link's Cancel). Default std::exit; a test may install a
// handler that returns, and the caller then reports failure instead of going on.
void setProcessExit(std::function<void(int)> handler);
void exitProcess(int code);

// Plays the exclamation beep (retry box): what the program installed (tests count the calls), else
// nothing.
void setBeep(std::function<void()> beep);
void beep();
}  // namespace lvsupply
