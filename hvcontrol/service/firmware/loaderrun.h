// The firmware loader engine: one run at a time on a worker thread owned by its dialog.
//
// Threads: the run's body executes on the worker and talks to the bus only through the CAN function
// table (CCommunication: Write2Can, ReadfBuff, ReadfCan, WriteReadfCan, CanDelay), which the libraries
// allow from any thread. Everything else is GUI-thread only and is reached from the body in two ways:
//   - post(): control updates (texts, colours, progress), queued to the GUI thread in order;
//   - onGui(): command-object and window calls (CommandObject::request and everything built on it,
//     GetDeviceInfo, DrainStatusFrames, LogOnOff, module-list flags, map repaints), run on the GUI
//     thread while the worker waits for them.
// For the run, every bus-reading poller of the program is paused (PollerPause), so that no read of the
// GUI thread interleaves with the loader's frames; the pollers that ran restart when the run ends.
// Cancel is a flag the body checks before every boot-loader frame.
#pragma once

#include "pollerpause.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QThread>

namespace hvcontrol::access {
class CCommunication;
}

namespace hvcontrol::firmware {

// Waits of 100 ms or more are multiplied by this factor (tests shorten them; default 1.0).
void setLoaderWaitScale(double scale);
int scaledWaitMs(int ms);

// How a wait passes: a plain sleep of the worker, or the CAN library's delay on the adapter's time base.
enum class WaitKind { Sleep, CanDelay };

// For tests: sees every wait a run asks for, unscaled, on the worker (set it while no run is active);
// texts, when given, sees every status text the run shows, on the worker in the same order.
void setLoaderWaitObserver(std::function<void(int ms, WaitKind kind)> observer,
                           std::function<void(const QString &text)> texts = {});
// Worker: a status text the run shows, for the observer.
void observeLoaderText(const QString &text);

// Thrown out of a run's body when the user cancelled; the run's strategy catches it.
struct RunCancelled {};

class LoaderEngine;

// What the body of a run sees (worker thread).
class RunContext {
public:
    RunContext(LoaderEngine &engine, access::CCommunication &can) : m_engine(engine), m_can(can) {}

    access::CCommunication &can() const { return m_can; }
    // The waits of the protocol; waits of 100 ms or more are scaled (setLoaderWaitScale).
    void wait(int ms, WaitKind kind) const;
    // A short wait in microseconds through the library's delay (never scaled, never shorter).
    void waitUs(int us) const;
    bool cancelled() const;
    // Throws RunCancelled when the user cancelled (called before each boot-loader frame).
    void checkCancel() const;
    // Queued control update (runs on the GUI thread, in the order posted).
    void post(std::function<void()> update) const;
    // Runs fn on the GUI thread and returns when it has run.
    void onGui(const std::function<void()> &fn) const;

private:
    LoaderEngine &m_engine;
    access::CCommunication &m_can;
};

class LoaderEngine : public QObject {
    Q_OBJECT
public:
    // updates: the object control updates are queued to (the dialog); it must outlive the engine.
    explicit LoaderEngine(QObject *updates);
    ~LoaderEngine() override;

    // GUI thread. Starts a run: pauses the pollers, then runs body on a new worker. False (nothing
    // started) while a run is active or without a bound CAN library.
    bool start(std::function<void(RunContext &)> body, QThread::Priority priority = QThread::InheritPriority);
    bool running() const { return m_thread != nullptr; }
    // Asks the active run to stop at its next boot-loader frame.
    void cancel() { m_cancel = true; }
    bool cancelRequested() const { return m_cancel; }
    // GUI thread. Waits for the active run to end (events are processed meanwhile, so that the
    // run's GUI calls go through).
    void waitForEnd();

signals:
    // GUI thread, after the body returned, the queued updates were delivered and the pollers resumed.
    void runEnded();

private:
    friend class RunContext;
    void finish();
    // The hand-over queue between the worker and the GUI thread: guarded by a std::mutex (not only by
    // Qt's event queue), so that every update and GUI call is ordered after what the worker did before.
    struct Update {
        std::function<void()> fn;
        bool *done = nullptr;  // set (under the lock) when a blocking call has run
    };
    void enqueue(Update update);
    Q_INVOKABLE void deliverUpdates();
    std::mutex m_queueMutex;
    std::condition_variable m_queueDone;
    std::deque<Update> m_queue;
    bool m_bodyDone = false;

    QPointer<QObject> m_updates;
    QThread *m_thread = nullptr;
    std::atomic<bool> m_cancel{false};
    std::optional<PollerPause> m_pause;  // open while a run is active
};

}  // namespace hvcontrol::firmware
