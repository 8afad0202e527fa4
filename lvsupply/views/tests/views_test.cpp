// Scope and trace views in the main window, against the simulated controller and its trace buffer.
#include "viewsfixture.h"

#include <QProgressDialog>
#include <QScreen>
#include <QPushButton>

using namespace lvsupply;
using sim::lvsim::TraceBehaviour;
using sim::lvsim::TracePace;

TEST_F(ViewsTest, ScopeOpensRunsStopsAndShowsAgain)
{
    start();
    window->command(xakvo::CMD_SCOPE);
    auto *g = window->findChild<Graph *>("ScopeView");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->windowTitle(), "KEB Signals, 600 Points, total time 60.000000 s");
    EXPECT_EQ(g->points(), 600);
    ctl->withChannels([](auto &channels) {
        channels[3].on = true;
        channels[3].volts = 2.0;
    });
    for (int i = 0; i < 5; ++i)
        window->TimerProc();
    EXPECT_EQ(g->signal(0).filled(), 5);
    // Channel 3, scaled with its exponent.
    const KEB &ch = Connections::channel[3];
    EXPECT_GT(g->signal(0).samples()[0], 1.9);
    EXPECT_EQ(g->signal(0).samples()[0], std::ldexp(double(ch.measure0.uSense), ch.voltageExponent));
    EXPECT_EQ(g->signal(2).samples()[0], std::ldexp(double(ch.measure0.iModule), ch.currentExponent));
    EXPECT_EQ(g->signal(3).filled(), 0);                // row 3 is never fed

    // G again stops it: the samples stay as they were.
    window->command(xakvo::CMD_SCOPE);
    const std::vector<double> kept = g->signal(0).samples();
    for (int i = 0; i < 3; ++i)
        window->TimerProc();
    EXPECT_EQ(g->signal(0).samples(), kept);
    EXPECT_EQ(g->signal(0).count(), 600);

    // A closed window comes back with the same graph, and the scope runs again.
    g->close();
    EXPECT_FALSE(g->isVisible());
    window->command(xakvo::CMD_SCOPE);
    EXPECT_EQ(window->findChild<Graph *>("ScopeView"), g);
    EXPECT_TRUE(g->isVisible());
    window->TimerProc();
    EXPECT_EQ(g->signal(0).filled(), 6);
}

TEST_F(ViewsTest, TraceOnAnIdleModuleArmsWaitsAndShowsTheSyncTrace)
{
    start();
    TraceBehaviour b;
    b.specialStatus = 0x5A;
    sim::lvsim::setTraceBehaviour(b);
    window->startPoll();
    const unsigned polls = window->pollCounter();
    ASSERT_TRUE(trace());
    Graph *g = traceGraph();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->windowTitle(), "GUFKA Trace Sync (70 Values)");
    EXPECT_EQ(g->signal(1).name(), "Z1 Zeit (GUF, korrigiert)");
    // The poll kept running while the module recorded.
    EXPECT_GT(window->pollCounter(), polls);

    const auto writes = traceWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].offset, 0u);
    EXPECT_EQ(writes[0].bytes, (std::vector<std::uint8_t>{3, 0, 0, 0}));
    // Fetched: only the two count bytes go back; the special status stays in the module.
    EXPECT_EQ(writes[1].offset, 2u);
    EXPECT_EQ(writes[1].bytes, (std::vector<std::uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(simCount(), 0xFFFF);
    EXPECT_EQ(ctl->channel(3).trace[1], 0x5A);
    EXPECT_TRUE(prompt.messageTexts().contains("Special Trace Status 0x5A"));

    // Time values above 0x7FFFFFFF stay positive; corrections may be negative.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(g->signal(r).filled(), 70);
    EXPECT_GT(g->signal(0).samples()[0], 2147483647.0);
    EXPECT_LT(g->signal(2).min, 0.0);
    EXPECT_LT(g->signal(3).min, 0.0);
    EXPECT_GT(g->signal(3).max, 0.0);

    // The window lies on the screen, and the time axis is labelled with whole numbers that frame the values.
    EXPECT_TRUE(g->screen()->availableGeometry().contains(g->frameGeometry()));
    const GraphSignal &t1 = g->signal(0);
    const auto range = graphRange(t1.scaleLow, t1.scaleHigh);
    ASSERT_TRUE(range);
    const QString low = graphLabel(range->low, range), high = graphLabel(range->high, range);
    EXPECT_LE(low.toDouble(), t1.min);
    EXPECT_GE(high.toDouble(), t1.max);
    EXPECT_GT(high.toDouble(), 2.0e9);
    EXPECT_GE(g->layout(g->fontMetrics()).labelWidth, g->fontMetrics().horizontalAdvance(high));
}

TEST_F(ViewsTest, FetchedTraceIsReArmedAndACompleteOneIsShownAtOnce)
{
    start();
    preset(3, 0xFFFF);
    ASSERT_TRUE(trace());
    ASSERT_FALSE(traceWrites().empty());
    EXPECT_EQ(traceWrites()[0].offset, 0u);  // armed again

    // A closed trace window comes back with the next trace.
    Graph *g = traceGraph();
    g->close();
    ctl->clearRequests();
    preset(3, 70);
    window->command(xakvo::CMD_TRACE);
    EXPECT_EQ(traceGraph(), g);
    EXPECT_TRUE(g->isVisible());
    EXPECT_FALSE(traceView()->busy());  // no wait at all
    const auto writes = traceWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].offset, 2u);
    EXPECT_EQ(simCount(), 0xFFFF);
    EXPECT_EQ(traceGraph()->signal(0).filled(), 70);
}

