// Main window of ovradesk.
#include "ovrahvm.h"

#include "canhw.h"
#include "ui/cmdline.h"
#include "color.h"
#include "infobox.h"
#include "servicemenu.h"
#include "ui/scrcfg.h"
#include "systemcrate.h"
#include "cratebox.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "access/modulio.h"
#include "cancomport.h"
#include "windowroute.h"
#include "ui/logging.h"
#include "ui/modulelookup.h"
#include "ui/moduleslot.h"
#include "ui/help.h"
#include "ui/modulewindow.h"
#include "access/services.h"
#include "ui/timercontrol.h"
#include "service/cfgwxk.h"
#include "service/confighvm.h"
#include "service/flashzxr.h"
#include "service/flashzxt.h"
#include "service/initordsk.h"
#include "service/supply.h"
#include "service/usrnomdefn.h"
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
#include "platform/support/paths.h"
#include "platform/support/settings.h"
#include "platform/support/termination.h"
#include "access/requestpass.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <climits>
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
QString g_libraryFolder;
ModuleListFactory g_moduleListFactory;

const QString kDriverMissingCaption = QStringLiteral("No driver found for CAN device!");
const QString kDriverMissingText = QStringLiteral(
    "Please instal a valid driver, see also via Windows Control Panel, CAN Hardware or USB CANmodule Control that a "
    "corresponding driver has been installed!");
const QString kIllegalHwCaption = QStringLiteral("Illegal CAN hardware found");
const QString kIllegalHwText = QStringLiteral(
    "Please, close the program ovradesk and select via Windows Control Panel the corresponding CAN-Hardware!");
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

private:
    THVMainForm *m_form;
    QTimerControl m_logOn;
    QTimerControl m_readStat;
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

void setCanLibraryFolder(const QString &folder) { g_libraryFolder = folder; }

void setModuleListFactory(ModuleListFactory factory) { g_moduleListFactory = std::move(factory); }

std::unique_ptr<ModuleListPort> createModuleList()
{
    return g_moduleListFactory ? g_moduleListFactory() : createCanComPort();
}

}  // namespace hvcontrol

using namespace hvcontrol;

