// A module that answers again is back at the first read that reaches it, whatever its family and whatever the box
// was answered; a module that answers from the start is never drawn not answering.

#include "lostbusfixture.h"

#include <iostream>

namespace lostbustest {

namespace {

// One module of every family of the default set (device index, map address; -1: the crate unit).
struct Family {
    const char *name;
    size_t device;
    int address;
};
const Family kFamilies[] = {{"classic", 0, 1},          {"I/O card", 5, 8},         {"NIM", 6, 10},
                            {"two-channel", 7, 11},     {"two-channel HP", 8, 12},  {"object-set (class 21)", 10, 17},
                            {"object-set (class 24)", 11, 18}, {"crate unit", 12, -1}};

const char *answerName(unsigned a)
{
    return a == platform::Abort ? "Abort" : a == platform::Ignore ? "Ignore" : "Retry";
}

}  // namespace

class HealthReturnTest : public HealthTest {
protected:
    void SetUp() override
    {
        HealthTest::SetUp();
        startWithCrateUnit(kPeriodMs);
    }
    access::CommandObject *objectOf(const Family &f)
    {
        return f.address < 0 ? CrateContr->GetCrate() : objectAt(f.address);
    }
    // Drawn good on the map; the crate unit, which the map does not show, answering.
    bool back(const Family &f)
    {
        if (f.address < 0)
            return access::drawnAnswering(CrateContr->GetCrate()->health()) && !access::CommandObject::busLost();
        return access::drawnAnswering(objectAt(f.address)->health()) && drawnGood(f.address);
    }
    // One read of the module in a pass of its own, as a reader that may ask its box.
    void readOnce(const Family &f)
    {
        const access::RequestPass read;
        if (f.address < 0)
            CrateContr->GetCrate()->GetStatus();
        else
            HVMainForm->moduleList()->readStatus(indexOfAddress(f.address));
    }
    void setSilentDevice(size_t device, bool on)
    {
        bus->withDevice<hvsim::Device>(device, [on](hvsim::Device &d) { d.faults.silent = on; });
    }
    // Every module back and a watch period past the last box's answer: the next loss is a loss of its own.
    void settle()
    {
        for (const Family &f : kFamilies)
            setSilentDevice(f.device, false);
        EXPECT_TRUE(waitFor([&] {
            return std::all_of(std::begin(kFamilies), std::end(kFamilies), [&](const Family &f) { return back(f); });
        }, 10000));
        ASSERT_TRUE(waitWatchTicks(3, 10000));
    }
    // The answer to every box; Retry is answered once the module or the bus answers again, inside the box.
    void answerBoxes(unsigned given, const std::function<void()> &whileOpen)
    {
        prompts.setMessageHandler([this, given, whileOpen](const platform::MessageRequest &r) -> unsigned {
            if (r.text != QLatin1String("Communication error!"))
                return platform::NoButton;
            ++boxes;
            if (given == platform::Retry && whileOpen)
                whileOpen();
            return given;
        });
    }
    // Back by the watch for the next row, and the loss's answer past.
    void backByTheWatch(const Family &f)
    {
        HVMainForm->WatchTimerTimer();
        ASSERT_TRUE(waitFor([&] { return back(f); }, 2000)) << access::healthName(objectOf(f)->health());
        for (int i = 0; i < 3; ++i)
            HVMainForm->WatchTimerTimer();
    }
    static constexpr int kPeriodMs = 300;
};

// A module lost alone, or the whole bus lost (the simulator leaves it), its box answered Abort, Ignore or Retry (Retry
// once it answers again): every family is drawn good again by the end of the first watch pass begun after the module
// answers again, after Ignore as soon as after Abort. Each return is printed, in ms and watch ticks.
TEST_F(HealthReturnTest, EveryFamilyIsBackWithinOneWatchPeriodWhateverTheAnswer)
{
    for (bool wholeBus : {false, true}) {
        for (unsigned given : {unsigned(platform::Abort), unsigned(platform::Ignore), unsigned(platform::Retry)}) {
            // A lost bus is met once for every family; a module lost alone, once per family.
            for (const Family &lost : kFamilies) {
                if (wholeBus && &lost != &kFamilies[0])
                    break;
                // The crate unit's reads ask no box: two misses make it silent, whatever a box would be answered.
                const bool noBox = !wholeBus && lost.address < 0;
                if (noBox && given != platform::Abort)
                    continue;
                SCOPED_TRACE(std::string(wholeBus ? "lost bus" : lost.name) + ", " + answerName(given));
                settle();
                if (HasFatalFailure())
                    return;
                QElapsedTimer since;
                int fromTick = 0;
                auto answersAgain = [&] {
                    if (wholeBus) {
                        std::string error;
                        ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
                        // Back on the bus once it takes a frame of the program's (the one the bus repeats to it);
                        // inside the box, where nothing is sent, after a user's moment.
                        if (given == platform::Retry)
                            QTest::qWait(200);
                        else
                            ASSERT_TRUE(waitFor([] {
                                return QLatin1String(access::Communication->GetCanStatus(
                                           access::Services::canLine())) == QLatin1String("OK");
                            }, 2000));
                    } else {
                        setSilentDevice(lost.device, false);
                    }
                    since.start();
                    fromTick = watchTicks;
                };
                answerBoxes(given, answersAgain);
                const int held = boxes;
                if (wholeBus) {
                    // The simulator's process ends, serving the bus: the program rejoins a bus it serves alone.
                    bus->node().stop();
                    bus->stopServer();
                }
                else
                    setSilentDevice(lost.device, true);
                readOnce(lost);
                if (noBox)
                    readOnce(lost);
                ASSERT_EQ(boxes, held + (noBox ? 0 : 1));
                QCoreApplication::processEvents();  // the map as the loss left it
                if (given != platform::Retry || noBox) {
                    for (const Family &f : kFamilies)
                        if (wholeBus || &f == &lost)
                            ASSERT_FALSE(back(f)) << f.name << " drawn good while lost";
                    ASSERT_TRUE(wholeBus ? access::CommandObject::busLost() : objectOf(lost)->watched());
                    answersAgain();
                }
                std::map<const Family *, std::pair<qint64, int>> backAt;  // ms and watch ticks after it answers again
                waitFor([&] {
                    for (const Family &f : kFamilies)
                        if ((wholeBus || &f == &lost) && !backAt.count(&f) && back(f))
                            backAt[&f] = {since.elapsed(), watchTicks - fromTick};
                    return backAt.size() == (wholeBus ? std::size(kFamilies) : 1u);
                }, 10000);
                for (const Family &f : kFamilies) {
                    if (!wholeBus && &f != &lost)
                        continue;
                    const auto it = backAt.find(&f);
                    ASSERT_NE(it, backAt.end()) << f.name << " is not back";
                    std::cout << (wholeBus ? "lost bus" : "lost module") << ", " << (noBox ? "no box" : answerName(given)) << ": " << f.name
                              << " back after " << it->second.first << " ms, " << it->second.second << " watch ticks"
                              << std::endl;
                    EXPECT_LE(it->second.second, 1) << f.name << " back only after " << it->second.first << " ms";
                }
            }
        }
    }
}

// With no timer running, the first read that reaches a module answering again brings it back and draws it good at
// once, whatever read that is: the user's command reading something else than its status (its device information),
// or the watch; after Abort as after Ignore.
TEST_F(HealthReturnTest, AModuleAnsweringAgainIsDrawnGoodAtTheFirstReadThatReachesIt)
{
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    for (bool byCommand : {true, false}) {
        for (unsigned given : {unsigned(platform::Abort), unsigned(platform::Ignore)}) {
            for (const Family &f : kFamilies) {
                if (f.address < 0 && given != platform::Abort)
                    continue;  // the crate unit asks no box: one row
                SCOPED_TRACE(std::string(f.name) + (byCommand ? ", the user's command" : ", the watch") + ", " +
                             (f.address < 0 ? "no box" : answerName(given)));
                answerBoxes(given, {});
                setSilentDevice(f.device, true);
                readOnce(f);
                if (f.address < 0)
                    readOnce(f);
                ASSERT_TRUE(objectOf(f)->watched());
                setSilentDevice(f.device, false);
                QCoreApplication::processEvents();
                ASSERT_FALSE(back(f));
                if (byCommand) {
                    const access::RequestPass command(access::RequestPass::Asking::Command);
                    if (f.address < 0)
                        CrateContr->GetCrate()->GetDeviceInfo();
                    else
                        HVMainForm->moduleList()->readRelease(indexOfAddress(f.address));
                } else {
                    HVMainForm->WatchTimerTimer();
                }
                QCoreApplication::processEvents();
                EXPECT_TRUE(back(f)) << access::healthName(objectOf(f)->health());
                // The loss's answer has passed before the next row.
                for (int i = 0; i < 3; ++i)
                    HVMainForm->WatchTimerTimer();
            }
        }
    }
}

// After Ignore a module is still asked once by every read that reaches it: answering again, it is drawn good at the
// first paint of the map that is no glance a late answer could fool (a second after its last unanswered request), with
// no general-status tick or watch run meanwhile. After Abort the paint leaves it alone (the watch or the user's command
// asks it).
TEST_F(HealthReturnTest, AnIgnoredModuleAnsweringAgainIsDrawnGoodAtTheFirstPaint)
{
    HVMainForm->WatchTimer->stop();
    HVMainForm->GesStatTimer->start(3600 * 1000);  // the map's reads are on; no tick comes meanwhile
    for (const Family &f : kFamilies) {
        if (f.address < 0)
            continue;  // the crate unit is not on the map
        for (unsigned given : {unsigned(platform::Ignore), unsigned(platform::Abort)}) {
            SCOPED_TRACE(std::string(f.name) + ", " + answerName(given));
            answerBoxes(given, {});
            setSilentDevice(f.device, true);
            readOnce(f);
            ASSERT_TRUE(objectOf(f)->watched());
            HVMainForm->PaintModuleMap(true);
            ASSERT_FALSE(back(f));
            setSilentDevice(f.device, false);
            QTest::qWait(access::kLateAnswerHorizonMs);
            HVMainForm->PaintModuleMap(true);
            QCoreApplication::processEvents();
            EXPECT_EQ(back(f), given == platform::Ignore) << access::healthName(objectOf(f)->health());
            backByTheWatch(f);
        }
    }
}

// An ignored module answering every request 300 ms late under a map painted every 100 ms (pointer moves), with no
// tick, window or watch reading it: a paint asks it at most once a second, so no paint meets the answer to an earlier
// request, which would bring it back; it stays drawn not answering throughout, every family.
TEST_F(HealthReturnTest, AnIgnoredModuleAnswering300MsLateIsNeverDrawnGoodByTheMapsPaints)
{
    HVMainForm->WatchTimer->stop();
    HVMainForm->GesStatTimer->start(3600 * 1000);  // the map's reads are on; no tick comes meanwhile
    answerBoxes(platform::Ignore, {});
    for (const Family &f : kFamilies) {
        if (f.address < 0)
            continue;  // the crate unit is not on the map
        SCOPED_TRACE(f.name);
        setSilentDevice(f.device, true);
        readOnce(f);
        ASSERT_TRUE(objectOf(f)->watched());
        bus->withDevice<hvsim::Device>(f.device, [](hvsim::Device &d) {
            d.faults.silent = false;
            d.faults.answerDelayMs = 300;
        });
        // Requests to the module while the map is painted.
        static PFN_WriteReadfCan s_request;
        static uint16_t s_module;
        static int s_asked;
        s_request = access::Communication->WriteReadfCan.library();
        s_module = uint16_t(objectOf(f)->GetIdentifier() & 0x7FE);
        s_asked = 0;
        access::Communication->WriteReadfCan = [](uint16_t id, CanMsg *msg, char *time) -> CanBool {
            s_asked += (id & 0x7FE) == s_module;
            return s_request(id, msg, time);
        };
        int paints = 0, drawnBack = 0;
        QTimer paint;
        QObject::connect(&paint, &QTimer::timeout, [&] {
            HVMainForm->PaintModuleMap(true);
            ++paints;
            drawnBack += back(f);
        });
        paint.start(100);
        QTest::qWait(3000);
        paint.stop();
        access::Communication->WriteReadfCan = s_request;
        EXPECT_GT(paints, 15);
        EXPECT_EQ(drawnBack, 0) << access::healthName(objectOf(f)->health());
        EXPECT_LE(s_asked, 4) << "asked at more than one paint a second";
        bus->withDevice<hvsim::Device>(f.device, [](hvsim::Device &d) { d.faults.answerDelayMs = 0; });
        backByTheWatch(f);
    }
}

// A module not answering announces itself again (its crate powered up again): whoever takes its log-on frame from the
// bus, the log-on scan or the drain of another module's window that keeps it for the scan, the module is back at once,
// drawn good, with no watch and no general-status tick running, whatever its box was answered. An open box is left to
// the user's answer; a module waiting in its boot loader runs its application again.
TEST_F(HealthReturnTest, AnAnnouncementBringsAModuleBackAtOnce)
{
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    ModuleWindow *classicWindow = refreshingWindowOf(1);  // stopped by the loss, refreshing again once back
    ASSERT_NE(classicWindow, nullptr);
    ModuleWindow *drainer = refreshingWindowOf(2);  // a window of a module none of the rows loses
    ASSERT_NE(drainer, nullptr);
    HVMainForm->LogOnTimer->stop();  // the map's click started it again: the rows scan where they say
    auto announceAgain = [&](const Family &f) {
        bus->withDevice<hvsim::ModuleBase>(f.device, [](hvsim::ModuleBase &m) {
            m.faults.silent = false;
            m.restartLogOn();
        });
    };
    int row = 0;
    for (const Family &f : kFamilies) {
        if (f.address < 0)
            continue;  // the crate unit does not announce
        for (bool byScan : {true, false}) {
            // Abort and Ignore each met by both paths, alternately over the families.
            const unsigned given = (row / 2 + row) % 2 ? platform::Ignore : platform::Abort;
            ++row;
            SCOPED_TRACE(std::string(f.name) + (byScan ? ", the log-on scan" : ", a window's drain") + ", " +
                         answerName(given));
            answerBoxes(given, {});
            drainer->TimerHVChRefresh->stop();
            setSilentDevice(f.device, true);
            readOnce(f);
            ASSERT_TRUE(objectOf(f)->watched());
            QCoreApplication::processEvents();
            ASSERT_FALSE(drawnGood(f.address));
            announceAgain(f);
            if (byScan) {
                ASSERT_TRUE(waitFor([&] { return HVMainForm->moduleList()->scanLogOn(); }, 3000));
            } else {
                drainer->TimerHVChRefresh->start();
                waitFor([&] { return !objectOf(f)->watched(); }, 3000);
                EXPECT_TRUE(access::announcementKept());
            }
            QCoreApplication::processEvents();
            EXPECT_FALSE(objectOf(f)->watched()) << access::healthName(objectOf(f)->health());
            EXPECT_TRUE(drawnGood(f.address));
            if (f.address == 1)
                EXPECT_FALSE(classicWindow->refreshStoppedAfterAbort());
            // The scan takes in what the drain kept; the loss's answer has passed before the next row.
            while (HVMainForm->moduleList()->scanLogOn()) {
            }
            drainer->TimerHVChRefresh->stop();
            for (int i = 0; i < 3; ++i)
                HVMainForm->WatchTimerTimer();
        }
    }

    const Family &classic = kFamilies[0];
    // Its box open: the announcement taken meanwhile leaves it to the box's answer.
    setSilentDevice(classic.device, true);
    std::optional<access::Health> inBox;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        announceAgain(classic);
        waitFor([&] { return HVMainForm->moduleList()->scanLogOn(); }, 3000);
        inBox = objectOf(classic)->health();
        return platform::Abort;
    });
    readOnce(classic);
    EXPECT_EQ(inBox, access::Health::BoxOpen);
    EXPECT_TRUE(objectOf(classic)->givenUp());

    // Waiting in its boot loader: an announcement from its application ends the wait.
    for (int i = 0; i < 3; ++i)
        HVMainForm->WatchTimerTimer();
    ASSERT_FALSE(objectOf(classic)->watched());
    access::CommandObject::reportFor(objectOf(classic)->GetIdentifier(), access::HealthEvent::BootLoaderEntry);
    ASSERT_EQ(objectOf(classic)->health(), access::Health::BootLoader);
    announceAgain(classic);
    ASSERT_TRUE(waitFor([&] { return HVMainForm->moduleList()->scanLogOn(); }, 3000));
    QCoreApplication::processEvents();
    EXPECT_EQ(objectOf(classic)->health(), access::Health::Answering);
    EXPECT_TRUE(drawnGood(classic.address));
}

