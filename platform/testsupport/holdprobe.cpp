// Linked into every test program: the hold probe. With OVRA_HOLD_PROBE="<hold ms>/<every ms>[/last|/main]"
// set, the CAN transport threads of the program (every copy of the transport in it; with "last" only the one
// started last, which beside an in-process simulator is the CAN library's; with "main" the main thread
// instead, a GUI program's event loop) are held <hold ms> at a time, one hold starting every <every ms>, as a
// busy machine leaves a thread without a processor. A test that
// fails or runs long only then shows what in it waits on that thread, or judges by the clock what the
// thread's turns decide. Unset, nothing runs.
#include "testsupport/transporthold.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

class HoldProbe {
public:
    HoldProbe()
    {
        const char *setting = std::getenv("OVRA_HOLD_PROBE");
        int hold = 0, every = 0;
        char which[8] = "";
        if (!setting || std::sscanf(setting, "%d/%d/%7s", &hold, &every, which) < 2 || hold <= 0 || every <= hold)
            return;
        const std::string target = which;
        std::fprintf(stderr, "[hold probe: %s held %d ms every %d ms]\n",
                     target == "main"   ? "the main thread"
                     : target == "last" ? "the last transport thread"
                                        : "the transport threads",
                     hold, every);
        m_thread = std::thread([this, hold, every, target] { run(hold, every, target); });
    }
    ~HoldProbe()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }

private:
    void run(int hold, int every, const std::string &target)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_cond.wait_for(lock, std::chrono::milliseconds(every), [this] { return m_stop; })) {
            std::vector<pid_t> threads = target == "main" ? std::vector<pid_t>{getpid()} : platform::test::transportThreads();
            if (target == "last" && threads.size() > 1)
                threads.erase(threads.begin(), threads.end() - 1);
            for (const pid_t tid : threads)
                platform::test::startHold(tid, hold);
        }
    }

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_stop = false;
};

HoldProbe g_probe;

}  // namespace
