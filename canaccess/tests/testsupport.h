// Helpers shared by the CAN access tests: deadline polling, a scripted bus peer, frames.
#pragma once

#include "hvsim/device.h"
#include "hvsim/simbus.h"
#include "ovracan/ovracan.h"
#include "support/localport.h"
#include "support/spawnprogram.h"
#include "testsupport/testwait.h"
#include "testsupport/rawcanstandin.h"
#include "testsupport/transporthold.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/can.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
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
        port = platform::freeLocalPort();
        bus = "virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0";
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
    uint16_t port = 0;
    std::string bus;
    pid_t pid = -1;
};

// A client of a virtual bus on this machine (its server on port), on a thread of this process that no
// transport hold reaches. It notes when each frame of the bus reached this machine, and, given a raw CAN
// socket stand-in, relays frames both ways between that socket and the bus (as its interface delivers them), so that an
// adapter "socketcan:<interface>" of this process is on the bus; such a frame is noted once it is in the
// socket.
class BusRelay {
public:
    using Clock = std::chrono::steady_clock;
    explicit BusRelay(uint16_t port, platform::test::RawCanStandIn *raw = nullptr)
        : m_port(port), m_socket(raw), m_raw(raw ? raw->busEnd() : -1)
    {
        if (::pipe2(m_wake, O_CLOEXEC) == 0)
            m_thread = std::thread([this] { run(); });
    }
    ~BusRelay()
    {
        if (m_thread.joinable()) {
            (void)!::write(m_wake[1], "x", 1);
            m_thread.join();
        }
        for (int fd : {m_wake[0], m_wake[1], m_tcp})
            if (fd >= 0)
                ::close(fd);
    }
    // When the first frame on identifier id from the bus that came at or after `since` reached this machine.
    std::optional<Clock::time_point> arrival(uint16_t id, Clock::time_point since)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &[fid, at] : m_arrivals)
            if (fid == id && at >= since)
                return at;
        return std::nullopt;
    }

private:
    void run()
    {
        std::string in;
        for (;;) {
            if (m_tcp < 0 && !connectToBus()) {
                pollfd w{m_wake[0], POLLIN, 0};
                if (::poll(&w, 1, 10) > 0)
                    return;
                continue;
            }
            pollfd p[3] = {{m_wake[0], POLLIN, 0}, {m_tcp, POLLIN, 0}, {m_raw, POLLIN, 0}};
            if (::poll(p, 3, -1) < 0)
                continue;
            if (p[0].revents)
                return;
            can_frame cf{};
            if ((p[2].revents & POLLIN) && ::recv(m_raw, &cf, sizeof cf, MSG_DONTWAIT) == ssize_t(sizeof cf))
                sendLine(cf);
            if (p[1].revents) {
                char chunk[4096];
                const ssize_t n = ::recv(m_tcp, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n <= 0) {
                    ::close(m_tcp);
                    m_tcp = -1;
                    continue;
                }
                in.append(chunk, size_t(n));
                for (size_t end; (end = in.find('\n')) != std::string::npos; in.erase(0, end + 1))
                    fromBus(in.substr(0, end));
            }
        }
    }
    bool connectToBus()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return false;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_tcp = fd;
        sendAll("connect:can0\n");
        return true;
    }
    void sendAll(const std::string &text)
    {
        for (size_t off = 0; off < text.size();) {
            const ssize_t n = ::send(m_tcp, text.data() + off, text.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += size_t(n);
        }
    }
    // A record of the raw socket as the bus server's line.
    void sendLine(const can_frame &cf)
    {
        char hex[3];
        std::string line = "can0:" + std::to_string(cf.can_id & CAN_EFF_MASK) + '#';
        if (cf.can_id & CAN_RTR_FLAG)
            line += 'R';
        if (cf.can_id & CAN_EFF_FLAG)
            line += 'X';
        line += '#';
        for (int i = 0; !(cf.can_id & CAN_RTR_FLAG) && i < std::min<int>(cf.len, 8); ++i) {
            std::snprintf(hex, sizeof hex, "%02x", cf.data[i]);
            line += hex;
        }
        sendAll(line + '\n');
    }
    // "<id>#<flags>#<hex data>" from the bus.
    void fromBus(const std::string &line)
    {
        const size_t a = line.find('#');
        const size_t b = a == std::string::npos ? a : line.find('#', a + 1);
        if (b == std::string::npos)
            return;
        can_frame cf{};
        cf.can_id = canid_t(std::strtoul(line.c_str(), nullptr, 10));
        const std::string flags = line.substr(a + 1, b - a - 1);
        if (flags.find('R') != std::string::npos)
            cf.can_id |= CAN_RTR_FLAG;
        if (flags.find('X') != std::string::npos)
            cf.can_id |= CAN_EFF_FLAG;
        for (size_t i = b + 1; i + 1 < line.size() && cf.len < 8; i += 2)
            cf.data[cf.len++] = uint8_t(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16));
        if (m_socket && !m_socket->put(cf))  // the interface delivers no frame while it is down
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrivals.emplace_back(uint16_t(cf.can_id & CAN_SFF_MASK), Clock::now());
    }

    uint16_t m_port;
    platform::test::RawCanStandIn *m_socket;
    int m_raw;
    int m_tcp = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::pair<uint16_t, Clock::time_point>> m_arrivals;
};

