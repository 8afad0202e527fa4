// The shared request cycle against the simulator: silent retries, the "Communication error!" box,
// timers around it, the status-frame drain and answers no well-behaved module would give.
#include "bus_fixture.h"
#include "access/requestpass.h"

#include "testsupport/testwait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

using namespace bustest;
using namespace hvcontrol::access;
using hvsim::ClassicModule;

namespace {
// An address where no module answers: a second module that is silent as well.
constexpr int kAddrNobody = 33;

void setSilent(bool silent)
{
    withModule(kAddrSilent, [silent](ClassicModule &s) { s.faults.silent = silent; });
}

void script(uint16_t requestId, std::vector<hvsim::Frame> replies)
{
    std::lock_guard lock(bench().peer->mutex);
    bench().peer->replies[requestId] = std::move(replies);
}

size_t countRequests(const std::vector<hvsim::Frame> &frames, uint16_t id, uint8_t code)
{
    size_t n = 0;
    for (const auto &f : frames)
        if (f.id == id && f.len == 1 && f.data[0] == code)
            ++n;
    return n;
}

// The requests with `code` on `id` that reached the simulator so far, however late it took them in: a log-on
// frame to an address no module has, sent after them, marks their end (the library sends in order).
size_t requestsSoFar(uint16_t id, uint8_t code)
{
    constexpr int kAddrNobody = 7;
    THVModul8Std marker;
    marker.SetIdentifier(idOf(kAddrNobody));
    marker.LogOnOff(1);
    std::vector<hvsim::Frame> frames;
    bool marked = false;
    platform::test::waitUntil([&] {
        for (const auto &e : bench().bus->node().takeTrace()) {
            if (e.sent || marked)
                continue;
            if (e.frame.id == idOf(kAddrNobody))
                marked = true;
            else
                frames.push_back(e.frame);
        }
        return marked;
    });
    EXPECT_TRUE(marked) << "the marking frame never reached the simulator";
    return countRequests(frames, id, code);
}

const unsigned kBoxButtons = platform::Abort | platform::Retry | platform::Ignore;

class Cycle : public ClassicBus {
protected:
    void TearDown() override
    {
        setSilent(false);
        {
            // Released before the node is touched: the node thread takes its own lock, then this one.
            std::lock_guard lock(bench().peer->mutex);
            bench().peer->replies.clear();
        }
        ClassicBus::TearDown();
    }
    // Reads until the window label holds something (with `last`: until it holds that text), so an injected
    // report has surely arrived.
    QStringList drainInto(ModuleWindowId window, const std::function<void()> &read, int ms = 1000,
                          const QString &last = {})
    {
        const QStringList &labels = windows[window].labels;
        platform::test::waitUntil(
            [&] {
                if (last.isEmpty() ? !labels.isEmpty() : labels.contains(last))
                    return true;
                read();
                return false;
            },
            ms);
        return labels;
    }
};

}  // namespace

TEST_F(Cycle, SilentModuleGetsFiveRequestsBeforeTheBoxAndRetryGivesFiveMore)
{
    THVModul16Std m;
    attach(m, kAddrSilent, 0);
    setSilent(true);
    prompt.answerMessage(platform::Retry);
    prompt.answerMessage(platform::Ignore);
    m.SetChannel(3);
    const auto t0 = std::chrono::steady_clock::now();
    const HVValue v = m.GetVoltageMeasured();
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(v.state, 0);
    EXPECT_EQ(m.transferState(), TransferIgnored);
    EXPECT_EQ(m.retryCount(), 0);
    EXPECT_EQ(countRequests(waitSent(kAddrSilent, 10), idOf(kAddrSilent) | 1, 0x83), 10u);
    const auto boxes = prompt.messages();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto &b : boxes) {
        EXPECT_EQ(b.text, QStringLiteral("Communication error!"));
        EXPECT_EQ(b.caption, QString());
        EXPECT_EQ(b.buttons, kBoxButtons);
    }
    // Eight silent retries, each after a 10 ms pause.
    EXPECT_GE(elapsed, std::chrono::milliseconds(80));
}

