// "Firmware update of an object-based module" dialog (placeholder form).
#pragma once

#include "ui/accessfwd.h"
#include "ui/modulelistuser.h"
#include "ui/placeholderdialog.h"
#include "ui/ports.h"

class TZXTFlash : public hvcontrol::PlaceholderDialog,
                  public hvcontrol::ModuleListUser,
                  public hvcontrol::Provides<hvcontrol::ObjectFirmwarePort> {
    Q_OBJECT
public:
    explicit TZXTFlash(QWidget *parent = nullptr);
    void SetCanId(unsigned short idWord) override { m_canId = idWord; }
    void SetModuleList(TCANComunicator *list) override { ModuleListUser::SetModuleList(list); }
    unsigned short GetCanId() const { return m_canId; }
    // 1: run without a module list (no list exists yet at start-up).
    void SetNoModuleList(unsigned char flag) override { m_noModuleList = flag; }
    unsigned char noModuleList() const { return m_noModuleList; }

private:
    unsigned short m_canId = 0;
    unsigned char m_noModuleList = 0;
};

extern TZXTFlash *ZXTFlash;
