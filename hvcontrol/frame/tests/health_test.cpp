// One health state per module, through the program against hvsim: what every reader (paints and hints, the
// general-status tick, windows, the watch, commands, profiles) does with a module that misses, is lost or answers again.

#include "lostbusfixture.h"

// One module falls silent, every box answered Ignore. A paint draws what it finds and asks nothing, however often
// the pointer moves over the map; the watch asks the module at most once per watch period; a window of another
// module of the same family refreshes all along. Back again, the module is taken in by itself.
TEST_F(HealthTest, AfterIgnorePointerMovesAskNothingAndTheWatchAtMostOncePerPeriod)
{
    start(300);
    answer = platform::Ignore;
    ModuleWindow *other = refreshingWindowOf(2);  // the 24-bit module: a family of its own
    ModuleWindow *neighbour = refreshingWindowOf(4);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(neighbour, nullptr);
    setSilent(0, true);  // address 1
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    ASSERT_TRUE(waitFor([&] { return onlyDrawnSilent(1); }, 10000));

    // With the ticks held off (the general-status timer on, so that paints read the bus), 24 pointer moves: no
    // box, the map as it was.
    HVMainForm->GesStatTimer->start(600000);
    HVMainForm->WatchTimer->stop();
    int held = boxes;
    EXPECT_GE(pointerMoves(1), 24);
    EXPECT_EQ(boxes, held);
    EXPECT_TRUE(onlyDrawnSilent(1));

    // The timers on, pointer moves between the watch ticks: a box per watch period at most.
    HVMainForm->GesStatTimer->start(300);
    HVMainForm->WatchTimer->start();
    held = boxes;
    const int ticksBefore = watchTicks;
    for (int r = 0; r < 4; ++r) {
        pointerMoves(1);
        ASSERT_TRUE(waitWatchTicks(1, 10000));
    }
    EXPECT_LE(boxes - held, watchTicks - ticksBefore + 1);
    EXPECT_TRUE(stillRefreshes(other));
    EXPECT_TRUE(stillRefreshes(neighbour));

    setSilent(0, false);
    EXPECT_TRUE(waitFor([&] { return !objectAt(1)->watched(); }, 20000));
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
}

// A module that answers every request 30 or 40 ms late (at or past the 30 ms time-out): pointer moves over the map,
// whose paints read the bus with one request each, draw it good at every paint and never take it for silent; its
// window goes on refreshing and no box comes. A classic module (the general-status tick reads it) and an object-set one.
TEST_F(HealthTest, AModuleAnsweringLateStaysAnsweringThroughPointerMoves)
{
    struct Case {
        const char *name;
        size_t device;
        int address;
        int delay;
    };
    start(300);
    for (const Case &c : {Case{"classic, 30 ms", 0, 1, 30}, Case{"classic, 40 ms", 0, 1, 40},
                          Case{"object-set, 30 ms", 11, 18, 30}, Case{"object-set, 40 ms", 11, 18, 40}}) {
        SCOPED_TRACE(c.name);
        ModuleWindow *w = refreshingWindowOf(c.address);
        ASSERT_NE(w, nullptr);
        const int held = boxes;
        bus->withDevice<hvsim::Device>(c.device, [&c](hvsim::Device &d) { d.faults.answerDelayMs = c.delay; });
        int takenForSilent = 0;
        EXPECT_GE(pointerMoves(2, [&] { takenForSilent += objectAt(c.address)->watched() || !drawnGood(c.address); }),
                  24);
        EXPECT_EQ(takenForSilent, 0);
        EXPECT_TRUE(stillRefreshes(w));
        EXPECT_FALSE(objectAt(c.address)->watched());
        EXPECT_EQ(boxes, held);
        bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.answerDelayMs = 0; });
        w->close();
    }
}

// A silent module's box stops that module's window only: a window of the same family on another module goes on
// refreshing, after Abort and after Ignore.
TEST_F(HealthTest, ASilentModuleNeverStopsAnotherModulesWindow)
{
    struct Case {
        const char *name;
        int windowAddress;
        size_t silentDevice;
        int silentAddress;
        unsigned given;
    };
    const Case cases[] = {{"two-channel window, neighbour silent, Abort", 10, 7, 11, platform::Abort},
                          {"two-channel window, neighbour silent, Ignore", 10, 7, 11, platform::Ignore},
                          {"object-set window, neighbour silent, Abort", 17, 11, 18, platform::Abort}};
    start(300);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.given;
        ModuleWindow *w = refreshingWindowOf(c.windowAddress);
        ASSERT_NE(w, nullptr);
        const int held = boxes;
        bus->withDevice<hvsim::Device>(c.silentDevice, [](hvsim::Device &d) { d.faults.silent = true; });
        {
            // A read of the silent module (a tick of its own) asks the box.
            const access::RequestPass tick;
            HVMainForm->moduleList()->readStatus(indexOfAddress(c.silentAddress));
        }
        EXPECT_EQ(boxes, held + 1);
        EXPECT_TRUE(objectAt(c.silentAddress)->watched());
        EXPECT_TRUE(stillRefreshes(w));
        bus->withDevice<hvsim::Device>(c.silentDevice, [](hvsim::Device &d) { d.faults.silent = false; });
        ASSERT_TRUE(waitFor([&] { return !objectAt(c.silentAddress)->watched(); }, 20000));
        w->close();
    }
}

