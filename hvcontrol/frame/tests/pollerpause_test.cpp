// Every pause that promises that nothing reads the bus holds every poller of the program: the program on the
// default simulated set, with windows refreshing, the crate windows polling, the general-status tick and the
// watch (on a module given up on) running; inside each pause every poller is given a turn, and nothing goes out
// on the bus; after it, exactly the pollers that ran run again.
#include "busfixture.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "access/hvframes.h"
#include "access/pollers.h"
#include "access/requestpass.h"
#include "access/services.h"
#include "families/classic.h"
#include "frame/cratebox.h"
#include "frame/idtnmt.h"
#include "frame/modulemap.h"
#include "frame/progressform.h"
#include "frame/systemcrate.h"
#include "service/firmware/pollerpause.h"
#include "service/flashjqb.h"
#include "service/modstatctrl.h"
#include "ui/cmdline.h"
#include "ui/modulewindow.h"
#include "windows/classicwindow.h"

#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <QTest>
#include <map>

using namespace hvcontrol;
using frametest::waitFor;

namespace {

constexpr int kPeriodMs = 300;  // general-status tick and watch

struct PauseCase {
    const char *name;
    // Opens the pause, runs inside() within it (in the pause's own nested loop where it has one), ends it.
    std::function<void(const std::function<void()> &inside)> open;
};

class PollerPauseTest : public frametest::BusFixture {
protected:
    void SetUp() override
    {
        BusFixture::SetUp();
        overrideFirstCommandLineParameter(QString());
    }
    void TearDown() override
    {
        prompts.setMessageHandler({});
        overrideFirstCommandLineParameter(std::nullopt);
        BusFixture::TearDown();
    }
    // The default set; module 1 silent and given up on (its box answered Abort), so that the watch asks it at
    // every period; the general-status tick and the watch at kPeriodMs.
    void start()
    {
        connect(frametest::defaultDescription(), 12);
        HVMainForm->StatusReadsEnabled = 1;
        prompts.setMessageHandler([this](const platform::MessageRequest &r) -> unsigned {
            if (r.caption == frametest::kExitQuestion && duringExit)
                duringExit();
            if (r.caption == frametest::kExitQuestion)
                return platform::Cancel;
            if (r.text != QLatin1String("Communication error!"))
                return platform::NoButton;
            ++boxes;
            return platform::Abort;
        });
        bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) { m.faults.silent = true; });
        HVMainForm->GesStatTimerTimer();
        ASSERT_TRUE(objectAt(1) && objectAt(1)->watched());
        HVMainForm->setGeneralStatusPeriod(kPeriodMs);
        HVMainForm->GesStatTimer->start(kPeriodMs);
        HVMainForm->WatchTimer->start();
    }
    access::CommandObject *objectAt(int address)
    {
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
            if (int(access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord)) == address)
                return HVMainForm->moduleList()->entry(i).object;
        return nullptr;
    }
    // The window on the module at `address`, shown and refreshing.
    ModuleWindow *refreshingWindowOf(int address)
    {
        HVMainForm->FormMouseDown(100 + 70 * (address % 8) + 1, 40 + 30 * (address / 8) + 5, Qt::LeftButton);
        for (ModuleWindow *w : ModuleWindow::allWindows())
            if (const access::CommandObject *o = w->shownCommandObject();
                o && w->isVisible() && int(access::moduleAddress(o->GetIdentifier())) == address) {
                w->activateNow();
                const int before = w->refreshTicks();
                return waitFor([&] { return w->refreshTicks() > before + 1; }, 10000) ? w : nullptr;
            }
        return nullptr;
    }
    // Every poller running that can: windows of three families, the crate controller and the crate list.
    void startPollers()
    {
        for (int address : {2, 4, 16})
            ASSERT_NE(refreshingWindowOf(address), nullptr) << address;
        TCrateContr *crate = CrateContr;
        crate->SetModuleList(HVMainForm->GetCANComunicator());
        crate->FormActivate();
        ASSERT_TRUE(waitFor([&] { return crate->CrateParamRefresh->isActive(); }, 5000));
        CrateWin->show();
        ASSERT_TRUE(waitFor([&] { return CrateWin->Timer1->isActive(); }, 5000));
        HVMainForm->LogOnTimer->start(500);
    }
    // Inside a pause: every poller gets its turn and the event loop runs for a few periods of every timer; the
    // frames the host sent meanwhile (none expected), by poller.
    QStringList framesOfEveryPollerInsidePause()
    {
        hostFrames();  // what went out before the pause (its owner's own frames as well)
        QStringList sent;
        for (access::Poller *p : access::Poller::registered()) {
            p->turn();
            for (const QByteArray &f : hostFrames())
                sent << QLatin1String("in the turn of ") + p->pollerName() + QLatin1String(": ") + QString::fromLatin1(f);
        }
        waitFor([] { return false; }, 3 * kPeriodMs);
        for (const QByteArray &f : hostFrames())
            sent << QStringLiteral("while the timers ran: ") + QString::fromLatin1(f);
        return sent;
    }
    static std::map<access::Poller *, bool> runningPollers()
    {
        std::map<access::Poller *, bool> out;
        for (access::Poller *p : access::Poller::registered())
            out[p] = p->running();
        return out;
    }
    static QStringList pollersRunning(const std::map<access::Poller *, bool> &now)
    {
        QStringList out;
        for (const auto &[p, on] : now)
            if (on && p->running())
                out << p->pollerName();
        return out;
    }

    // The pauses, each as the program opens it.
    std::vector<PauseCase> pauses()
    {
        return {
            {"firmware run", [](const std::function<void()> &inside) {
                 const firmware::PollerPause pause;
                 inside();
             }},
            {"bit-rate, identifier and temperature dialogs",
             [](const std::function<void()> &inside) { HVMainForm->runWithBitRateTimersPaused(inside); }},
            {"crate unit firmware button", [](const std::function<void()> &inside) {
                 frametest::whenShown(JQBflash, [inside] {
                     inside();
                     JQBflash->reject();
                 });
                 CrateContr->ToolButton7Click();
             }},
            {"exit question", [this](const std::function<void()> &inside) {
                 duringExit = inside;
                 HVMainForm->ToolButton4Click();
                 duringExit = {};
             }},
            {"profile open", [this](const std::function<void()> &inside) {
                 // A block of the listed module at address 2 (class 1) without a value: the pause, the progress
                 // window (a block is applied), the waits between the modules, and the report (every value
                 // missing, nothing sent).
                 frametest::writeFile(QStringLiteral("empty.prf"), "[ModulAdr] 528\nDeviceClass 1\n");
                 prompts.answerFile(QDir::current().filePath(QStringLiteral("empty.prf")), 0);
                 prompts.answerMessage(platform::Ok);
                 frametest::whenShown(PForm, inside);
                 HVMainForm->Openaprofile1Click();
             }},
            {"a loader run inside a dialog's pause: the bus is read again only when the last pause ends",
             [](const std::function<void()> &inside) {
                 HVMainForm->runWithBitRateTimersPaused([&] {
                     { const firmware::PollerPause loader; }
                     inside();
                 });
             }},
        };
    }

    std::function<void()> duringExit;
    int boxes = 0;
};

}  // namespace

