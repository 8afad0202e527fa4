// Deadline waits for tests: poll a condition until it holds or the time is up, never a bare sleep.
//
// waitUntil sleeps between polls and processes no events: for conditions that other threads make true
// (a simulator, a library's receive thread). waitPumping runs the calling thread's Qt events between
// polls: for conditions that queued calls, timers or sockets of this thread make true. Outside a running
// event loop processEvents leaves deleteLater() undone, so the pumping waits also delete what was
// scheduled for deletion meanwhile (a dialog that closed itself), as a running loop would.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <thread>

namespace platform::test {

// Every wait that reaches its deadline says so on stderr: the log then tells a test that failed by a
// time-out from one that failed otherwise.
inline bool reportDeadline(bool held, int timeoutMs)
{
    if (!held)
        std::fprintf(stderr, "[deadline wait timed out after %d ms]\n", timeoutMs);
    return held;
}

// True as soon as pred() holds; false when it still fails at the deadline (checked once more there).
template <class Pred>
bool waitUntil(Pred &&pred, int timeoutMs = 3000, int pollMs = 2)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return reportDeadline(pred(), timeoutMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

// One turn of the calling thread's events, deferred deletions included.
inline void pumpOnce()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // processEvents returns at once when nothing is queued; do not spin a core meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// As waitUntil, processing the calling thread's Qt events between polls.
template <class Pred>
bool waitPumping(Pred &&pred, int timeoutMs = 3000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return reportDeadline(pred(), timeoutMs);
        pumpOnce();
    }
    return true;
}

// Runs the calling thread's events for ms milliseconds (to show that something does not happen).
inline void pumpFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        pumpOnce();
}

}  // namespace platform::test
