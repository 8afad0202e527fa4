// A QTimer seen as the access layer's stoppable timer. Enabling a running timer leaves it running (it does
// not restart its interval).
#pragma once

#include "access/services.h"

#include <QTimer>

namespace hvcontrol {

class QTimerControl : public access::TimerControl {
public:
    explicit QTimerControl(QTimer *timer) : m_timer(timer) {}
    bool isEnabled() const override { return m_timer->isActive(); }
    void setEnabled(bool enabled) override
    {
        if (!enabled)
            m_timer->stop();
        else if (!m_timer->isActive())
            m_timer->start();
    }
    QTimer *timer() const { return m_timer; }

private:
    QTimer *m_timer;
};

// Enables a timer the way the form timers behave: an enabled timer keeps its running interval.
inline void enableTimer(QTimer *timer)
{
    if (!timer->isActive())
        timer->start();
}

}  // namespace hvcontrol
