// Ending xakvo on SIGTERM and SIGINT through its normal teardown, without asking anything.
#pragma once

namespace xakvo {

// Catches SIGTERM and SIGINT. On either, once the event loop turns (a retry's loop included): a
// running exchange gives up at its next failed attempt, every window closes without a question and
// the event loop ends, so that main tears down as after "Exit" and closes the device. GUI thread.
void installTerminationHandler();
// Ends the program from wherever it is (the main window's close, a signal): the exchange under way gives
// up without its box, no further one is made, and the event loop ends, so that main tears down and closes
// the device. When the event loop does not run yet (the scan), it is not started. GUI thread.
void endProgram();
// The program's event loop, unless the program was asked to end before it (then 0); endProgram ends it.
int runEventLoop();
// True once the program was asked to end (main then skips or leaves the event loop).
bool terminationRequested();

}  // namespace xakvo
