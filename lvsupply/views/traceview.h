// The trace: a burst of samples that the selected channel's module recorded into its trace buffer
// (area 0xF000), fetched with the module's handshake and shown once per command.
//
// The wait for the module freezes nothing: a 500 ms timer step reads the count while the poll and every
// window keep running; a window-modal progress box offers Cancel, and a time limit (setting
// "traceTimeLimitSeconds", default 60) ends a trace the module never completes.
#pragma once

#include "tracebuffer.h"

#include <QDeadlineTimer>
#include "graph.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QProgressDialog;
class QWidget;

namespace lvsupply {

class TraceView : public QObject {
    Q_OBJECT
public:
    static constexpr int kWaitMs = 500;
    static constexpr int kDefaultTimeLimitSeconds = 60;

    // The kind of trace the program asks for (3, synchronisation); tests may set another.
    static int requestedKind;

    // Lives as a child of the owner window (found again by the object name "TraceViewState").
    explicit TraceView(QWidget *owner);

    // The Trace command for a channel (none without a present channel). Ignored while a trace is on its way.
    void command(int channel);
    // Ends a trace on its way as the progress box's Cancel does.
    void cancel();

    bool busy() const { return m_busy; }
    Graph *graph() const { return m_graph; }
    // Samples the module must have recorded before the buffer is fetched (set when the window is made).
    int expectedCount() const { return m_expected; }

signals:
    // A trace ended: shown (true), or stopped by a failure, the time limit or Cancel (false).
    void finished(bool shown);

private:
    bool makeGraph();
    // The timer's tick: the count step, once no exchange of this thread is under way.
    void waitStep();
    void countStep();
    void fetch();
    void finish(bool shown);
    // Reports why the trace stopped, then ends it.
    void fail(const char *format, ...) __attribute__((format(printf, 2, 3)));

    QWidget *m_owner;
    QPointer<Graph> m_graph;
    int m_expected = 0;
    int m_channel = -1;
    bool m_busy = false;
    bool m_inStep = false;   // an exchange of a step is running (a retry box may run a nested event loop)
    bool m_cancelled = false;
    bool m_stepOwed = false;  // a tick's step waits for the exchange under way to end
    QTimer m_timer;
    QDeadlineTimer m_deadline;
    int m_limitSeconds = kDefaultTimeLimitSeconds;
    QPointer<QProgressDialog> m_progress;
};

}  // namespace lvsupply
