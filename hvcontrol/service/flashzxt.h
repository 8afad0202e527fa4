// "program flash of ZXT module": loads new firmware into one module of the object-based command set,
// or lets the module compare its flash with the file (TZXTFlash, one global instance ZXTFlash). The run
// is the worker TAZXTPrThread's FlashObjSetModule on the loader engine.
#pragma once

#include "service/firmware/loaderdialog.h"
#include "service/firmware/objsetsequence.h"
#include "ui/accessfwd.h"
#include "ui/modulelistuser.h"

#include "ui/ports.h"

#include <atomic>

class TZXTFlash : public hvcontrol::firmware::LoaderDialog,
                  public hvcontrol::ModuleListUser,
                  public hvcontrol::Provides<hvcontrol::ObjectFirmwarePort> {
    Q_OBJECT
public:
    explicit TZXTFlash(QWidget *parent = nullptr);

    QPushButton *Button2;

    // The target: (CAN line << 12) | module identifier, bit 0 clear; stored unchanged. GUI thread.
    void SetCanId(unsigned short idWord) override { m_canId = idWord; }
    void SetModuleList(TCANComunicator *list) override { ModuleListUser::SetModuleList(list); }
    unsigned short GetCanId() const { return m_canId; }
    // 1: run without a module list (a module in its boot loader at start-up): no log-on
    // acknowledgements and no start exchange.
    void SetNoModuleList(unsigned char flag) override { m_noModuleList = flag; }
    unsigned char GetNoModuleList() const { return m_noModuleList; }
    unsigned char noModuleList() const { return m_noModuleList; }

    // Program (highest priority) and compare (lower priority); nothing happens during a run.
    void Button1Click() override;
    void Button2Click();

    // Where the compare log goes, relative to the working folder.
    static QString compareLogPath();

private:
    class TAZXTPrThread;
    void startMode(int mode);

    std::atomic<unsigned short> m_canId{0};
    std::atomic<unsigned char> m_noModuleList{0};
};

extern TZXTFlash *ZXTFlash;
