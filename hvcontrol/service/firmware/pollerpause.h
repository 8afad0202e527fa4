// Pause of every bus-reading poller for the time of a firmware run: the refresh timers and refresh
// workers of the module windows, the service dialogs' poll timers and the main window's log-on and
// status timers, found through the access layer's services. Exactly those that ran are restarted.
#pragma once

#include "access/services.h"

#include <vector>

namespace hvcontrol::firmware {

class PollerPause {
public:
    PollerPause() = default;
    ~PollerPause() { resume(); }
    PollerPause(const PollerPause &) = delete;
    PollerPause &operator=(const PollerPause &) = delete;

    // GUI thread. Stops every running poller and remembers it; a second pause adds what runs now.
    void pause();
    // GUI thread. Restarts what pause() stopped; a no-op when nothing is paused.
    void resume();
    // Forgets what pause() stopped without restarting it: the program ends and its windows go.
    void release()
    {
        m_timers.clear();
        m_workers.clear();
    }
    bool paused() const { return !m_timers.empty() || !m_workers.empty(); }

private:
    std::vector<access::TimerControl *> m_timers;
    std::vector<access::ModuleWindowService *> m_workers;
};

}  // namespace hvcontrol::firmware
