// Ending xakvo on SIGTERM and SIGINT through its normal teardown, without asking anything.
#pragma once

namespace xakvo {

// Catches SIGTERM and SIGINT. On either, once the event loop turns (a retry's loop included): a
// running exchange gives up at its next failed attempt, every window closes without a question and
// the event loop ends, so that main tears down as after "Exit" and closes the device. GUI thread.
void installTerminationHandler();
// True once a signal asked the program to end (main then skips or leaves the event loop).
bool terminationRequested();

}  // namespace xakvo
