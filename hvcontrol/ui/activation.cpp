// Window activation without the round trips through modal boxes.
#include "activation.h"

#include <QApplication>
#include <QEvent>

namespace hvcontrol {

// Filters window events with one flag: a deactivation under a modal widget sets m_lostToBox, and
// the next WindowActivate uses it up and reports None, so the pair a box causes is swallowed
// together.
ActivationTracker::Change ActivationTracker::classify(const QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate) {
        if (QApplication::activeModalWidget()) {
            m_lostToBox = true;
            return Change::None;
        }
        return Change::Deactivated;
    }
    if (event->type() == QEvent::WindowActivate) {
        if (m_lostToBox) {
            m_lostToBox = false;
            return Change::None;
        }
        return Change::Activated;
    }
    return Change::None;
}

}  // namespace hvcontrol