THVMainForm::THVMainForm(QWidget *parent) : QMainWindow(parent)
{
    HVMainForm = this;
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
    LogOnTimer = timer("LogOnTimer", 20);
    LogOnSlow = timer("LogOnSlow", 4000);
    ReadStatTimer = timer("ReadStatTimer", 2000);
    GesStatTimer = timer("GesStatTimer", 30000);
    connect(ActivateTimer1, &QTimer::timeout, this, &THVMainForm::ActivateTimer1Timer);
    connect(LogOnTimer, &QTimer::timeout, this, &THVMainForm::LogOnTimerTimer);
    connect(LogOnSlow, &QTimer::timeout, this, &THVMainForm::LogOnSlowTimer);
    connect(ReadStatTimer, &QTimer::timeout, this, &THVMainForm::ReadStatTimerTimer);
    connect(GesStatTimer, &QTimer::timeout, this, &THVMainForm::GesStatTimerTimer);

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
        // A module taken out of the list (its crate switched off) leaves every window that shows it.
        l->addRemovalListener([](access::CommandObject *object) { moduleRemoved(object); });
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

// ---- connection start-up ----

void THVMainForm::ActivateTimer1Timer()
{
    ProgramName = std::make_unique<char[]>(128);
    StatusReadsEnabled = 0;
    ActivateTimer1->stop();

    TCAN_HW_Dialog *hw = CAN_HW_Dialog;
    // A file with unreadable values was reported; the user checks the defaults put in their place.
    if (hw->PortBox->currentText().isEmpty() && (!hw->LoadCanCfg() || hw->CanCfgFaulty()))
        hw->exec();

    std::strcpy(ProgramName.get(), "ovradesk");
    char name[256] = {};
    std::strcpy(name, ProgramName.get());

    const int type = hw->HwTypBox->currentRow();
    platform::Settings settings(QStringLiteral("ovradesk"));
    const QString library = type > 4 ? settings.text(QStringLiteral("ScanLibrary"), QStringLiteral("libovrascan.so"))
                                     : settings.text(QStringLiteral("PcanLibrary"), QStringLiteral("libovrapcan.so"));
    if (!Communication) {
        access::CCommunication::Options options;
        options.folder = g_libraryFolder;
        Communication = new access::CCommunication(library, options);
        if (!Communication->bound()) {
            delete Communication;
            Communication = nullptr;
            return;
        }
    }

    // The line typed into the dialog is the one connected; every later frame, bus-status query and the
    // release at exit use this same value.
    const std::optional<int> line = canFieldNumber(hw->CANline->text(), INT_MIN, INT_MAX);
    m_line = line ? std::clamp(*line, 0, 15) : 0;
    hw->SetCANLine(static_cast<unsigned short>(m_line));

    bool driverFound = Communication->ConnectCANHw2Driver(static_cast<uint8_t>(std::max(type, 0))) != 0;
    if (!driverFound) {
        if (platform::messageBox(kDriverMissingText, kDriverMissingCaption, platform::Ok | platform::Cancel) ==
            platform::Ok) {
            // Ends the program at once: no exit question, nothing to release.
            m_endAtOnce = true;
            *ExitConfirmed = 1;
            close();
            return;
        }
    }

    // Values that do not fit the library's argument are refused rather than cut to another bit rate or port.
    const std::optional<int> kbit = canFieldNumber(hw->BtrRate->currentText(), 0, 0xFF);
    auto conversionError = [](const QString &text) {
        platform::messageBox(QStringLiteral("'%1' is not a valid integer value.").arg(text),
                             QStringLiteral("ovradesk"), platform::Ok, platform::PromptIcon::Error);
    };

    if (type >= 3) {
        if (driverFound && (hw->ClrBox->isChecked() || type == 3))
            Communication->ReInitCanSystem(static_cast<uint16_t>(m_line));
        if (!kbit) {
            conversionError(hw->BtrRate->currentText());
            return;
        }
        m_kbit = *kbit;
        const bool ok = Communication->InitCan(static_cast<uint16_t>(m_line), static_cast<uint8_t>(*kbit), 0, name);
        if (!ok) {
            if (connectFailed(name, driverFound,
                              kDriverMissingText +
                                  QStringLiteral("\r\nPlease check that an existing CAN channel has been "
                                                 "selected!\r\nPush 'OK' to terminate the program or push "
                                                 "'Cancel' to change to the CAN hardware dialog!"),
                              kDriverMissingCaption))
                return;
        } else {
            std::strncat(name,
                         type == 5 ? " has been connected to SYS TEC USB-CAN!"
                                   : " has been connected to ovranet on the PEAK hardware!",
                         sizeof(name) - std::strlen(name) - 1);
            connectSucceeded(name, true);
        }
    } else {
        Communication->ReInitCanSystem(static_cast<uint16_t>(m_line));
        const std::optional<int> port = canFieldNumber(hw->PortBox->currentText(), 0, 0xFFFF);
        const std::optional<int> irq = canFieldNumber(hw->IntBox->currentText(), 0, 0xFFFF);
        for (auto [value, text] : {std::pair{port, hw->PortBox->currentText()}, std::pair{irq, hw->IntBox->currentText()},
                                   std::pair{kbit, hw->BtrRate->currentText()}}) {
            if (!value) {
                conversionError(text);
                return;
            }
        }
        const bool ok = Communication->InitCanSystem(static_cast<uint8_t>(type + 1), static_cast<uint16_t>(*port),
                                                     static_cast<uint16_t>(*irq), static_cast<uint8_t>(*kbit), 0, name);
        if (!ok) {
            if (connectFailed(name, true, kIllegalHwText, kIllegalHwCaption))
                return;
        } else {
            std::strncat(name, " has been connected to ovranet!", sizeof(name) - std::strlen(name) - 1);
            connectSucceeded(name, false);
        }
    }
    enableTimer(LogOnTimer);
    // No repaint here: the bus-status timer the module list started paints the map with status reads
    // (at once when the start-up outlasted it); a second paint would read every module twice.
    ReadStatusOnPaint = 1;
}

bool THVMainForm::connectFailed(const char *name, bool reInit, const QString &text, const QString &caption)
{
    StatLabel1->setText(QString::fromLatin1(name));
    if (reInit)
        Communication->ReInitCanSystem(static_cast<uint16_t>(m_line));
    StatLabel3->setText(busStatusText());
    if (StatLabel3->text() == QLatin1String("ILLHW") &&
        platform::messageBox(text, caption, platform::Ok | platform::Cancel) == platform::Ok) {
        *ExitConfirmed = 1;
        close();
        return true;
    }
    CAN_HW_Dialog->exec();
    return false;
}

void THVMainForm::connectSucceeded(const char *name, bool usbOrPci)
{
    StatLabel1->setText(QString::fromLatin1(name));
    m_connected = true;
    setModuleList(createModuleList());
    enableTimer(ReadStatTimer);
    // The scans between the pauses are part of the wait: nothing else reaches the bus in between.
    const StartupWait wait;
    startupPause(3000);
    int empty = 0;
    while (empty < 10 && m_moduleList) {
        if (m_moduleList->scanLogOn())
            empty = 0;
        else
            ++empty;
        QThread::yieldCurrentThread();
        startupPause(200);
    }
    startupPause(usbOrPci ? 1000 : 500);
    bootLoaderCheck(usbOrPci);
    enableTimer(ReadStatTimer);
}

void THVMainForm::bootLoaderCheck(bool usbOrPci)
{
    uint16_t idWord = static_cast<uint16_t>(m_line << 12);
    CanMsg msg{};
    char time[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
    startupPause(usbOrPci ? 1000 : 500);
    // Calls the log-on scans met first, then the bus.
    auto next = [&] {
        // Parked firmware replies wait for a loader run that is not there: dropped.
        while (access::PopReceivedFrame(idWord, msg, time, sizeof time))
            if (access::IsBootLoaderCall(msg))
                return true;
        idWord = static_cast<uint16_t>(m_line << 12);
        return Communication->ReadfBuff(&idWord, &msg, time) || Communication->ReadfCan(&idWord, &msg, time);
    };
    while (next()) {
        if (msg.len >= 2 && msg.data[0] == 0xFC && msg.data[1] == 0x07) {
            // A classic module waits in its boot loader: answer it and hand it to the firmware window.
            msg.data[1] = 0;
            ZXRflash->SetCanId(idWord);
            std::strcpy(time, "00:00:00.000");
            Communication->Write2Can(ZXRflash->GetCanId(), &msg, time);
            ZXRflash->SetBootMode(1);
            ZXRflash->exec();
        } else if (msg.len >= 2 && msg.data[0] == 0x15 && msg.data[1] == 0x99) {
            if (usbOrPci)
                LogOnTimer->stop();
            msg.data[1] = 0;
            ZXTFlash->SetCanId(static_cast<uint16_t>(idWord & ~1u));
            std::strcpy(time, "00:00:00.000");
            Communication->Write2Can(ZXTFlash->GetCanId(), &msg, time);
            if (GetCANComunicator()) {
                ZXTFlash->SetModuleList(GetCANComunicator());
                ZXTFlash->SetNoModuleList(0);
            } else {
                ZXTFlash->SetNoModuleList(1);
            }
            ZXTFlash->exec();
            if (usbOrPci) {
                enableTimer(LogOnTimer);
                startupPause(1000);
            }
        }
        std::strcpy(time, "00:00:00.000");
    }
}

// ---- timers and bus status ----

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

void THVMainForm::LogOnTimerTimer()
{
    // Held while the start-up waits: the next tick comes at the timer's interval.
    if (startupWaiting())
        return;
    // Without a module list (failed start-up) nothing can be taken in.
    if (!m_moduleList)
        return;
    // A scan waits on this thread for an announcement (up to the library's request time-out), and so holds
    // every window's refresh: it is left to a later turn while a window's tick falls due within as long as
    // the last scan took. An announcement waits in the adapter meanwhile; no scan is put off beyond 500 ms.
    constexpr qint64 kLongestPutOffMs = 500;
    if (m_lastLogOnScan.isValid() && m_lastLogOnScan.elapsed() < kLongestPutOffMs &&
        refreshTickDueWithin(m_logOnScanMs + 2))
        return;
    m_lastLogOnScan.start();
    const bool announced = m_moduleList->scanLogOn();
    m_logOnScanMs = m_lastLogOnScan.elapsed();
    if (announced) {
        LogOnTimer->setInterval(20);
        enableTimer(LogOnSlow);
    }
}

bool THVMainForm::refreshTickDueWithin(qint64 ms)
{
    for (ModuleWindow *w : ModuleWindow::allWindows())
        if (w->TimerHVChRefresh->isActive() && w->TimerHVChRefresh->remainingTime() <= ms)
            return true;
    return false;
}

void THVMainForm::LogOnSlowTimer()
{
    LogOnTimer->setInterval(500);
    LogOnSlow->stop();
}

void THVMainForm::ReadStatTimerTimer()
{
    // Held while the start-up waits: the next tick comes at the timer's interval.
    if (startupWaiting())
        return;
    StatusReadsEnabled = 1;
    PaintModuleMap(true);
    ReadStatTimer->stop();
    enableTimer(GesStatTimer);
    ShowBusStatus();
}

void THVMainForm::GesStatTimerTimer()
{
    const access::RequestPass pass;
    // Held while the start-up waits: the next tick comes at the timer's interval.
    if (startupWaiting())
        return;
    GesStatTimer->setInterval(15000);
    if (!m_moduleList || m_moduleList->busy() || m_moduleList->count() == 0) {
        if (m_moduleList)
            PaintModuleMapCached();
    } else {
        // A communication-error box inside a read runs a nested loop: the list is checked on every turn.
        for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i) {
            const ModuleEntryInfo e = m_moduleList->entry(i);
            if (!e.object || !e.family->polledStatus)
                continue;
            const uint16_t status = m_moduleList->readStatus(i);
            // A window's label tells the loop of the module it shows, never of another one of its family.
            if (e.family->safetyLabel && e.family->window)
                if (ModuleWindow *w = windowRoute(*e.family->window).window)
                    if (w->shownCommandObject() == e.object)
                        w->showSafetyLoop(status);
        }
    }
    ShowBusStatus();
    LogOnTimer->setInterval(1000);
}

// ---- module map ----

namespace {

// The family rule's verdict on an entry, on its status and release read over the bus now or as the
// object kept them. A communication-error box inside a read runs a nested loop in which the program may
// end: the list is looked at again before the next read.
bool entryGood(const std::unique_ptr<ModuleListPort> &list, int index, const access::ModuleFamily &f,
               bool readStatus, bool readRelease)
{
    const uint16_t status = readStatus ? list->readStatus(index) : list->keptStatus(index);
    double release = 0.0;
    if (access::ruleNeedsRelease(f.mapRule) && list)
        release = access::releaseNumber(readRelease ? list->readRelease(index) : list->keptRelease(index));
    return access::moduleGood(f.mapRule, status, release, readStatus);
}

}  // namespace

void THVMainForm::PaintModuleMap(bool reading)
{
    if (!m_moduleList)
        return;
    std::vector<MapCell> cells;
    const bool busReads = GesStatTimer->isActive() && reading && StatusReadsEnabled;
    for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i) {
        const ModuleEntryInfo e = m_moduleList->entry(i);
        if (!e.object)
            continue;
        const bool good = entryGood(m_moduleList, i, *e.family, busReads || e.family->mapAlwaysReads, true);
        const int address = (e.idWord >> 3) & 0x3F;
        cells.push_back({e.name, address, fullMapColour(good, e.selected, StatusReadsEnabled != 0)});
    }
    ModuleMap->setCells(std::move(cells));
}

