/*
 * Shows the crates that answered a scan in four row-aligned lists and makes the selected one the
 * crate controller's crate. A show or an activation of the window leads to FormActivate, whose
 * sender runs scanFrames: it stops Timer1, refills the lists together with m_crates and starts the
 * timer again. Each tick then hands the selected row to CrateContr and copies the list there. Two
 * members decide whether an activation scans: m_scannedOnShow uses up the one that belongs to a
 * show, and m_sequenceDepth holds back those that arrive during the window's own bus sequences.
 */
#include "cratebox.h"

#include "bitrate.h"
#include "cratescan.h"
#include "idtnmt.h"
#include "mainwindowport.h"
#include "servicemenu.h"
#include "startuppause.h"
#include "systemcrate.h"
#include "ui/ports.h"

#include "platform/support/windowpaint.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <utility>
#include <vector>

TCrateWin *CrateWin = nullptr;

using namespace hvcontrol;

namespace {
// A list that is not shown is disabled too, yet its rows stay readable: ToolButton1Click takes its
// device texts from the hidden lists.
QListWidget *list(QWidget *parent, const char *name, bool shown)
{
    auto *l = new QListWidget(parent);
    l->setObjectName(QLatin1String(name));
    l->setVisible(shown);
    l->setEnabled(shown);
    return l;
}

// The bar must have its layout before the first call, because the button is added through
// bar->layout().
QToolButton *toolButton(QWidget *bar, const char *name, const QString &hint, bool shown)
{
    auto *b = new QToolButton(bar);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint);
    b->setText(hint);
    bar->layout()->addWidget(b);
    b->setVisible(shown);
    b->setEnabled(shown);
    return b;
}

void showButton(QToolButton *b, bool shown)
{
    b->setVisible(shown);
    b->setEnabled(shown);
}
}  // namespace

TCrateWin::TCrateWin(QWidget *parent)
    : ServiceDialog(QStringLiteral("CrateWin"), QStringLiteral("Connected crates which has been scanned!"), 11, parent)
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("ToolBar1"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    // Both service buttons start hidden and disabled; ToolButton2Click shows them when the entered
    // text matches their code.
    ToolButton1 = toolButton(bar, "ToolButton1", QStringLiteral("ID distribution & network management service"), false);
    ToolButton5 = toolButton(bar, "ToolButton5", QStringLiteral("Bit rate"), false);
    ToolButton2 = toolButton(bar, "ToolButton2", QStringLiteral("Enter a password"), true);
    ToolButton4 = toolButton(bar, "ToolButton4", QStringLiteral("Exit"), true);

    CListBoxSUBID = list(this, "CListBoxSUBID", true);
    CListBoxAddr = list(this, "CListBoxAddr", false);
    CListBoxADCID = list(this, "CListBoxADCID", false);
    CListBoxEMCYID = list(this, "CListBoxEMCYID", false);
    Label2 = new QLabel(QStringLiteral("Select  a crate with mouse or arrow keys!"), this);
    Label2->setObjectName(QStringLiteral("Label2"));

    auto *lists = new QHBoxLayout;
    for (QListWidget *l : {CListBoxSUBID, CListBoxAddr, CListBoxADCID, CListBoxEMCYID})
        lists->addWidget(l);
    auto *top = new QVBoxLayout(this);
    top->addWidget(bar);
    top->addWidget(new QLabel(QStringLiteral("Crate IDs"), this));
    top->addLayout(lists);
    top->addWidget(Label2);

    Timer1 = addPollTimer(QStringLiteral("Timer1"), 1000, [this] { Timer1Timer(); }, access::DialogTimerId::CrateListTimer);

    // currentRowChanged also fires when code moves the row, so the setCurrentRow calls of a scan
    // run CListBoxSUBIDClick as well.
    connect(CListBoxSUBID, &QListWidget::currentRowChanged, this, &TCrateWin::CListBoxSUBIDClick);
    connect(ToolButton1, &QToolButton::clicked, this, &TCrateWin::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TCrateWin::ToolButton2Click);
    connect(ToolButton4, &QToolButton::clicked, this, &TCrateWin::ToolButton4Click);
    connect(ToolButton5, &QToolButton::clicked, this, &TCrateWin::ToolButton5Click);
}

