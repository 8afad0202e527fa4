// Start-up of xakvo: banner and self-test lines, command line, main window, link, scan and poll.
#pragma once

#include <memory>
#include <string>

namespace xakvo {
class MainWindow;

// The port word from the command line (only the firmware update uses it).
extern std::string portWord;

// argv[1..] joined by blanks: the one command-line text the program reads.
std::string joinArguments(int argc, char **argv);

// Everything before the event loop. Null when the program must end (exit code 0): the user aborted the
// scan or gave up on the USB device. The window is shown and polls every 100 ms.
std::unique_ptr<MainWindow> startProgram(const std::string &commandLine);

// The whole program after the application object: start-up, event loop, teardown. Its exit code.
int runProgram(const std::string &commandLine);

// After the event loop: closes the USB device unless running without hardware.
void finishProgram();
}  // namespace xakvo
