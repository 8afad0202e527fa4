// Pause of the bus-reading pollers during a firmware run.
#include "pollerpause.h"

#include "access/cancom.h"

namespace hvcontrol::firmware {

// Stops the refresh timers and module window workers, and later restarts just those it stopped.
// pause() gathers the timers it can reach, switches off the enabled ones and records them beside
// the paused workers. resume() works from these two records alone.
void PollerPause::pause()
{
    using namespace access;
    std::vector<TimerControl *> timers;
    for (int i = 0; i < int(ModuleWindowId::Count); ++i)
        if (ModuleWindowService *w = Services::moduleWindow(ModuleWindowId(i))) {
            timers.push_back(&w->TimerHVChRefresh());
            if (w->pauseRefreshWorker())
                m_workers.push_back(w);
        }
    for (int i = 0; i < int(DialogTimerId::Count); ++i)
        if (TimerControl *t = Services::dialogTimer(DialogTimerId(i)))
            timers.push_back(t);
    if (MainWindowService *main = Services::mainWindow())
        timers.push_back(&main->GesStatTimer());
    if (LogOnService *logOn = logOnService()) {
        timers.push_back(&logOn->LogOnTimer());
        timers.push_back(&logOn->ReadStatTimer());
    }
    for (TimerControl *t : timers)
        if (t->isEnabled()) {
            // Only a timer found enabled is recorded, so one that was already off stays off after
            // resume().
            t->setEnabled(false);
            m_timers.push_back(t);
        }
}

void PollerPause::resume()
{
    for (access::TimerControl *t : m_timers)
        t->setEnabled(true);
    for (access::ModuleWindowService *w : m_workers)
        w->resumeRefreshWorker();
    // With both lists emptied, a second resume() restarts nothing.
    m_timers.clear();
    m_workers.clear();
}

}  // namespace hvcontrol::firmware
