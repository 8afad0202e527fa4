// The xakvo main window and its 100 ms poll.
#include "mainwindow.h"

#include "appstate.h"
#include "channels.h"
#include "closeundermodal.h"
#include "commandhooks.h"
#include "communicate.h"
#include "dialogutilities.h"
#include "measuredialog.h"
#include "siusb.h"
#include "statusline.h"
#include "syslog.h"
#include "termination.h"

#include "prompt/prompt.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

namespace xakvo {

namespace {
constexpr int kWidth = 800;
constexpr int kHeight = 342;
constexpr int kExpertExtra = 36;  // room for the statistics line and the slave channels
constexpr const char *kProgramName = "XakVO";
constexpr const char *kVersion = "2.0.572.0";

bool expertMode() { return fCmdLine & FCMD_EXPERT; }

bool dialogReceives(const QPointer<QWidget> &d) { return d && d->isEnabled(); }

// The "Switch..." menu: its entries and the switch command each sends.
struct SwitchCommand {
    int command;
    const char *text;
    std::uint8_t addressee;
    std::uint16_t value;
    bool expertOnly;
};
constexpr SwitchCommand kSwitchCommands[] = {
    {CMD_ALL_ON, "all on", ID_ALL_CHANNELS, SWITCH_ON, false},
    {CMD_ALL_OFF, "all off", ID_ALL_CHANNELS, SWITCH_OFF, false},
    {CMD_GROUP1_ON, "group 1 on", ID_GROUP1, SWITCH_ON, false},
    {CMD_GROUP1_OFF, "group 1 off", ID_GROUP1, SWITCH_OFF, false},
    {CMD_GROUP2_ON, "group 2 on", ID_GROUP2, SWITCH_ON, false},
    {CMD_GROUP2_OFF, "group 2 off", ID_GROUP2, SWITCH_OFF, false},
    {CMD_INHIBIT_ON, "all inhibit on", ID_ALL_CHANNELS, SWITCH_INHIBIT_ON, true},
    {CMD_INHIBIT_OFF, "all inhibit off", ID_ALL_CHANNELS, SWITCH_INHIBIT_OFF, true},
};
}  // namespace

void reportDialogOpenFailure()
{
    SystemErrorBox("Fehler beim \xC3\x96" "ffnen des Dialogs");
}

// ---- ChannelView ----

ChannelView::ChannelView(MainWindow *window) : QWidget(window), m_window(window)
{
    setObjectName("ChannelView");
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setCursor(Qt::CrossCursor);
}

void ChannelView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    int y = 0;
    for (const std::string &line : m_window->lines()) {
        QString text = QString::fromLatin1(line.c_str());
        text = text.leftJustified(MainWindow::kLineChars, ' ');
        painter.drawText(QRect(0, y, width() * 4, MainWindow::kLineStep), Qt::AlignLeft | Qt::AlignTop, text);
        y += MainWindow::kLineStep;
    }
}

void ChannelView::mousePressEvent(QMouseEvent *event)
{
    const int y = int(event->position().y());
    if (event->button() == Qt::LeftButton)
        m_window->leftClick(y);
    else if (event->button() == Qt::RightButton)
        m_window->rightClick(y);
}

// ---- MainWindow ----

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName("MainWindow");
    setWindowTitle(kProgramName);
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    m_view = new ChannelView(this);
    setCentralWidget(m_view);
    buildMenus();
    resize(kWidth, kHeight + (expertMode() ? kExpertExtra : 0));
    if (expertMode())
        fitLine(statisticsLine(0, {}));

    // Accelerators: Info on Alt+/ and Alt+?, and the scope on G in every mode, even where the menu has
    // no Scope entry.
    auto shortcut = [this](const QKeySequence &keys, int id) {
        auto *s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this, id] { command(id); });
    };
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Slash), CMD_INFO);
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Question), CMD_INFO);
    shortcut(QKeySequence(Qt::Key_G), CMD_SCOPE);

    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &MainWindow::TimerProc);
    installCloseUnderModal(this);
}

MainWindow::~MainWindow()
{
    uninstallCloseUnderModal();
    m_timer.stop();
}

QAction *MainWindow::addCommand(QWidget *menu, int id, const QString &text)
{
    auto *a = new QAction(text, this);
    a->setObjectName(QString::number(id));
    connect(a, &QAction::triggered, this, [this, id] { command(id); });
    if (auto *m = qobject_cast<QMenu *>(menu))
        m->addAction(a);
    else
        static_cast<QMenuBar *>(menu)->addAction(a);
    m_actions.emplace_back(id, a);
    return a;
}

