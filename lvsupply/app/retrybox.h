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
    QWidget *widget() const;

private:
    QPointer<QWidget> m_owner;
    QPointer<QDialog> m_dialog;
};

// Installs the program's box into the core, owned by the window (may be null).
void installRetryBox(QWidget *owner);
void uninstallRetryBox();
// The box while it is up (null otherwise).
QWidget *retryBoxWidget();

}  // namespace xakvo
