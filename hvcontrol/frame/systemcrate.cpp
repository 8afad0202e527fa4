/*
 * Runs a dialog that shows one crate's supply voltages, temperatures, fan stages and status, and
 * switches its power, resets its status or loads its firmware. A single TCrate record serves for
 * whichever crate is asked, so code that visits other crates puts the chosen identifier back
 * afterwards. The first activation scans for a crate, and each one shows the power state and
 * starts the 500 ms refresh; deactivation and closing stop it. Switching off first works out which
 * listed modules the crate feeds, removes them and keeps their names, so that modulesNotShownOff
 * can ask those crates again later.
 */
#include "systemcrate.h"

#include "cratebox.h"
#include "cratescan.h"
#include "mainwindowport.h"
#include "servicemenu.h"

#include "access/cancom.h"
#include "access/families.h"
#include "access/requestpass.h"
#include "service/flashjqb.h"
#include "service/firmware/pollerpause.h"
#include "ui/modulewindow.h"
#include "ui/numberentry.h"
#include "ui/ports.h"
#include "ui/timercontrol.h"

#include "platform/entry/typedtext.h"
#include "platform/prompt/prompt.h"
#include "platform/support/windowpaint.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

TCrateContr *CrateContr = nullptr;

using namespace hvcontrol;
using namespace hvcontrol::access;

namespace {
const QString kOn = QStringLiteral("Crate power supplies are on.");
const QString kOff = QStringLiteral("Crate power supplies are off.");
const QString kPowerUnknown = QStringLiteral("Crate power state unknown: the crate did not answer.");
const QString kNotAnswered =
    QStringLiteral("The crate did not answer: its device number and firmware release are not known.");
const QString kNoCrate = QStringLiteral("No crate answered the crate scan: choose a crate in the crate list.");
const QString kNoneChosen = QStringLiteral("No crate is chosen: choose a crate in the crate list.");
// Larger than any block a module identifier can give, since the mask 0x1C0 reaches 448 at most. As
// an upper limit it therefore lets every block from the crate's own one upward through.
constexpr uint16_t kNoNextBlock = 576;

// A raw value of 2048 stands for full scale: 1024 gives 12.0 for a 24 V input and 2.5 for a 5 V
// one.
QString volts(uint16_t raw, int fullScale) { return QString::number(double(raw) * fullScale / 2048, 'f', 1); }
// The raw word is a signed number of whole degrees: 0xFFFB shows as -5.
QString degrees(uint16_t raw) { return QString::asprintf("%hd", int16_t(raw)); }
QString stage(uint8_t s) { return s ? QStringLiteral("Stage2") : QStringLiteral("Stage1"); }

void pauseTimer(QTimer *t)
{
    if (t)
        t->stop();
}
void resumeTimer(QTimer *t)
{
    if (t)
        enableTimer(t);
}
QTimer *mainLogOnTimer()
{
    MainWindowPort *main = port<MainWindowPort>();
    return main ? main->logOnTimer() : nullptr;
}
QTimer *mainGesStatTimer()
{
    MainWindowPort *main = port<MainWindowPort>();
    return main ? main->generalStatusTimer() : nullptr;
}

// The classes a crate powers: modules of these leave the list when their crate is switched off; I/O cards
// and the two-channel modules have supplies of their own.
bool poweredByCrate(CommandKind kind)
{
    switch (kind) {
    case CommandKind::Modul8Std:
    case CommandKind::Modul16Std:
    case CommandKind::Modul24SHP:
    case CommandKind::Modul244SHP:
    case CommandKind::Mod24f: return true;
    default: return false;
    }
}

QLineEdit *valueEdit(QWidget *parent, const char *name, bool enabled = false)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setEnabled(enabled);
    return e;
}

QToolButton *toolButton(QWidget *bar, const char *name, const QString &hint)
{
    auto *b = new QToolButton(bar);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint);
    b->setText(hint.trimmed());
    bar->layout()->addWidget(b);
    return b;
}
}  // namespace