void TCrateWin::showEvent(QShowEvent *event)
{
    ServiceDialog::showEvent(event);
    // Set first: a window manager's activation can arrive inside the scan's pauses.
    m_scannedOnShow = true;
    FormActivate();
}

void TCrateWin::changeEvent(QEvent *event)
{
    ServiceDialog::changeEvent(event);
    // Every activation scans the line again, also "Choose another crate" on a list that is shown.
    if (event->type() != QEvent::ActivationChange || !isVisible())
        return;
    // Once the list has lost the activation, the next one is an activation of its own, not the show's.
    if (!isActiveWindow()) {
        m_scannedOnShow = false;
        return;
    }
    // Reads and clears the flag in one step: the first activation after a show is skipped, the
    // next one scans.
    if (std::exchange(m_scannedOnShow, false))
        return;
    if (m_sequenceDepth > 0) {
        // A flag is enough here: several activations during one sequence still lead to one scan
        // afterwards.
        m_scanHeld = true;
        return;
    }
    FormActivate();
}

// The depth is a count so that a nested sequence does not release the held scan early: going from
// 2 to 1 returns, and going from 1 to 0 runs it. The exchange stands before the visibility test,
// so a held scan is dropped, not kept, when the window has been closed meanwhile.
void TCrateWin::runOwnSequence(const std::function<void()> &sequence)
{
    ++m_sequenceDepth;
    sequence();
    if (--m_sequenceDepth > 0)
        return;
    if (std::exchange(m_scanHeld, false) && isVisible())
        FormActivate();
}

void TCrateWin::closeEvent(QCloseEvent *event)
{
    // Only a shown window closes to the user; the program's end closes hidden ones without bus traffic.
    if (isVisible())
        FormClose();
    m_scannedOnShow = false;
    ServiceDialog::closeEvent(event);
}

void TCrateWin::keyPressEvent(QKeyEvent *event)
{
    // Without a main window port F1 goes to the base class like other keys.
    if (auto *main = port<MainWindowPort>(); event->key() == Qt::Key_F1 && main) {
        main->showHelp();
        return;
    }
    ServiceDialog::keyPressEvent(event);
}

void TCrateWin::clearLists()
{
    for (QListWidget *l : {CListBoxSUBID, CListBoxAddr, CListBoxADCID, CListBoxEMCYID})
        l->clear();
    // Emptied together with the lists, since Timer1Timer uses a list row as index into this
    // vector.
    m_crates.clear();
}

void TCrateWin::FormActivate() { m_sender.send([this] { scanFrames(); }); }

// When no crate answers, the lists stay empty and Timer1 stays stopped, so the controller keeps
// the crate it had.
void TCrateWin::scanFrames()
{
    if (!CrateContr)
        return;
    CrateContr->GetCrate()->SendNmt(2);
    Timer1->stop();
    // A rescan keeps the chosen crate chosen while it still answers; the list opens on the crate controller's
    // crate, since the selection becomes the controller's crate.
    const QListWidgetItem *current = CListBoxSUBID->currentItem();
    // The text is copied here because clearLists deletes the item it comes from. Bit 0 is masked
    // as in the rows below: a controller identifier of 0x601 gives " 600", the text of the row for
    // 0x600 or 0x601.
    const QString chosen = current                ? current->text()
                           : CrateContr->hasCrate() ? crateIdText(CrateContr->GetCrate()->moduleIdentifier() & 0x7FE)
                                                    : QString();
    clearLists();
    const std::vector<CrateAnswer> crates = scanCrates();
    if (crates.empty())
        return;
    m_crates = crates;
    // The helper sorts and merges; every row of the four lists belongs to one crate.
    int row = 0;
    for (const CrateAnswer &c : crates) {
        // The count before the insertion is the index this crate is about to get. If the chosen
        // crate no longer answers, row stays 0 and the first crate is selected.
        if (crateIdText(c.sub & 0xFFE) == chosen)
            row = CListBoxSUBID->count();
        CListBoxSUBID->addItem(crateIdText(c.sub & 0xFFE));
        CListBoxAddr->addItem(crateAddressText(c.address));
        CListBoxADCID->addItem(crateIdText(c.adc & 0xFFE));
        CListBoxEMCYID->addItem(crateIdText(c.emcy & 0xFFE));
    }
    for (QListWidget *l : {CListBoxSUBID, CListBoxAddr, CListBoxADCID, CListBoxEMCYID})
        l->setCurrentRow(row);
    enableTimer(Timer1);
}

