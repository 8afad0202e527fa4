// "Firmware update of a crate monitoring unit" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TJQBflash : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TJQBflash(QWidget *parent = nullptr);
    void SetCanId(unsigned short idWord) { m_canId = idWord; }
    unsigned short canId() const { return m_canId; }

private:
    unsigned short m_canId = 0;
};

extern TJQBflash *JQBflash;