class TCrateContr::WindowService : public CrateWindowService {
public:
    explicit WindowService(TCrateContr *w) : m_w(w) {}
    void setComment(const QString &text, const QColor &colour) override
    {
        QPalette p = m_w->Comment->palette();
        p.setColor(QPalette::WindowText, colour);
        m_w->Comment->setPalette(p);
        m_w->Comment->setText(text);
    }
    void setCrateStatus(const QString &text) override { m_w->CrateStatus->setText(text); }
    void repaintNow() override { m_w->repaint(); }
    TimerControl *LogOnTimer() override
    {
        QTimer *t = mainLogOnTimer();
        if (!t)
            return nullptr;
        // The wrapper is kept between calls and made anew only when the main window hands out
        // another timer. This object owns it, so a pointer returned earlier ends with the wrapper
        // it points to.
        if (!m_logOn || m_logOn->timer() != t)
            m_logOn = std::make_unique<QTimerControl>(t);
        return m_logOn.get();
    }

private:
    TCrateContr *m_w;
    std::unique_ptr<QTimerControl> m_logOn;
};

TCrateContr::TCrateContr(QWidget *parent)
    : ServiceDialog(QStringLiteral("CrateContr"), QStringLiteral("JQB crate monitoring unit"), 10, parent)
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("ToolBar1"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    ToolButton6 = toolButton(bar, "ToolButton6", QStringLiteral("Choose another crate"));
    ToolButton1 = toolButton(bar, "ToolButton1", QStringLiteral("Switch on"));
    ToolButton2 = toolButton(bar, "ToolButton2", QStringLiteral("Switch off"));
    ToolButton11 = toolButton(bar, "ToolButton11", QStringLiteral("Reset status "));
    ToolButton10 = toolButton(bar, "ToolButton10", QStringLiteral("Release"));
    ToolButton7 = toolButton(bar, "ToolButton7", QStringLiteral("Flash programming"));
    ToolButton7->setVisible(false);
    ToolButton7->setEnabled(false);
    ToolButton8 = toolButton(bar, "ToolButton8", QStringLiteral("Enter a password"));
    ToolButton3 = toolButton(bar, "ToolButton3", QStringLiteral("Exit"));

    Vcc24 = valueEdit(this, "Vcc24");
    Vcc5 = valueEdit(this, "Vcc5");
    Vbat = valueEdit(this, "Vbat");
    T1 = valueEdit(this, "T1");
    T2 = valueEdit(this, "T2");
    T3 = valueEdit(this, "T3");
    FanBP = valueEdit(this, "FanBP");
    FanBP->setText(QStringLiteral("Stage1"));
    FanPS = valueEdit(this, "FanPS");
    FanPS->setText(QStringLiteral("Stage1"));
    Status = valueEdit(this, "Status", true);
    Status->installEventFilter(this);
    CID = new QLabel(QStringLiteral("-"), this);
    CID->setObjectName(QStringLiteral("CID"));
    CrateStatus = new QLabel(QStringLiteral("Crate is"), this);
    CrateStatus->setObjectName(QStringLiteral("CrateStatus"));
    Comment = new QLabel(this);
    Comment->setObjectName(QStringLiteral("Comment"));
    CrateLBox = new QListWidget(this);
    CrateLBox->setObjectName(QStringLiteral("CrateLBox"));
    // A hidden store rather than a control: ToolButton2Click fills it with the crates found,
    // nextAddressBlock walks it and refuseWithoutCrate picks its message by it.
    CrateLBox->setVisible(false);

    auto *grid = new QGridLayout;
    int row = 0;
    auto add = [&](const QString &label, QWidget *w, const QString &unit) {
        auto *l = new QLabel(label, this);
        auto *u = new QLabel(unit, this);
        grid->addWidget(l, row, 0);
        grid->addWidget(w, row, 1);
        grid->addWidget(u, row, 2);
        ++row;
        return std::pair{l, u};
    };
    add(QStringLiteral("24"), Vcc24, QStringLiteral("V"));
    add(QStringLiteral("5"), Vcc5, QStringLiteral("V"));
    add(QStringLiteral("battery"), Vbat, QStringLiteral("V"));
    add(QStringLiteral("Tbp"), T1, QStringLiteral("°C"));
    add(QStringLiteral("Tps"), T2, QStringLiteral("°C"));
    auto [t3Label, t3Unit] = add(QStringLiteral("T3"), T3, QStringLiteral("°C"));
    for (QWidget *w : {static_cast<QWidget *>(T3), static_cast<QWidget *>(t3Label), static_cast<QWidget *>(t3Unit)})
        w->setVisible(false);
    add(QStringLiteral("Fan rear"), FanBP, QString());
    add(QStringLiteral("Fan PS"), FanPS, QString());
    add(QStringLiteral("Status"), Status, QString());
    add(QStringLiteral("Crate ID"), CID, QString());

    auto *bottom = new QVBoxLayout;
    bottom->addWidget(CrateStatus);
    bottom->addWidget(Comment);
    auto *top = new QVBoxLayout(this);
    top->addWidget(bar);
    top->addLayout(grid);
    top->addLayout(bottom);
    top->addWidget(CrateLBox);

    // Registered, so that a firmware run pauses it like every other bus-reading poller.
    CrateParamRefresh = addPollTimer(QStringLiteral("CrateParamRefresh"), 500, [this] { CrateParamRefreshTimer(); },
                                     DialogTimerId::CrateParamRefresh);

    connect(ToolButton1, &QToolButton::clicked, this, &TCrateContr::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TCrateContr::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &TCrateContr::ToolButton3Click);
    connect(ToolButton6, &QToolButton::clicked, this, &TCrateContr::ToolButton6Click);
    connect(ToolButton7, &QToolButton::clicked, this, &TCrateContr::ToolButton7Click);
    connect(ToolButton8, &QToolButton::clicked, this, &TCrateContr::ToolButton8Click);
    connect(ToolButton10, &QToolButton::clicked, this, &TCrateContr::ToolButton10Click);
    connect(ToolButton11, &QToolButton::clicked, this, &TCrateContr::ToolButton11Click);
    FormCreate();
}

