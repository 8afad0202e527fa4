// Pauses of the start-up and of the frame's bus sequences: the event loop turns while user input, the
// frame's timers and closing the main window wait.
#pragma once

namespace hvcontrol {

// Pause of the start-up: the event loop turns (the window paints) while user input, the frame's timers
// and closing the main window are held until the start-up's waits end.
void startupPause(int ms);
// Marks a stretch of the start-up (scans between pauses) as waiting; nestable.
class StartupWait {
public:
    StartupWait();
    ~StartupWait();
    StartupWait(const StartupWait &) = delete;
    StartupWait &operator=(const StartupWait &) = delete;
};
// True while the start-up waits.
bool startupWaiting();
// Tests shorten the start-up pauses: every pause is multiplied by this factor (default 1.0).
void setStartupPauseScale(double scale);

}  // namespace hvcontrol