TEST_F(Cycle, AfterAbortTheNextFailureAsksAtOnceUntilARequestSucceeds)
{
    THVModul8Std m;
    attach(m, kAddrSilent, 6);
    setSilent(true);
    const uint16_t req = idOf(kAddrSilent) | 1;
    prompt.answerMessage(platform::Abort);
    m.GetRampSpeed();
    EXPECT_EQ(m.transferState(), TransferAborted);
    EXPECT_EQ(countRequests(waitSent(kAddrSilent, 5), req, 0xD0), 5u);
    EXPECT_TRUE(m.givenUp());
    // Given up on: a refresh pass asks it nothing; the user's own command asks at once.
    {
        const RequestPass refresh;
        m.GetRampSpeed();
        EXPECT_EQ(countRequests(waitSent(kAddrSilent, 1), req, 0xD0), 0u);
        EXPECT_EQ(prompt.messages().size(), 1u);
    }
    const RequestPass command(RequestPass::Asking::Command);

    prompt.answerMessage(platform::Ignore);
    m.GetRampSpeed();
    EXPECT_EQ(countRequests(waitSent(kAddrSilent, 1), req, 0xD0), 1u);
    EXPECT_EQ(prompt.messages().size(), 2u);

    setSilent(false);
    prompt.answerMessage(platform::Abort);
    m.GetRampSpeed();  // answered: the four silent retries are back
    EXPECT_EQ(m.transferState(), TransferDone);
    // An answer that came after the time-out took a retry more: those requests are not the next failure's.
    EXPECT_GE(requestsSoFar(req, 0xD0), 1u);
    setSilent(true);
    m.GetRampSpeed();
    EXPECT_EQ(requestsSoFar(req, 0xD0), 5u);
    EXPECT_EQ(prompt.messages().size(), 3u);
}

TEST_F(Cycle, AbortEndsTheAskingForTheRestOfThePassAndOnlyACommandAsksAgain)
{
    THVModul8Std m;
    attach(m, kAddrSilent, 6);
    setSilent(true);
    const uint16_t req = idOf(kAddrSilent) | 1;
    {
        const RequestPass pass;
        prompt.answerMessage(platform::Abort);
        m.GetRampSpeed();
        EXPECT_EQ(countRequests(waitSent(kAddrSilent, 5), req, 0xD0), 5u);
        // The rest of the pass: kept values, no request, no box.
        for (int i = 0; i < 3; ++i)
            m.GetRampSpeed();
        EXPECT_EQ(m.transferState(), TransferAborted);
        EXPECT_EQ(countRequests(waitSent(kAddrSilent, 1), req, 0xD0), 0u);
        EXPECT_EQ(prompt.messages().size(), 1u);
        {
            const RequestPass inner;  // a command inside the pass belongs to it
            m.GetRampSpeed();
        }
        m.GetRampSpeed();
        EXPECT_EQ(prompt.messages().size(), 1u);
    }
    // The module is given up on: the next pass asks it nothing; the user's command asks again, at once.
    {
        const RequestPass pass;
        m.GetRampSpeed();
        EXPECT_EQ(countRequests(waitSent(kAddrSilent, 1), req, 0xD0), 0u);
        EXPECT_EQ(prompt.messages().size(), 1u);
    }
    {
        const RequestPass command(RequestPass::Asking::Command);
        prompt.answerMessage(platform::Abort);
        m.GetRampSpeed();
        EXPECT_EQ(countRequests(waitSent(kAddrSilent, 1), req, 0xD0), 1u);
        EXPECT_EQ(prompt.messages().size(), 2u);
    }
}