// The user's command meets a lost module and its box is open when another module's crate is powered up again: that
// module announces itself but answers none of the reads the log-on scan names it by. The scan that takes it in the
// box's loop is a timer's pass of its own, not the user's command: it asks no second box over the first, whichever
// family names its modules by a read.
TEST_F(HealthReturnTest, AModuleAnnouncingWhileAUsersCommandHasItsBoxOpenAsksNoSecondBox)
{
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    HVMainForm->LogOnTimer->stop();  // the scan runs inside the box, where the rows say
    const Family &lost = kFamilies[0];
    for (const Family &f : {kFamilies[5], kFamilies[6], Family{"classic, named by its nominal", 4, 5}}) {
        SCOPED_TRACE(f.name);
        boxes = 0;
        int open = 0, most = 0, inBox = 0;
        bool taken = false;
        prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
            if (r.text != QLatin1String("Communication error!"))
                return platform::NoButton;
            ++boxes;
            most = std::max(most, ++open);
            if (open == 1) {
                bus->withDevice<hvsim::ModuleBase>(f.device, [](hvsim::ModuleBase &m) {
                    m.faults.dropEvery = 1;  // announces, answers nothing
                    m.restartLogOn();
                });
                // The box's own loop, where the log-on timer's scan runs.
                frametest::inOwnEventLoop(
                    [&] { taken = waitFor([&] { return HVMainForm->moduleList()->scanLogOn(); }, 3000); });
                ++inBox;
            }
            --open;
            return platform::Abort;
        });
        setSilentDevice(lost.device, true);
        {
            const access::RequestPass command(access::RequestPass::Asking::Command);
            HVMainForm->moduleList()->readStatus(indexOfAddress(lost.address));
        }
        EXPECT_TRUE(taken);
        EXPECT_EQ(inBox, 1);
        EXPECT_EQ(most, 1) << "a second box over the first";
        EXPECT_TRUE(objectOf(lost)->givenUp());
        EXPECT_EQ(boxes, 1);
        bus->withDevice<hvsim::ModuleBase>(f.device, [](hvsim::ModuleBase &m) { m.faults.dropEvery = 0; });
        answerBoxes(platform::Abort, {});
        HVMainForm->WatchTimer->start(kPeriodMs);
        settle();
        HVMainForm->WatchTimer->stop();
    }
}