// A module given up on answers again, on time or 30 or 40 ms late (the time-out is 30 ms), while the
// general-status timer is stopped (as a crate switch-off stops it): the watch takes it in again by itself, and the
// next read of the general-status tick takes its answer through the silent retries, without a box. One answering
// 300 ms late answers no read in time: it stays given up and asks nothing more.
TEST_F(HealthTest, AGivenUpModuleAnsweringLateComesBackWithTheGeneralStatusTimerStopped)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    HVMainForm->GesStatTimer->stop();
    answer = platform::Abort;
    access::CommandObject *m = objectAt(1);
    ASSERT_NE(m, nullptr);
    for (int delay : {0, 30, 40, 300}) {
        SCOPED_TRACE(delay);
        setSilent(0, true);
        // An answer of the run before may still be on its way: read until the module is given up on.
        ASSERT_TRUE(waitFor([&] {
            const access::RequestPass tick;
            HVMainForm->moduleList()->readStatus(indexOfAddress(1));
            return m->givenUp();
        }, 10000));
        bus->withDevice<hvsim::ClassicModule>(0, [delay](hvsim::ClassicModule &d) {
            d.faults.silent = false;
            d.faults.answerDelayMs = delay;
        });
        const int held = boxes;
        if (delay == 300) {
            // A watch period apart from the answer's delay: an answer due when the next request goes out would pass
            // for that request's.
            HVMainForm->setGeneralStatusPeriod(1000);
            ASSERT_TRUE(waitWatchTicks(4, 10000));
            HVMainForm->GesStatTimerTimer();
            EXPECT_TRUE(m->givenUp());
            EXPECT_EQ(boxes, held);
            continue;
        }
        EXPECT_TRUE(waitFor([&] { return !m->watched(); }, 20000));
        EXPECT_FALSE(HVMainForm->GesStatTimer->isActive());
        // Back, it is read with its silent retries again, whoever took its answer.
        HVMainForm->GesStatTimerTimer();
        EXPECT_EQ(m->transferState(), access::TransferDone);
        EXPECT_EQ(boxes, held);
    }
    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &d) { d.faults.answerDelayMs = 0; });
}

// A module given up on after Abort answers again, every request 40 or 300 ms late (the time-out is 30 ms), while other
// readers keep draining the bus: a window on another module and the general-status tick, beside the watch. An answer
// a read awaited brings it back: at 40 ms it is drawn good within a watch period, whether the watch or the user's
// command asks it first, and stays so, the tick reading it through its silent retries without a box. An answer that
// another reader's drain finds after the read that asked gave up on it brings nothing back: at 300 ms the module
// stays given up and asks no box.
TEST_F(HealthTest, AGivenUpModuleAnsweringLateBesideOtherReadersAsksNoBox)
{
    struct Case {
        const char *name;
        int delay;
        int periodMs;  // a watch period apart from the delay: an answer due as the next request goes out is no late one
        bool userFirst;
        bool back;
    };
    const Case cases[] = {{"40 ms, the watch first", 40, 300, false, true},
                          {"40 ms, the user's command first", 40, 300, true, true},
                          {"300 ms", 300, 1000, false, false}};
    start(300);
    answer = platform::Abort;
    ModuleWindow *other = refreshingWindowOf(4);
    ASSERT_NE(other, nullptr);
    access::CommandObject *m = objectAt(1);
    ASSERT_NE(m, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HVMainForm->setGeneralStatusPeriod(c.periodMs);
        setSilent(0, true);
        ASSERT_TRUE(waitFor([&] { return m->givenUp(); }, 20000));  // the tick's box, answered Abort
        const int held = boxes;
        bus->withDevice<hvsim::ClassicModule>(0, [&c](hvsim::ClassicModule &d) {
            d.faults.silent = false;
            d.faults.answerDelayMs = c.delay;
        });
        if (c.userFirst) {
            const access::RequestPass command(access::RequestPass::Asking::Command);
            HVMainForm->moduleList()->readStatus(indexOfAddress(1));
        }
        ASSERT_TRUE(waitWatchTicks(2, 10000));  // a whole watch period
        QCoreApplication::processEvents();
        EXPECT_EQ(!m->watched(), c.back);
        EXPECT_EQ(drawnGood(1), c.back);
        // And so it stays over four watch periods, the tick beside them.
        int turned = 0;
        for (int p = 0; p < 4; ++p) {
            ASSERT_TRUE(waitWatchTicks(1, 10000));
            turned += m->watched() == c.back;
        }
        EXPECT_EQ(turned, 0);
        EXPECT_EQ(boxes, held);
        EXPECT_TRUE(stillRefreshes(other));
        bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &d) { d.faults.answerDelayMs = 0; });
        ASSERT_TRUE(waitFor([&] { return !m->watched(); }, 20000));
    }
}