// A poll tick that runs while a command's box or dialog is open (a nested event loop) is a pass of its own:
// its Abort ends its own asking and never the command's. A quiet pass (the watch on a module given up on)
// sends one request, asks nobody and stops nothing.
TEST_F(Cycle, APassInsideAnotherPassesModalLoopIsItsOwnAndAQuietPassAsksNobody)
{
    // An event loop needs an application object; this executable has none of its own.
    static int argc = 1;
    static char name[] = "cycle_bus_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);  // kept for the rest of the run
    THVModul8Std m;
    attach(m, kAddrSilent, 6);
    setSilent(true);
    const uint16_t req = idOf(kAddrSilent) | 1;
    {
        const RequestPass command(RequestPass::Asking::Command);
        QEventLoop box;  // the command's box
        QTimer::singleShot(0, &box, [&] {
            {
                const RequestPass tick;
                prompt.answerMessage(platform::Abort);
                m.GetRampSpeed();
                m.GetRampSpeed();  // the rest of the tick asks nothing
                EXPECT_TRUE(RequestPass::aborted());
            }
            box.quit();
        });
        box.exec();
        EXPECT_EQ(countRequests(waitSent(kAddrSilent, 5), req, 0xD0), 5u);
        EXPECT_EQ(prompt.messages().size(), 1u);
        // The command's own read still asks (at once: the object's retries are spent); Abort gives it up.
        EXPECT_FALSE(RequestPass::aborted());
        prompt.answerMessage(platform::Abort);
        m.GetRampSpeed();
        EXPECT_EQ(countRequests(waitSent(kAddrSilent, 1), req, 0xD0), 1u);
        EXPECT_EQ(prompt.messages().size(), 2u);
    }
    main.gesStat.enabled = true;
    {
        const RequestPass watch(RequestPass::Asking::Watch);
        m.GetRampSpeed();
        EXPECT_EQ(m.transferState(), TransferAborted);
        EXPECT_TRUE(RequestPass::aborted());
    }
    // The watch on a module given up on: one request, no silent retry, no box.
    EXPECT_EQ(countRequests(waitSent(kAddrSilent, 2), req, 0xD0), 1u);
    EXPECT_EQ(prompt.messages().size(), 2u);
    EXPECT_TRUE(main.gesStat.enabled);
}

// Abort leaves the module windows stopped and tells them so; the general-status watch goes on. So does Ignore:
// the windows come back once the module answers the watch.
TEST_F(Cycle, AbortOrIgnoreTellsTheStoppedWindowsAndKeepsTheGeneralStatusWatch)
{
    THVModul16Std m;
    attach(m, kAddrSilent, 0);
    setSilent(true);
    auto &window = windows[ModuleWindowId::HV638xxx];
    window.module = &m;
    window.timer.enabled = true;
    main.gesStat.enabled = true;
    prompt.answerMessage(platform::Abort);
    m.GetRampSpeed();
    EXPECT_FALSE(window.timer.enabled);
    EXPECT_EQ(window.stoppedAfterAbort, 1);
    EXPECT_TRUE(main.gesStat.enabled);
    // Ignore to the user's command on the module given up on: the window stops and is told, the watch runs on.
    window.timer.enabled = true;
    prompt.answerMessage(platform::Ignore);
    {
        const RequestPass command(RequestPass::Asking::Command);
        m.GetRampSpeed();
    }
    EXPECT_FALSE(window.timer.enabled);
    EXPECT_TRUE(main.gesStat.enabled);
    EXPECT_EQ(window.stoppedAfterAbort, 2);
    EXPECT_EQ(m.health(), Health::Ignored);
    // It answers the watch again: every read path asks it as before.
    setSilent(false);
    {
        const RequestPass watch(RequestPass::Asking::Watch);
        m.GetGeneralStatus();
    }
    EXPECT_EQ(m.health(), Health::Answering);
    // The watch period after that box has passed (its answer stands until then): a new loss asks its own box.
    for (int n = 0; n < 2; ++n) {
        const RequestPass watch(RequestPass::Asking::Watch);
    }
    // Ignore on a module that was answering: the window is told, the watch runs on.
    THVModul16Std other;
    attach(other, kAddrSilent, 0);
    setSilent(true);
    window.timer.enabled = true;
    prompt.answerMessage(platform::Ignore);
    other.GetRampSpeed();
    EXPECT_EQ(other.transferState(), TransferIgnored);
    EXPECT_TRUE(main.gesStat.enabled);
    EXPECT_EQ(window.stoppedAfterAbort, 3);
}

