// Main window of ovradesk: its construction and end, the services it offers the access layer and the
// dialogs, the start-up pauses, the bus status line and the tool bar and menu entries.
#include "ovrahvm.h"

#include "canhw.h"
#include "color.h"
#include "infobox.h"
#include "ui/scrcfg.h"
#include "systemcrate.h"
#include "cratebox.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "access/hvframes.h"
#include "access/pollers.h"
#include "access/requestpass.h"
#include "windowroute.h"
#include "ui/modulelookup.h"
#include "ui/help.h"
#include "ui/modulewindow.h"
#include "ui/ports.h"
#include "access/services.h"
#include "ui/timercontrol.h"
#include "service/cfgwxk.h"
#include "service/confighvm.h"
#include "service/initordsk.h"
#include "service/supply.h"
#include "service/firmware/pollerpause.h"
#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"
#include "windows/vmecanhviset12ch.h"

#include "platform/prompt/prompt.h"
#include "platform/support/termination.h"
#include "platform/support/windowpaint.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenuBar>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstring>
#include <sys/resource.h>
#include <thread>

using hvcontrol::access::Communication;

THVMainForm *HVMainForm = nullptr;

namespace hvcontrol {

namespace {
double g_pauseScale = 1.0;
int g_startupWaits = 0;
bool g_closeHeld = false;

const QString kExitCaption = QStringLiteral("Program terminate with voltage ramping to zero?");

// What the access layer reaches of the main window.
class MainService : public access::MainWindowService {
public:
    explicit MainService(THVMainForm *form) : m_form(form), m_gesStat(form->GesStatTimer) {}
    access::TimerControl &GesStatTimer() override { return m_gesStat; }
    void setStatLabel3(const QString &text, std::optional<QColor> colour) override
    {
        if (colour) {
            QPalette pal = m_form->StatLabel3->palette();
            pal.setColor(QPalette::WindowText, *colour);
            m_form->StatLabel3->setPalette(pal);
        }
        m_form->StatLabel3->setText(text);
    }
    void healthChanged() override { m_form->healthChanged(); }

private:
    THVMainForm *m_form;
    QTimerControl m_gesStat;
};

// What the module list reaches of the main window.
class LogOnPort : public access::LogOnService {
public:
    explicit LogOnPort(THVMainForm *form) : m_form(form), m_logOn(form->LogOnTimer), m_readStat(form->ReadStatTimer) {}
    access::TimerControl &LogOnTimer() override { return m_logOn; }
    void setLogOnInterval(int ms) override { m_form->LogOnTimer->setInterval(ms); }
    access::TimerControl &ReadStatTimer() override { return m_readStat; }
    QString statLabel3Text() const override { return m_form->StatLabel3->text(); }
    void closeMainWindow() override
    {
        // The program ends without the exit question.
        *m_form->ExitConfirmed = 1;
        QMetaObject::invokeMethod(m_form, &QWidget::close, Qt::QueuedConnection);
    }
    void paintModuleMap(bool busRead) override { m_form->PaintModuleMap(busRead); }
    void paintModuleMapCached() override { m_form->PaintModuleMapCached(); }
    void moduleAnnounced(uint16_t idWord) override { moduleAnnouncedFromItsApplication(idWord); }

private:
    THVMainForm *m_form;
    QTimerControl m_logOn;
    QTimerControl m_readStat;
};

// The map's reads (a paint's status reads, a pointer move's hint) as one of the bus pollers: nothing to stop,
// they come with paints and pointer moves, and each asks the pause first.
class MapReads : public access::Poller {
public:
    explicit MapReads(THVMainForm *form) : Poller(QStringLiteral("HVMainForm::map")), m_form(form) {}
    // The map reads at its paints unless a pause is open.
    bool running() const override { return !access::PollerPause::active(); }
    // As the pointer coming onto the first module: the hint's reads, then the paint's.
    void turn() override
    {
        m_form->FormMouseMove(0, 0);
        ModuleListPort *list = m_form->moduleList();
        for (int i = 0; list && i < list->count(); ++i)
            if (list->entry(i).object) {
                const int a = int(access::moduleAddress(list->entry(i).idWord));
                m_form->FormMouseMove(110 + 70 * (a % 8), 49 + 30 * (a / 8));
                break;
            }
    }

protected:
    bool hold() override { return false; }
    void resume() override {}

private:
    THVMainForm *m_form;
};

// The CAN line as the access layer reads it: the line the program connected on.
class CanLineService : public access::CanHardwareService {
public:
    uint16_t GetCANLine() const override { return CAN_HW_Dialog ? CAN_HW_Dialog->GetCANLine() : 0; }
    int hardwareType() const override { return CAN_HW_Dialog ? CAN_HW_Dialog->HwTypBox->currentRow() : -1; }
};
CanLineService g_canLineService;

void setFontColour(QLabel *label, uint32_t bgr)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colourFromValue(bgr));
    label->setPalette(pal);
}

}  // namespace