// A command of the user that reaches a module given up on brings its frozen window back at once, before any tick.
TEST_F(HealthTest, ACommandThatReachesAGivenUpModuleUnfreezesItsWindow)
{
    start(300);
    answer = platform::Abort;
    ModuleWindow *w = refreshingWindowOf(1);
    ASSERT_NE(w, nullptr);
    setSilent(0, true);
    ASSERT_TRUE(waitFor([&] { return w->refreshStoppedAfterAbort(); }, 20000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    setSilent(0, false);
    {
        const access::RequestPass command(access::RequestPass::Asking::Command);
        HVMainForm->moduleList()->readStatus(indexOfAddress(1));
    }
    EXPECT_TRUE(waitFor([&] { return !w->refreshStoppedAfterAbort(); }, 1000));
    EXPECT_TRUE(stillRefreshes(w));
}

// A command of the user that writes without reading back (All on: the on mask written, nothing read) to a module given
// up on is judged at once, with the general-status tick and the watch stopped, by one read of the module as the
// command ends: answering again, the module has the mask, is drawn good and its window refreshes again; still lost,
// the command asks the one box a user's command gives a module given up on, and after Abort the module stays given
// up and its window stopped. A classic module and an object-set one.
TEST_F(HealthTest, AWriteOnlyCommandToAGivenUpModuleIsJudgedAtOnce)
{
    struct Case {
        const char *name;
        int address;
        size_t device;
        bool answers;
    };
    const Case cases[] = {{"classic, answering again", 1, 0, true},
                          {"object-set, answering again", 18, 11, true},
                          {"classic, still lost", 1, 0, false},
                          {"object-set, still lost", 18, 11, false}};
    start(300);
    answer = platform::Abort;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HVMainForm->GesStatTimer->start(300);
        HVMainForm->WatchTimer->start();
        auto *w = dynamic_cast<ClassicModuleWindow *>(refreshingWindowOf(c.address));
        ASSERT_NE(w, nullptr);
        bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.silent = true; });
        ASSERT_TRUE(waitFor([&] { return w->refreshStoppedAfterAbort(); }, 20000));
        ASSERT_TRUE(objectAt(c.address)->givenUp());
        // Nothing but the command asks the module.
        HVMainForm->GesStatTimer->stop();
        HVMainForm->WatchTimer->stop();
        const int held = boxes;
        if (c.answers)
            bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.silent = false; });
        w->run(ClassicCmd::AllOn);
        QCoreApplication::processEvents();
        if (c.answers) {
            EXPECT_EQ(boxes, held);
            EXPECT_FALSE(objectAt(c.address)->watched());
            EXPECT_FALSE(w->refreshStoppedAfterAbort());
            EXPECT_TRUE(drawnGood(c.address));
            EXPECT_TRUE(stillRefreshes(w));
            if (c.address == 1) {  // every channel was off
                uint16_t on = 0;
                bus->withDevice<hvsim::ClassicModule>(c.device, [&](hvsim::ClassicModule &m) { on = m.onMask(); });
                EXPECT_EQ(on, 0xFFFF);
            }
        } else {
            EXPECT_EQ(boxes, held + 1);
            EXPECT_TRUE(objectAt(c.address)->givenUp());
            EXPECT_TRUE(w->refreshStoppedAfterAbort());
            EXPECT_FALSE(drawnGood(c.address));
        }
        bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.silent = false; });
        HVMainForm->WatchTimer->start();
        ASSERT_TRUE(waitFor([&] { return !objectAt(c.address)->watched(); }, 20000));
        w->close();
    }
}

// Several modules silent on a bus that still takes frames: Abort in the first box, and the further modules that
// fail in the same pass are given up without a box of their own; the ones that answer are read.
TEST_F(HealthTest, SeveralSilentModulesAskOneBoxPerPass)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    answer = platform::Abort;
    for (size_t d = 0; d < 6; ++d)  // every classic module, addresses 1 to 8
        setSilent(d, true);
    HVMainForm->GesStatTimerTimer();
    EXPECT_EQ(boxes, 1);
    // The one asked is given up; each other one of the loss, judged by the tick with its silent retries, takes the
    // loss's answer without a box of its own.
    for (int a : {1, 2, 3, 4, 5})  // the classic modules
        EXPECT_TRUE(objectAt(a)->givenUp()) << a;
    // The next tick, still under the Abort, asks nothing.
    HVMainForm->GesStatTimerTimer();
    EXPECT_EQ(boxes, 1);
    for (int a : {1, 2, 3, 4, 5})  // the classic modules
        EXPECT_TRUE(objectAt(a)->givenUp()) << a;
    for (int a : {10, 11, 12, 16, 17, 18})
        EXPECT_FALSE(objectAt(a)->watched()) << a;
}