void THVMainForm::PaintModuleMapCached()
{
    if (!m_moduleList)
        return;
    std::vector<MapCell> cells;
    const uint16_t loading = ZXTFlash ? static_cast<uint16_t>(ZXTFlash->GetCanId() & 0x07FF) : 0xFFFF;
    for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i) {
        const ModuleEntryInfo e = m_moduleList->entry(i);
        if (!e.object)
            continue;
        // The module being loaded is not queried; its last read status stands. The release is the one
        // the last full paint read.
        const bool read = e.family->mapAlwaysReads && (e.idWord & 0x07FF) != loading;
        const bool good = entryGood(m_moduleList, i, *e.family, read, false);
        const bool marked = e.selected || e.highlighted;
        if (marked && m_moduleList)
            m_moduleList->setHighlighted(i, true);
        cells.push_back({e.name, (e.idWord >> 3) & 0x3F, cachedMapColour(good, marked)});
    }
    ModuleMap->setCells(std::move(cells));
}

void THVMainForm::FormPaint()
{
    if (ReadStatusOnPaint == 1)
        PaintModuleMap(true);
    else if (m_moduleList && m_moduleList->busy())
        PaintModuleMapCached();
}

void THVMainForm::FormMouseDown(int x, int y, Qt::MouseButton button)
{
    if (button == Qt::LeftButton && m_moduleList) {
        const std::optional<int> hit = mapHit(x, y);
        std::vector<int> opened;
        for (int i = 0; i < m_moduleList->count(); ++i) {
            const ModuleEntryInfo e = m_moduleList->entry(i);
            const bool isHit = hit && e.object && ((e.idWord >> 3) & 0x3F) == *hit;
            m_moduleList->setSelected(i, isHit);
            if (isHit)
                opened.push_back(i);
        }
        for (int i : opened)
            if (m_moduleList && i < m_moduleList->count())
                openModule(i, true);
    }
    PaintModuleMap(true);
}

