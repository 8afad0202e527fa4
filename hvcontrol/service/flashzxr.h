// "program flash of ZXR module": loads new firmware into one classic module or I/O card through its
// boot loader (TZXRflash, one global instance ZXRflash).
#pragma once

#include "service/firmware/loaderdialog.h"
#include "ui/ports.h"

#include <atomic>

class TZXRflash : public hvcontrol::firmware::LoaderDialog, public hvcontrol::Provides<hvcontrol::ModuleFirmwarePort> {
    Q_OBJECT
public:
    explicit TZXRflash(QWidget *parent = nullptr);

    // The target: (CAN line << 12) | module identifier, exactly as given.
    void SetCanId(unsigned short idWord) override { m_canId = idWord; }
    unsigned short GetCanId() const { return m_canId; }
    void moduleAnnounced(unsigned short idWord) override;
    // 1: the module already runs its boot loader (no header check, no entry message). Cleared when a
    // sequence ends and when the dialog closes.
    void SetBootMode(unsigned char mode) { m_bootMode = mode; }
    unsigned char bootMode() const { return m_bootMode; }

    void Button1Click() override;

protected:
    void done(int result) override;
    void FormActivate() override;

private:
    std::atomic<unsigned short> m_canId{0};
    std::atomic<unsigned char> m_bootMode{0};
    hvcontrol::firmware::BootState m_state;
};

extern TZXRflash *ZXRflash;