// Several modules fall silent at once on a healthy bus (part of it lost). The first reader to meet them asks the one
// box of the loss, answered Abort, whichever it is (the general-status tick, a profile save, a window on one of
// them); under that answer the readers after it ask nothing and give the silent modules they meet up quietly. The
// modules that answer are still read, and all come back by themselves.
TEST_F(HealthTest, SeveralSilentModulesAskOneBoxWhicheverReaderMeetsThemFirst)
{
    enum Reader { Tick, Save, Window };
    const char *const names[] = {"general-status tick", "profile save", "window on address 1"};
    const std::vector<Reader> orders[] = {{Tick, Save, Window}, {Save, Window, Tick}, {Window, Tick, Save}};
    const int silent[] = {1, 2, 3, 4, 5, 8}, answering[] = {10, 11, 12, 16, 17, 18};
    auto silence = [&](bool on) {
        for (size_t d = 0; d < std::size(silent); ++d)  // the devices of addresses 1 to 8
            bus->withDevice<hvsim::Device>(d, [on](hvsim::Device &m) { m.faults.silent = on; });
    };
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    answer = platform::Abort;
    const QString profile = QDir::current().filePath(QStringLiteral("several.prf"));
    for (const auto &order : orders) {
        SCOPED_TRACE(std::string(names[order[0]]) + " first");
        HVMainForm->GesStatTimer->stop();
        HVMainForm->WatchTimer->stop();
        const int held = boxes;
        silence(true);
        ModuleWindow *w = nullptr;
        for (Reader r : order) {
            SCOPED_TRACE(names[r]);
            const int before = boxes;
            switch (r) {
            case Tick:
                HVMainForm->GesStatTimerTimer();
                break;
            case Save:
                prompts.answerFile(profile, 0);
                HVMainForm->Saveaprofile1Click();
                break;
            case Window: {
                w = openWindowOf(1);
                ASSERT_NE(w, nullptr);
                w->activateNow();
                const int ticks = w->refreshTicks();
                // Its refresh has met the module once it asked, or went on without asking.
                waitFor([&] { return boxes > before || w->refreshTicks() > ticks + 2; }, 10000);
                break;
            }
            }
            EXPECT_EQ(boxes - before, r == order[0] ? 1 : 0);
        }
        for (int a : silent)
            EXPECT_TRUE(objectAt(a)->givenUp()) << a;
        for (int a : answering)
            EXPECT_FALSE(objectAt(a)->watched()) << a;
        const int asked = boxes - held;
        // Back again, every one is taken in by the watch, which asks no box, and the window refreshes.
        silence(false);
        HVMainForm->WatchTimer->start();
        EXPECT_TRUE(waitFor([&] {
            return std::none_of(std::begin(silent), std::end(silent), [&](int a) { return objectAt(a)->watched(); });
        }, 20000));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(stillRefreshes(w));
        EXPECT_EQ(boxes - held, asked);
        w->close();
        // The next order's loss is one of its own: the watch period after this one's box has passed.
        ASSERT_TRUE(waitWatchTicks(3, 10000));
    }
}