// Each pause x each poller of the registry: nothing is sent on the bus inside the pause, whatever poller takes
// its turn or ticks; after the pause every poller that ran runs again and the bus is read again.
TEST_F(PollerPauseTest, EveryPauseHoldsEveryPollerAndRestartsThoseThatRan)
{
    start();
    startPollers();
    ASSERT_GE(access::Poller::registered().size(), 10u);
    for (const PauseCase &c : pauses()) {
        SCOPED_TRACE(c.name);
        const std::map<access::Poller *, bool> before = runningPollers();
        QStringList sent;
        int boxesInside = -1;
        bool inside = false;
        c.open([&] {
            inside = true;
            const int held = boxes;
            sent = framesOfEveryPollerInsidePause();
            boxesInside = boxes - held;
            EXPECT_EQ(pollersRunning(before), QStringList()) << "runs inside the pause";
        });
        ASSERT_TRUE(inside);
        EXPECT_EQ(sent, QStringList());
        EXPECT_EQ(boxesInside, 0);
        // Exactly the pollers that ran: none left stopped, none started that did not run.
        EXPECT_EQ(runningPollers(), before);
        // The watch asks the given-up module again.
        hostFrames();
        EXPECT_TRUE(waitFor([&] { return !hostFrames().isEmpty(); }, 5 * kPeriodMs));
    }
}

