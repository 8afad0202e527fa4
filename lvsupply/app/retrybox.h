// The "Communication Problem" box: xakvo's answer to the core's retry prompt.
#pragma once

#include "communicate.h"

#include <QPointer>

class QDialog;
class QWidget;

namespace xakvo {

// Shows the modeless box owned by the main window while exchanges keep failing; its CANCEL (also Escape
// or closing the box) aborts the retries, the box itself stays until the exchange ends. GUI thread only
// (the core queues the calls of other threads there).
class RetryBox : public lvsupply::RetryPrompt {
public:
    ~RetryBox() override;
    void setOwner(QWidget *owner) { m_owner = owner; }
    void show() override;
    void close() override;

private:
    QPointer<QWidget> m_owner;
    QPointer<QDialog> m_dialog;
};

// Longest wait for the window manager to expose a window just shown before the GUI thread goes on.
constexpr int kPaintBoundMs = 500;

// For a window shown right before exchanges hold the GUI thread (the retry box between its retries, the
// main window during the start-up scan): a window manager maps and exposes a window only after show() has
// returned, and one first painted at the next turn of the event loop stands black on the screen until
// then. Waits (at most kPaintBoundMs, without user input) for the window to be exposed and paints it at
// once; its pixels stay on the screen while the thread is held.
void paintBeforeGoingOn(QWidget *window);

// Installs the program's box into the core, owned by the window (may be null).
void installRetryBox(QWidget *owner);
void uninstallRetryBox();

}  // namespace xakvo