TCrateContr::~TCrateContr() { FormDestroy(); }

void TCrateContr::FormCreate()
{
    m_crate = std::make_unique<TCrate>();
    m_service = std::make_unique<WindowService>(this);
    // The service is set for the class and not for one record, so every TCrate reports to this
    // window until FormDestroy takes it away.
    TCrate::SetWindow(m_service.get());
    m_scanOnActivate = true;
}

void TCrateContr::FormDestroy()
{
    // The timer goes first, as its handler uses m_crate. The class-wide window pointer is cleared
    // before the service behind it is destroyed with the members; otherwise it would be left
    // dangling.
    CrateParamRefresh->stop();
    TCrate::SetWindow(nullptr);
    m_crate.reset();
}

bool TCrateContr::hasCrate() const { return m_crate && (m_crate->moduleIdentifier() & 0x7FF) != 0; }

void TCrateContr::showPowerState(bool on) { CrateStatus->setText(on ? kOn : kOff); }

void TCrateContr::showCrateId()
{
    // Bit 0 is left out of the shown number: 0x123 appears as 0x122.
    CID->setText(QStringLiteral("0x") + QString::number(m_crate->GetIdentifier() & 0xFFE, 16));
}

void TCrateContr::chooseCrate(uint16_t sub, uint16_t emergency)
{
    // Only the lower 11 bits decide whether this is another crate. When just the alarm identifier
    // changes, the new one is stored and the readings stay, as they still belong to the same
    // crate.
    const bool other = (m_crate->moduleIdentifier() & 0x7FF) != (sub & 0x7FF);
    if (!other && m_crate->GetAlarmId() == (emergency & 0x7FF))
        return;
    m_crate->SetId(sub);
    m_crate->SetAlarmId(emergency);
    showCrateId();
    if (!other)
        return;
    // What the window showed belongs to the crate before: until the new one answers, nothing stands for it.
    for (QLineEdit *e : {Vcc24, Vcc5, Vbat, T1, T2, T3})
        e->clear();
    // A status the user is typing is kept; only text the program put there is cleared.
    if (!platform::holdsUserText(Status))
        platform::showProgramText(Status, QString());
    CrateStatus->setText(QStringLiteral("Crate is"));
    m_crateSilent = false;
}