// The seen case: a module given up on, the watch running; three seconds with the exit question open bring no
// "Communication error!" over it and nothing goes out on the bus; answered Cancel, the watch asks again.
TEST_F(PollerPauseTest, TheExitQuestionHoldsTheWatch)
{
    start();
    ASSERT_TRUE(waitFor([&] { return boxes >= 1; }, 5000));
    int boxesInside = -1;
    QStringList sent;
    duringExit = [&] {
        hostFrames();
        const int held = boxes;
        waitFor([] { return false; }, 3000);
        boxesInside = boxes - held;
        for (const QByteArray &f : hostFrames())
            sent << QString::fromLatin1(f);
    };
    HVMainForm->ToolButton4Click();
    EXPECT_EQ(boxesInside, 0);
    EXPECT_EQ(sent, QStringList());
    EXPECT_TRUE(HVMainForm->WatchTimer->isActive());
    hostFrames();
    EXPECT_TRUE(waitFor([&] { return !hostFrames().isEmpty(); }, 5 * kPeriodMs));
}

// What the windows send on events of their own rather than on a timer waits while a pause is open, and after the
// pause only what is still wanted goes out or runs again: in every pause, a classic window closed (its refresh not
// started again), the crate controller activated (its network-management frames, the crate scan and the power
// state go out after the pause, and its refresh runs), an object-set window closed (its bus-mode frame after the
// pause), the crate list closed (its timer stopped by its owner stays stopped; its closing frame after the pause).
TEST_F(PollerPauseTest, WhatWindowsSendOnTheirOwnEventsWaitsForThePauseAndRunsAfterItOnlyIfStillWanted)
{
    start();
    TCrateContr *crate = CrateContr;
    crate->SetModuleList(HVMainForm->GetCANComunicator());
    for (const PauseCase &c : pauses()) {
        SCOPED_TRACE(c.name);
        ModuleWindow *classic = refreshingWindowOf(2);
        ModuleWindow *objectSet = refreshingWindowOf(17);  // the window that sends bus-mode frames
        ASSERT_TRUE(classic && objectSet);
        crate->FormDeactivate();
        CrateWin->show();
        ASSERT_TRUE(waitFor([&] { return CrateWin->Timer1->isActive(); }, 5000));
        QStringList sent;
        bool inside = false;
        c.open([&] {
            inside = true;
            hostFrames();
            classic->close();
            crate->FormActivate();
            objectSet->close();
            CrateWin->close();
            waitFor([] { return false; }, 2 * kPeriodMs);
            for (const QByteArray &f : hostFrames())
                sent << QString::fromLatin1(f);
        });
        ASSERT_TRUE(inside);
        EXPECT_EQ(sent, QStringList()) << "sent inside the pause";
        QStringList after;
        waitFor([&] {
            for (const QByteArray &f : hostFrames())
                after << QString::fromLatin1(f);
            return after.filter(QStringLiteral("e0 00")).size() >= 1 && crate->CrateParamRefresh->isActive();
        }, 5000);
        EXPECT_GE(after.filter(QRegularExpression(QStringLiteral("^0: 0[12]$"))).size(), 3)
            << "the crate controller's activation and the crate list's close, after the pause: " << after.join(QLatin1String(", ")).toStdString();
        EXPECT_EQ(after.filter(QStringLiteral("e0 00")).size(), 1) << "the object-set window's closing bus mode";
        EXPECT_TRUE(crate->CrateParamRefresh->isActive()) << "the crate controller activated in the pause refreshes";
        EXPECT_FALSE(classic->refreshRunning()) << "the closed window's refresh was started again";
        EXPECT_FALSE(CrateWin->Timer1->isActive()) << "the closed crate list's timer was started again";
        waitFor([] { return false; }, 2 * kPeriodMs);
        EXPECT_FALSE(classic->refreshRunning());
    }
}