// An Abort ends the asking of the silent module only: the other modules of the same pass are read.
TEST_F(Cycle, AbortInAPassLeavesTheOtherModulesOfThePassAsked)
{
    THVModul8Std silent;
    attach(silent, kAddrSilent, 6);
    THVModul16Std healthy;
    attach(healthy, 1, 0);
    setSilent(true);
    {
        const RequestPass pass;
        prompt.answerMessage(platform::Abort);
        silent.GetRampSpeed();
        EXPECT_TRUE(RequestPass::aborted(&silent));
        EXPECT_FALSE(RequestPass::aborted(&healthy));
        healthy.GetGeneralStatus();
        EXPECT_EQ(healthy.transferState(), TransferDone);
        silent.GetRampSpeed();  // not asked again
        EXPECT_EQ(silent.transferState(), TransferAborted);
    }
    EXPECT_EQ(countRequests(waitSent(kAddrSilent, 5), idOf(kAddrSilent) | 1, 0xD0), 5u);
    EXPECT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(silent.givenUp());
    EXPECT_FALSE(healthy.givenUp());
}

// While a "Communication error!" box is open, another module's failed read (a second window's tick inside the
// box's loop) asks nothing more: a first miss, no verdict, and the one box stands for both.
TEST_F(Cycle, ASecondFailureWhileTheBoxIsOpenRaisesNoSecondBox)
{
    static int argc = 1;
    static char name[] = "cycle_bus_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);  // kept for the rest of the run
    THVModul8Std first;
    attach(first, kAddrSilent, 6);
    THVModul16Std second;
    attach(second, kAddrNobody, 0);
    setSilent(true);
    int boxes = 0;
    prompt.setMessageHandler([&](const platform::MessageRequest &) -> unsigned {
        if (++boxes > 1)
            return platform::Abort;  // a second box: answered at once
        QEventLoop box;
        QTimer::singleShot(0, &box, [&] {
            const RequestPass tick;
            second.GetRampSpeed();
            box.quit();
        });
        box.exec();
        return platform::Abort;
    });
    first.GetRampSpeed();
    prompt.setMessageHandler({});
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(first.givenUp());
    // A first miss while a box is open is no verdict.
    EXPECT_EQ(second.health(), Health::MissedOnce);
    // One request to the second module: no silent retries either. (One look at the trace serves both modules.)
    size_t toFirst = 0, toSecond = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end && toFirst + toSecond < 7) {
        for (const auto &e : bench().bus->node().takeTrace())
            if (!e.sent && !(e.frame.len == 2 && e.frame.data[0] == 0xD8)) {
                toFirst += (e.frame.id & ~3u) == idOf(kAddrSilent);
                toSecond += (e.frame.id & ~3u) == idOf(kAddrNobody);
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(toFirst, 5u);
    EXPECT_EQ(toSecond, 1u);
}

TEST_F(Cycle, FailedReadsKeepTheLastValueExceptTheTripStatusOfClassSix)
{
    THVModul8Std m8;
    attach(m8, kAddrSilent, 6);
    m8.SetCurrentLimitStatus(0x0042);
    m8.SetCurrentTripStatus(0x0011);
    THVModul16Std m16;
    attach(m16, kAddrSilent, 0);
    m16.SetChannelOnMask(0x8001);  // a write does not change the kept on/off mask
    m16.SetFastErrorStatus(0x0300);
    setSilent(true);
    platform::test::answerCommunicationErrors(prompt, platform::Abort);
    EXPECT_EQ(m8.GetCurrentLimitStatus(), 0x0042);
    EXPECT_EQ(m8.GetCurrentTripStatus(), 0);
    EXPECT_EQ(m16.GetChannelOnMask(), 0);
    EXPECT_EQ(m16.GetFastErrorStatus(), 0x0300);
    EXPECT_EQ(m16.GetCurrentTripStatus(), 0);
    // Abort: one box for the module, which is then given up on; its other object asks nothing more.
    EXPECT_EQ(prompt.messages().size(), 1u);
}

TEST_F(Cycle, RetryRestartsOnlyTheTimersThatRan)
{
    struct Case {
        const char *name;
        std::function<std::unique_ptr<ClassicCommand>()> make;
        uint8_t deviceClass;
        ModuleWindowId window;
    } cases[] = {
        {"16-channel", [] { return std::unique_ptr<ClassicCommand>(new THVModul16Std); }, 0, ModuleWindowId::HV638xxx},
        {"24-bit-class-3", [] { return std::unique_ptr<ClassicCommand>(new THVModul24SHP); }, 3, ModuleWindowId::HV639xx3},
        {"24-bit-class-1", [] { return std::unique_ptr<ClassicCommand>(new THVModul24SHP); }, 1, ModuleWindowId::HV639xxx},
        {"8-channel", [] { return std::unique_ptr<ClassicCommand>(new THVModul8Std); }, 6, ModuleWindowId::HV650xxx},
        {"8-channel-24-bit", [] { return std::unique_ptr<ClassicCommand>(new THVModul244SHP); }, 7, ModuleWindowId::HV658xxx},
    };
    setSilent(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clear();
        forgetHealth();  // each case a module of its own on the silent address
        auto m = c.make();
        m->SetIdentifier(idOf(kAddrSilent));
        m->SetDeviceClass(c.deviceClass);
        for (auto &[id, w] : windows)
            w.timer.enabled = true;
        main.gesStat.enabled = false;  // switched off by its owner: Retry must not start it
        config.enabled = true;
        hwlim.enabled = false;
        supply.enabled = true;
        main.statLabel3.clear();
        std::vector<bool> atBox;
        int boxes = 0;
        prompt.setMessageHandler([&](const platform::MessageRequest &) -> unsigned {
            atBox = {windows[c.window].timer.enabled, main.gesStat.enabled, config.enabled, hwlim.enabled, supply.enabled};
            ++boxes;
            return platform::Ignore;
        });
        m->GetGeneralStatus();
        prompt.setMessageHandler({});
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(atBox, (std::vector<bool>{false, false, false, false, false}));
        // Ignore leaves everything stopped; other families' windows are not touched.
        EXPECT_FALSE(windows[c.window].timer.enabled);
        EXPECT_FALSE(config.enabled);
        for (auto &[id, w] : windows)
            if (id != c.window)
                EXPECT_TRUE(w.timer.enabled) << int(id);
        EXPECT_EQ(main.statLabel3.toStdString(), std::string(Communication->GetCanStatus(0)));
        // Its colour follows its text, whichever family asked.
        ASSERT_TRUE(main.statColour.has_value());
        EXPECT_EQ(*main.statColour, main.statLabel3 == QLatin1String("OK") ? QColor(Qt::black) : warningColour());
    }

    // Retry alone: the window timer, the configuration and supplies timers run again, the others not.
    THVModul16Std m;
    forgetHealth();
    m.SetIdentifier(idOf(kAddrSilent));
    windows[ModuleWindowId::HV638xxx].timer.enabled = true;
    main.gesStat.enabled = false;
    config.enabled = true;
    hwlim.enabled = false;
    supply.enabled = true;
    int boxes = 0;
    prompt.setMessageHandler([&](const platform::MessageRequest &) -> unsigned {
        if (++boxes == 2)
            setSilent(false);  // the module comes back while the second box is open
        return platform::Retry;
    });
    EXPECT_EQ(m.GetGeneralStatus(), 0x65);
    prompt.setMessageHandler({});
    EXPECT_EQ(boxes, 2);
    EXPECT_TRUE(windows[ModuleWindowId::HV638xxx].timer.enabled);
    EXPECT_FALSE(main.gesStat.enabled);
    EXPECT_TRUE(config.enabled);
    EXPECT_FALSE(hwlim.enabled);
    EXPECT_TRUE(supply.enabled);
}

TEST_F(Cycle, StatusReportsBecomeWarnings)
{
    const QString sum = QStringLiteral("Sumbit ErrV, ErrC, ErrT or ErrF is occured at CAN device 3");
    const QString loop = QStringLiteral("Savetyloop is not closed at CAN device 3");
    const QString hwLimit = QStringLiteral("Hardware voltage limit to low at CAN device 3");
    const QString temp = QStringLiteral("Temperature greater than 55\u00B0C at CAN device 3");
    const QString supplies = QStringLiteral("Voltage supplies are out of bounds at CAN device 3");
    struct Case {
        const char *name;
        uint16_t id;
        std::vector<uint8_t> bytes;
        QStringList expected;
    } cases[] = {
        {"all-good", 0x018, {0xC0, 0xFF, 0x00}, {}},
        {"everything-wrong-temperature-last", 0x018, {0xC0, 0x00, 0x40}, {sum, loop, hwLimit, temp}},
        {"supplies-only", 0x018, {0xC0, 0xDF, 0x00}, {supplies}},
        {"no-second-byte", 0x018, {0xC0, 0xFB}, {loop}},
        {"answer-identifier-dropped", 0x218, {0xC0, 0x00, 0x40}, {}},
        {"other-code-dropped", 0x018, {0xC1, 0x00, 0x40}, {}},
        {"no-status-byte-dropped", 0x018, {0xC0}, {}},
    };
    THVModul16Std m;
    attach(m, kAddr16, 0);
    windows[ModuleWindowId::HV638xxx].module = &m;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto &w = windows[ModuleWindowId::HV638xxx];
        w.labels.clear();
        hvsim::Frame f;
        f.id = c.id;
        for (uint8_t b : c.bytes)
            f.data[f.len++] = b;
        bench().bus->node().inject(f);
        // A marker report that always yields a text, so the drain is known to have passed the case.
        bench().bus->node().inject(hvsim::Frame::make(0x008, {0xC0, 0x65, 0x40}));
        // The case's own texts may arrive in an earlier read than the marker's: drain until the marker.
        const QString marker = QStringLiteral("Temperature greater than 55\u00B0C at CAN device 1");
        const QStringList labels =
            drainInto(ModuleWindowId::HV638xxx, [&] { m.SetChannel(0); m.GetVoltageSet(); }, 1000, marker);
        QStringList expected = c.expected;
        expected << marker;
        EXPECT_EQ(labels, expected);
        EXPECT_EQ(w.colour, QColor(0xFF, 0, 0));
    }
}