StartupWait::StartupWait() { ++g_startupWaits; }

StartupWait::~StartupWait()
{
    // A close asked for while the start-up waited is carried out now, through the normal close.
    if (--g_startupWaits == 0 && g_closeHeld) {
        g_closeHeld = false;
        if (HVMainForm)
            QMetaObject::invokeMethod(HVMainForm, &QWidget::close, Qt::QueuedConnection);
    }
}

bool startupWaiting() { return g_startupWaits > 0; }

void startupPause(int ms)
{
    const int total = static_cast<int>(ms * g_pauseScale);
    if (total <= 0)
        return;
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(total));
        return;
    }
    // The window keeps painting while the start-up waits; the user's input waits until the start-up ends
    // (it would re-enter the scans), and so do the frame's timers (see startupWaiting). A termination
    // request cuts the wait short.
    const StartupWait wait;
    const QDeadlineTimer deadline(total);
    while (!deadline.hasExpired() && !platform::terminationRequested()) {
        QEventLoop loop;
        QTimer::singleShot(std::min<qint64>(deadline.remainingTime(), 50), &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

void setStartupPauseScale(double scale) { g_pauseScale = scale; }

}  // namespace hvcontrol

using namespace hvcontrol;

THVMainForm::THVMainForm(QWidget *parent) : QMainWindow(parent)
{
    HVMainForm = this;
    PortRegistry<MainWindowPort>::provide(this);
    setObjectName(QStringLiteral("HVMainForm"));
    // The windows' module selectors look names up in this window's list.
    setModuleLookup([this](const QString &name) -> access::CommandObject * {
        const TCANComunicator *list = GetCANComunicator();
        const TCANComunicator::ModList *entry = list ? list->find(name) : nullptr;
        return entry ? entry->object() : nullptr;
    });
    setWindowTitle(QStringLiteral("ovradesk"));

    auto action = [this](QMenu *menu, const char *name, const QString &caption) {
        auto *a = menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    Openaprofile1 = action(file, "Openaprofile1", QStringLiteral("&Open a profile"));
    Saveaprofile1 = action(file, "Saveaprofile1", QStringLiteral("&Save a profile"));
    exit2 = action(file, "exit2", QStringLiteral("&Exit"));
    QMenu *flash = menuBar()->addMenu(QStringLiteral("Flas&h"));
    ZXR1 = action(flash, "ZXR1", QStringLiteral("&ZXR"));
    JQB1 = action(flash, "JQB1", QStringLiteral("&JQB"));
    ZXT1 = action(flash, "ZXT1", QStringLiteral("ZX&T"));
    QMenu *config = menuBar()->addMenu(QStringLiteral("&Configuration"));
    Identifier1 = action(config, "Identifier1", QStringLiteral("&Identifier"));
    Bitrate1 = action(config, "Bitrate1", QStringLiteral("&Bit rate"));
    Temperature1 = action(config, "Temperature1", QStringLiteral("Temperature"));
    // Service entries stay locked until their access code is entered.
    for (QAction *a : {ZXR1, JQB1, ZXT1, Identifier1, Bitrate1, Temperature1})
        a->setEnabled(false);
    QMenu *option = menuBar()->addMenu(QStringLiteral("&Option"));
    Password = action(option, "Password", QStringLiteral("&Password"));
    Savescreen1 = action(option, "Savescreen1", QStringLiteral("&Save screen"));
    Colors1 = action(option, "Colors1", QStringLiteral("&Colors"));
    Profile1 = action(option, "Profile1", QStringLiteral("&Configuration"));
    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    Helpofovradesk1 = action(help, "Helpofovradesk1", QStringLiteral("&Help of ovradesk"));
    Info1 = action(help, "Info1", QStringLiteral("&Info"));

    ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    auto button = [this](const char *name, const QString &hint) {
        auto *b = new QToolButton(ToolBar1);
        b->setObjectName(QLatin1String(name));
        b->setText(hint);
        b->setToolTip(hint);
        ToolBar1->addWidget(b);
        return b;
    };
    ToolButton6 = button("ToolButton6", QStringLiteral("Crate monitoring unit"));
    ToolButton6->setEnabled(false);
    ToolButton1 = button("ToolButton1", QStringLiteral("CAN hardware setup"));
    ToolButton8 = button("ToolButton8", QStringLiteral("Reset CAN"));
    ToolButton2 = button("ToolButton2", QStringLiteral("DLL version"));
    ToolBar1->addSeparator();
    ToolButton7 = button("ToolButton7", QStringLiteral("Enter a password"));
    ToolButton3 = button("ToolButton3", QStringLiteral("Info"));
    ToolButton4 = button("ToolButton4", QStringLiteral("Exit"));

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ModuleMap = new ModuleMapWidget(central);
    layout->addWidget(ModuleMap, 1);
    Panel1 = new QFrame(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    auto *status = new QHBoxLayout(Panel1);
    StatLabel1 = new QLabel(QStringLiteral("-"), Panel1);
    StatLabel1->setObjectName(QStringLiteral("StatLabel1"));
    StatLabel2 = new QLabel(QStringLiteral("-"), Panel1);
    StatLabel2->setObjectName(QStringLiteral("StatLabel2"));
    StatLabel3 = new QLabel(QStringLiteral("-"), Panel1);
    StatLabel3->setObjectName(QStringLiteral("StatLabel3"));
    status->addWidget(StatLabel1, 1);
    status->addWidget(StatLabel2);
    status->addWidget(StatLabel3);
    layout->addWidget(Panel1);
    setCentralWidget(central);
    resize(716, 368);

    auto timer = [this](const char *name, int ms) {
        auto *t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(ms);
        return t;
    };
    ActivateTimer1 = timer("ActivateTimer1", 1000);
    LogOnSlow = timer("LogOnSlow", 4000);
    // The timers that read the bus are pollers: every pause of the pollers holds them.
    auto pollTimer = [this](const char *name, int ms, void (THVMainForm::*handler)()) {
        return access::createPollTimer(this, QLatin1String(name), ms, [this, handler] { (this->*handler)(); });
    };
    LogOnTimer = pollTimer("LogOnTimer", 20, &THVMainForm::LogOnTimerTimer);
    ReadStatTimer = pollTimer("ReadStatTimer", 2000, &THVMainForm::ReadStatTimerTimer);
    GesStatTimer = pollTimer("GesStatTimer", 30000, &THVMainForm::GesStatTimerTimer);
    WatchTimer = pollTimer("WatchTimer", m_generalStatusPeriodMs, &THVMainForm::WatchTimerTimer);
    m_mapReads = std::make_unique<MapReads>(this);
    connect(ActivateTimer1, &QTimer::timeout, this, &THVMainForm::ActivateTimer1Timer);
    connect(LogOnSlow, &QTimer::timeout, this, &THVMainForm::LogOnSlowTimer);
    WatchTimer->start();

    connect(exit2, &QAction::triggered, this, &THVMainForm::ToolButton4Click);
    connect(Savescreen1, &QAction::triggered, this, &THVMainForm::Savescreen1Click);
    connect(Colors1, &QAction::triggered, this, [] {
        if (ColorForm)
            ColorForm->exec();
    });
    connect(Profile1, &QAction::triggered, this, [] {
        if (PrfDlg)
            PrfDlg->exec();
    });
    connect(Helpofovradesk1, &QAction::triggered, this, &THVMainForm::Helpofovradesk1Click);
    connect(Info1, &QAction::triggered, this, &THVMainForm::ToolButton3Click);
    connect(ToolButton6, &QToolButton::clicked, this, &THVMainForm::ToolButton6Click);
    connect(ToolButton1, &QToolButton::clicked, this, &THVMainForm::ToolButton1Click);
    connect(ToolButton8, &QToolButton::clicked, this, &THVMainForm::ToolButton8Click);
    connect(ToolButton2, &QToolButton::clicked, this, &THVMainForm::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &THVMainForm::ToolButton3Click);
    connect(ToolButton4, &QToolButton::clicked, this, &THVMainForm::ToolButton4Click);
    connect(ModuleMap, &ModuleMapWidget::mousePressed, this, &THVMainForm::FormMouseDown);
    connect(ModuleMap, &ModuleMapWidget::keyPressed, this, &THVMainForm::FormKeyDown);
    connectServiceMenu();

    m_service = std::make_unique<MainService>(this);
    access::Services::setMainWindow(m_service.get());
    access::Services::setCanHardware(&g_canLineService);
    m_logOnService = std::make_unique<LogOnPort>(this);
    access::setLogOnService(m_logOnService.get());

    FormCreate();
    ActivateTimer1->start();
}

THVMainForm::~THVMainForm()
{
    // FormDestroy
    ExitConfirmed.reset();
    ProgramName.reset();
    setModuleLookup({});
    stopRefreshThreads();
    m_moduleList.reset();
    if (access::Services::mainWindow() == m_service.get())
        access::Services::setMainWindow(nullptr);
    if (access::logOnService() == m_logOnService.get())
        access::setLogOnService(nullptr);
    PortRegistry<MainWindowPort>::withdraw(this);
    if (HVMainForm == this)
        HVMainForm = nullptr;
}

void THVMainForm::FormCreate()
{
    int top = 1, left = 1;
    if (!readScreenPosition(1, top, left)) {
        top = 1;
        left = 1;
    }
    move(left, top);
    keepOnScreen(this);
    ExitConfirmed = std::make_unique<unsigned char>(0);
    // High priority lets the CAN receive thread keep up; an unprivileged user simply keeps the default.
    setpriority(PRIO_PROCESS, 0, -10);
}

bool THVMainForm::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate)
        FormActivate();
    return QMainWindow::event(e);
}

void THVMainForm::FormActivate()
{
    // The map's status reads would cut into the start-up's scans; it paints when the start-up ends.
    if (startupWaiting())
        return;
    ReadStatusOnPaint = 0;
    FormPaint();
}

TCANComunicator *THVMainForm::GetCANComunicator() const { return m_moduleList ? m_moduleList->list() : nullptr; }

void THVMainForm::setModuleList(std::unique_ptr<ModuleListPort> list)
{
    m_moduleList = std::move(list);
    if (TCANComunicator *l = GetCANComunicator()) {
        // A module taken out of the list (its crate switched off) leaves every window that shows it, and the map
        // at once: the switch-off stops the timers whose ticks would paint it.
        l->addRemovalListener([this](access::CommandObject *object) {
            moduleRemoved(object);
            healthChanged();
        });
    }
}

void *THVMainForm::FindModule(const QString &name) const
{
    if (!m_moduleList)
        return nullptr;
    for (int i = 0; i < m_moduleList->count(); ++i) {
        const ModuleEntryInfo e = m_moduleList->entry(i);
        // Handed out untyped: as a pointer to the object's own class.
        if (e.name == name)
            return e.object ? access::commandKindOps(e.family->kind).typedObject(e.object) : nullptr;
    }
    return nullptr;
}

unsigned short THVMainForm::connectedLine() const
{
    return CAN_HW_Dialog ? CAN_HW_Dialog->GetCANLine() : 0;
}

// ---- bus status ----

QString THVMainForm::busStatusText() const
{
    if (!Communication)
        return QString();
    const char *status = Communication->GetCanStatus(static_cast<uint16_t>(connectedLine()));
    return status ? QString::fromLatin1(status) : QString();
}

void THVMainForm::ShowBusStatus()
{
    StatLabel2->setText(QStringLiteral("Bus status: "));
    StatLabel3->setText(busStatusText());
    setFontColour(StatLabel3, StatLabel3->text() == QLatin1String("OK") ? 0x000000 : 0x0000FF);
}

// ---- menu, tool bar, exit ----

void THVMainForm::ToolButton1Click() { CAN_HW_Dialog->exec(); }

void THVMainForm::ToolButton3Click()
{
    if (Aboutbox)
        Aboutbox->exec();
}

void THVMainForm::ToolButton6Click()
{
    if (!CrateContr)
        return;
    CrateContr->SetModuleList(GetCANComunicator());
    platform::bringToUser(CrateContr);
}

void THVMainForm::ToolButton2Click()
{
    const QString library = CAN_HW_Dialog->HwTypBox->currentRow() > 4 ? QStringLiteral("libovrascan.so")
                                                                       : QStringLiteral("libovrapcan.so");
    const char *version = Communication ? Communication->GetDLLVer() : nullptr;
    platform::messageBox(version ? QString::fromLatin1(version) : QString(),
                         QStringLiteral("Version number of the ") +
                             (Communication ? QFileInfo(Communication->libraryPath()).fileName() : library));
}

bool THVMainForm::sendGeneralCommand(std::initializer_list<uint8_t> bytes)
{
    if (!Communication)
        return false;
    std::vector<uint8_t> message{static_cast<uint8_t>(bytes.size())};
    message.insert(message.end(), bytes.begin(), bytes.end());
    return Nmt.SendCommand(message.data(), message.size());
}

bool THVMainForm::resetAdapter(QString *said)
{
    // Only an adapter the start-up opened: a reset must not open one behind a failed start-up.
    if (!Communication || !m_connected)
        return false;
    if (Communication->ResetCan) {
        const char *text = Communication->ResetCan();
        if (said)
            *said = text ? QString::fromLocal8Bit(text) : QString();
        return true;
    }
    const uint16_t line = connectedLine();
    char name[OVRACAN_NAME_TEXT_SIZE] = {};
    std::strncpy(name, ProgramName ? ProgramName.get() : "ovradesk", sizeof(name) - 1);
    Communication->ReInitCanSystem(line);
    const uint8_t kbit = static_cast<uint8_t>(m_start.kbit);
    const bool opened = m_start.system
                            ? Communication->InitCanSystem(m_start.hwType, m_start.port, m_start.irq, kbit, 0, name)
                            : Communication->InitCan(line, kbit, 0, name);
    if (opened)
        return true;
    // The line is released now: every later frame would fail without a word. Say so where the connection
    // is shown and in a box; a further reset does not open it behind the user's back.
    m_connected = false;
    StatLabel1->setText(QString::fromLatin1(name));
    platform::messageBox(QStringLiteral("The CAN adapter could not be opened again after the reset:\n%1\n"
                                        "Check the CAN hardware and start ovradesk again.")
                             .arg(QString::fromLatin1(name)),
                         QStringLiteral("Reset CAN"), platform::Ok, platform::PromptIcon::Error);
    return false;
}

void THVMainForm::judgeBusAfterReset()
{
    // A reset judges nothing: the adapter keeps the status it had (or, opened again, starts error-active)
    // until the bus has judged a frame sent after it. The general-status read of the first module that
    // runs its application is that frame; its answer shows another node took it, and the status already
    // tells so. Not while a flash-all window runs (its modules are in their boot loaders, and the status
    // reads pause for it), and never to a module left waiting in its boot loader: with no frame sent there
    // is nothing for the bus to judge, and nothing is waited for.
    bool sent = false, answered = false;
    for (int i = 0; m_moduleList && !m_moduleList->busy() && i < m_moduleList->count(); ++i) {
        const ModuleEntryInfo e = m_moduleList->entry(i);
        if (!e.object || !e.idWord || waitsInBootLoader(e.idWord))
            continue;
        CanMsg msg{1, {0xC0}};
        access::TimeText time;
        access::presetTime(time);
        sent = true;
        answered = Communication->WriteReadfCan(static_cast<uint16_t>(e.idWord | access::ReadPage1), &msg, time) != 0;
        break;
    }
    if (!sent || answered)
        return;
    // No answer, and still "OK": wait for the bus's word on the frame (a frame nobody took turns the status
    // within the time the bus takes to say so), on this machine's clock and without running other timers.
    constexpr qint64 kJudgeMs = 500;
    QElapsedTimer waited;
    waited.start();
    while (busStatusText() == QLatin1String("OK") && waited.elapsed() < kJudgeMs)
        QThread::msleep(5);
}

void THVMainForm::ToolButton8Click()
{
    // The status shown is the one the bus gave a frame sent after the reset: a dead bus stays red, and
    // the reset broadcast goes out only on a bus that takes frames.
    QString said;
    if (resetAdapter(&said))
        judgeBusAfterReset();
    ShowBusStatus();
    if (StatLabel3->text() == QLatin1String("OK")) {
        sendGeneralCommand({0xCC});
    } else if (!said.isEmpty()) {
        // A status still bad: what the adapter said of the reset (a controller it cannot reset says how it is
        // restarted) is the user's to act on.
        platform::messageBox(QStringLiteral("The bus status reads %1 after the reset.\n%2").arg(StatLabel3->text(), said),
                             QStringLiteral("Reset CAN"), platform::Ok, platform::PromptIcon::Warning);
    }
}

void THVMainForm::Savescreen1Click()
{
    std::array<std::pair<int, int>, kScreenWindowCount> positions{};
    const std::array<QWidget *, kScreenWindowCount> windows = {
        HVMainForm, HV638xxx, HV639xxx, HV639xx3, HV650xxx,  HV613xxx, HV720xxx, HV736xxx,
        Supplies,   CrateContr, CrateWin, Config, CfgNIM, HV658xxx, HV690xxx, HV638xxxf};
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i])
            positions[i] = {windows[i]->y(), windows[i]->x()};
    // The user expects the positions back at the next start: say so when they could not be kept.
    const QString error = writeScreenPositions(positions);
    if (!error.isEmpty())
        platform::messageBox(QStringLiteral("The window positions were not saved.\n%1").arg(error),
                             QStringLiteral("ovradesk"), platform::Ok, platform::PromptIcon::Error);
}