namespace {

// What sends on an event of its own while a pause may be open, each as the event comes: none of them is the pause's
// holder.
struct EventSender {
    const char *name;
    std::function<void()> send;
};

std::vector<EventSender> eventSenders(ModuleWindow *window, access::CommandObject *module)
{
    return {
        {"a module window activated", [window] { window->activateNow(); }},
        {"a map hint", [] { HVMainForm->FormMouseMove(mapColumnX(4) + 2, mapBankY(4) + 6); }},
        // Reads the module's status and control words on every activation of its own.
        {"a module status window activated", [] {
             QEvent activate(QEvent::WindowActivate);
             QCoreApplication::sendEvent(ModStatCtrlInfo, &activate);
         }},
        // Reads the unit's identity and sends a network-management frame straight through the CAN table as it shows.
        {"the crate unit's network dialog shown", [] { DBTNMT->show(); }},
        {"a module read through the request cycle", [module] { module->healthRead(); }},
        {"a user's read of a module", [] {
             const access::RequestPass command(access::RequestPass::Asking::Command);
             HVMainForm->moduleList()->readStatus(1);
         }},
        {"a user's write to a module", [module] {
             const access::RequestPass command(access::RequestPass::Asking::Command);
             module->send(access::WritePage1, access::write16(0x10, 0));
         }},
        {"a frame straight through the CAN table", [] {
             CanMsg msg{};
             msg.len = 1;
             msg.data[0] = 0x02;
             access::TimeText time;
             access::presetTime(time);
             access::Communication->Write2Can(uint16_t(access::Services::canLine() << 12), &msg, time);
         }},
    };
}

}  // namespace

namespace {
class PollerGateTest : public PollerPauseTest {
protected:
    // Each sender in turn, and what it put on the bus.
    std::vector<std::pair<std::string, QStringList>> sentBy(const std::vector<EventSender> &senders)
    {
        std::vector<std::pair<std::string, QStringList>> out;
        for (const EventSender &s : senders) {
            hostFrames();
            s.send();
            QStringList sent;
            for (const QByteArray &f : hostFrames())
                sent << QString::fromLatin1(f);
            if (!sent.isEmpty())
                out.emplace_back(s.name, sent);
        }
        return out;
    }
    static void expectNoneSent(const std::vector<std::pair<std::string, QStringList>> &sent)
    {
        for (const auto &[name, frames] : sent)
            ADD_FAILURE() << name << " sent during the pause: " << frames.join(QLatin1String(", ")).toStdString();
    }
    // The module status window of object-set module 17, shown (it reads as it opens).
    bool openStatusWindow()
    {
        auto *w = dynamic_cast<ClassicModuleWindow *>(refreshingWindowOf(17));
        if (!w)
            return false;
        w->run(ClassicCmd::ModuleStatusControl);
        return waitFor([] { return ModStatCtrlInfo && ModStatCtrlInfo->isVisible(); }, 2000);
    }
    // A frame ending so goes out within two seconds (the frames heard are kept for the next look).
    bool heardSoon(const QByteArray &ending)
    {
        return waitFor([&] {
            for (const QByteArray &f : hostFrames())
                m_heard << f;
            return std::any_of(m_heard.begin(), m_heard.end(), [&](const QByteArray &f) { return f.endsWith(ending); });
        }, 2000);
    }
    // What an activation held through a pause reads once it has ended: the status window's module event mask,
    // which only its activation reads.
    void expectActivationsReadAfterThePause()
    {
        EXPECT_TRUE(heardSoon(": 10 03")) << "the status window's activation was lost";
    }
    QList<QByteArray> m_heard;
    int userToldOfRefusedCommands() { return int(prompts.messageTexts().filter(QStringLiteral("was not sent")).size()); }
};
}  // namespace