// The map is the modules' health: with the bus lost every module is drawn not answering as soon as the box is
// answered, the object-set modules (which the general-status tick does not read) among them.
TEST_F(HealthTest, ALostBusDrawsEveryModuleNotAnsweringAtOnce)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    ASSERT_TRUE(waitFor([&] { return allDrawn(true); }, 10000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    answer = platform::Abort;
    bus->node().stop();
    HVMainForm->GesStatTimerTimer();
    EXPECT_EQ(boxes, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(allDrawn(false));
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    HVMainForm->WatchTimer->start();
    HVMainForm->GesStatTimer->start();
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
    EXPECT_EQ(boxes, 1);
}

// The whole bus lost and met first by the general-status tick, whose box stands for the modules after it: whatever
// the user answers, that one box is the loss's; the watch asks none while the bus stays lost, and with the bus back
// every module is drawn good again.
TEST_F(HealthTest, ALostBusMetFirstByTheGeneralStatusTickAsksOneBoxWhateverTheAnswer)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    for (const unsigned given : {unsigned(platform::Ignore), unsigned(platform::Abort)}) {
        SCOPED_TRACE(given == platform::Ignore ? "Ignore" : "Abort");
        ASSERT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
        HVMainForm->GesStatTimer->stop();
        HVMainForm->WatchTimer->stop();
        answer = given;
        boxes = 0;
        bus->node().stop();
        HVMainForm->GesStatTimerTimer();
        EXPECT_EQ(boxes, 1);
        HVMainForm->WatchTimer->start();
        ASSERT_TRUE(waitWatchTicks(4, 20000));
        EXPECT_EQ(boxes, 1);
        std::string error;
        ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
        HVMainForm->GesStatTimer->start(300);
    }
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
}

// The crate window's buttons are the user's own commands: with the crate controller given up on, "release" asks it
// and shows what it answers (not empty texts), and the controller answers again.
TEST_F(HealthTest, TheCrateWindowsButtonsAskAGivenUpCrate)
{
    start(300);
    TCrateContr *w = openCrateWindow();
    ASSERT_NE(w, nullptr);
    w->CrateParamRefresh->stop();
    HVMainForm->WatchTimer->stop();
    w->GetCrate()->giveUp();
    ASSERT_TRUE(w->GetCrate()->givenUp());
    QString release;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.caption == QLatin1String("device number and firmware release"))
            release = r.text;
        return platform::Ok;
    });
    w->ToolButton10Click();
    EXPECT_FALSE(release.trimmed().isEmpty());
    EXPECT_FALSE(w->GetCrate()->givenUp());
}

// Several modules lost on a bus that still takes frames (part of it lost), whoever meets them first: the
// general-status tick (with a box) or pointer moves over the map (whose paints ask none). Whatever the user answers,
// one box for the loss, then at most one per watch period; after Abort, none but the watch's one for what the
// paints found. Lost: the classic modules of addresses 1 to 8, the object-set bank and the crate unit; or the
// object-set bank and the crate unit alone, which the general-status tick never reads: the first reader that may ask
// is the hint of a lost module the paints have not met yet, or else the watch; one box either way.
TEST_F(HealthTest, SeveralLostModulesAskOneBoxThenAtMostOnePerWatchPeriod)
{
    struct Case {
        const char *name;
        bool paintsFirst;
        unsigned given;
        bool objectSetOnly;
    };
    const Case cases[] = {{"tick first, Ignore", false, platform::Ignore, false},
                          {"tick first, Abort", false, platform::Abort, false},
                          {"paints first, Ignore", true, platform::Ignore, false},
                          {"object-set bank and crate unit, paints first, Abort", true, platform::Abort, true}};
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The devices of the lost modules and their addresses.
        const std::vector<size_t> lost = c.objectSetOnly ? std::vector<size_t>{9, 10, 11, kCrate}
                                                         : std::vector<size_t>{0, 1, 2, 3, 4, 5, 9, 10, 11, kCrate};
        const std::vector<int> lostAddresses =
            c.objectSetOnly ? std::vector<int>{16, 17, 18} : std::vector<int>{1, 2, 3, 4, 5, 8, 16, 17, 18};
        auto lose = [&](bool on) {
            for (size_t d : lost)
                bus->withDevice<hvsim::Device>(d, [on](hvsim::Device &m) { m.faults.silent = on; });
        };
        answer = c.given;
        HVMainForm->GesStatTimer->stop();
        HVMainForm->WatchTimer->stop();
        boxes = 0;
        lose(true);
        if (c.paintsFirst) {
            HVMainForm->GesStatTimer->start(600000);  // on, so that the paints read the classic modules too
            pointerMoves(2);
            // A paint asks nothing; the hint of the first lost module under the pointer may, once for the whole
            // loss: its answer stands for every module the loss took.
            EXPECT_LE(boxes, 1);
            if (c.objectSetOnly) {
                for (int a : lostAddresses)
                    EXPECT_EQ(objectAt(a)->health(), boxes ? access::Health::GivenUp : access::Health::Silent) << a;
            }
        } else {
            HVMainForm->GesStatTimerTimer();
            EXPECT_EQ(boxes, 1);
        }
        const int first = boxes;
        // Four watch periods with the general-status tick beside them.
        HVMainForm->GesStatTimer->start(300);
        HVMainForm->WatchTimer->start();
        const int periodsBefore = watchTicks;
        ASSERT_TRUE(waitWatchTicks(4, 10000));
        const int periods = watchTicks - periodsBefore;
        if (c.given == platform::Abort)
            EXPECT_LE(boxes - first, c.paintsFirst ? 1 : 0);  // the watch's one box for what the paints found
        else
            EXPECT_LE(boxes - first, (periods + 1) / 2);  // the watch right after a box asks none
        if (c.objectSetOnly) {
            EXPECT_EQ(boxes, 1);
            for (int a : lostAddresses)
                EXPECT_TRUE(objectAt(a)->givenUp()) << a;
        }
        // The tick reads the classic modules only; the paints read all on the map.
        for (int a : lostAddresses)
            EXPECT_TRUE(objectAt(a)->watched() || (!c.paintsFirst && a >= 16)) << a;
        EXPECT_TRUE(objectAt(10)->health() == access::Health::Answering);
        lose(false);
        EXPECT_TRUE(waitFor([&] {
            return std::none_of(lostAddresses.begin(), lostAddresses.end(), [&](int a) { return objectAt(a)->watched(); });
        }, 20000));
        // The next case's loss is one of its own: the watch period after this one's box has passed.
        ASSERT_TRUE(waitWatchTicks(3, 10000));
    }
}

