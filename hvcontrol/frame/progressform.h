// Progress window: one step a second for a number of steps, then it closes itself. Every way of closing
// (last step, close box, Esc) stops the step timer and sends {1, 0xC4} (leave configuration mode) once.
#pragma once

#include "access/nmt.h"

#include <QDialog>
#include <QProgressBar>
#include <QTimer>

class TPForm : public QDialog {
    Q_OBJECT
public:
    explicit TPForm(QWidget *parent = nullptr);

    void SetSteps(unsigned short steps) { m_steps = steps; }
    unsigned short steps() const { return m_steps; }

    QProgressBar *ProgressBar1;
    QTimer *ProgressT;

    void FormActivate();
    void ProgressTTimer();

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    hvcontrol::access::TNmt Nmt;
    unsigned short m_steps = 0;
    bool m_closing = false;
};

extern TPForm *PForm;

namespace hvcontrol {
// Runs the progress window for the given number of steps: modal (returns when it closed) or shown
// without waiting. Module windows save to EEPROM through this.
void runProgress(unsigned short steps, bool modal);
}  // namespace hvcontrol
