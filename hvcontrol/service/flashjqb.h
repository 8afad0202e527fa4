// "program JQB flash": loads new firmware into the crate monitoring unit through its boot loader
// (TJQBflash, one global instance JQBflash).
#pragma once

#include "service/firmware/loaderdialog.h"

#include <QCheckBox>
#include <atomic>
#include <memory>

class TJQBflash : public hvcontrol::firmware::LoaderDialog {
    Q_OBJECT
public:
    explicit TJQBflash(QWidget *parent = nullptr);

    QCheckBox *FlashFailed;

    // The crate controller's identifier word, (CAN line << 12) | identifier.
    void SetCanId(unsigned short idWord) { *m_canId = idWord; }
    unsigned short GetCanId() const { return *m_canId; }
    unsigned short canId() const { return GetCanId(); }

    void Button1Click() override;

private:
    std::unique_ptr<std::atomic<unsigned short>> m_canId;
    hvcontrol::firmware::BootState m_state;
};

extern TJQBflash *JQBflash;