// While a module's box is open nothing is sent to it, whatever runs inside the box's loop: the general-status tick,
// the watch, pointer moves over the map, its own window's refresh.
TEST_F(HealthTest, NothingIsSentToAModuleWhileItsBoxIsOpen)
{
    start(300);
    ModuleWindow *w = refreshingWindowOf(1);
    ASSERT_NE(w, nullptr);
    const uint16_t word = uint16_t(objectAt(1)->GetIdentifier() & 0x7FC);
    int sentDuringBox = -1;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        ++boxes;
        bus->node().takeTrace();
        const int periods = watchTicks;
        waitFor([&] { return watchTicks >= periods + 4; }, 10000);
        pointerMoves(1);
        sentDuringBox = 0;
        for (const auto &t : bus->node().takeTrace())
            sentDuringBox += !t.sent && (t.frame.id & 0x7FC) == word;
        return platform::Abort;
    });
    setSilent(0, true);
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    EXPECT_EQ(sentDuringBox, 0);
    setSilent(0, false);
}

// A module that loses one answer in twenty, under pointer moves whose paints read it once each: a lost answer is a
// first miss, not a verdict. It is never drawn not answering, and its window goes on refreshing.
TEST_F(HealthTest, OneLostPaintAnswerIsNoVerdict)
{
    start(300);
    ModuleWindow *w = refreshingWindowOf(18);  // object-set: the paints read its status word
    ASSERT_NE(w, nullptr);
    HVMainForm->WatchTimer->stop();
    bus->withDevice<hvsim::Device>(11, [](hvsim::Device &d) { d.faults.dropEvery = 20; });
    int takenForSilent = 0;
    EXPECT_GE(pointerMoves(3, [&] { takenForSilent += objectAt(18)->watched() || !drawnGood(18); }), 72);
    EXPECT_EQ(takenForSilent, 0);
    EXPECT_TRUE(stillRefreshes(w));
    EXPECT_EQ(boxes, 0);
}

// The first box of a lost bus: while it is open, every module is drawn not answering, not only the one it asks about.
TEST_F(HealthTest, WhileTheFirstBoxOfALostBusIsOpenEveryModuleIsDrawnNotAnswering)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    ASSERT_TRUE(waitFor([&] { return allDrawn(true); }, 10000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    bool drawnLost = false;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        ++boxes;
        QCoreApplication::processEvents();
        drawnLost = allDrawn(false);
        return platform::Abort;
    });
    bus->node().stop();
    HVMainForm->GesStatTimerTimer();
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(drawnLost);
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
}

// A crate read that goes unanswered is the health's like any other read: twice in a row and the crate unit is taken
// for silent (the watch's); it answers again and is taken back.
TEST_F(HealthTest, AnUnansweredCrateReadReachesTheHealth)
{
    start(300);
    TCrateContr *w = openCrateWindow();
    ASSERT_NE(w, nullptr);
    w->CrateParamRefresh->stop();
    HVMainForm->WatchTimer->stop();
    access::TCrate *crate = w->GetCrate();
    bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.faults.silent = true; });
    for (int i = 0; i < 2; ++i) {
        const access::RequestPass refresh;
        crate->GetVcc24();
    }
    EXPECT_TRUE(crate->watched());
    EXPECT_EQ(boxes, 0);
    bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.faults.silent = false; });
    HVMainForm->WatchTimer->start();
    EXPECT_TRUE(waitFor([&] { return !crate->watched(); }, 10000));
}

// A profile save meets a module after Ignore (silent to the health, answering again on the bus): it asks it as the
// health says, once per read, and the answer puts the module in the file.
TEST_F(HealthTest, AProfileSaveAsksASilentModuleAndSavesWhatItAnswers)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    objectAt(1)->report(access::HealthEvent::BoxIgnore);  // as a box answered Ignore left it
    ASSERT_TRUE(objectAt(1)->watched());
    const QString profile = QDir::current().filePath(QStringLiteral("silent.prf"));
    QStringList questions;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        questions << r.text;
        return r.text == QLatin1String("Communication error!") ? unsigned(platform::Abort) : unsigned(platform::No);
    });
    prompts.answerFile(profile, 0);
    HVMainForm->Saveaprofile1Click();
    EXPECT_TRUE(questions.isEmpty()) << questions.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(objectAt(1)->watched());
    EXPECT_TRUE(QFile::exists(profile));
}