QAction *MainWindow::action(int id) const
{
    for (const auto &[i, a] : m_actions)
        if (i == id)
            return a;
    return nullptr;
}

void MainWindow::buildMenus()
{
    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu("&File");
    addCommand(file, CMD_READ_FILE, "&Read Power Supply Configuration from File");
    addCommand(file, CMD_SAVE_FILE, "&Save Power Supply Configuration to File");
    file->addSeparator();
    addCommand(file, CMD_EXIT, "&Exit");

    QMenu *sw = bar->addMenu("&Switch...");
    // Inhibit, trace and scope are expert tools; outside expert mode their entries are not there.
    for (const SwitchCommand &c : kSwitchCommands)
        if (!c.expertOnly || expertMode())
            addCommand(sw, c.command, c.text);

    addCommand(bar, CMD_SELECT_OUTPUT, "&SelectOutput");
    addCommand(bar, CMD_DVM, "&DVM");
    addCommand(bar, CMD_OUTPUT_CONFIGURATION, "&OutputConfiguration");
    addCommand(bar, CMD_CALIBRATION, "Output&Calibration");
    QMenu *system = bar->addMenu("S&ystem");
    addCommand(system, CMD_NETWORK, "&Configuration");
    addCommand(system, CMD_FIRMWARE_UPDATE, "&Firmware Update");
    addCommand(bar, CMD_STOP, "&Stop");
    if (expertMode()) {
        addCommand(bar, CMD_SCOPE, "Scope");
        addCommand(bar, CMD_TRACE, "&Trace");
    }
    QMenu *help = bar->addMenu("&Help");
    addCommand(help, CMD_INFO, "&Info...");
}

void MainWindow::command(int id)
{
    // Exit is carried out at once (it ends the exchange under way); every other command, when it comes
    // while an exchange lets events through (a menu entry chosen under the box, an accelerator), runs once
    // that exchange has ended, as the user's input does.
    if (id == CMD_EXIT) {
        close();
        return;
    }
    lvsupply::afterExchange([self = QPointer<MainWindow>(this), id] {
        if (self)
            self->runCommand(id);
    });
}

void MainWindow::runCommand(int id)
{
    for (const SwitchCommand &c : kSwitchCommands) {
        if (c.command == id) {
            switchOrTell(c.addressee, c.value, c.text);
            return;
        }
    }
    switch (id) {
    case CMD_READ_FILE:
        hooks::readConfigurationFile(*this);
        break;
    case CMD_SAVE_FILE:
        hooks::saveConfigurationFile(*this);
        break;
    case CMD_SELECT_OUTPUT:
        selectOutput();
        break;
    case CMD_DVM:
        toggleDialog(DialogSlot::Measurement, [this] { return new MeasurementDialog(this); });
        break;
    case CMD_OUTPUT_CONFIGURATION:
        toggleDialog(DialogSlot::UserConfiguration, [this] { return hooks::createOutputConfiguration(*this); });
        break;
    case CMD_CALIBRATION:
        hooks::outputCalibration(*this);
        break;
    case CMD_NETWORK:
        toggleDialog(DialogSlot::Network, [this] { return hooks::createNetworkSettings(*this); });
        break;
    case CMD_FIRMWARE_UPDATE:
        toggleDialog(DialogSlot::FirmwareUpdate, [this] { return hooks::createFirmwareUpdate(*this); });
        break;
    case CMD_STOP:
        setPollPaused(!m_paused);
        break;
    case CMD_INFO:
        showAbout();
        break;
    case CMD_SCOPE:
        hooks::scope(*this);
        break;
    case CMD_TRACE:
        hooks::trace(*this);
        break;
    default:
        break;
    }
}

void MainWindow::setPollPaused(bool paused)
{
    m_paused = paused;
    if (QAction *a = action(CMD_STOP))
        a->setText(m_paused ? "&Start" : "&Stop");
}

void MainWindow::startPoll() { m_timer.start(); }

void MainWindow::stopPoll() { m_timer.stop(); }

