// Progress window: one step a second for a number of steps, then it closes itself. Every way of closing
// (last step, close box, Esc) stops the step timer and sends {1, 0xC4} (leave configuration mode) once.
#pragma once

#include "access/nmt.h"
#include "ui/ports.h"

#include <QDialog>
#include <QProgressBar>
#include <QTimer>

// Module windows reach it as the ProgressPort.
class TPForm : public QDialog, public hvcontrol::Provides<hvcontrol::ProgressPort> {
    Q_OBJECT
public:
    explicit TPForm(QWidget *parent = nullptr);

    void SetSteps(unsigned short steps) override { m_steps = steps; }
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