void THVMainForm::Helpofovradesk1Click() { openProgramHelp(); }

bool THVMainForm::ConfirmExit()
{
    // Nothing reads the bus while the question is open: a window's refresh that met a silent module (one
    // waiting in its boot loader, say) would put its box over the question. Cancel restarts exactly the
    // pollers that were running; otherwise the program ends and none of them runs again.
    firmware::PollerPause pollers;
    const bool slowRan = LogOnSlow->isActive();
    LogOnSlow->stop();
    const unsigned answer = platform::messageBox(QStringLiteral(" "), kExitCaption,
                                                 platform::Yes | platform::No | platform::Cancel);
    if (answer == platform::Cancel) {
        if (slowRan)
            enableTimer(LogOnSlow);
        return false;
    }
    if (answer == platform::Yes) {
        // The ramp-down and its read-back are the pause's own: no poller reads between them.
        const access::PollerPause::Own own(pollers);
        const QStringList left = rampDown();
        // The user walks away believing every output at zero: what cannot be shown so is said, with the way back.
        if (!left.isEmpty() &&
            platform::messageBox(QStringLiteral("These modules may still carry high voltage:\n\n%1\n\nEnd the program "
                                                "anyway? (No: back to the program)")
                                     .arg(left.join(QLatin1Char('\n'))),
                                 kExitCaption, platform::Yes | platform::No, platform::PromptIcon::Warning) !=
                platform::Yes) {
            if (slowRan)
                enableTimer(LogOnSlow);
            return false;
        }
    }
    pollers.release();
    return true;
}