bool TCrateContr::refuseWithoutCrate()
{
    // Identifier 0 is the crates' network management: no read or command goes there by mistake.
    if (hasCrate())
        return false;
    m_service->setComment(CrateLBox->count() > 0 ? kNoneChosen : kNoCrate, warningColour());
    return true;
}

void TCrateContr::changeEvent(QEvent *event)
{
    ServiceDialog::changeEvent(event);
    // The same event comes when the window gains and when it loses activation, so isActiveWindow
    // tells the two apart. A hidden window that loses it skips FormDeactivate.
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            FormActivate();
        else if (isVisible())
            FormDeactivate();
    }
}

void TCrateContr::closeEvent(QCloseEvent *event)
{
    // Only a shown window closes to the user; the program's end closes hidden ones without bus traffic.
    if (isVisible())
        FormClose();
    ServiceDialog::closeEvent(event);
}

void TCrateContr::keyPressEvent(QKeyEvent *event)
{
    if (auto *main = port<MainWindowPort>(); event->key() == Qt::Key_F1 && main) {
        main->showHelp();
        return;
    }
    ServiceDialog::keyPressEvent(event);
}

void TCrateContr::FormActivate() { m_sender.send([this] { activationFrames(); }); }

void TCrateContr::activationFrames()
{
    // The unit is stopped for the scan and the power read and started again at the end.
    m_crate->SendNmt(2);
    if (m_scanOnActivate) {
        // An identifier of 0 from the scan leaves no crate chosen. The flag is cleared in either
        // case, so later activations do not scan again.
        m_crate->SetId(uint16_t(m_crate->ScanCrate() & 0x7FF));
        if (hasCrate())
            showCrateId();
        m_scanOnActivate = false;
    }
    if (hasCrate()) {
        // An unanswered read says nothing of the supplies: the record holds no state of this crate.
        const HVValue power = m_crate->GetPowerState();
        if (power.state == kStateValid)
            showPowerState((power.value & 0xFF) != 0);
        else
            CrateStatus->setText(kPowerUnknown);
    } else {
        m_service->setComment(kNoCrate, warningColour());
    }
    // Started without a crate as well: the handler returns at once until one is chosen, and then
    // the refresh is already running.
    enableTimer(CrateParamRefresh);
    m_crate->SendNmt(1);
    m_crateSilent = false;
}

void TCrateContr::FormDeactivate()
{
    m_sender.withdraw();  // an activation still waiting for a pause to end is no longer wanted
    CrateParamRefresh->stop();
}

void TCrateContr::FormClose()
{
    // Stopped before the stop command goes out, so that no refresh tick follows it with SendNmt(1)
    // and starts the unit again.
    CrateParamRefresh->stop();
    m_sender.send([this] { m_crate->SendNmt(2); });
}

void TCrateContr::CrateParamRefreshTimer()
{
    // No read goes to identifier 0 (network management) before a crate is chosen.
    if (!hasCrate())
        return;
    // This read doubles as the test of whether the crate answers. State 0 marks it silent; from
    // then on each tick only sends the start command and tries this read again, so a silent crate
    // costs one read every 500 ms and not a full set.
    const CrateStage bp = m_crate->GetTempFanBP();
    if (bp.state == 0)
        m_crateSilent = true;
    if (m_crateSilent) {
        m_crate->SendNmt(1);
        // The tick in which the crate answers again only clears the flag; the fields are filled
        // from the next tick on.
        if (bp.state == kStateValid)
            m_crateSilent = false;
        return;
    }
    Vcc24->setText(volts(m_crate->GetVcc24().value, 24));
    Vcc5->setText(volts(m_crate->GetVcc5().value, 5));
    Vbat->setText(volts(m_crate->GetVbat().value, 24));
    T1->setText(degrees(m_crate->GetTempFanBP().value));
    FanBP->setText(stage(bp.stage));
    const CrateStage ps = m_crate->GetTempFanPS();
    T2->setText(degrees(ps.value));
    FanPS->setText(stage(ps.stage));
    T3->setText(degrees(m_crate->GetTemp3().value));
    // Only the low byte is shown. Text the user has typed but not sent is left alone.
    if (!platform::holdsUserText(Status))
        platform::showProgramText(Status, QString::number(m_crate->GetStatus().value & 0xFF));
    showCrateId();
    // An unanswered read leaves the state shown last (of this crate: another crate's is cleared at its choice).
    if (const HVValue power = m_crate->GetPowerState(); power.state == kStateValid)
        showPowerState((power.value & 0xFF) != 0);
}

