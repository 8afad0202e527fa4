// The program's own life against the simulator: a start-up that keeps the window alive while modules log
// on, and the end on SIGTERM/SIGINT through the normal teardown while polling and inside a retry box.
#include "formfixture.h"

#include "access/ccommunication.h"
#include "families/classic.h"
#include "hvsim/simbus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <csignal>

using namespace hvcontrol;
using frametest::FrameFixture;
using frametest::waitFor;
using frametest::writeFile;

namespace {

const char kTwoModules[] = "module address=1 class=0\nmodule address=4 class=6\n";

class Lifecycle : public FrameFixture {
protected:
    void startProgram(hvsim::SimBus &bus, double pauseScale)
    {
        ASSERT_TRUE(bus.ok()) << bus.error();
        setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
        setStartupPauseScale(pauseScale);
        writeFile(QStringLiteral("CFG/Can.cfg"), "3\n0\n0\n125\n1\n0\n0\n");
        createForms();
        HVMainForm->show();
    }
    void TearDown() override
    {
        setStartupPauseScale(1.0);
        hvcontrol::destroyForms(forms);
        delete access::Communication;
        access::Communication = nullptr;
        FrameFixture::TearDown();
    }
};

}  // namespace

// The start-up's pauses and scans (seconds long) let the event loop turn: a 10 ms probe sees a turn at
// least every 100 ms. The frame's timers and a close asked for meanwhile wait for the end of the start-up.
TEST_F(Lifecycle, StartUpKeepsTheEventLoopTurning)
{
    hvsim::SimBus bus(kTwoModules);
    startProgram(bus, 1.0);
    THVMainForm *m = HVMainForm;
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    int ticks = 0, late = 0, readsDuringStartUp = 0, closesAsked = 0;
    bool closed = true;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        late += now - last > 100 ? 1 : 0;
        last = now;
        ++ticks;
        readsDuringStartUp += m->StatusReadsEnabled;
        if (ticks == 50 && startupWaiting()) {
            // The user closes the window half-way: asked only once the start-up is over.
            closed = m->close();
            closesAsked = int(prompts.messages().size());
        }
    });
    prompts.answerMessage(platform::Cancel);  // the exit question, once it comes
    clock.start();
    probe.start();
    m->ActivateTimer1Timer();
    const qint64 startUp = clock.elapsed();
    ASSERT_NE(m->GetCANComunicator(), nullptr);
    EXPECT_GT(startUp, 3000);
    EXPECT_GT(ticks, startUp / 100);
    // Every turn within 100 ms but for a few turns lost to a loaded machine's scheduler; a wait that
    // sleeps would miss every one of its pauses (a second and more at the first, 200 ms at each scan).
    EXPECT_LE(late, 3) << "longest " << longest << " ms in a start-up of " << startUp << " ms";
    EXPECT_LT(longest, 400) << "start-up took " << startUp << " ms";
    EXPECT_EQ(readsDuringStartUp, 0);
    EXPECT_FALSE(closed);
    EXPECT_EQ(closesAsked, 0);
    // The held close now runs the normal exit question (answered Cancel: the program runs on).
    ASSERT_TRUE(waitFor([&] { return prompts.messages().size() == 1u; }, 2000));
    EXPECT_EQ(prompts.messages()[0].caption, QStringLiteral("Program terminate with voltage ramping to zero?"));
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(m->moduleList()->count(), 2);
}

struct SignalCase {
    const char *name;
    int signal;
    bool duringRetry;
};

class Termination : public Lifecycle, public ::testing::WithParamInterface<SignalCase> {};

// A signal ends the program as "Exit" answered "No" would: no question, no ramp-down, modules logged off,
// the main window closed; inside a "Communication error!" box the box closes first (Abort).
TEST_P(Termination, EndsThroughTheNormalTeardownWithoutQuestions)
{
    const SignalCase c = GetParam();
    hvsim::SimBus bus(kTwoModules);
    startProgram(bus, 0.05);
    THVMainForm *m = HVMainForm;
    installTermination();
    m->ActivateTimer1Timer();
    ASSERT_TRUE(waitFor([&] { return m->moduleList() && m->moduleList()->count() == 2; }, 10000));
    m->ReadStatTimerTimer();  // polling from here on
    ASSERT_TRUE(m->GesStatTimer->isActive());
    int writesBefore = 0;
    bus.withDevice<hvsim::ClassicModule>(0, [&](hvsim::ClassicModule &mod) { writesBefore = mod.controlWrites(); });

    QStringList boxes;
    QTimer watcher;
    if (c.duringRetry) {
        // Real boxes from here on: the signal comes while the retry box is up.
        platform::setPrompt(nullptr);
        bus.withDevice<hvsim::ModuleBase>(1, [](hvsim::ModuleBase &mod) { mod.faults.silent = true; });
        watcher.setInterval(10);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                if (!boxes.contains(box->text())) {
                    boxes << box->text();
                    std::raise(c.signal);
                }
        });
        watcher.start();
        QTimer::singleShot(0, m, &THVMainForm::GesStatTimerTimer);
    } else {
        std::raise(c.signal);
    }
    ASSERT_TRUE(waitFor([&] { return !m->isVisible(); }, 20000));
    watcher.stop();
    if (c.duringRetry)
        EXPECT_EQ(boxes, QStringList{QStringLiteral("Communication error!")});
    else
        EXPECT_TRUE(prompts.messages().empty());
    EXPECT_EQ(*m->ExitConfirmed, 1);
    EXPECT_EQ(m->moduleList(), nullptr);
    // Logged off, outputs untouched.
    bus.withDevice<hvsim::ClassicModule>(0, [&](hvsim::ClassicModule &mod) {
        EXPECT_FALSE(mod.acknowledged());
        EXPECT_EQ(mod.controlWrites(), writesBefore);
    });
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination,
                         ::testing::Values(SignalCase{"TermWhilePolling", SIGTERM, false},
                                           SignalCase{"IntWhilePolling", SIGINT, false},
                                           SignalCase{"TermInRetryBox", SIGTERM, true}),
                         [](const auto &info) { return std::string(info.param.name); });
