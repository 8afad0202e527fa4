// What the frame's dialogs and windows use of the main window: its place on the screen, the help entry,
// the log-on and status timers, the crate button and the bit-rate pause of the service entries.
#pragma once

#include <QRect>
#include <functional>

class QTimer;

namespace hvcontrol {

// The main window registers itself as this port for its lifetime: port<MainWindowPort>() (ui/ports.h)
// is null before it is created and after it is gone. GUI thread only.
class MainWindowPort {
public:
    virtual ~MainWindowPort() = default;
    // The main window's geometry: dialogs without a parent centre themselves on it.
    virtual QRect mainGeometry() const = 0;
    // The "Help of ovradesk" entry (F1 in the frame's dialogs).
    virtual void showHelp() = 0;
    // The log-on scan timer and the general-status timer (never null while the window exists).
    virtual QTimer *logOnTimer() const = 0;
    virtual QTimer *generalStatusTimer() const = 0;
    // The crate controller button of the tool bar.
    virtual void setCrateButtonEnabled(bool enabled) = 0;
    // Runs work as the bit-rate entry runs its dialog: every bus poller paused (50 ms before, 100 ms after),
    // then restarted.
    virtual void runWithBitRateTimersPaused(const std::function<void()> &work) = 0;
};

}  // namespace hvcontrol