void TCrateContr::ToolButton1Click()
{
    const access::RequestPass command(access::RequestPass::Asking::Command);  // the user's own: asks a given-up unit
    if (refuseWithoutCrate())
        return;
    HVValue on;
    on.value = 1;
    m_crate->SetPower(on);
    // Shown at once without waiting for an answer; the next valid power read of the refresh
    // replaces it.
    showPowerState(true);
    // Its modules come back into the list with the log-on scan, where the exit ramps them down.
    m_switchedOff.erase(uint16_t(m_crate->moduleIdentifier() & 0x7FF));
}

std::optional<uint16_t> TCrateContr::nextAddressBlock(uint16_t b, int &silent)
{
    // Looks for the lowest block above b among the powered crates of the list, which is where the
    // range of the crate with block b ends. With b at 64 and powered crates at 192 and 128 the
    // result is 128; without a higher one it is kNoNextBlock. A crate that is off sets no limit.
    uint16_t n = kNoNextBlock;
    const uint16_t own = m_crate->moduleIdentifier();
    // Kept apart from n so that the caller can tell a crate that gave no valid answer (empty, with
    // silent set to its identifier) from the case that no higher block exists.
    std::optional<uint16_t> next = n;
    for (int i = 0; i < CrateLBox->count(); ++i) {
        const int id = crateIdFromText(CrateLBox->item(i)->text());
        if (id < 0)
            continue;
        m_crate->SetId(uint16_t(id));
        // The one record holds the last answer of whichever crate: an unanswered read is no state of this one.
        const HVValue power = m_crate->GetPowerState();
        if (power.state != kStateValid) {
            silent = id;
            next.reset();
            break;
        }
        const uint16_t block = m_crate->GetAddressBlock();
        if ((power.value & 0xFF) != 0 && block > b && block < n)
            next = n = block;
    }
    // Reached after the break as well: the shared record has to point at the chosen crate again
    // before the caller sends a command with it.
    m_crate->SetId(own);
    return next;
}

QStringList TCrateContr::removeCrateModules(uint16_t b, uint16_t n)
{
    QStringList removed;
    TCANComunicator *list = moduleList();
    if (!list)
        return removed;
    for (auto it = list->Modules.begin(); it != list->Modules.end();) {
        TCANComunicator::ModList *entry = *it;
        CommandObject *object = entry->object();
        const uint16_t id = object ? object->moduleIdentifier() : 0;
        // The range takes b in and leaves n out. The mask 0x1C0 keeps bits 6 to 8, so blocks are
        // 64 apart: with b 64 and n 128, identifier 0x48 gives 64 and goes, 0x88 gives 128 and
        // stays. An entry without an object stays too.
        if (!object || !poweredByCrate(entry->family().kind) || (id & 0x1C0) < b || (id & 0x1C0) >= n) {
            ++it;
            continue;
        }
        // The family's window closes when it runs on this module.
        if (const auto &which = entry->family().window)
            if (ModuleWindow *w = moduleWindow(*which); w && w->TimerHVChRefresh->isActive()) {
                const QString label = w->StatusLabel3->text();
                // The number the window shows is taken from the word after the first blank of its
                // label and compared with bits 3 to 8 of the identifier: 0x48 gives 9. A label
                // without a blank, or with no number there, leaves the window open.
                const int blank = label.indexOf(QLatin1Char(' '));
                bool ok = false;
                const int shown = blank < 0 ? -1 : label.mid(blank + 1).section(QLatin1Char(' '), 0, 0).toInt(&ok);
                if (ok && shown == ((id & 0x1F8) >> 3)) {
                    w->TimerHVChRefresh->stop();
                    w->close();
                }
            }
        // The iterator moves on and the name is copied before RemoveModule gets the entry, so
        // neither has to be taken from it afterwards.
        it = std::next(it);
        removed << entry->Name;
        list->RemoveModule(entry);
    }
    return removed;
}