void THVMainForm::FormKeyDown(int key)
{
    if (m_moduleList && m_moduleList->count() > 0) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i)
                if (m_moduleList->entry(i).selected)
                    openModule(i, false);
        } else if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) {
            const MapMove move = key == Qt::Key_Left    ? MapMove::Left
                                 : key == Qt::Key_Right ? MapMove::Right
                                 : key == Qt::Key_Up    ? MapMove::Up
                                                        : MapMove::Down;
            std::vector<int> addresses;
            std::optional<int> from;
            for (int i = 0; i < m_moduleList->count(); ++i) {
                const ModuleEntryInfo e = m_moduleList->entry(i);
                const std::optional<int> a = addressFromName(e.name);
                if (!a)
                    continue;
                addresses.push_back(*a);
                if (e.selected && !from)
                    from = a;
            }
            if (from) {
                if (const std::optional<int> to = mapMove(addresses, *from, move)) {
                    bool taken = false;
                    for (int i = 0; i < m_moduleList->count(); ++i) {
                        const bool pick = !taken && addressFromName(m_moduleList->entry(i).name) == to;
                        taken = taken || pick;
                        m_moduleList->setSelected(i, pick);
                    }
                }
            }
        }
    }
    PaintModuleMap(true);
}

namespace {

// Fills a window's module selector with the names of the entries holding the same class of object.
void fillModuleBox(QComboBox *box, ModuleListPort &list, access::CommandKind kind, const QString &current, bool sorted)
{
    box->blockSignals(true);
    box->clear();
    QStringList names;
    for (int i = 0; i < list.count(); ++i) {
        const ModuleEntryInfo e = list.entry(i);
        if (e.family->kind == kind && e.object)
            names << e.name;
    }
    if (sorted)
        names.sort();
    box->addItems(names);
    box->blockSignals(false);
    box->setEditText(current);
    box->setCurrentIndex(box->findText(current));
}

bool pwmCalibrationMode() { return pwmCalibrationWordGiven(); }

}  // namespace

