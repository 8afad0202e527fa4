// Tells a window's own activations from the activation that a modal box takes away and gives back.
//
// A modal box (a message or input box of the window, a communication-error box inside a timer tick) takes
// the activation from the window and returns it when it closes. That is neither a deactivation nor an
// activation of the window: a window that reads its device on activation would otherwise read again after
// every box, and a device that stays silent would then raise box after box. GUI thread only.
#pragma once

class QEvent;

namespace hvcontrol {

class ActivationTracker {
public:
    enum class Change { None, Activated, Deactivated };
    // What a WindowActivate or WindowDeactivate event of the window means; None for any other event and for
    // the round trip through a modal box.
    Change classify(const QEvent *event);
    // The window was shown: whatever box took the activation last time, the next one is the window's own.
    void shown() { m_lostToBox = false; }

private:
    bool m_lostToBox = false;
};

}  // namespace hvcontrol
