// Guard for timer handlers that talk to a device. A message box or modal dialog opened inside a handler
// runs a nested event loop in which the same timers fire again; the guard lets such a tick pass by
// instead of starting a second exchange in the middle of the first. GUI thread only.
#pragma once

namespace hvcontrol {

class ReentryGuard {
public:
    bool busy() const { return m_busy; }
    // Runs f unless a guarded call is already running; false when it was skipped.
    template <class F>
    bool run(F &&f)
    {
        if (m_busy)
            return false;
        m_busy = true;
        struct Release {
            bool &busy;
            ~Release() { busy = false; }
        } release{m_busy};
        f();
        return true;
    }

private:
    bool m_busy = false;
};

}  // namespace hvcontrol