TEST_F(ViewsTest, AnotherKindFillsNoMoreThanTheWindowHolds)
{
    start();
    TraceBehaviour b;
    b.headerKind = 1;  // the module records an SWI trace whatever was asked
    b.pace = TracePace::Instant;
    sim::lvsim::setTraceBehaviour(b);
    ASSERT_TRUE(trace());
    Graph *g = traceGraph();
    EXPECT_EQ(g->points(), 70);
    EXPECT_EQ(g->signal(0).filled(), 70);
    EXPECT_EQ(g->signal(3).filled(), 0);
    // Kind 1 is scaled with the channel's exponents: volts, not raw steps.
    EXPECT_LT(std::abs(g->signal(0).max), 100.0);
}

TEST_F(ViewsTest, TheRequestedKindChoosesTheWindow)
{
    start();
    TraceView::requestedKind = TRACE_HWI;
    sim::lvsim::setTraceBehaviour(TraceBehaviour{TracePace::Instant});
    ASSERT_TRUE(trace());
    EXPECT_EQ(traceGraph()->windowTitle(), "GUFKA Trace (180 Values,  9.23 ms)");
    EXPECT_EQ(traceGraph()->signal(2).name(), "iModule (HWI)");
    EXPECT_EQ(traceGraph()->signal(0).filled(), 180);
    EXPECT_EQ(traceWrites()[0].bytes[0], 2);
}

TEST_F(ViewsTest, FailuresStopWithAMessageAndWriteNothingFurther)
{
    start();
    // A header kind above 3.
    preset(7, 70);
    EXPECT_FALSE(trace());
    EXPECT_TRUE(traceWrites().empty());
    ASSERT_EQ(prompt.messageTexts().size(), 1);
    EXPECT_TRUE(prompt.messageTexts()[0].contains("kind 7"));

    // A failing header read.
    prompt.clear();
    preset(3, 70);
    auto f = ctl->faults();
    f.moduleTimeoutAfter = 0;
    ctl->setFaults(f);
    EXPECT_FALSE(trace());
    EXPECT_TRUE(traceWrites().empty());
    EXPECT_TRUE(prompt.messageTexts().value(0).contains("header"));

    // A buffer read that breaks off half way: no 0xFFFF, nothing stale plotted.
    prompt.clear();
    f.moduleTimeoutAfter = 60;
    ctl->setFaults(f);
    EXPECT_FALSE(trace());
    EXPECT_TRUE(traceWrites().empty());
    EXPECT_EQ(simCount(), 70);
    EXPECT_TRUE(prompt.messageTexts().value(0).contains("buffer"));
    EXPECT_EQ(traceGraph()->signal(0).filled(), 0);

    // No selected channel: nothing on the wire.
    ctl->clearRequests();
    selectedChannel = -1;
    window->command(xakvo::CMD_TRACE);
    EXPECT_TRUE(ctl->requests().empty());
}

TEST_F(ViewsTest, NeverEndingTraceEndsAtTheTimeLimitOrOnCancel)
{
    start();
    sim::lvsim::setTraceBehaviour(TraceBehaviour{TracePace::Never});
    platform::Settings("xakvo").setValue("traceTimeLimitSeconds", 1);
    ASSERT_FALSE(trace());
    EXPECT_TRUE(prompt.messageTexts().value(0).contains("within 1 s"));
    ASSERT_EQ(traceWrites().size(), 1u);  // the arming write only
    EXPECT_EQ(traceGraph()->signal(0).filled(), 0);

    // Cancel in the progress box.
    platform::Settings("xakvo").setValue("traceTimeLimitSeconds", 60);
    preset(3, 0xFFFF);
    prompt.clear();
    window->command(xakvo::CMD_TRACE);
    TraceView *v = traceView();
    ASSERT_TRUE(v->busy());
    auto *progress = window->findChild<QProgressDialog *>("TraceProgress");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
    QSignalSpy spy(v, &TraceView::finished);
    auto *cancel = progress->findChild<QPushButton *>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(waitFor([&] { return spy.count() > 0; }));
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_FALSE(v->busy());
    const int reads = traceReads();
    platform::test::pumpFor(700);  // longer than one wait step
    EXPECT_EQ(traceReads(), reads);  // no further count reads
    EXPECT_TRUE(prompt.messageTexts().isEmpty());
}

// A controller that falls silent while a trace waits for its count: the wait's ticks that come while an
// exchange of the GUI thread retries under the box send nothing beside it (no refused exchange, no failed
// trace, no box of the trace inside the exchange), and the trace finishes once the controller answers again.
TEST_F(ViewsTest, ATraceWaitingWhileTheControllerIsSilentFinishesAfterItAnswersAgain)
{
    start();
    RecordingRetryPrompt box;
    lvsupply::setRetryPrompt(&box);
    window->command(xakvo::CMD_TRACE);
    TraceView *v = traceView();
    ASSERT_TRUE(v && v->busy());
    QSignalSpy spy(v, &TraceView::finished);
    sim::lvsim::Faults silent;
    silent.noAnswer = -1;
    ctl->setFaults(silent);
    QTimer::singleShot(2600, [&] { ctl->setFaults({}); });
    std::uint8_t buf[8];
    EXPECT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, MEM_SYSTEM_CONFIG, buf, 8), 8);
    EXPECT_GE(box.shows, 5);  // the box was up for more than two of the wait's ticks
    EXPECT_EQ(spy.count(), 0);
    ASSERT_TRUE(waitFor([&] { return spy.count() > 0; }, 5000));
    lvsupply::setRetryPrompt(nullptr);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_EQ(logCount("Exchange refused"), 0);
    EXPECT_TRUE(prompt.messageTexts().isEmpty());
    EXPECT_EQ(traceGraph()->signal(0).filled(), 70);
}
