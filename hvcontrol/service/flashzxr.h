// "Firmware update of a module" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TZXRflash : public hvcontrol::PlaceholderDialog, public hvcontrol::Provides<hvcontrol::ModuleFirmwarePort> {
    Q_OBJECT
public:
    explicit TZXRflash(QWidget *parent = nullptr);
    void SetCanId(unsigned short idWord) override { m_canId = idWord; }
    unsigned short GetCanId() const { return m_canId; }
    // 1: the module already runs its boot loader (no header check, no jump into the loader).
    void SetBootMode(unsigned char mode) { m_bootMode = mode; }
    unsigned char bootMode() const { return m_bootMode; }

private:
    unsigned short m_canId = 0;
    unsigned char m_bootMode = 0;
};

extern TZXRflash *ZXRflash;