// A module answering every request 300 ms late (the time-out is 30 ms) meets a profile save or open: their reads follow
// one another faster than its answers come, so a later read's wait finds the answer to an earlier request of the same
// item. The box answered for it (Ignore or Abort) stands for the rest of the save or open: one box for the whole of
// it, and the module is not drawn good after it; also when the module announces itself again after its box (its
// log-on lost), which takes it back until its next read misses.
TEST_F(HealthTest, AModuleAnswering300MsLateAsksOneBoxInAProfileSaveOrOpen)
{
    struct Case {
        const char *name;
        size_t device;
        int address;
        unsigned given;
        bool announces = false;
    };
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    const QString profile = QDir::current().filePath(QStringLiteral("late.prf"));
    prompts.answerFile(profile, 0);
    HVMainForm->Saveaprofile1Click();  // every module answering: the profile the opens set
    ASSERT_TRUE(QFile::exists(profile));
    const Case cases[] = {{"classic, Ignore", 0, 1, platform::Ignore},
                          {"object-set 17, Ignore", 10, 17, platform::Ignore},
                          {"object-set 18, Ignore", 11, 18, platform::Ignore},
                          {"object-set 18, Abort", 11, 18, platform::Abort},
                          {"classic, Ignore, announcing", 0, 1, platform::Ignore, true},
                          {"object-set 18, Ignore, announcing", 11, 18, platform::Ignore, true}};
    for (const bool announcing : {false, true})
        for (const bool open : {false, true})
            for (const Case &c : cases) {
                if (c.announces != announcing)
                    continue;
                SCOPED_TRACE(std::string(open ? "open, " : "save, ") + c.name);
                access::CommandObject *m = objectAt(c.address);
                ASSERT_NE(m, nullptr);
                bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.answerDelayMs = 300; });
                int asked = 0;
                prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
                    if (r.text != QLatin1String("Communication error!"))
                        return open ? platform::Ok : platform::No;  // a save without the module keeps the profile
                    ++asked;
                    if (c.announces)
                        bus->withDevice<hvsim::ModuleBase>(c.device, [](hvsim::ModuleBase &d) { d.restartLogOn(); });
                    return c.given;
                });
                prompts.answerFile(profile, 0);
                if (open)
                    HVMainForm->Openaprofile1Click();
                else
                    HVMainForm->Saveaprofile1Click();
                EXPECT_EQ(asked, 1);
                // An announcement taken after the last read left the module answering.
                if (!c.announces) {
                    EXPECT_TRUE(m->watched());
                    QCoreApplication::processEvents();
                    EXPECT_FALSE(drawnGood(c.address));
                }
                // On time again for the next case: the watch takes it back.
                bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.answerDelayMs = 0; });
                HVMainForm->WatchTimer->start();
                ASSERT_TRUE(waitFor([&] { return !m->watched(); }, 20000));
                // The next case's loss is one of its own: the watch period after this one's box has passed.
                ASSERT_TRUE(waitWatchTicks(3, 10000));
                HVMainForm->WatchTimer->stop();
            }
}

// A module answering every request 300 ms late, every box answered Ignore, its own window open, the general-status
// tick and the map's paints reading beside it: the answers to requests of one reader reach the next reader's wait.
// One box for the loss, then at most one per watch period.
TEST_F(HealthTest, AModuleAnswering300MsLateAnsweredIgnoreAsksAtMostOneBoxPerWatchPeriod)
{
    struct Case {
        const char *name;
        size_t device;
        int address;
    };
    start(1000);
    answer = platform::Ignore;
    for (const Case &c : {Case{"classic", 0, 1}, Case{"object-set 17", 10, 17}}) {
        SCOPED_TRACE(c.name);
        ModuleWindow *w = refreshingWindowOf(c.address);
        ASSERT_NE(w, nullptr);
        access::CommandObject *m = objectAt(c.address);
        const int held = boxes;
        bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.answerDelayMs = 300; });
        ASSERT_TRUE(waitFor([&] { return boxes > held; }, 20000));
        const int ticksBefore = watchTicks;
        for (int p = 0; p < 6; ++p) {
            pointerMoves(1);
            ASSERT_TRUE(waitWatchTicks(1, 10000));
        }
        EXPECT_LE(boxes - held, watchTicks - ticksBefore + 1);
        bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.answerDelayMs = 0; });
        ASSERT_TRUE(waitFor([&] { return !m->watched(); }, 20000));
        w->close();
        ASSERT_TRUE(waitWatchTicks(3, 20000));  // the next case's loss is one of its own
    }
}

