// Ending a program on SIGTERM and SIGINT through its normal teardown.
#pragma once

#include <functional>

namespace platform {

// Catches SIGTERM and SIGINT. The signal handler only notes the signal and wakes the event loop; there,
// on the GUI thread, onTerminate runs once (the program closes its windows without questions and ends
// its event loop). A later call replaces onTerminate and arms it again. GUI thread, after the application object.
void installTerminationHandler(std::function<void()> onTerminate);
// True once a signal asked the program to end (long waits cut themselves short, main skips its loop).
bool terminationRequested();

}  // namespace platform