// The adapter a stall table runs on: the simulator's virtual bus itself, or the kernel's raw CAN socket
// (a stand-in for it that a relay joins to the simulator's bus).
enum class StallTransport { VirtualBus, RawCanSocket };

// Requests whose answers reach this machine in time succeed while the library's transport thread is
// held past their time-out, whatever kind of request: a write-read, a remote request (the crate scan,
// the address request) and a DBT request, the last two with no direct read after a time-out of their
// own; answered at once, answered 27 ms late, and answered 27 ms late while the caller itself is held
// across its deadline, which only the look at the deadline takes. `open`
// initialises line 0 on the adapter OVRA_CANBUS names (false until it is up), `close` releases it;
// module address 1 and a crate unit answer there.
template <class Open, class Close>
void expectRequestsAnsweredInTimeSucceedWhileTheTransportIsHeld(const char *name, StallTransport transport, Open open,
                                                                Close close)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    char t[OVRACAN_TIME_TEXT_SIZE];
    struct Row {
        const char *kind;
        uint16_t answerId;
        std::function<bool()> request;
    } rows[] = {
        {"write-read", 0x208,
         [&] {
             CanMsg m = msg({0xC0});
             std::strcpy(t, "00:00:00.000");
             return WriteReadfCan(0x209, &m, t) != 0 && m.data[0] == 0xC0;
         }},
        {"remote (crate scan)", 0x7E7,
         [&] {
             CanMsg m = msg({});
             std::strcpy(t, "00:00:00.000");
             return WriteReadRTRfCan(0x7E8, &m, t) != 0 && m.len == 8 && m.data[0] == 0x10;
         }},
        {"DBT", 0x208,
         [&] {
             // The module echoes the command byte, which a DBT answer carries first.
             CanMsg m = msg({0xC0, 0xC0});
             OvraFileTime ft{0, 0};
             return WriteReadfCanDBTFTime(0x209, &m, &ft) != 0 && m.data[0] == 0xC0;
         }},
    };
    // The caller itself held from 20 to 45 ms of the request, across its deadline: an answer that reached
    // this machine meanwhile is taken by its last look, at the deadline.
    struct Case {
        int delayMs;
        bool callerHeld;
    };
    for (const auto [delayMs, callerHeld] : {Case{0, false}, Case{27, false}, Case{27, true}}) {
        SCOPED_TRACE("answered " + std::to_string(delayMs) + " ms after the request" +
                     (callerHeld ? ", the caller held from 20 to 45 ms" : ""));
        const std::string delay = " delay=" + std::to_string(delayMs);
        HvsimProcess sim(name, "generic address=1 class=6 logon=off" + delay + "\ncrate address=0x10 sub=0x7F0" + delay + "\n");
        ASSERT_GT(sim.pid, 0);
        std::optional<platform::test::RawCanStandIn> socket;
        if (transport == StallTransport::RawCanSocket)
            socket.emplace();
        // The relay notes when an answer reached this machine. On the virtual bus it joins after the library:
        // the server writes a frame to its clients in the order they joined, so the library's socket holds
        // every frame before the relay sees it (the other way round, a busy server between the two writes
        // made an answer look as if it had been on this machine before the library's deadline).
        std::optional<BusRelay> relay;
        if (socket)
            relay.emplace(sim.port, &*socket);
        ::setenv("OVRA_CANBUS", socket ? "socketcan:can0" : sim.bus.c_str(), 1);
        ASSERT_TRUE(waitUntil([&] { return open(); }, 5000));
        if (!relay) {
            relay.emplace(sim.port);
            ASSERT_TRUE(waitUntil([&] {  // on the bus once it has seen an answer
                const auto since = Clock::now();
                rows[0].request();
                return waitUntil([&] { return relay->arrival(rows[0].answerId, since).has_value(); }, 200);
            }, 5000));
        }
        for (const Row &row : rows) {
            SCOPED_TRACE(row.kind);
            SetCanTimeOut(30);  // the library's own
            ASSERT_TRUE(waitUntil(row.request, 5000));
            const int count = delayMs ? 10 : 20;
            int failed = 0, late = 0, unanswered = 0;
            std::string failedAt, lateAt;
            std::vector<long> tookUs;
            for (int i = 0; i < count; ++i) {
                SetCanTimeOut(30);  // a DBT request adapts it
                ASSERT_TRUE(holdTransportThread(150));
                std::optional<platform::test::CallerHold> hold;
                if (callerHeld)
                    hold.emplace(20, 25);
                const auto start = Clock::now();
                const bool ok = row.request();
                hold.reset();
                tookUs.push_back(long(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
                if (!ok) {
                    // Judged by when the answer reached this machine: one the simulator sent after the time-out
                    // (a loaded machine holding its threads) is rightly no answer.
                    std::optional<Clock::time_point> at;
                    waitUntil([&] { return (at = relay->arrival(row.answerId, start)).has_value(); }, 1000);
                    if (!at) {
                        ++unanswered;
                    } else if (*at < start + milliseconds(30)) {
                        ++failed;
                        failedAt += ' ' + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(*at - start).count());
                    } else {
                        ++late;
                        lateAt += ' ' + std::to_string(i) + ':' + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(*at - start).count());
                    }
                }
                // The next hold begins on an idle thread.
                ASSERT_TRUE(platform::test::waitTransportReleased());
            }
            EXPECT_EQ(failed, 0) << "of " << count << " requests whose answer was on this machine within the 30 ms "
                                 << "time-out, each while the transport thread was held 150 ms; the failed ones' "
                                 << "answers came after (us):" << failedAt;
            EXPECT_EQ(unanswered, 0) << "requests of " << count << " that the simulator never answered";
            if (late)
                std::fprintf(stderr, "[%s, %d ms: %d of %d answers reached this machine after the time-out (request: us):%s]\n",
                             row.kind, delayMs, late, count, lateAt.c_str());
            if (delayMs == 0) {
                // Nor does the caller wait out its time-out for an answer that is already here: it is not woken by
                // the held thread, it looks itself. The median, so that a test thread the machine stalls once
                // counts once.
                std::nth_element(tookUs.begin(), tookUs.begin() + count / 2, tookUs.end());
                EXPECT_LT(tookUs[size_t(count / 2)], 15000) << "median request time in microseconds, the time-out being 30 ms";
            }
        }
        close();
    }
}

