// "Progress" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TPForm : public hvcontrol::PlaceholderDialog, public hvcontrol::Provides<hvcontrol::ProgressPort> {
    Q_OBJECT
public:
    explicit TPForm(QWidget *parent = nullptr);
    void SetSteps(unsigned short steps) override { m_steps = steps; }
    unsigned short steps() const { return m_steps; }

private:
    unsigned short m_steps = 0;
};

extern TPForm *PForm;
