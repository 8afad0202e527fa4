// "Bit rate" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TBtrForm : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TBtrForm(QWidget *parent = nullptr);
    void SetMode(unsigned char mode) { m_mode = mode; }
    unsigned char mode() const { return m_mode; }

private:
    unsigned char m_mode = 0;
};

extern TBtrForm *BtrForm;
