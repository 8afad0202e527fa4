// Main window: the connection start-up (CAN library, adapter, module list, log-on scans, boot loaders)
// and the log-on and status timers that keep the module list current.
#include "ovrahvm.h"

#include "canhw.h"
#include "cancomport.h"
#include "systemcrate.h"
#include "windowroute.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "access/requestcycle.h"
#include "access/requestpass.h"
#include "service/firmware/classicsequence.h"
#include "service/flashzxr.h"
#include "service/flashzxt.h"
#include "ui/modulewindow.h"
#include "ui/timercontrol.h"

#include "platform/prompt/prompt.h"
#include "platform/support/settings.h"

#include <QThread>
#include <map>
#include <optional>
#include <vector>
#include <algorithm>
#include <climits>
#include <cstring>

using hvcontrol::access::Communication;

namespace hvcontrol {

namespace {
QString g_libraryFolder;
ModuleListFactory g_moduleListFactory;

const QString kDriverMissingCaption = QStringLiteral("No driver found for CAN device!");
const QString kDriverMissingText = QStringLiteral(
    "Please instal a valid driver, see also via Windows Control Panel, CAN Hardware or USB CANmodule Control that a "
    "corresponding driver has been installed!");
const QString kIllegalHwCaption = QStringLiteral("Illegal CAN hardware found");
const QString kIllegalHwText = QStringLiteral(
    "Please, close the program ovradesk and select via Windows Control Panel the corresponding CAN-Hardware!");
}  // namespace

void setCanLibraryFolder(const QString &folder) { g_libraryFolder = folder; }

void setModuleListFactory(ModuleListFactory factory) { g_moduleListFactory = std::move(factory); }

std::unique_ptr<ModuleListPort> createModuleList()
{
    return g_moduleListFactory ? g_moduleListFactory() : createCanComPort();
}

}  // namespace hvcontrol