void MainWindow::TimerProc()
{
    // Not while an exchange lets events through (its box, its waits): the poll comes back at its next tick.
    if (m_paused || m_pollHeld || m_pollRunning || lvsupply::exchangeBusy())
        return;
    m_pollRunning = true;
    syslog(LOG_DEBUG, "%s", "TimerProc Callback start");

    // Each present channel's reads, one step an exchange: block 0, the blocks of the flags, the status words.
    enum Step { Block0, Block1, Block2, Block3, StatusWords, Steps };
    QElapsedTimer running;
    running.start();
    for (int at = std::exchange(m_pollNext, 0); at < MAX_GUFS * Steps; ++at) {
        // The user's input waits for one exchange, never for a whole poll: once this poll has taken an exchange's
        // time-out (the controller is silent or slow), or commands held by one of its exchanges wait, it lets
        // the event loop run them and goes on with this step at the timer's next tick.
        if (lvsupply::commandsHeld() || running.elapsed() >= qint64(CSIUSB::kTimeoutMs)) {
            m_pollNext = at;
            m_pollRunning = false;
            return;
        }
        const int id = at / Steps;
        KEB &ch = Connections::channel[id];
        if (!ch.present())
            continue;
        // Failed reads keep the last values; the link's retry policy has already spoken.
        switch (at % Steps) {
        case Block0:
            MODULE::GetMeasure0(id, &ch.measure0, sizeof ch.measure0);
            break;
        case Block1:
            if (fCmdLine & FCMD_MEASURE1)
                MODULE::GetMeasure1(id, &ch.measure1, sizeof ch.measure1);
            break;
        case Block2:
            if (fCmdLine & FCMD_MEASURE2)
                MODULE::GetMeasure2(id, &ch.measure2, sizeof ch.measure2);
            break;
        case Block3:
            if (fCmdLine & FCMD_MEASURE3)
                MODULE::GetMeasure3(id, &ch.measure3, sizeof ch.measure3);
            break;
        case StatusWords:
            if (!(fCmdLine & FCMD_NO_HARDWARE)) {
                std::uint32_t address = 0;
                std::uint16_t words[2] = {0, 0};
                if (channelMemoryAddress(MEM_STATUS_WORDS, id, &address) &&
                    CONTROL::ReadMemory(address, words, sizeof words) == int(sizeof words)) {
                    ch.statusWord1 = words[0];
                    ch.statusWord2 = words[1];
                }
            }
            break;
        }
    }

    if (fCmdLine & FCMD_TEST_WRITES) {
        // Test mode: the configuration source flips on every poll; the test writes go out with the
        // flag cleared.
        const bool inverse = !(fCmdLine & FCMD_CONFIG_FROM_MEMORY);
        fCmdLine &= ~FCMD_CONFIG_FROM_MEMORY;
        for (int j = 0; j < 12; ++j)
            MODULE::Switch(ID_CHANNEL + j, SWITCH_TEST);
        if (inverse)
            fCmdLine |= FCMD_CONFIG_FROM_MEMORY;
    }

    ++m_pollCounter;
    repaintChannels();
    m_pollRunning = false;
}

void MainWindow::repaintChannels()
{
    m_lines.clear();
    m_drawn.clear();
    int y = 0;
    if (expertMode()) {
        m_lines.push_back(statisticsLine(m_pollCounter, lvsupply::comCounters()));
        fitLine(m_lines.back());
        y += kLineStep;
    }
    for (int id = 0; id < MAX_GUFS; ++id) {
        KEB &ch = Connections::channel[id];
        if (!channelShown(ch, fCmdLine))
            continue;
        ch.screenLine = y;
        m_drawn.push_back(id);
        m_lines.push_back(channelLine(ch, productId, fCmdLine));
        y += kLineStep;
    }
    notifyDialogs(MSG_REFRESH);
    hooks::scopeSample(*this);
    m_view->update();
    refreshTitle();
}

void MainWindow::fitLine(const std::string &line)
{
    // The view spans the window's width.
    const int needed = QFontMetrics(m_view->font()).horizontalAdvance(QString::fromLatin1(line.c_str())) + 4;
    if (needed > width())
        resize(needed, height());
}

int MainWindow::hitTest(int y) const
{
    for (int id : m_drawn) {
        const KEB &ch = Connections::channel[id];
        if (ch.present() && ch.screenLine <= y && y <= ch.screenLine + kLineStep)
            return id;
    }
    return -1;
}

void MainWindow::leftClick(int y)
{
    const int id = hitTest(y);
    if (id < 0)
        return;
    // A click while the box is up waits for the exchange under it; the channel is toggled from what it is
    // then.
    lvsupply::afterExchange([id] {
        const bool on = Connections::channel[id].measure0.status & STATUS_ON;
        const std::string what = "U" + std::to_string(id) + (on ? " off" : " on");
        switchOrTell(static_cast<std::uint8_t>(ID_CHANNEL + id), on ? SWITCH_OFF : SWITCH_ON, what.c_str());
    });
}