QStringList THVMainForm::rampDown()
{
    QStringList left;
    if (!m_moduleList)
        return left;
    // A module waiting in its boot loader has no outputs to ramp down, and its loader is sent no application frame.
    std::vector<int> rampedDown;
    for (int i = 0; i < m_moduleList->count(); ++i) {
        if (waitsInBootLoader(m_moduleList->entry(i).idWord))
            continue;
        if (m_moduleList->switchOff(i))
            rampedDown.push_back(i);
        else
            left << m_moduleList->entry(i).name + QStringLiteral(": its switch-off was not sent");
    }
    // Every module told, each is read back once, never with a box (one lost crate would ask for each of its
    // modules).
    {
        const access::RequestPass pass(access::RequestPass::Asking::Paint);
        for (int i : rampedDown) {
            const std::optional<bool> on = m_moduleList->channelsOn(i);
            if (!on)
                left << m_moduleList->entry(i).name + QStringLiteral(": did not answer");
            else if (*on)
                left << m_moduleList->entry(i).name + QStringLiteral(": channels still on");
        }
    }
    // Modules a crate switch-off took out of the list are off while their crate is.
    if (CrateContr)
        left << CrateContr->modulesNotShownOff();
    return left;
}

void THVMainForm::EndWithoutQuestions()
{
    platform::setPrompt(&platform::noQuestionsPrompt());
    // No ramp-down question: the outputs stay as they are.
    *ExitConfirmed = 1;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible())
            w->close();
    closeWhenUnwound();
}