// A line on the kernel's raw CAN socket (a stand-in that fails as the kernel's does) whose interface goes
// down and up, or whose adapter is unplugged and plugged in again, whoever meets the socket's error first
// (the transport thread, a request that waits, a send): the status leaves "OK" at once, and once the
// interface is back the next request is answered within a second and the status is "OK" again. A
// transmit queue that is full refuses every frame at once, to every thread, and the status says so
// (`fullText`). A controller that is bus-off when the line opens reads "BUSOFF". `open` initialises line
// 0 (false until it is up), `close` releases it; module address 1 answers there.
template <class Open, class Close>
void expectARawCanLineFollowsItsInterface(const char *name, const char *fullText, Open open, Close close)
{
    using Clock = std::chrono::steady_clock;
    using platform::test::RawCanStandIn;
    char t[OVRACAN_TIME_TEXT_SIZE];
    const auto request = [&] {
        CanMsg m = msg({0xC0});
        std::strcpy(t, "00:00:00.000");
        return WriteReadfCan(0x209, &m, t) != 0 && m.data[0] == 0xC0;
    };
    const auto send = [] {
        CanMsg m = msg({0xC0});
        char when[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
        Write2Can(0x209, &m, when);
    };
    const auto status = [] { return std::string(GetCanStatus(0)); };
    HvsimProcess sim(name, "generic address=1 class=6 logon=off\n");
    ASSERT_GT(sim.pid, 0);
    ::setenv("OVRA_CANBUS", "socketcan:can0", 1);

    {
        SCOPED_TRACE("the controller bus-off at open");
        RawCanStandIn socket;
        socket.setControllerState(canbus::BusStatus::BusOff);
        BusRelay relay(sim.port, &socket);
        ASSERT_TRUE(waitUntil([&] { return open(); }, 5000));
        EXPECT_EQ(status(), "BUSOFF");
        close();
    }

    struct Way {
        const char *name;
        void (RawCanStandIn::*leave)();
        void (RawCanStandIn::*back)();
    };
    struct Taker {
        const char *name;
        std::function<void()> take;  // meets the error while the transport thread is held (null: that thread)
    };
    const Taker takers[] = {
        {"the transport thread", nullptr},
        {"a request that waits", [&] { EXPECT_FALSE(request()); }},
        {"a send", send},
    };
    for (const Way way : {Way{"down and up", &RawCanStandIn::takeDown, &RawCanStandIn::bringUp},
                          Way{"unplugged and plugged in", &RawCanStandIn::unplug, &RawCanStandIn::plugIn}})
        for (const Taker &taker : takers) {
            SCOPED_TRACE(std::string(way.name) + ", met by " + taker.name);
            RawCanStandIn socket;
            BusRelay relay(sim.port, &socket);
            ASSERT_TRUE(waitUntil([&] { return open(); }, 5000));
            SetCanTimeOut(100);
            ASSERT_TRUE(waitUntil(request, 5000));
            EXPECT_EQ(status(), "OK");
            if (taker.take) {
                ASSERT_TRUE(holdTransportThread(200));
                std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    (socket.*way.leave)();
                }).join();
                taker.take();
                EXPECT_NE(status(), "OK");
                ASSERT_TRUE(platform::test::waitTransportReleased());
            } else {
                (socket.*way.leave)();
                EXPECT_TRUE(waitUntil([&] { return status() != "OK"; }, 1000));
            }
            EXPECT_FALSE(request());
            (socket.*way.back)();
            const auto back = Clock::now();
            EXPECT_TRUE(waitUntil(request, 1000)) << "no request answered within a second of the interface's return";
            EXPECT_LT(Clock::now() - back, std::chrono::milliseconds(1000));
            EXPECT_EQ(status(), "OK");
            close();
        }

    {
        SCOPED_TRACE("the transmit queue full");
        RawCanStandIn socket;
        BusRelay relay(sim.port, &socket);
        ASSERT_TRUE(waitUntil([&] { return open(); }, 5000));
        SetCanTimeOut(100);
        ASSERT_TRUE(waitUntil(request, 5000));
        socket.setTransmitQueueFull(true);
        const auto timed = [&](auto &&fn) {
            auto start = Clock::now();
            fn();
            return Clock::now() - start;
        };
        auto other = std::async(std::launch::async, [&] {
            Clock::duration longest{};
            for (int i = 0; i < 50; ++i)
                longest = std::max(longest, timed(send));
            return longest;
        });
        Clock::duration longest{};
        for (int i = 0; i < 50; ++i)
            longest = std::max(longest, timed(send));
        if (other.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "another thread's sends to a full queue had not returned after 5 s";
            std::_Exit(1);
        }
        EXPECT_LT(std::max(longest, other.get()), std::chrono::milliseconds(50)) << "the longest send";
        EXPECT_TRUE(FrameRefused());
        EXPECT_EQ(status(), fullText);
        // A request whose frame was refused fails at once as not sent, whatever its kind, and leaves the
        // adaptive time-out alone: a request to an identifier nobody answers then still waits all of it.
        SetCanTimeOut(60);
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            CanMsg m = msg({0xC0, 0xC0});
            OvraFileTime ft{0, 0};
            std::strcpy(t, "00:00:00.000");
            const bool answered = i % 2 ? WriteReadfCanDBTFTime(0x209, &m, &ft) : WriteReadfCan(0x209, &m, t);
            EXPECT_FALSE(answered);
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(20)) << "request " << i;
            EXPECT_TRUE(FrameRefused()) << "request " << i;
        }
        EXPECT_EQ(status(), fullText);
        socket.setTransmitQueueFull(false);
        {
            CanMsg m = msg({0xC0, 0xC0});
            OvraFileTime ft{0, 0};
            const auto start = Clock::now();
            EXPECT_FALSE(WriteReadfCanDBTFTime(0x3F9, &m, &ft));  // no module there
            EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(58)) << "the time-out was shortened";
            EXPECT_FALSE(FrameRefused());
        }
        EXPECT_TRUE(waitUntil(request, 1000));
        EXPECT_EQ(status(), "OK");
        close();
    }
}

}  // namespace cantest