QStringList TCrateContr::modulesNotShownOff()
{
    QStringList out;
    const uint16_t own = m_crate->moduleIdentifier();
    // Asks each crate whose modules were removed at a switch-off for its power state now. Only a
    // valid answer of off leaves its modules out, so an empty result means that each of these
    // crates confirmed it.
    for (const auto &[sub, modules] : m_switchedOff) {
        m_crate->SetId(sub);
        const HVValue power = m_crate->GetPowerState();
        if (power.state == kStateValid && (power.value & 0xFF) == 0)
            continue;
        const QString why = power.state == kStateValid ? QStringLiteral("its crate 0x%1 is on")
                                                       : QStringLiteral("its crate 0x%1 did not answer");
        for (const QString &name : modules)
            out << name + QStringLiteral(": ") + why.arg(QString::number(sub & 0xFFE, 16));
    }
    m_crate->SetId(own);
    return out;
}

void TCrateContr::ToolButton2Click()
{
    const access::RequestPass command(access::RequestPass::Asking::Command);  // the user's own: asks a given-up unit
    m_crate->SendNmt(2);
    // Filled anew before refuseWithoutCrate, whose message looks at the count, and before
    // nextAddressBlock, which asks the crates listed here.
    CrateLBox->clear();
    const std::vector<CrateAnswer> crates = scanCrates();
    if (crates.empty()) {
        platform::messageBox(QStringLiteral("No crate answered the crate scan: no crate was switched off."),
                             windowTitle(), platform::Ok, platform::PromptIcon::Warning);
        return;
    }
    for (const CrateAnswer &c : crates)
        CrateLBox->addItem(crateIdText(c.sub & 0xFFE));
    if (refuseWithoutCrate())
        return;
    // Which modules the crate powers follows from the power states of it and of every listed crate: one that
    // is not known could drop modules that stay powered (and are then never ramped down), so nothing is switched.
    const auto refuse = [this](int crate) {
        const QString who = crate < 0 ? QStringLiteral("The crate")
                                      : QStringLiteral("Crate 0x%1").arg(QString::number(crate, 16));
        platform::messageBox(who + QStringLiteral(" did not answer its power-state read: no crate was switched off."),
                             windowTitle(), platform::Ok, platform::PromptIcon::Warning);
    };
    const HVValue power = m_crate->GetPowerState();
    if (power.state != kStateValid)
        return refuse(-1);
    // Stays empty when the crate is off already: no module is removed then, but the off command
    // still goes out.
    std::optional<std::pair<uint16_t, uint16_t>> range;
    if ((power.value & 0xFF) != 0) {
        const uint16_t b = m_crate->GetAddressBlock();
        int silent = -1;
        const std::optional<uint16_t> n = nextAddressBlock(b, silent);
        if (!n)
            return refuse(silent);
        range = {b, *n};
    }
    // The main timers stop only when a crate is switched off.
    pauseTimer(mainLogOnTimer());
    pauseTimer(mainGesStatTimer());
    // The modules leave the list before the supply goes. Their names are added to those already
    // kept for this crate, until ToolButton1Click erases them.
    if (range)
        if (const QStringList removed = removeCrateModules(range->first, range->second); !removed.isEmpty())
            m_switchedOff[uint16_t(m_crate->moduleIdentifier() & 0x7FF)] += removed;
    HVValue off;
    off.value = 0;
    m_crate->SetPower(off);
    showPowerState(false);
}

void TCrateContr::ToolButton6Click()
{
    if (!CrateWin)
        return;
    // A list that is shown already comes to the front and scans again with its activation.
    platform::bringToUser(CrateWin);
}