void THVMainForm::closeWhenUnwound()
{
    // Closing deletes the module list: not while a box, a dialog or a start-up wait below us may still
    // use it. Each turn closes what opened since (a box asked for by a read that was under way).
    if (QThread::currentThread()->loopLevel() > 1 || QApplication::activeModalWidget() || startupWaiting() ||
        access::CommandObject::requestsUnderWay() > 0) {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
        QTimer::singleShot(20, this, &THVMainForm::closeWhenUnwound);
        return;
    }
    close();
}

void THVMainForm::stopRefreshThreads()
{
    // The refresh workers call into their windows and the command objects: they end before the module list
    // goes.
    for (const access::ModuleFamily &f : access::moduleFamilies())
        if (f.refreshWorker && f.window)
            if (ModuleWindow *w = windowRoute(*f.window).window)
                w->StopRefreshThread();
}

void THVMainForm::ToolButton4Click()
{
    if (!ConfirmExit())
        return;
    stopRefreshThreads();
    QThread::yieldCurrentThread();
    *ExitConfirmed = 1;
    close();
}

void THVMainForm::closeEvent(QCloseEvent *event) { FormClose(event); }

void THVMainForm::FormClose(QCloseEvent *event)
{
    if (startupWaiting()) {
        g_closeHeld = true;
        event->ignore();
        return;
    }
    if (m_endAtOnce) {
        event->accept();
        QApplication::quit();
        return;
    }
    const bool driverPresent =
        StatLabel3->text() != QLatin1String("ILLHW") && StatLabel3->text() != QLatin1String("NOVXD");
    if (*ExitConfirmed == 0 && ConfirmExit()) {
        stopRefreshThreads();
        QThread::yieldCurrentThread();
        *ExitConfirmed = 1;
    }
    if (StatLabel3->text() == QLatin1String("OK"))
        sendGeneralCommand({0xC4});
    if (*ExitConfirmed == 1) {
        ReadStatusOnPaint = 0;
        LogOnTimer->stop();
        // Every window stops its timer and worker (a tick queued before is dropped) and forgets its module
        // before the list that owns the modules goes.
        for (ModuleWindow *w : ModuleWindow::allWindows())
            w->shutDown();
        m_moduleList.reset();  // logs every module off
        if (driverPresent && Communication) {
            Communication->CanDelay(1000);
            const uint16_t line = connectedLine();
            if (!CAN_HW_Dialog->ClrBox->isChecked() && CAN_HW_Dialog->HwTypBox->currentRow() >= 3)
                Communication->ReInitCanClient(line, ProgramName ? ProgramName.get() : nullptr);
            else
                Communication->ReInitCanSystem(line);
        }
        event->accept();
        QApplication::quit();
    } else {
        event->ignore();
    }
}
