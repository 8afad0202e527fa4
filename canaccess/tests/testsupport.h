// Helpers shared by the CAN access tests: deadline polling, a scripted bus peer, frames.
#pragma once

#include "hvsim/device.h"
#include "hvsim/simbus.h"
#include "ovracan/ovracan.h"
#include "support/localport.h"
#include "support/spawnprogram.h"
#include "testsupport/testwait.h"
#include "testsupport/transporthold.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace cantest {

using platform::test::holdTransportThread;
using platform::test::waitUntil;

inline CanMsg msg(std::initializer_list<uint8_t> bytes)
{
    CanMsg m{};
    for (uint8_t b : bytes)
        m.data[m.len++] = b;
    return m;
}

inline hvsim::Frame frame(uint16_t id, std::initializer_list<uint8_t> bytes)
{
    return hvsim::Frame::make(id, bytes);
}

// A bus peer that answers frames on given identifiers with scripted frames (any content).
class Responder : public hvsim::Device {
public:
    std::map<uint16_t, std::vector<hvsim::Frame>> replies;
    int delayMs = 0;
    void onFrame(const hvsim::Frame &f, hvsim::BusPort &bus) override
    {
        auto it = replies.find(f.id);
        if (it == replies.end())
            return;
        for (const auto &r : it->second)
            bus.sendAfter(r, delayMs);
    }
};