void THVMainForm::openModule(int index, bool byClick)
{
    ModuleListPort &list = *m_moduleList;
    const ModuleEntryInfo e = list.entry(index);
    const access::ModuleFamily &f = *e.family;
    if (!e.object)
        return;
    if (byClick)
        LogOnTimer->stop();
    const WindowRoute route = f.window ? windowRoute(*f.window) : WindowRoute{};
    ModuleWindow *w = route.window;
    // A window refuses a module of another command class: it then opens for nothing.
    if (w && f.open != access::OpenMode::None && (byClick || f.opensOnEnter) && w->setModuleObject(e.object)) {
        const bool objectSet = f.open == access::OpenMode::ObjectSet || f.open == access::OpenMode::Object16;
        const bool userMode = objectSet && byClick && accessCodeMatches(kUserDefinitionCode, UserDefinitionMode);
        if (userMode) {
            // The user nominal-value dialog takes the module instead of the window.
            fillModuleBox(w->MBox, list, f.kind, w->MBox->currentText(), false);
            if (f.open == access::OpenMode::ObjectSet)
                list.readRelease(index);  // the dialog shows the device information
            userDefinition->SetModule(static_cast<THVMod24f *>(e.object));
            userDefinition->exec();
        } else {
            // Enter on the object-set window leaves its module box as it is.
            if (byClick || f.open != access::OpenMode::ObjectSet) {
                fillModuleBox(w->MBox, list, f.kind, e.name, true);
                w->updateModuleText();
            }
            if (route.setModuleList)
                route.setModuleList(GetCANComunicator());
            w->show();
            w->raise();
            if (byClick) {
                switch (f.open) {
                case access::OpenMode::Classic:
                    for (int g = 1; g <= 4; ++g)
                        w->ShowGroupStatus(g);
                    break;
                case access::OpenMode::ObjectSet:
                case access::OpenMode::Object16:
                    for (int g = 1; g <= 3; ++g)
                        w->ShowGroupStatus(g);
                    if (f.open == access::OpenMode::ObjectSet ? w->MBox->currentText().contains(QLatin1String("ZXT"))
                                                              : !pwmCalibrationMode())
                        w->ShowGroupStatus(4);
                    break;
                case access::OpenMode::Plain:
                case access::OpenMode::None: break;
                }
            }
        }
    }
    if (byClick)
        enableTimer(LogOnTimer);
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
    CrateContr->show();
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

void THVMainForm::resetAdapter()
{
    // Only an adapter the start-up opened: a reset must not open one behind a failed start-up.
    if (!Communication || !m_connected)
        return;
    if (Communication->ResetCan) {
        Communication->ResetCan();
        return;
    }
    const uint16_t line = connectedLine();
    char name[OVRACAN_NAME_TEXT_SIZE] = {};
    std::strncpy(name, ProgramName ? ProgramName.get() : "ovradesk", sizeof(name) - 1);
    Communication->ReInitCanSystem(line);
    Communication->InitCan(line, static_cast<uint8_t>(m_kbit), 0, name);
}

void THVMainForm::ToolButton8Click()
{
    // An error-passive adapter on a bus that came back stays so until a frame of ours is taken; the reset
    // clears its error counters, so the status read after it tells how the bus is now.
    resetAdapter();
    ShowBusStatus();
    if (StatLabel3->text() == QLatin1String("OK"))
        sendGeneralCommand({0xCC});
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
    // Cancel restores exactly the timers that were running when the question came up.
    const bool wasRunning[] = {GesStatTimer->isActive(), LogOnTimer->isActive(), LogOnSlow->isActive(),
                               ReadStatTimer->isActive()};
    GesStatTimer->stop();
    LogOnTimer->stop();
    LogOnSlow->stop();
    ReadStatTimer->stop();
    const unsigned answer = platform::messageBox(QStringLiteral(" "), kExitCaption,
                                                 platform::Yes | platform::No | platform::Cancel);
    if (answer == platform::Cancel) {
        QTimer *timers[] = {GesStatTimer, LogOnTimer, LogOnSlow, ReadStatTimer};
        for (int i = 0; i < 4; ++i)
            if (wasRunning[i])
                enableTimer(timers[i]);
        return false;
    }
    if (answer == platform::Yes) {
        for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i)
            m_moduleList->switchOff(i);
    }
    return true;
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