TEST_F(Cycle, FamiliesSendTheirWarningsToTheirWindows)
{
    // Class 7 names ErrI; the safety-loop text of a class-3 module goes to the class-3 window.
    THVModul244SHP m7;
    attach(m7, kAddr244, 7);
    // The simulated module reports a status change on its own.
    withModule(kAddr244, [](ClassicModule &s) { s.reportStatus(0x24, 0x00); });
    EXPECT_EQ(drainInto(ModuleWindowId::HV658xxx, [&] { m7.GetBitRate(); }),
              QStringList{QStringLiteral("Sumbit ErrV, ErrC, ErrT or ErrI is occured at CAN device 5")});
    withModule(kAddr244, [](ClassicModule &s) { s.setGeneralStatus(0x25); });

    THVModul24SHP m3;
    attach(m3, kAddr24c3, 3);
    windows[ModuleWindowId::HV639xx3].module = &m3;
    bench().bus->node().inject(hvsim::Frame::make(0x010, {0xC0, 0x20, 0x00}));
    m3.SetChannel(0);
    drainInto(ModuleWindowId::HV639xx3, [&] { m3.GetVoltageMeasured(); });
    EXPECT_EQ(windows[ModuleWindowId::HV639xx3].labels, QStringList{QStringLiteral("Savetyloop is not closed at CAN device 2")});
    EXPECT_EQ(windows[ModuleWindowId::HV639xxx].labels,
              QStringList{QStringLiteral("Sumbit ErrV, ErrC, ErrT or ErrF is occured at CAN device 2")});
}