using namespace hvcontrol;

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
        options.writeReturnsResultByte = type > 4;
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
        m_start = {false, 0, 0, 0, *kbit};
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
        m_start = {true, static_cast<uint8_t>(type + 1), static_cast<uint16_t>(*port), static_cast<uint16_t>(*irq), *kbit};
        const bool ok = Communication->InitCanSystem(m_start.hwType, m_start.port, m_start.irq,
                                                     static_cast<uint8_t>(m_start.kbit), 0, name);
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
    const QString why = QString::fromLatin1(name);
    StatLabel1->setText(why);
    if (reInit)
        Communication->ReInitCanSystem(static_cast<uint16_t>(m_line));
    StatLabel3->setText(busStatusText());
    // The box names what the library said (an adapter whose interface is down or not there says so), not only
    // the driver it suspects.
    if (StatLabel3->text() == QLatin1String("ILLHW") &&
        platform::messageBox(why.isEmpty() ? text : text + QStringLiteral("\r\n\r\n") + why, caption,
                             platform::Ok | platform::Cancel) == platform::Ok) {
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
    access::TimeText time;
    access::presetTime(time);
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
    // A waiting module calls again and again until it is answered, so the calls are taken in first and
    // each module is offered once; nothing is read while the loaders run, so that the log-on of a module
    // they restarted reaches the module list.
    struct Call {
        uint16_t idWord;
        CanMsg msg;
        bool classic;
    };
    std::vector<Call> calls;
    while (next()) {
        const bool classic = msg.len >= 2 && msg.data[0] == 0xFC && msg.data[1] == 0x07;
        const bool objSet = msg.len >= 2 && msg.data[0] == 0x15 && msg.data[1] == 0x99;
        const uint16_t caller = static_cast<uint16_t>(idWord & ~1u);
        if ((classic || objSet) &&
            std::none_of(calls.begin(), calls.end(), [&](const Call &c) { return (c.idWord & ~1u) == caller; }))
            calls.push_back({idWord, msg, classic});
        access::presetTime(time);
    }
    // Answered, a module calls no more, and it never logged on: no map entry, window or flash-all reaches
    // it. It is kept as waiting in its boot loader (every loader goes straight to the boot-loader protocol
    // for it), and while it was not loaded, closing its window says so and offers the load again.
    const auto offerAgain = [](uint16_t idWord, const QString &caption) {
        if (!firmware::waitingInBootLoader(idWord))
            return false;
        return platform::messageBox(
                   QStringLiteral("The %1 still waits in its boot loader: it was not loaded, and answers nothing "
                                  "until it is. Offer its load again?\n\nNo: it stays waiting; after a restart of "
                                  "the program it is offered only once it has been switched off and on.")
                       .arg(firmware::moduleAtAddress(idWord)),
                   caption, platform::Yes | platform::No, platform::PromptIcon::Warning, platform::No) == platform::Yes;
    };
    for (Call &c : calls) {
        access::presetTime(time);
        if (c.classic) {
            // A classic module waits in its boot loader: answer it and hand it to the firmware window.
            c.msg.data[1] = 0;
            ZXRflash->SetCanId(c.idWord);
            Communication->Write2Can(ZXRflash->GetCanId(), &c.msg, time);
            firmware::noteWaitingInBootLoader(c.idWord, {});
            do {
                ZXRflash->SetCanId(c.idWord);
                ZXRflash->SetBootMode(1);
                ZXRflash->exec();
            } while (offerAgain(c.idWord, ZXRflash->windowTitle()));
        } else {
            if (usbOrPci)
                LogOnTimer->stop();
            c.msg.data[1] = 0;
            const auto target = static_cast<uint16_t>(c.idWord & ~1u);
            ZXTFlash->SetCanId(target);
            Communication->Write2Can(ZXTFlash->GetCanId(), &c.msg, time);
            firmware::noteWaitingInBootLoader(target, {});
            do {
                ZXTFlash->SetCanId(target);
                if (GetCANComunicator()) {
                    ZXTFlash->SetModuleList(GetCANComunicator());
                    ZXTFlash->SetNoModuleList(0);
                } else {
                    ZXTFlash->SetNoModuleList(1);
                }
                ZXTFlash->exec();
            } while (offerAgain(target, ZXTFlash->windowTitle()));
            if (usbOrPci) {
                enableTimer(LogOnTimer);
                startupPause(1000);
            }
        }
    }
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
    // the last scan took, but never beyond 500 ms. An announcement waits in the adapter meanwhile, or, when a
    // window's read drained it, among the kept ones; a kept one is taken without waiting, so it is never
    // put off.
    constexpr qint64 kLongestPutOffMs = 500;
    if (!access::announcementKept() && m_lastLogOnScan.isValid() && m_lastLogOnScan.elapsed() < kLongestPutOffMs &&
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

void THVMainForm::setGeneralStatusPeriod(int ms)
{
    m_generalStatusPeriodMs = ms;
    WatchTimer->setInterval(ms);
}

void THVMainForm::GesStatTimerTimer()
{
    const access::RequestPass pass;
    // Held while the start-up waits: the next tick comes at the timer's interval.
    if (startupWaiting())
        return;
    GesStatTimer->setInterval(m_generalStatusPeriodMs);
    if (!m_moduleList || m_moduleList->busy() || m_moduleList->count() == 0) {
        if (m_moduleList)
            PaintModuleMapCached();
    } else {
        // A communication-error box inside a read runs a nested loop: the list is checked on every turn.
        std::map<int, std::optional<uint16_t>> readNow;
        for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i) {
            const ModuleEntryInfo e = m_moduleList->entry(i);
            // The tick reads every module on the map, whatever its family, each as its health asks it (one that does
            // not answer with one request and no box, in its turn; nothing to one given up on): none is drawn good a
            // status period after its last answer, and one that answers again is back at this tick.
            if (!e.object)
                continue;
            const uint16_t status = m_moduleList->readStatus(i);
            if (!m_moduleList || i >= m_moduleList->count() || m_moduleList->entry(i).object != e.object)
                continue;  // the list changed inside a box
            const bool answered = e.object->transferState() == access::TransferDone;
            readNow[i] = answered ? std::optional<uint16_t>(status) : std::nullopt;
            // A window's label tells the loop of the module it shows, never of another one of its family.
            if (e.family->polledStatus && e.family->safetyLabel && e.family->window)
                if (ModuleWindow *w = windowRoute(*e.family->window).window)
                    if (w->shownCommandObject() == e.object)
                        w->showSafetyLoop(status);
        }
        // The crate unit chosen in its window, which the map does not show, is read as well.
        if (m_moduleList && CrateContr && CrateContr->hasCrate())
            CrateContr->GetCrate()->healthRead();
        PaintModuleMapFrom(readNow);
    }
    ShowBusStatus();
    LogOnTimer->setInterval(1000);
}

void THVMainForm::WatchTimerTimer()
{
    // Held while the start-up waits and while a loader owns the bus; never inside its own box.
    if (m_watching || startupWaiting() || (m_moduleList && m_moduleList->busy()))
        return;
    m_watching = true;
    {
        // Each module once, all in one pass, through its health read (the listed ones their general status, the
        // crate controller its own watch read). The health table says how each is asked; the answer to the pass's
        // one box stands for every module of it, so the watch asks at most one box per period.
        const access::RequestPass watch(access::RequestPass::Asking::Watch);
        for (access::CommandObject *o : access::CommandObject::watchedObjects()) {
            // A box inside a read ran a nested loop: an object that went or came back meanwhile is passed by.
            const std::vector<access::CommandObject *> now = access::CommandObject::watchedObjects();
            if (std::find(now.begin(), now.end(), o) == now.end())
                continue;
            o->healthRead();
        }
    }
    m_watching = false;
    ShowBusStatus();
}
