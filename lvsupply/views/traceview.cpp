// The trace view and its handshake with the channel module.
#include "traceview.h"

#include "channels.h"
#include "communicate.h"
#include "dialogutilities.h"
#include "graph.h"
#include "support/settings.h"
#include "syslog.h"

#include <QProgressDialog>

#include <cstdarg>

namespace lvsupply {

// Read when the window is made, for its title, rows and size, and again at each arming.
int TraceView::requestedKind = TRACE_SYNC;

namespace {

struct KindWindow {
    const char *names[Graph::kSignals];
};
// Indexed by the trace kind. Kind 0 has no window, and a null name stands for the row that kinds 1
// and 2 do not fill.
const KindWindow kWindows[4] = {
    {},
    {{"uSense (SWI)", "uModule (SWI)", "iModule (SWI)", nullptr}},
    {{"uSense (HWI)", "uModule (HWI)", "iModule (HWI)", nullptr}},
    {{"T1 Zeit (XAK)", "Z1 Zeit (GUF, korrigiert)", "Korrekturwert von Z1", "phaseDifference"}},
};

// The times are fixed per kind, not measured. The field width of 5 pads 9.234 to " 9.23", hence
// two blanks in that title.
QString windowTitle(int kind)
{
    switch (kind) {
    case TRACE_SWI:
        return formatC("GUFKA Trace (%d Values, %5.2f ms)", tracePoints(kind), 147.744);
    case TRACE_HWI:
        return formatC("GUFKA Trace (%d Values, %5.2f ms)", tracePoints(kind), 9.234);
    default:
        return formatC("GUFKA Trace Sync (%d Values)", tracePoints(kind));
    }
}

std::uint8_t moduleOf(int channel)
{
    return std::uint8_t(channel | ID_CHANNEL);
}

}  // namespace

TraceView::TraceView(QWidget *owner) : QObject(owner), m_owner(owner)
{
    setObjectName("TraceViewState");
    m_timer.setInterval(kWaitMs);
    connect(&m_timer, &QTimer::timeout, this, &TraceView::waitStep);
}

// The window is made once and used again by later traces; m_graph turns null if the window is
// destroyed, and the next command then makes a new one. Kinds without points are refused before
// kWindows is indexed, which keeps the index within 1 to 3.
bool TraceView::makeGraph()
{
    if (m_graph)
        return true;
    const int kind = requestedKind;
    if (tracePoints(kind) == 0) {
        PrintBox("Trace kind %d cannot be requested", kind);
        return false;
    }
    const KindWindow &w = kWindows[kind];
    m_graph = Graph::create(windowTitle(kind), m_owner, tracePoints(kind),
                            {w.names[0], w.names[1], w.names[2], w.names[3]});
    if (!m_graph)
        return false;
    m_graph->setObjectName("TraceView");
    m_expected = tracePoints(kind);
    return true;
}

// Reads the header and picks one of three ways: an idle or already fetched trace is armed anew and
// waited for, an unfinished one is only waited for, and a complete one is fetched at once without
// timer or progress box. Once m_busy is set, each way out must go through finish(), or later
// commands would be ignored.
void TraceView::command(int channel)
{
    if (m_busy)
        return;
    if (channel < 0 || channel >= MAX_GUFS || !Connections::channel[channel].present()) {
        syslog(LOG_WARNING, "Trace: no channel selected");
        return;
    }
    if (!makeGraph())
        return;
    m_graph->showGraph();
    m_channel = channel;
    // Set before the first exchange, so a second command that arrives while that exchange lets
    // events through is ignored.
    m_busy = true;
    m_cancelled = false;
    m_limitSeconds = platform::Settings("xakvo").integer("traceTimeLimitSeconds", kDefaultTimeLimitSeconds);

    m_inStep = true;
    std::uint8_t bytes[kTraceHeaderBytes];
    const int got = MODULE::ReadArea(moduleOf(channel), AREA_TRACE, 0, bytes, kTraceHeaderBytes);
    m_inStep = false;
    if (got != kTraceHeaderBytes)
        return fail("Reading the trace header of U%d failed", channel);
    TraceHeader header = decodeTraceHeader(bytes);
    if (header.kind > TRACE_SYNC)
        return fail("Unknown trace kind %d in the trace header of U%d", header.kind, channel);

    // Must come before the comparison with m_expected: the fetched mark 0xFFFF is 65535 as a
    // number and would pass for a complete trace.
    if (header.kind == TRACE_IDLE || header.count == kTraceFetched) {
        // Arm a new trace: the module starts recording with count 0.
        header = TraceHeader{std::uint8_t(requestedKind), 0, 0};
        encodeTraceHeader(header, bytes);
        m_inStep = true;
        // Writes all four bytes, for kind 3 that is 03 00 00 00. The local header now has count 0
        // too, so the code below goes on to wait.
        const int written = MODULE::WriteArea(moduleOf(channel), AREA_TRACE, 0, bytes, kTraceHeaderBytes);
        m_inStep = false;
        if (written != kTraceHeaderBytes)
            return fail("Arming the trace of U%d failed", channel);
    }
    if (header.count >= m_expected)
        return fetch();

    // The time limit starts here, after the header exchange and the arming, so their duration does
    // not count against it.
    m_deadline = QDeadlineTimer(qint64(m_limitSeconds) * 1000);
    auto *progress = new QProgressDialog(formatC("Waiting for the trace of U%d", channel), "Cancel", 0, m_expected,
                                         m_owner);
    progress->setObjectName("TraceProgress");
    progress->setWindowTitle("Trace");
    progress->setWindowModality(Qt::WindowModal);
    // Without these two the box would reset and hide itself when its value reaches the maximum;
    // here finish() and fail() decide when it goes.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setValue(header.count);
    connect(progress, &QProgressDialog::canceled, this, &TraceView::cancel);
    m_progress = progress;
    progress->show();
    m_timer.start();
}

void TraceView::cancel()
{
    if (!m_busy)
        return;
    m_cancelled = true;
    // Inside a step the step itself ends the trace once its exchange returns.
    if (!m_inStep) {
        // No exchange is running, so the trace can end here. Cancel is logged but shows no
        // message, unlike fail().
        syslog(LOG_INFO, "Trace of U%d cancelled", m_channel);
        finish(false);
    }
}

void TraceView::waitStep()
{
    // At most one step is owed at a time. If an exchange retries for 2.6 s, about five ticks pass
    // but only one count read follows it.
    if (m_inStep || !m_busy || m_stepOwed)
        return;
    // A tick that comes while an exchange of this thread lets events through (its box, its wait for late
    // answers) sends nothing beside it: the step waits for that exchange to end, as the user's input does.
    m_stepOwed = true;
    // The owner may destroy this object before the exchange ends, hence the guarded pointer. The
    // flag is cleared before the step so that later ticks can ask for the next one.
    afterExchange([self = QPointer<TraceView>(this)] {
        if (!self)
            return;
        self->m_stepOwed = false;
        self->countStep();
    });
}

void TraceView::countStep()
{
    // Checked again because the trace may have been cancelled between the tick and this call.
    if (m_inStep || !m_busy)
        return;
    m_inStep = true;
    std::uint8_t bytes[2];
    const int got = MODULE::ReadArea(moduleOf(m_channel), AREA_TRACE, 2, bytes, 2);
    m_inStep = false;
    // Tested before the result, so a read that fails after Cancel ends quietly instead of showing
    // an error.
    if (m_cancelled)
        return finish(false);
    if (got != 2)
        return fail("Reading the trace count of U%d failed", m_channel);
    const int count = bytes[0] | (bytes[1] << 8);
    if (m_progress)
        m_progress->setValue(std::min(count, m_expected));
    if (count >= m_expected) {
        m_timer.stop();
        return fetch();
    }
    // Looked at only after the count, so a trace that completes by the last step is still fetched.
    // As it is tested once per step, the wait can run somewhat past the limit.
    if (m_deadline.hasExpired())
        return fail("U%d did not complete its trace within %d s", m_channel, m_limitSeconds);
}

// Reads the whole buffer, decodes it, and only then marks it as fetched in the module. A failed
// read or an unknown kind therefore leaves the count as it was, and the next command finds the
// same trace.
void TraceView::fetch()
{
    m_timer.stop();
    // The wait is over; a box of the fetch must not sit behind the window-modal progress box.
    if (m_progress)
        m_progress->hide();
    std::vector<std::uint8_t> buffer(kTraceBufferBytes);
    m_inStep = true;
    const int got = MODULE::ReadArea(moduleOf(m_channel), AREA_TRACE, 0, buffer.data(), kTraceBufferBytes);
    m_inStep = false;
    if (m_cancelled)
        return finish(false);
    if (got != kTraceBufferBytes)
        return fail("Reading the trace buffer of U%d failed (%d of %d bytes)", m_channel, std::max(got, 0),
                    kTraceBufferBytes);
    TraceHeader header = decodeTraceHeader(buffer.data());
    const KEB &ch = Connections::channel[m_channel];
    TraceRows rows;
    // A buffer of another kind than the window was made for fills at most the window's points.
    if (!decodeTrace(buffer.data(), buffer.size(), ch.voltageExponent, ch.currentExponent, m_graph->points(), &rows))
        return fail("Unknown trace kind %d in the trace buffer of U%d", header.kind, m_channel);

    if (header.specialStatus != 0)
        PrintBox("Special Trace Status 0x%X", unsigned(header.specialStatus));

    // Mark the trace fetched; only the two count bytes go back, the special status stays in the module.
    header.count = kTraceFetched;
    header.specialStatus = 0;
    std::uint8_t bytes[kTraceHeaderBytes];
    encodeTraceHeader(header, bytes);
    m_inStep = true;
    const int written = MODULE::WriteArea(moduleOf(m_channel), AREA_TRACE, 2, bytes + 2, 2);
    m_inStep = false;
    if (written != 2) {
        // The samples are good; the next command finds the same trace again instead of a new one.
        PrintBox("Marking the trace of U%d as fetched failed", m_channel);
    }

    if (m_graph) {
        // decodeTrace() capped the rows at the window's points, so the index stays in range. An
        // empty row sets no samples.
        for (int r = 0; r < Graph::kSignals; ++r) {
            GraphSignal &s = m_graph->signal(r);
            for (std::size_t i = 0; i < rows[std::size_t(r)].size(); ++i)
                s.setSample(int(i), rows[std::size_t(r)][i]);
            s.updateStatistics();
        }
        m_graph->repaintGraph();
    }
    finish(true);
}

// Formats into a fixed buffer, cutting longer text. The progress box and the timer go before the
// message appears, so no tick starts a step behind it; m_busy stays set until finish(), so a Trace
// command given meanwhile is ignored.
void TraceView::fail(const char *format, ...)
{
    char text[LOG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    syslog(LOG_WARNING, "Trace: %s", text);
    if (m_progress)
        m_progress->hide();
    m_timer.stop();
    PrintBox("%s", text);
    finish(false);
}

// The common end of a shown, failed or cancelled trace. An owed step may still run afterwards; it
// finds m_busy false and does nothing.
void TraceView::finish(bool shown)
{
    m_timer.stop();
    if (m_progress) {
        // Closing a QProgressDialog emits canceled, which would call cancel() again while m_busy
        // is still set. Deletion is deferred because this may run inside the box's own signal.
        m_progress->disconnect(this);
        m_progress->close();
        m_progress->deleteLater();
    }
    // Reset before the signal, so a slot of finished() can start the next trace.
    m_busy = false;
    m_cancelled = false;
    emit finished(shown);
}

}  // namespace lvsupply