TEST_F(Cycle, ChannelReadsDrainWithoutAShownModuleOrWindow)
{
    THVModul8Std m;
    attach(m, kAddr8, 6);
    m.SetChannel(1);
    bench().bus->node().inject(hvsim::Frame::make(0x020, {0xC0, 0x21, 0x00}));
    EXPECT_EQ(drainInto(ModuleWindowId::HV650xxx, [&] { m.GetVoltageSet(); }),
              QStringList{QStringLiteral("Savetyloop is not closed at CAN device 4")});
    Services::setModuleWindow(ModuleWindowId::HV650xxx, nullptr);
    bench().bus->node().inject(hvsim::Frame::make(0x020, {0xC0, 0x00, 0x00}));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(m.GetVoltageSet().state, kStateValid);
}

TEST_F(Cycle, MalformedAnswersNeverPassAsValues)
{
    const uint16_t id = idOf(kAddrScripted);
    THVModul16Std m16;
    m16.SetIdentifier(id);
    THVModul24SHP m24;
    m24.SetIdentifier(id);
    THVModul244SHP m7;
    m7.SetIdentifier(id);
    using F = hvsim::Frame;
    struct Case {
        const char *name;
        uint16_t request;
        std::vector<F> replies;
        std::function<void()> check;
        size_t boxes;
    } cases[] = {
        {"one-byte-for-16-bit", uint16_t(id | 1), {F::make(id, {0x80})},
         [&] { EXPECT_EQ(m16.GetVoltageMeasured().state, 0); }, 1},
        {"two-bytes-for-24-bit", uint16_t(id | 1), {F::make(id, {0x80, 0x12})},
         [&] { m24.SetChannel(0); EXPECT_EQ(m24.GetVoltageMeasured().state, 0); }, 1},
        {"short-device-info", uint16_t(id | 1), {F::make(id, {0xE0, 1, 2, 3})},
         [&] { EXPECT_EQ(m24.GetDeviceInfo().state, 0); }, 1},
        {"supplies-of-five-bytes", uint16_t(id | 3), {F::make(id | 2, {0xC0, 1, 2, 3, 4})},
         [&] { EXPECT_EQ(m24.GetSupplies().state, 0); }, 1},
        {"temperature-only-supplies", uint16_t(id | 3), {F::make(id | 2, {0xC0, 0x01, 0x2C})},
         [&] { auto s = m16.GetSupplies(); EXPECT_EQ(s.state, kStateValid); EXPECT_EQ(s.temperature, 300); EXPECT_EQ(s.supply[0], 0); }, 0},
        {"ramp-long-in-units-of-200", uint16_t(id | 1), {F::make(id, {0xD0, 0x00, 0x0A})},
         [&] { EXPECT_EQ(m24.GetRampSpeedLong(), 2000u); }, 0},
        {"ramp-16-bit-view", uint16_t(id | 1), {F::make(id, {0xD0, 0x4E, 0x20})},
         [&] { EXPECT_EQ(m7.GetRampSpeed(), 20000); }, 0},
        {"ramp-long-24-bit", uint16_t(id | 1), {F::make(id, {0xD0, 0x00, 0x4E, 0x20})},
         [&] { EXPECT_EQ(m24.GetRampSpeedLong(), 20000u); EXPECT_EQ(m7.GetRampSpeedLong(), 20000u); }, 0},
        {"flood-of-reports-before-the-answer", uint16_t(id | 1),
         [&] { std::vector<F> v(300, F::make(0x048, {0xC0, 0x00, 0x00})); v.push_back(F::make(id, {0xC4, 0x12, 0x34})); return v; }(),
         [&] { EXPECT_EQ(m16.GetVoltageLimitStatus(), 0x1234); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clear();
        forgetHealth();  // each case meets the module answering, whatever the case before left
        script(c.request, c.replies);
        prompt.answerMessage(platform::Ignore);
        c.check();
        EXPECT_EQ(prompt.messages().size(), c.boxes);
    }
}
