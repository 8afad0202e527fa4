// The hold probe of the tests: this process's CAN transport thread ("ovra-canbus") held for a while, as a
// thread that a busy machine leaves without a processor for that long. A signal whose handler sleeps
// on that thread holds it; every other thread of the process runs on.
#pragma once

#include "testsupport/testwait.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace platform::test {

// True while a hold lasts.
inline std::atomic<bool> &transportHeld()
{
    static std::atomic<bool> held{false};
    return held;
}

inline std::atomic<int> &transportHoldMs()
{
    static std::atomic<int> ms{0};
    return ms;
}

// Holds begun so far: each wakes the held thread, which a count of its wake-ups leaves out.
inline std::atomic<int> &transportHolds()
{
    static std::atomic<int> holds{0};
    return holds;
}

inline void onTransportHold(int)
{
    ++transportHolds();
    transportHeld() = true;
    timespec ts{transportHoldMs() / 1000, long(transportHoldMs() % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    transportHeld() = false;
}

// The thread ids of this process's threads named name, in the order the system lists them.
inline std::vector<pid_t> threadsNamed(const std::string &name)
{
    std::vector<pid_t> out;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *e = readdir(dir)) {
            std::string comm;
            std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm") >> comm;
            if (comm == name)
                out.push_back(pid_t(std::atoi(e->d_name)));
        }
        closedir(dir);
    }
    return out;
}

// The thread ids of this process's transport threads (a test beside a loaded library has two copies of the
// transport, each with its thread), in the order the system lists them.
inline std::vector<pid_t> transportThreads()
{
    return threadsNamed("ovra-canbus");
}

// How often transport thread tid went to sleep and was woken again (its voluntary context switches), less
// those of holds (the hold probe's as well), each of which wakes it twice: for the handler's sleep, and for
// the wait it interrupted. -1 when it cannot be read.
inline long transportWakeUps(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string key; status >> key;) {
        if (key == "voluntary_ctxt_switches:") {
            long n = -1;
            status >> n;
            return n < 0 ? n : n - 2L * transportHolds();
        }
    }
    return -1;
}

// Starts a hold of ms milliseconds on thread tid of this process; false when there is no such thread.
inline bool startHold(pid_t tid, int ms)
{
    struct sigaction sa{};
    sa.sa_handler = onTransportHold;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &sa, nullptr);
    transportHoldMs() = ms;
    return syscall(SYS_tgkill, getpid(), tid, SIGUSR2) == 0;
}

// Holds the transport thread ms milliseconds. Returns once the hold has begun; false when the thread was
// not found. With two copies of the transport, the one listed last is held.
inline bool holdTransportThread(int ms)
{
    const std::vector<pid_t> threads = transportThreads();
    if (threads.empty() || !startHold(threads.back(), ms))
        return false;
    return waitUntil([] { return transportHeld().load(); }, 1000);
}

// Waits for the hold to end, so that the next one begins on an idle thread.
inline bool waitTransportReleased(int timeoutMs = 2000)
{
    return waitUntil([] { return !transportHeld().load(); }, timeoutMs);
}

// Holds the calling thread holdMs milliseconds, beginning afterMs milliseconds from now, as a busy machine
// takes a thread's processor away in the middle of what it does: a timer's signal to this thread, whose
// handler sleeps. One at a time; the timer goes with the object.
class CallerHold {
public:
    CallerHold(int afterMs, int holdMs)
    {
        holdMs_() = holdMs;
        struct sigaction sa{};
        sa.sa_handler = [](int) {
            timespec ts{holdMs_() / 1000, long(holdMs_() % 1000) * 1000000L};
            while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
            }
        };
        sa.sa_flags = SA_RESTART;
        sigaction(kSignal, &sa, nullptr);
        sigevent ev{};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = kSignal;
        ev._sigev_un._tid = pid_t(syscall(SYS_gettid));
        if (timer_create(CLOCK_MONOTONIC, &ev, &m_timer) != 0)
            return;
        m_armed = true;
        itimerspec at{};
        at.it_value = {afterMs / 1000, long(afterMs % 1000) * 1000000L};
        timer_settime(m_timer, 0, &at, nullptr);
    }
    ~CallerHold()
    {
        if (m_armed)
            timer_delete(m_timer);
    }
    CallerHold(const CallerHold &) = delete;
    CallerHold &operator=(const CallerHold &) = delete;

private:
    static inline const int kSignal = SIGRTMIN + 2;
    static int &holdMs_()
    {
        static int ms = 0;
        return ms;
    }
    timer_t m_timer{};
    bool m_armed = false;
};

}  // namespace platform::test