// A per-test working folder under OVRA_TEST_TMP (or the system's temporary folder).
inline std::filesystem::path workFolder(const std::string &name)
{
    const char *base = std::getenv("OVRA_TEST_TMP");
    std::filesystem::path p = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    p /= name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

// Frames still queued when line 0 is released (the modules announce again after the log-off at exit,
// late answers) belong to the old session: after the next initialisation (reinit), possibly on another
// bus, neither a queue read nor a log-on scan may hand them out as frames of the new one.
template <class Reinit>
void expectANewSessionStartsWithAnEmptyQueue(hvsim::SimBus &bus, Reinit reinit)
{
    bus.node().inject(frame(0x248, {0xD8, 0x01, 10}));
    bus.node().inject(frame(0x101, {1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the receive thread queues both
    ReInitCanSystem(0);
    ASSERT_TRUE(reinit());
    SetCanTimeOut(250);
    char t[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
    uint16_t id = 0;
    uint8_t status = 0, cls = 0;
    EXPECT_FALSE(CanLogOnOff(&id, &status, &cls, t)) << "announced on " << std::hex << id;
    CanMsg m;
    EXPECT_FALSE(ReadfBuff(&id, &m, t)) << "left over on " << std::hex << id;

    // The new session still takes its own frames in.
    bus.node().inject(frame(0x102, {2}));
    ASSERT_TRUE(waitUntil([&] { return ReadfBuff(&id, &m, t); }));
    EXPECT_EQ(id, 0x102);
}

// Empties the library's receive queue after the bus settled.
inline int drainQueue()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    uint16_t id;
    CanMsg m;
    char t[OVRACAN_TIME_TEXT_SIZE];
    int n = 0;
    while (ReadfBuff(&id, &m, t))
        ++n;
    return n;
}

// Checks shared by both libraries, through their exports (the test links one of them).
// Module address 1 (identifiers 0x208/0x209) must be a generic module on `bus`, line 0 open.

// The bus status while the simulator, the only other node, leaves and comes back: error-passive
// ("BUSHEAVY") while nobody acknowledges our frames, "OK" again once the node takes frames.
inline void expectBusStatusFollowsTheOtherNode(hvsim::SimBus &bus)
{
    char t[OVRACAN_TIME_TEXT_SIZE];
    EXPECT_STREQ(GetCanStatus(0), "OK");
    bus.node().stop();
    EXPECT_TRUE(waitUntil([&] {
        CanMsg m = msg({0xC0});
        std::strcpy(t, "00:00:00.000");
        Write2Can(0x209, &m, t);
        return std::string(GetCanStatus(0)) == "BUSHEAVY";
    })) << GetCanStatus(0);
    std::string err;
    bus.node().setTracing(true);
    ASSERT_TRUE(bus.node().start(bus.canbusName(), &err)) << err;
    // One frame that the node takes is enough; nothing else is sent meanwhile (a log-on scan
    // sends nothing while the status is not "OK").
    bus.node().takeTrace();
    bool taken = false;
    for (int i = 0; i < 20 && !taken; ++i) {  // until the node, still joining, takes one
        CanMsg m = msg({0x11});
        std::strcpy(t, "00:00:00.000");
        Write2Can(0x7F0, &m, t);
        taken = waitUntil([&] {
            for (auto &e : bus.node().takeTrace())
                if (!e.sent && e.frame.id == 0x7F0)
                    return true;
            return false;
        }, 500);
    }
    ASSERT_TRUE(taken);
    EXPECT_TRUE(waitUntil([&] { return std::string(GetCanStatus(0)) == "OK"; }, 5000)) << GetCanStatus(0);
    bus.node().setTracing(false);
    CanMsg m = msg({0xC0});
    std::strcpy(t, "00:00:00.000");
    EXPECT_TRUE(WriteReadfCan(0x209, &m, t));
}

// A dead bus leaves the controller error-passive ("BUSHEAVY"). Resetting the adapter through `reset`
// (ResetCan, or a new initialisation) judges nothing by itself: the status is the one the bus gives the
// frames sent after it, "BUSHEAVY" while the bus stays dead and "OK" once the node is back. A reset
// adapter keeps its status until then; a new one starts error-active.
template <class Reset>
void expectAResetAdapterFollowsTheBus(hvsim::SimBus &bus, bool keepsStatus, Reset reset)
{
    char t[OVRACAN_TIME_TEXT_SIZE];
    auto sendAndRead = [&] {
        CanMsg m = msg({0xC0});
        std::strcpy(t, "00:00:00.000");
        Write2Can(0x209, &m, t);
        return std::string(GetCanStatus(0));
    };
    bus.node().stop();
    ASSERT_TRUE(waitUntil([&] { return sendAndRead() == "BUSHEAVY"; })) << GetCanStatus(0);
    ASSERT_TRUE(reset());
    if (keepsStatus)
        EXPECT_STREQ(GetCanStatus(0), "BUSHEAVY");
    EXPECT_TRUE(waitUntil([&] { return sendAndRead() == "BUSHEAVY"; })) << GetCanStatus(0);
    for (int i = 0; i < 20; ++i) {
        EXPECT_NE(sendAndRead(), "OK") << "frame " << i << " after the reset, on a dead bus";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string err;
    ASSERT_TRUE(bus.node().start(bus.canbusName(), &err)) << err;
    ASSERT_TRUE(reset());
    EXPECT_TRUE(waitUntil([&] { return sendAndRead() == "OK"; }, 5000)) << GetCanStatus(0);
}

// A frame whose first byte is 0xD8 is a log-on announcement only with two or three bytes; other
// such frames stay in the queue, in order.
inline void expectOnlyShortAnnouncementsLogOn(hvsim::SimBus &bus)
{
    char t[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
    drainQueue();
    bus.node().inject(frame(0x3F0, {0xD8}));
    bus.node().inject(frame(0x3F2, {0xD8, 0, 6, 0, 0, 0, 0, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint16_t id = 0;
    uint8_t status = 0x55, cls = 0x66;
    for (int i = 0; i < 4; ++i) {  // log-on waits, direct reads and queue takes alike
        id = 0;
        EXPECT_FALSE(CanLogOnOff(&id, &status, &cls, t));
    }
    EXPECT_EQ(status, 0x55);
    EXPECT_EQ(cls, 0x66);
    CanMsg m;
    ASSERT_TRUE(ReadfBuff(&id, &m, t));
    EXPECT_EQ(id & 0x7FF, 0x3F0);
    ASSERT_TRUE(ReadfBuff(&id, &m, t));
    EXPECT_EQ(id & 0x7FF, 0x3F2);
    EXPECT_EQ(m.len, 8);
    // The same frames while the scan waits for them (or, on a slow machine, from the queue,
    // where each scan puts back what is no announcement).
    SetCanTimeOut(200);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bus.node().inject(frame(0x3F0, {0xD8}));
        bus.node().inject(frame(0x3F2, {0xD8, 0, 6, 0, 0, 0, 0, 0}));
        bus.node().inject(frame(0x3F4, {0xD8, 0x40}));
    });
    EXPECT_TRUE(waitUntil([&] {
        id = 0;
        return CanLogOnOff(&id, &status, &cls, t) != 0;
    }));
    late.join();
    EXPECT_EQ(id, 0x3F4);
    EXPECT_EQ(status, 0x40);
    EXPECT_EQ(drainQueue(), 2);
}

inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// CanDelay waits at least the time asked, whatever the adapter clock's phase at the start; a
// long wait sleeps instead of keeping a processor busy.
inline void expectCanDelayWaitsAtLeastTheTimeAsked()
{
    using namespace std::chrono;
    for (uint32_t ms : {1u, 1u, 2u, 3u, 1u, 5u, 1u, 2u, 1u, 1u, 1u, 1u}) {
        const auto start = steady_clock::now();
        CanDelay(ms);
        EXPECT_GE(steady_clock::now() - start, milliseconds(ms)) << ms;
        std::this_thread::sleep_for(microseconds(137 * ms));  // another phase of the clock
    }
    const double cpu0 = threadCpuMs();
    const auto start = steady_clock::now();
    CanDelay(1000);
    EXPECT_GE(steady_clock::now() - start, milliseconds(1000));
    EXPECT_LT(threadCpuMs() - cpu0, 50.0) << "ms of processor time for CanDelay(1000)";
}

// One thread sends requests while a second one drains the queue and then reads the adapter
// directly, as every status-frame drain of the program does: each answer reaches the request
// that waits for it, none turns up in the reader. Module address 1 must answer on line 0.
inline void expectDirectReadsBesideRequestsTakeNoAnswer(int requests = 2000)
{
    // An answer later than the request's time-out is no request's any more and rightly reaches the reader:
    // a time-out no loaded machine outlasts keeps every answer owned, so any answer the reader gets was
    // taken from a waiting request.
    SetCanTimeOut(2000);
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::thread reader([&] {
        char tt[OVRACAN_TIME_TEXT_SIZE];
        while (!done) {
            uint16_t id = 0;
            CanMsg m{};
            std::strcpy(tt, "00:00:00.000");
            bool got = ReadfBuff(&id, &m, tt);
            if (!got) {
                id = 0;
                got = ReadfCan(&id, &m, tt);
            }
            if (got && (id & 0x7FF) == 0x208 && m.data[0] == 0xC0)
                ++taken;
            if (!got)
                std::this_thread::yield();
        }
    });
    char t[OVRACAN_TIME_TEXT_SIZE];
    int failed = 0;
    for (int i = 0; i < requests; ++i) {
        CanMsg m = msg({0xC0});
        std::strcpy(t, "00:00:00.000");
        if ((!WriteReadfCan(0x209, &m, t) || m.data[0] != 0xC0) && ++failed == 3)
            break;  // a library that gives answers away: no need to wait out the time-out of every one
    }
    done = true;
    reader.join();
    EXPECT_EQ(failed, 0) << "of " << requests << " requests";
    EXPECT_EQ(taken, 0) << "answers read by the other thread";
}

// The simulator program on a virtual bus of its own, as ./run starts it: its threads are not this
// process's, so holding this process's threads leaves the modules answering. Stops it when destroyed.
class HvsimProcess {
public:
    explicit HvsimProcess(const std::string &name, const std::string &description)
    {
        const std::string desc = (workFolder(name) / "bus.desc").string();
        std::ofstream(desc) << description;
        bus = "virtualcan:tcp://127.0.0.1:" + std::to_string(platform::freeLocalPort()) + "/can0";
        const char *bin = std::getenv("OVRA_BIN_DIR");
        pid = platform::spawnProgram(std::string(bin ? bin : ".") + "/hvsim", {"--bus", bus, "--config", desc});
    }
    ~HvsimProcess() { stop(); }
    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    std::string bus;
    pid_t pid = -1;
};

// Requests whose answers reach this machine in time succeed while the library's transport thread is
// held past their time-out, whatever kind of request: a write-read, a remote request (the crate scan,
// the address request) and a DBT request, the last two with no direct read after a time-out of their
// own. `open` initialises line 0 on the simulator's bus (false until it is up); module address 1 and a
// crate unit answer there.
template <class Open>
void expectRequestsAnsweredInTimeSucceedWhileTheTransportIsHeld(const char *name, Open open)
{
    HvsimProcess sim(name, "generic address=1 class=6 logon=off\ncrate address=0x10 sub=0x7F0\n");
    ASSERT_GT(sim.pid, 0);
    ::setenv("OVRA_CANBUS", sim.bus.c_str(), 1);
    char t[OVRACAN_TIME_TEXT_SIZE];
    struct Row {
        const char *kind;
        std::function<bool()> request;
    } rows[] = {
        {"write-read",
         [&] {
             CanMsg m = msg({0xC0});
             std::strcpy(t, "00:00:00.000");
             return WriteReadfCan(0x209, &m, t) != 0 && m.data[0] == 0xC0;
         }},
        {"remote (crate scan)",
         [&] {
             CanMsg m = msg({});
             std::strcpy(t, "00:00:00.000");
             return WriteReadRTRfCan(0x7E8, &m, t) != 0 && m.len == 8 && m.data[0] == 0x10;
         }},
        {"DBT",
         [&] {
             // The module echoes the command byte, which a DBT answer carries first.
             CanMsg m = msg({0xC0, 0xC0});
             OvraFileTime ft{0, 0};
             return WriteReadfCanDBTFTime(0x209, &m, &ft) != 0 && m.data[0] == 0xC0;
         }},
    };
    ASSERT_TRUE(waitUntil([&] { return open(); }, 5000));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.kind);
        SetCanTimeOut(30);  // the library's own
        ASSERT_TRUE(waitUntil(row.request, 5000));
        int failed = 0;
        std::vector<long> tookUs;
        for (int i = 0; i < 20; ++i) {
            SetCanTimeOut(30);  // a DBT request adapts it
            ASSERT_TRUE(holdTransportThread(150));
            const auto start = std::chrono::steady_clock::now();
            failed += !row.request();
            tookUs.push_back(long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
            // The next hold begins on an idle thread.
            ASSERT_TRUE(platform::test::waitTransportReleased());
        }
        EXPECT_EQ(failed, 0) << "of 20 requests answered within about 1 ms, each while the transport thread was held 150 ms";
        // Nor does the caller wait out its time-out for an answer that is already here: it is not woken by the
        // held thread, it looks itself. The median, so that a test thread the machine stalls once counts once.
        std::nth_element(tookUs.begin(), tookUs.begin() + 10, tookUs.end());
        EXPECT_LT(tookUs[10], 15000) << "median request time in microseconds, the time-out being 30 ms";
    }
}

}  // namespace cantest