void MainWindow::rightClick(int y)
{
    const int id = hitTest(y);
    if (id < 0)
        return;
    selectedChannel = id;
    if (dialogReceives(dialog(DialogSlot::UserConfiguration)))
        notifyDialog(DialogSlot::UserConfiguration, MSG_CHANNEL_CHANGED);
    else if (!dialog(DialogSlot::UserConfiguration))
        toggleDialog(DialogSlot::UserConfiguration, [this] { return hooks::createOutputConfiguration(*this); });
    // The measurement dialog follows the selection here too, so its caption never names another channel.
    notifyDialog(DialogSlot::Measurement, MSG_CHANNEL_CHANGED);
    // The calibration wizard lives in the Output Calibration dialog.
    notifyDialog(DialogSlot::Calibration, MSG_CHANNEL_CHANGED);
    refreshTitle();
}

void MainWindow::selectOutput()
{
    const int start = selectedChannel >= 0 && selectedChannel < MAX_GUFS ? selectedChannel : -1;
    for (int k = 1; k <= MAX_GUFS; ++k) {
        const int id = (start + k) % MAX_GUFS;
        if (Connections::channel[id].present()) {
            selectedChannel = id;
            break;
        }
    }
    notifyDialogs(MSG_CHANNEL_CHANGED);
    refreshTitle();
}

void MainWindow::notifyDialog(DialogSlot slot, int message)
{
    const QPointer<QWidget> &d = dialog(slot);
    if (!dialogReceives(d))
        return;
    if (auto *receiver = dynamic_cast<ChannelDialog *>(d.data()))
        receiver->channelMessage(message);
}

void MainWindow::notifyDialogs(int message)
{
    notifyDialog(DialogSlot::UserConfiguration, message);
    notifyDialog(DialogSlot::Measurement, message);
    notifyDialog(DialogSlot::Calibration, message);
}

bool MainWindow::dialogOpen(DialogSlot slot) const
{
    return !m_dialogs[static_cast<int>(slot)].isNull();
}

void MainWindow::refreshTitle()
{
    setWindowTitle(QString::fromStdString(xakvo::windowTitle(productId, Connections::count, selectedChannel, fCmdLine)));
}

void MainWindow::showAbout()
{
    auto *d = new QDialog(this);
    d->setObjectName("Info");
    d->setWindowTitle("Info");
    d->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(d);
    auto *row = new QHBoxLayout;
    auto *icon = new QLabel(d);
    icon->setPixmap(windowIcon().pixmap(32, 32));
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    auto *version = new QLabel(d);
    version->setObjectName("1087");
    texts->addWidget(version);
    texts->addWidget(new QLabel("Control of serial connected power supplies", d));
    row->addLayout(texts);
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, d);
    connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    layout->addWidget(buttons);
    SetDlgItemTextF(d, 1087, "%s Version %s", kProgramName, kVersion);
    d->open();  // modal to the window without a nested event loop
}

bool MainWindow::updateMayStop()
{
    auto *update = dynamic_cast<BusyDialog *>(dialog(DialogSlot::FirmwareUpdate).data());
    // A signal's end asks nobody (the dialog's end still resets the controller into what it holds).
    if (!update || !update->busy() || terminationRequested())
        return true;
    const unsigned answer = platform::messageBox(
        "A firmware update is running. Stopping it now leaves the power supply without a complete firmware: it "
        "does not answer the program until the firmware update has been run again.\n\nStop the update and exit?",
        "Firmware Update", platform::Yes | platform::No, platform::PromptIcon::Warning, platform::No);
    if (answer != platform::Yes)
        return false;
    syslog(LOG_WARNING, "Firmware update stopped by the user's exit; the flash may be incomplete");
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The update may have ended while the question was up: it is asked about only while it runs.
    if (!updateMayStop()) {
        event->ignore();
        return;
    }
    // Stop the poll before anything the exchanges rely on goes away: a timer tick during the exit
    // would otherwise start an exchange while the program is tearing down.
    stopPoll();
    m_paused = true;
    for (auto &d : m_dialogs)
        if (d)
            d->close();
    // The exchange that may be retrying under the box (its loop turns this event) gives up instead of
    // showing the box again, and the event loop ends whatever other window is left.
    endProgram();
    lvsupply::closeRetryDialog();
    event->accept();
}

}  // namespace xakvo
