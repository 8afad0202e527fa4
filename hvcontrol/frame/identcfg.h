// "Configurate Identifier" dialog: gives the I/O card shown in the I/O-card window a new module address
// (and with it a new CAN identifier) by the general commands on identifier 4, then updates the card's
// command object and its module-list entry.
#pragma once

#include "ui/accessfwd.h"
#include "access/nmt.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

class TIDCfg : public QDialog {
    Q_OBJECT
public:
    explicit TIDCfg(QWidget *parent = nullptr);
    void SetModuleList(TCANComunicator *list) { m_moduleList = list; }
    TCANComunicator *moduleList() const { return m_moduleList; }

    QLabel *IDold;
    QLineEdit *IDset;

    void FormActivate();
    // Enter in IDset: checks the text and re-addresses the card.
    void IDsetKeyPress(int key);
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static constexpr int kAddressAttempts = 3;
    // The address request, asked again when no answer came; ModuleAddressValid() tells the outcome.
    uint8_t readAddress();
    // The card's address as its command object knows it; nothing without a card in the window.
    std::optional<int> servedAddress() const;
    // Reads the address and checks that it is the served card's; beeps or reports and returns nothing
    // when the read failed or another card answered.
    std::optional<uint8_t> readServedAddress();
    // Name of the listed module other than the served card that holds an address; empty when none does.
    QString holderOf(int address) const;

    hvcontrol::access::TNmt Nmt;
    TCANComunicator *m_moduleList = nullptr;
    bool m_closing = false;
};

extern TIDCfg *IDCfg;

namespace hvcontrol {
// Display name of an I/O card at an address: "BXJ " and two digits.
QString ioCardName(int address);
}  // namespace hvcontrol
