// Scope and trace views in the main window against the simulated controller: the tests' fixture.
#pragma once

#include "corefixture.h"

#include "graph.h"
#include "mainwindow.h"
#include "scopeview.h"
#include "traceview.h"

#include "lvsim/trace.h"
#include "support/settings.h"

#include <QSignalSpy>

#include <memory>
#include <vector>

namespace {

// Plain writes to the trace area of a channel: {offset, payload}.
struct AreaWrite {
    // Counted from the start of the area: index 0xF002 is offset 2, the low byte of the count.
    unsigned offset;
    std::vector<std::uint8_t> bytes;
};

}  // namespace

class ViewsTest : public CoreTest {
protected:
    sim::lvsim::Controller *ctl = nullptr;
    std::unique_ptr<xakvo::MainWindow> window;

    void SetUp() override
    {
        CoreTest::SetUp();
        // requestedKind is static and outlives a test, so each test starts from kind 3 whatever
        // the one before it set.
        lvsupply::TraceView::requestedKind = lvsupply::TRACE_SYNC;
        sim::lvsim::setTraceBehaviour(sim::lvsim::TraceBehaviour{});
        platform::Settings("xakvo").setValue("traceTimeLimitSeconds", 60);
    }
    void TearDown() override
    {
        window.reset();
        sim::lvsim::setTraceBehaviour(sim::lvsim::TraceBehaviour{});
        CoreTest::TearDown();
    }

    // Must run before any other helper, as ctl and window are null until then. The request log and
    // the prompt are cleared last, so traceWrites() and traceReads() see no traffic from the scan
    // or the window's construction.
    void start(const std::string &description = "product 0010\nchannel 0\nchannel 3")
    {
        ctl = &connect(description);
        Connections::Scan();
        selectedChannel = 3;
        fCmdLine |= FCMD_EXPERT;
        window = std::make_unique<xakvo::MainWindow>();
        ctl->clearRequests();
        prompt.clear();
    }

    lvsupply::TraceView *traceView() { return window->findChild<lvsupply::TraceView *>("TraceViewState"); }
    lvsupply::Graph *traceGraph() { return window->findChild<lvsupply::Graph *>("TraceView"); }

    // Runs the Trace command and waits until the trace has ended; returns whether it was shown.
    bool trace(int timeoutMs = 8000)
    {
        window->command(xakvo::CMD_TRACE);
        lvsupply::TraceView *v = traceView();
        if (!v)
            return false;
        if (!v->busy())
            return lastShown;
        QSignalSpy spy(v, &lvsupply::TraceView::finished);
        if (!waitFor([&] { return spy.count() > 0; }, timeoutMs))
            return false;
        return spy.at(0).at(0).toBool();
    }
    bool lastShown = false;

    std::vector<AreaWrite> traceWrites(int id = 3)
    {
        std::vector<AreaWrite> out;
        for (const auto &r : ctl->requests()) {
            // Bit 7 of the second byte is clear for the writes wanted here and set for the reads
            // that traceReads() counts. A request of six bytes is the shortest the slice below can
            // cut; it gives an empty payload.
            if (r.size() < 6 || r[0] != 0x80 + id || (r[1] & 0x80) || ((r[1] >> 4) & 7) != 3 || !(r[1] & 0x08))
                continue;
            // The index has 18 bits, low byte first: 02, F0 and two clear bits give 0xF002, so
            // offset 2 in the area.
            const unsigned idX = r[2] | (r[3] << 8) | ((r[4] & 3u) << 16);
            if ((idX & 0xF000) == 0xF000)
                out.push_back({idX & 0xFFF, std::vector<std::uint8_t>(r.begin() + 5, r.end() - 1)});
        }
        return out;
    }
    // The offset is not looked at, so header reads count as well as reads of the count.
    int traceReads(int id = 3)
    {
        int n = 0;
        for (const auto &r : ctl->requests())
            if (r.size() == 6 && r[0] == 0x80 + id && (r[1] & 0x80) && (r[3] & 0xF0) == 0xF0)
                ++n;
        return n;
    }
    std::uint16_t simCount(int id = 3)
    {
        // Bytes 2 and 3 hold the count, low byte first.
        const auto t = ctl->channel(id).trace;
        return std::uint16_t(t[2] | (t[3] << 8));
    }
    void preset(int kind, std::uint16_t count, std::uint8_t status = 0, int id = 3)
    {
        ctl->withChannels([&](auto &channels) { sim::lvsim::presetTrace(channels[id], kind, count, status); });
    }
};