// While a pause is open only its holder sends: its own reads go out, before and after a loop of its own (a box, a
// progress wait) has run; what that loop runs on events of its own sends nothing, each sender refused and counted,
// whether it is a poller or not. A user's write refused is told once the pause has ended, and nothing is left held.
TEST_F(PollerGateTest, WhileAPauseIsOpenOnlyItsHolderSendsNotWhatItsLoopsRun)
{
    connect(frametest::defaultDescription(), 12);
    ModuleWindow *window = refreshingWindowOf(8);  // the I/O card's window reads its device information on activation
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(DBTNMT && openStatusWindow());
    access::CommandObject *module = objectAt(4);
    ASSERT_NE(module, nullptr);
    prompts.clear();
    QStringList holderBefore, holderAfter;
    std::vector<std::pair<std::string, QStringList>> leaked;
    unsigned refused = 0;
    {
        const firmware::PollerPause pause;
        const access::PollerPause::Own own(pause);
        hostFrames();
        module->healthRead();
        for (const QByteArray &f : hostFrames())
            holderBefore << QString::fromLatin1(f);
        const unsigned refusedBefore = access::PollerPause::refusedSends();
        // A loop of the holder's own, as a box or a wait between its writes runs one.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            leaked = sentBy(eventSenders(window, module));
            loop.quit();
        });
        loop.exec();
        refused = access::PollerPause::refusedSends() - refusedBefore;
        module->healthRead();
        for (const QByteArray &f : hostFrames())
            holderAfter << QString::fromLatin1(f);
        DBTNMT->hide();
    }
    expectNoneSent(leaked);
    EXPECT_FALSE(holderBefore.isEmpty()) << "the holder's own read did not go out";
    EXPECT_FALSE(holderAfter.isEmpty()) << "the holder's own read after its loop did not go out";
    EXPECT_GE(refused, 5u) << "the senders that are no pollers were not refused at the gate";
    expectActivationsReadAfterThePause();
    EXPECT_TRUE(waitFor([&] { return userToldOfRefusedCommands() > 0; }, 2000))
        << "the user's write was dropped without a word: " << prompts.messageTexts().join('|').toStdString();
    EXPECT_EQ(userToldOfRefusedCommands(), 1);
    // Nothing was held for after the pause but what its owner still wants: the window was activated, so it refreshes.
    EXPECT_TRUE(waitFor([&] { return window->refreshRunning(); }, 2000));
}

// The profile open as the holder: its identity reads and its writes go out (the module takes the profile's value),
// while what the waits between its writes run (the same senders, met there) sends nothing.
TEST_F(PollerGateTest, AProfileOpenSetsItsModulesWhileWhatItsWaitsRunSendsNothing)
{
    connect(frametest::defaultDescription(), 12);
    ModuleWindow *window = refreshingWindowOf(8);  // the I/O card's window reads its device information on activation
    access::CommandObject *module = objectAt(4);
    ASSERT_TRUE(window && module && DBTNMT && openStatusWindow());
    const QString path = QDir::current().filePath(QStringLiteral("gate.prf"));
    prompts.answerFile(path, 0);
    HVMainForm->Saveaprofile1Click();
    // Channel 1 of module 4 (identifier 0x220) set to 1234 in the file.
    QStringList lines = QString::fromLatin1(frametest::readFile(QStringLiteral("gate.prf"))).split(QLatin1Char('\n'));
    bool inBlock = false, edited = false;
    for (QString &l : lines) {
        if (l.startsWith(QLatin1String("[ModulAdr]")))
            inBlock = l == QLatin1String("[ModulAdr]\t544");
        QStringList w = l.split(QLatin1Char('\t'));
        if (inBlock && !edited && (w[0] == QLatin1String("DAC") || w[0] == QLatin1String("VDAC")) && w.size() > 2) {
            w[2] = QStringLiteral("1234");
            l = w.join(QLatin1Char('\t'));
            edited = true;
        }
    }
    ASSERT_TRUE(edited);
    frametest::writeFile(QStringLiteral("gate.prf"), lines.join(QLatin1Char('\n')).toLatin1());
    auto simVoltage = [this] {
        uint32_t v = 0;
        bus->withDevice<hvsim::ClassicModule>(3, [&](auto &d) { v = d.setVoltage(1); });
        return v;
    };
    ASSERT_NE(simVoltage(), 1234u);
    prompts.clear();

    std::vector<std::pair<std::string, QStringList>> leaked;
    bool fired = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (fired || !PForm->isVisible() || !access::PollerPause::active())
            return;
        fired = true;
        leaked = sentBy(eventSenders(window, module));
    });
    poll.start();
    prompts.answerFile(path, 0);
    HVMainForm->Openaprofile1Click();
    poll.stop();
    DBTNMT->hide();
    ASSERT_TRUE(fired) << "the senders never met the open's pause";
    expectNoneSent(leaked);
    EXPECT_EQ(simVoltage(), 1234u) << "the profile's own write did not go out";
    expectActivationsReadAfterThePause();
    EXPECT_TRUE(waitFor([&] { return userToldOfRefusedCommands() > 0; }, 2000));
    EXPECT_EQ(userToldOfRefusedCommands(), 1);
}