void TCrateWin::Timer1Timer()
{
    if (!CrateContr)
        return;
    const int row = CListBoxSUBID->currentRow();
    // The row is -1 while nothing is selected. The emcy value comes from m_crates because the list
    // text has lost its bit 0.
    if (row >= 0 && size_t(row) < m_crates.size())
        CrateContr->chooseCrate(uint16_t(m_crates[size_t(row)].sub & 0xFFE), m_crates[size_t(row)].emcy);
    // The controller's list is rebuilt on each tick; its row is set last because clear drops the
    // selection.
    CrateContr->CrateLBox->clear();
    for (int i = 0; i < CListBoxSUBID->count(); ++i)
        CrateContr->CrateLBox->addItem(CListBoxSUBID->item(i)->text());
    CrateContr->CrateLBox->setCurrentRow(row);
}

void TCrateWin::CListBoxSUBIDClick()
{
    const int row = CListBoxSUBID->currentRow();
    // The other lists follow, so one row number means the same crate in all four; a row of -1 is
    // passed on too.
    for (QListWidget *l : {CListBoxADCID, CListBoxEMCYID, CListBoxAddr})
        l->setCurrentRow(row);
}

void TCrateWin::FormClose()
{
    // Stopped before the lists are emptied, so that no tick copies an empty list to the
    // controller.
    Timer1->stop();
    clearLists();
    // Counterpart of the SendNmt(2) in scanFrames. The sender may run this later, hence the test
    // of CrateContr inside.
    m_sender.send([] {
        if (CrateContr)
            CrateContr->GetCrate()->SendNmt(1);
    });
}

void TCrateWin::ToolButton1Click()
{
    const int row = CListBoxSUBID->currentRow();
    if (row < 0 || !DBTNMT)
        return;
    // The row is valid in all four lists because a scan adds one item to each per crate. The
    // device is set before exec, which returns only when the dialog is closed.
    DBTNMT->SetDevice(CListBoxAddr->item(row)->text(), CListBoxADCID->item(row)->text(),
                      CListBoxEMCYID->item(row)->text(), CListBoxSUBID->item(row)->text());
    runOwnSequence([] { DBTNMT->exec(); });
}

void TCrateWin::ToolButton2Click()
{
    const QString text = askPassword();
    // Both buttons are decided anew at each entry, so a text that matches neither code hides them
    // again.
    showButton(ToolButton1, accessCodeMatches(kCrateServiceCode, text));
    showButton(ToolButton5, accessCodeMatches(kBitRateCode, text));
}

void TCrateWin::ToolButton5Click()
{
    auto *main = port<MainWindowPort>();
    if (!CrateContr || !main || !BtrForm)
        return;
    access::TCrate *crate = CrateContr->GetCrate();
    const auto setAllCrates = [&] {
        BtrForm->SetMode(1);
        platform::execPainted(*BtrForm);
        // Closed without Apply: no crate is told anything.
        if (!BtrForm->Applied())
            return;
        access::HVValue code;
        code.value = BtrForm->GetBitRate();
        if (CListBoxSUBID->count() > 0)
            CListBoxSUBID->setCurrentRow(0);
        // The identifiers are collected before the first frame, so the sending loop no longer
        // depends on the list. Texts without a number give -1 and are left out.
        std::vector<int> ids;
        for (int i = 0; i < CListBoxSUBID->count(); ++i)
            if (const int id = crateIdFromText(CListBoxSUBID->item(i)->text()); id >= 0)
                ids.push_back(id);
        crate->SendNmt(2);
        crate->SendNmt(0x10);
        // Each crate is addressed in turn; the controller's crate stays the one it shows.
        const uint16_t own = crate->moduleIdentifier();
        for (const int id : ids) {
            crate->SetId(uint16_t(id));
            crate->SetBitRate(code);
            startupPause(20);
        }
        crate->SetId(own);
        crate->SendNmt(0x10);
    };
    // Dialog and frames both run inside the sequence: the activation that follows the closing
    // dialog waits until the last frame is out, and its scan comes after that.
    runOwnSequence([&] { main->runWithBitRateTimersPaused(setAllCrates); });
}