void TCrateContr::ToolButton7Click()
{
    if (refuseWithoutCrate())
        return;
    pauseTimer(mainGesStatTimer());
    pauseTimer(mainLogOnTimer());
    CrateParamRefresh->stop();
    {
        // The unit is stopped and loaded: no poller reads the bus meanwhile (the windows' refresh, the
        // watch, the map, the service dialogs).
        const firmware::PollerPause pollers;
        // The unit's stop and start are the pause's own (the loader's run is its own pause's).
        const access::PollerPause::Own own(pollers);
        // Without a loader the unit is only stopped and started again. With one, exec() returns
        // when the loader dialog ends, so the pause covers the whole run.
        if (JQBflash)
            JQBflash->SetCanId(m_crate->GetIdentifier());
        m_crate->SendNmt(2);
        if (JQBflash)
            JQBflash->exec();
        m_crate->SendNmt(1);
    }
    // The inner scope has ended the pause by now, so the timers start only after the pollers are
    // released.
    enableTimer(CrateParamRefresh);
    resumeTimer(mainLogOnTimer());
    resumeTimer(mainGesStatTimer());
}

void TCrateContr::ToolButton8Click()
{
    // A cancelled box gives an empty text, which never matches, so cancelling also takes the flash
    // button away again.
    const bool open = accessCodeMatches(kCrateFirmwareCode, askPassword());
    ToolButton7->setVisible(open);
    ToolButton7->setEnabled(open);
}

void TCrateContr::ToolButton10Click()
{
    const access::RequestPass command(access::RequestPass::Asking::Command);  // the user's own: asks a given-up unit
    if (refuseWithoutCrate())
        return;
    const HVDeviceInfo number = m_crate->GetDeviceInfo();
    // Copied from the first read. The condition below asks a second time only if that one was
    // valid, and the release text is taken from the record after it.
    const QString serial = QString::fromLatin1(number.serial);
    // The texts an unanswered read leaves are another read's, maybe another crate's.
    if (number.state != kStateValid || m_crate->GetDeviceInfo().state != kStateValid) {
        platform::messageBox(kNotAnswered, QStringLiteral("device number and firmware release"), platform::Ok,
                             platform::PromptIcon::Warning);
        return;
    }
    platform::messageBox(serial + QString(14, QLatin1Char(' ')) + m_crate->GetReleaseText(),
                         QStringLiteral("device number and firmware release"));
}

void TCrateContr::ToolButton11Click()
{
    const access::RequestPass command(access::RequestPass::Asking::Command);  // the user's own: asks a given-up unit
    if (refuseWithoutCrate())
        return;
    CrateParamRefresh->stop();
    // The status is read, given bit 0x0100 and written back, so its other bits are kept: 0x0012
    // goes out as 0x0112.
    HVValue status = m_crate->GetStatus();
    status.value |= 0x0100;
    m_crate->SetStatus(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    enableTimer(CrateParamRefresh);
    m_service->setComment(QString(), QColor(0, 0, 0));
}

bool TCrateContr::StatusKeyDown(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // An empty field or one that is not a status word sends nothing (it would write status word 0) and
        // says why.
        const Conversion typed = parseInteger(Status->text(), 0, 0xFFFF);
        if (!typed.ok()) {
            showConversionError(typed);
            return true;
        }
        if (refuseWithoutCrate())
            return true;
        HVValue status;
        status.value = uint16_t(*typed.value);
        m_crate->SetStatus(status);
        // The sent text counts as the program's from here, so the refresh may replace it with the
        // crate's own value.
        platform::takeAsProgramText(Status);
        return true;
    }
    // Three digits are the most a status byte needs.
    if (key >= Qt::Key_0 && key <= Qt::Key_9 && Status->text().size() >= 3 && !Status->hasSelectedText())
        return true;
    return false;
}

bool TCrateContr::eventFilter(QObject *watched, QEvent *event)
{
    // Status is the one field this dialog puts the filter on. A true result uses the key up; a
    // false one lets the line edit handle it.
    if (watched == Status && event->type() == QEvent::KeyPress)
        return StatusKeyDown(static_cast<QKeyEvent *>(event)->key());
    return ServiceDialog::eventFilter(watched, event);
}