// A start on a healthy bus: from the first paint on, no module is ever drawn not answering, whatever its family (the
// high-precision two-channel module keeps no status from its announcement), before the first general-status tick and
// after it; nor after a two-channel module missed one status read (a first miss is no verdict, and a failed read is
// no status).
TEST_F(HealthTest, EveryModuleAnsweringFromTheStartIsNeverDrawnNotAnswering)
{
    std::set<QString> drawnBad;
    QTimer sample;
    sample.setInterval(5);
    QObject::connect(&sample, &QTimer::timeout, [&] {
        if (!HVMainForm || !HVMainForm->moduleList())
            return;
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
            const ModuleEntryInfo e = HVMainForm->moduleList()->entry(i);
            const uint32_t c = frametest::colourOf(e.name);
            if (c == kMapYellow || c == kMapRed)
                drawnBad.insert(e.name);
        }
    });
    sample.start();
    start(300);
    ASSERT_TRUE(waitTicks(2, 10000));
    EXPECT_EQ(HVMainForm->ModuleMap->cells().size(), 12u);
    // Each two-channel module misses one status read of a paint (a read that asks no box), then answers again.
    HVMainForm->GesStatTimer->start(600000);  // on, so that paints read the bus, but no tick meanwhile
    auto twoChannelSilent = [&](bool on) {
        for (size_t device : {6, 7, 8})
            bus->withDevice<hvsim::Device>(device, [on](hvsim::Device &d) { d.faults.silent = on; });
    };
    twoChannelSilent(true);
    HVMainForm->PaintModuleMap(true);
    QTest::qWait(100);
    for (int address : {10, 11, 12})
        EXPECT_EQ(objectAt(address)->health(), access::Health::MissedOnce) << address;
    twoChannelSilent(false);
    HVMainForm->PaintModuleMap(true);
    HVMainForm->GesStatTimerTimer();
    QTest::qWait(100);
    std::string names;
    for (const QString &n : drawnBad)
        names += " " + n.toStdString();
    EXPECT_EQ(names, "") << "drawn not answering";
    EXPECT_EQ(boxes, 0);
}

}  // namespace lostbustest
