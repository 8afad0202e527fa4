// "JQB crate monitoring unit": supplies, temperatures, fans, status word and power state of one crate,
// refreshed every 500 ms while the window is active; power on and off (the crate's modules leave and
// rejoin the module list), status reset, release box, and firmware update after the access code. Owns the
// program's one TCrate.
#pragma once

#include "access/crate.h"
#include "access/pollers.h"
#include "ui/modulelistuser.h"
#include "ui/servicedialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <map>
#include <memory>
#include <optional>

class TCrateContr : public hvcontrol::ServiceDialog, public hvcontrol::ModuleListUser {
    Q_OBJECT
public:
    explicit TCrateContr(QWidget *parent = nullptr);
    ~TCrateContr() override;

    hvcontrol::access::TCrate *GetCrate() const { return m_crate.get(); }
    // Whether a crate is chosen (scanned or picked in the crate list): without one nothing is sent to the
    // crate identifier, which would be the network-management identifier 0.
    bool hasCrate() const;
    // Makes the crate with SUB identifier `sub` and emergency identifier `emergency` the window's crate: the
    // crate the buttons act on, the one "Crate ID" names from now on, and the one whose alarms show. A crate
    // other than the one shown leaves none of its values behind.
    void chooseCrate(uint16_t sub, uint16_t emergency);
    // The modules a switch-off here took out of the module list (nothing ramps them down at the exit) whose crate
    // cannot be shown off now: it does not answer its power-state read, or it is on. Each as "name: why". Reads the
    // power state of each such crate once.
    QStringList modulesNotShownOff();

    QLineEdit *Vcc24, *Vcc5, *Vbat, *T1, *T2, *T3, *FanBP, *FanPS, *Status;
    QLabel *CID, *CrateStatus, *Comment;
    QListWidget *CrateLBox;
    QTimer *CrateParamRefresh;
    QToolButton *ToolButton6, *ToolButton1, *ToolButton2, *ToolButton11, *ToolButton10, *ToolButton7,
        *ToolButton8, *ToolButton3;

    void FormActivate();
    void FormDeactivate();
    void FormClose();
    void CrateParamRefreshTimer();
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton3Click() { close(); }
    void ToolButton6Click();
    void ToolButton7Click();
    void ToolButton8Click();
    void ToolButton10Click();
    void ToolButton11Click();
    // Enter sends the shown status word; a fourth digit is refused. True when the key was taken.
    bool StatusKeyDown(int key);

    bool crateSilent() const { return m_crateSilent; }

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class WindowService;
    void FormCreate();
    void FormDestroy();
    // What the activation sends: the network-management start, the scan once, the power state.
    void activationFrames();
    void showPowerState(bool on);
    // "Crate ID": the identifier word of the window's crate.
    void showCrateId();
    // Without a chosen crate: the "no crate" text in Comment, and true (the caller sends nothing).
    bool refuseWithoutCrate();
    // Next address block above b among the powered crates of CrateLBox (576 when none); nothing when a listed
    // crate did not answer its power-state read (its identifier in silent), as its block is then unknown.
    std::optional<uint16_t> nextAddressBlock(uint16_t b, int &silent);
    // Removes the modules of address blocks [b, n) of the classes a crate powers; their names.
    QStringList removeCrateModules(uint16_t b, uint16_t n);

    std::unique_ptr<hvcontrol::access::TCrate> m_crate;
    std::unique_ptr<WindowService> m_service;
    bool m_scanOnActivate = false;
    bool m_crateSilent = false;
    // Per crate switched off here (SUB identifier): the modules that left the list with it, until it is switched on.
    std::map<uint16_t, QStringList> m_switchedOff;
    // The activation's and the close's frames: sent once no pause is open, if still wanted then.
    hvcontrol::access::BusSender m_sender{QStringLiteral("CrateContr::activation")};
};

extern TCrateContr *CrateContr;