// A module that drops every second answer beside a lost one whose box stays open for several watch periods: the reads
// made meanwhile (the general-status tick, pointer moves, its own window) ask nothing, and neither do those under the
// box's answer after it; a first miss in any of them is no verdict. It is never given up nor drawn not answering,
// and its window goes on refreshing.
TEST_F(HealthTest, AModuleDroppingEverySecondAnswerIsNoLossWhileABoxIsOpenNorAfterIt)
{
    start(300);
    HVMainForm->WatchTimer->start();
    ModuleWindow *w = refreshingWindowOf(4);
    ASSERT_NE(w, nullptr);
    bus->withDevice<hvsim::Device>(3, [](hvsim::Device &d) { d.faults.dropEvery = 2; });
    int takenForLost = 0, looks = 0;
    auto look = [&] {
        QCoreApplication::processEvents();
        takenForLost += objectAt(4)->watched() || !drawnGood(4);
        ++looks;
    };
    // Right after each general-status tick too, as the tick drew it (its read of the module is one in two lost).
    QObject::connect(HVMainForm->GesStatTimer, &QTimer::timeout, HVMainForm, look);
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        ++boxes;
        const int until = watchTicks + 6;
        while (watchTicks < until) {
            pointerMoves(1, look);
            QTest::qWait(50);
        }
        return platform::Abort;
    });
    setSilent(0, true);  // module 1, which the general-status tick reads
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    const int until = watchTicks + 4;  // the box's Abort stands for two of them
    while (watchTicks < until) {
        pointerMoves(1, look);
        QTest::qWait(50);
    }
    EXPECT_GT(looks, 20);
    EXPECT_EQ(takenForLost, 0);
    EXPECT_TRUE(stillRefreshes(w));
    EXPECT_EQ(boxes, 1);
    setSilent(0, false);
}

// The object-set modules and the crate unit lost; the first reader to meet them is a hint (the pointer rests on module
// 17), whose box is the loss's one: under its answer neither the paints nor the watch ask again within the watch
// period counted from it, and after Abort nothing asks again at all.
TEST_F(HealthTest, ALossMetFirstByAHintAsksOneBoxPerWatchPeriodCountedFromIt)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    for (unsigned given : {unsigned(platform::Abort), unsigned(platform::Ignore)}) {
        SCOPED_TRACE(given == platform::Abort ? "Abort" : "Ignore");
        HVMainForm->WatchTimer->start();
        answer = given;
        std::vector<int> boxAt;  // the watch tick of each box
        prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
            if (r.text != QLatin1String("Communication error!"))
                return platform::NoButton;
            boxAt.push_back(watchTicks);
            return answer;
        });
        auto lose = [&](bool on) {
            for (size_t d : {size_t(9), size_t(10), size_t(11), kCrate})
                bus->withDevice<hvsim::Device>(d, [on](hvsim::Device &m) { m.faults.silent = on; });
        };
        lose(true);
        HVMainForm->FormMouseMove(mapColumnX(17) + 2, mapBankY(17) + 6);
        ASSERT_EQ(boxAt.size(), 1u);
        const int from = boxAt.front();
        while (watchTicks < from + 8) {
            pointerMoves(1);
            QTest::qWait(50);
        }
        std::map<int, int> perPeriod;  // watch periods counted from the first box
        for (int at : boxAt)
            ++perPeriod[at - from];
        for (const auto &[period, n] : perPeriod)
            EXPECT_LE(n, 1) << "period " << period;
        EXPECT_EQ(perPeriod.count(1), 0u) << "a second box one watch period after the first";
        if (given == platform::Abort)
            EXPECT_EQ(boxAt.size(), 1u);
        lose(false);
        const int lostAddresses[] = {16, 17, 18};
        EXPECT_TRUE(waitFor([&] {
            return std::none_of(std::begin(lostAddresses), std::end(lostAddresses),
                                [&](int a) { return objectAt(a)->watched(); });
        }, 20000));
        waitWatchTicks(3, 10000);  // the next row's loss is a loss of its own
    }
}

// A module not answering that answers again is back at the first read that reaches it, without the watch: a classic
// module whose box was answered Ignore is read by the next general-status tick (one request, no box) and drawn good
// by it.
TEST_F(HealthTest, AModuleAnsweringAgainIsBackAtTheFirstGeneralStatusTickThatReachesIt)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    answer = platform::Ignore;
    setSilent(0, true);  // module 1
    HVMainForm->GesStatTimerTimer();
    ASSERT_EQ(boxes, 1);
    ASSERT_TRUE(objectAt(1)->watched());
    HVMainForm->GesStatTimerTimer();  // still silent: one request, no box
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(objectAt(1)->watched());
    setSilent(0, false);
    HVMainForm->GesStatTimerTimer();
    EXPECT_FALSE(objectAt(1)->watched());
    QCoreApplication::processEvents();
    EXPECT_TRUE(drawnGood(1));
    EXPECT_EQ(boxes, 1);
}
