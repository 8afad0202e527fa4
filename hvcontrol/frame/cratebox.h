// "Connected crates which has been scanned!": the crates that answer a crate scan, one row each in four
// aligned lists; the selected crate becomes the crate controller window's crate. After the service codes:
// the DBT/NMT dialog of the selected crate and the bit rate of all listed crates.
#pragma once

#include "cratescan.h"

#include "access/pollers.h"
#include "ui/servicedialog.h"

#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <functional>
#include <vector>

class TCrateWin : public hvcontrol::ServiceDialog {
    Q_OBJECT
public:
    explicit TCrateWin(QWidget *parent = nullptr);

    QListWidget *CListBoxSUBID, *CListBoxAddr, *CListBoxADCID, *CListBoxEMCYID;
    QLabel *Label2;
    QTimer *Timer1;
    QToolButton *ToolButton1, *ToolButton5, *ToolButton2, *ToolButton4;

    void FormActivate();
    void FormClose();
    void Timer1Timer();
    void CListBoxSUBIDClick();
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton4Click() { close(); }
    void ToolButton5Click();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void clearLists();
    // The scan's answers, row by row as listed (the lists show the identifiers without bit 0).
    std::vector<hvcontrol::CrateAnswer> m_crates;
    // Runs one of the list's own bus sequences (bit rate of all crates, DBT/NMT dialog). An activation
    // meanwhile (a window manager activates the list again after the sequence's modal dialog, and the
    // sequence's pauses let it through) does not scan: its NMT stop and crate scan would go out between
    // the sequence's frames and rebuild the list the sequence walks. One scan follows instead.
    void runOwnSequence(const std::function<void()> &sequence);
    // Set by the scan of a show: the activation that comes with the show does not scan again.
    bool m_scannedOnShow = false;
    int m_sequenceDepth = 0;
    bool m_scanHeld = false;
    // The activation's scan and the close's frame: sent once no pause is open, if still wanted then.
    hvcontrol::access::BusSender m_sender{QStringLiteral("CrateWin::activation")};
    void scanFrames();
};

extern TCrateWin *CrateWin;
