// CAN transport: adapter choice and errors, scheduled sends, queue bound, reconnecting, bus state.
#include "canbus/canbus.h"
#include "canbus/virtualbus.h"
#include "standindevice.h"
#include "testsupport/canframe.h"
#include "testsupport/testwait.h"
#include "testsupport/transporthold.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

using platform::test::holdTransportThread;
using platform::test::transportHeld;
using platform::test::waitUntil;

using platform::test::frame;

// Whether thread tid of this process sleeps in ppoll (the system call it is blocked in).
bool sleepsInPpoll(pid_t tid)
{
    long call = -1;
    std::ifstream("/proc/self/task/" + std::to_string(tid) + "/syscall") >> call;
    return call == SYS_ppoll;
}

std::string name(const canbus::VirtualBusServer &s)
{
    return "virtualcan:tcp://127.0.0.1:" + std::to_string(s.port()) + "/can0";
}

}  // namespace

TEST(CanBus, AdapterListFromTheEnvironment)
{
    ::setenv("OVRA_CANBUS", " virtualcan:can1 , socketcan:can0,", 1);
    EXPECT_EQ(canbus::configuredAdapters(), (std::vector<std::string>{"virtualcan:can1", "socketcan:can0"}));
    ::unsetenv("OVRA_CANBUS");
    EXPECT_EQ(canbus::configuredAdapters(), std::vector<std::string>{"virtualcan:can0"});
}

TEST(CanBus, MisspeltAdaptersFailWithAReadableTextAndNoHang)
{
    struct Row {
        const char *name;
        const char *mentions;
    } rows[] = {
        {"virtualcam:can0", "no CAN plugin \"virtualcam\""},
        {"virtualcan:cam0", "cam0"},
        {"virtualcan:can7", "can7"},
        {"socketcan:nosuchcan9", "socketcan:nosuchcan9"},
        {"can0", "expected <plugin>:<interface>"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::string err;
        const auto start = steady_clock::now();
        EXPECT_FALSE(canbus::Adapter::open(r.name, &err));
        EXPECT_LT(steady_clock::now() - start, milliseconds(6000));  // loading the plugins is slow in sanitizer builds
        EXPECT_NE(err.find(r.mentions), std::string::npos) << err;
    }
}

// A host without an application object (a program in C) gets one from the transport: the adapter opens and
// carries frames, the object belongs to the host's thread that opened the adapter (code that takes its thread
// for the host's main thread finds it so), standard error stays quiet, and the host keeps its C library's
// locale, which Qt sets from the environment while the object is made (a program in C formats and reads its
// numbers by it). Run in a process of its own, where no application object was made yet.
TEST(CanBus, HostWithoutApplicationObjectGetsOneOnItsThreadQuietlyAndKeepsItsLocale)
{
    if (locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr))
        freelocale(german);
    else
        GTEST_SKIP() << "this machine has no de_DE.UTF-8 locale";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto host = [] {
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
        canbus::VirtualBusServer server;
        std::string err;
        std::shared_ptr<canbus::Adapter> a, b;
        const bool open = server.start(0) && (a = canbus::Adapter::open(name(server), &err))
                          && (b = canbus::Adapter::open(name(server), &err));
        const bool carried = open && a->send(frame(0x101, 1)) && waitUntil([&] { return b->pending() > 0; }, 2000);
        const QCoreApplication *app = QCoreApplication::instance();
        const bool ours = app && app->thread() == QThread::currentThread();
        char number[16];
        std::snprintf(number, sizeof number, "%.1f", 1.5);
        std::printf("open %d, carried %d, application object on this thread %d, 1.5 printed as %s\n", open, carried,
                    ours, number);
        std::fflush(stdout);
        std::_Exit(carried && ours && std::strcmp(number, "1.5") == 0 ? 0 : 1);
    };
    EXPECT_EXIT(host(), testing::ExitedWithCode(0), "^$");
}

TEST(CanBus, FramesReachThePeerAtTheirSendTime)
{
    canbus::VirtualBusServer server;
    ASSERT_TRUE(server.start(0));
    std::string err;
    auto a = canbus::Adapter::open(name(server), &err);
    ASSERT_TRUE(a) << err;
    auto b = canbus::Adapter::open(name(server), &err);
    ASSERT_TRUE(b) << err;

    canbus::Frame remote = frame(0x7E8, 0);
    remote.remote = true;
    remote.len = 0;
    ASSERT_TRUE(a->send(frame(0x101, 1)));
    ASSERT_TRUE(a->send(remote));
    canbus::Frame got[2];
    size_t n = 0;
    ASSERT_TRUE(waitUntil([&] { return (n += b->read(got + n, 2 - n)) == 2; }, 2000));
    EXPECT_EQ(got[0].id, 0x101u);
    EXPECT_FALSE(got[0].remote);
    EXPECT_EQ(got[1].id, 0x7E8u);
    EXPECT_TRUE(got[1].remote);

    const auto start = steady_clock::now();
    ASSERT_TRUE(a->send(frame(0x102, 2), a->clockUs() + 150000));
    ASSERT_TRUE(waitUntil([&] { return b->read(got, 1) == 1; }, 2000));
    EXPECT_GE(steady_clock::now() - start, milliseconds(140));
    EXPECT_EQ(got[0].id, 0x102u);
}

TEST(CanBus, QueueBoundDropsNewFramesAndCountsThem)
{
    canbus::VirtualBusServer server;
    ASSERT_TRUE(server.start(0));
    std::string err;
    auto a = canbus::Adapter::open(name(server), &err);
    auto b = canbus::Adapter::open(name(server), &err);
    ASSERT_TRUE(a && b) << err;
    b->setQueueLimit(3);
    for (uint8_t i = 0; i < 5; ++i)
        a->send(frame(0x100 + i, i));
    ASSERT_TRUE(waitUntil([&] { return b->pending() == 3 && b->takeDropped() == 2; }, 2000));
    canbus::Frame f;
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(b->read(&f, 1), 1u);
        EXPECT_EQ(f.id, 0x100 + i);
    }
}

TEST(CanBus, AdaptersReconnectWhenTheBusServerGoesAway)
{
    canbus::VirtualBusServer server;
    ASSERT_TRUE(server.start(0));
    std::string err;
    auto a = canbus::Adapter::open(name(server), &err);
    auto b = canbus::Adapter::open(name(server), &err);
    ASSERT_TRUE(a && b) << err;
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Unconnected || a->connected(); }, 2000));
    // Both come back on the same port (here one of them hosts the bus, as the first client of a
    // virtual bus does) and talk again. Frames a sent before b was back were not acknowledged:
    // its error state recovers as b takes frames.
    canbus::Frame f;
    bool received = false;
    ASSERT_TRUE(waitUntil([&] {
        a->send(frame(0x155, 5));
        std::this_thread::sleep_for(milliseconds(20));
        while (b->read(&f, 1))
            received = received || f.id == 0x155;
        return received && a->status() == canbus::BusStatus::Ok;
    }, 5000));
    EXPECT_EQ(a->status(), canbus::BusStatus::Ok);
}

// The node that served the bus goes away with every other node: the adapter rejoins a bus that it now serves
// itself, alone. Its status is never "OK" there, however long it sends nothing, and after its frames went
// untaken it is "OK" again the moment a node is back to take one (the frame it still repeats), before it
// sends anything more.
TEST(CanBus, AnAdapterThatRejoinsIsOkOnlyOnceANodeTakesItsFrames)
{
    auto server = std::make_unique<canbus::VirtualBusServer>();
    ASSERT_TRUE(server->start(0));
    const std::string bus = name(*server);
    std::string err;
    auto a = canbus::Adapter::open(bus, &err);
    auto b = canbus::Adapter::open(bus, &err);
    ASSERT_TRUE(a && b) << err;
    a->send(frame(0x100, 1));
    ASSERT_TRUE(waitUntil([&] { return b->pending() >= 1; }, 2000));
    ASSERT_EQ(a->status(), canbus::BusStatus::Ok);
    b.reset();
    server->stop();
    server.reset();
    ASSERT_TRUE(waitUntil([&] { return a->status() != canbus::BusStatus::Ok; }, 5000)) << "the end of the connection";
    ASSERT_TRUE(waitUntil([&] { return a->connected(); }, 5000)) << "rejoined, on a bus it serves itself";
    int okReads = 0;
    for (int i = 0; i < 40; ++i, std::this_thread::sleep_for(milliseconds(25)))
        okReads += a->status() == canbus::BusStatus::Ok;
    EXPECT_EQ(okReads, 0) << "\"OK\" though nobody took a frame of the new connection";
    a->send(frame(0x100, 2));
    ASSERT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Error; }, 2000)) << "alone: error-passive";
    b = canbus::Adapter::open(bus, &err);
    ASSERT_TRUE(b) << err;
    EXPECT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Ok; }, 2000))
        << "the node back takes the frame the adapter repeats";
    canbus::Frame f;
    ASSERT_TRUE(waitUntil([&] { return b->read(&f, 1); }, 2000));
    EXPECT_EQ(f.data[0], 2);
}

// A virtual bus server of the test's own, and adapters that join it.
class OwnBus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start(0)); }
    std::shared_ptr<canbus::Adapter> join(int connectTimeoutMs = 1500)
    {
        auto a = canbus::Adapter::open(name(server), &err, connectTimeoutMs);
        EXPECT_TRUE(a) << err;
        return a;
    }
    canbus::VirtualBusServer server;
    std::string err;
};

// A bus served on this machine comes up however long the threads of this process wait for a processor
// on the way: its connection is judged by its outcome, which the kernel gives at once, not by a time-out
// (here none at all, as good as a loaded machine that held the transport thread past any other).
TEST_F(OwnBus, AnAdapterOfABusOnThisMachineIsJudgedByItsConnectionNotByTheClock)
{
    for (int i = 0; i < 5; ++i) {
        auto a = join(0);
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->connected());
    }
}

// Any reader that finds the connection ended acts on it: the status says so at once and sends fail,
// also while the transport thread, which would see the end as well, waits for a processor.
TEST_F(OwnBus, AReaderThatSeesTheConnectionEndTellsItAtOnce)
{
    auto a = join();
    ASSERT_TRUE(a);
    ASSERT_NE(a->status(), canbus::BusStatus::Unconnected);
    ASSERT_TRUE(holdTransportThread(1000));
    server.stop();  // every client connection is closed when it returns
    canbus::Frame f;
    bool seenWhileHeld = false;
    waitUntil([&] {
        a->read(&f, 1);
        seenWhileHeld = a->status() == canbus::BusStatus::Unconnected && transportHeld();
        return seenWhileHeld || !transportHeld();
    }, 5000);
    EXPECT_TRUE(seenWhileHeld) << "the status still said connected when the hold ended";
    EXPECT_FALSE(a->send(frame(0x120, 1)));
    ASSERT_TRUE(platform::test::waitTransportReleased());
    EXPECT_EQ(a->status(), canbus::BusStatus::Unconnected);
}

// A receive hook may read the adapter, as a user's receive callback of the USB-CAN interface does:
// no lock of the adapter is held around it, on the transport thread or on a reader's thread whose
// read took in frames for others.
TEST_F(OwnBus, AReceiveHookThatReadsTheAdapterTakesEveryFrame)
{
    auto a = join();
    auto b = join();
    ASSERT_TRUE(a && b);
    b->setDirectSend(true);  // the frames leave while the hook holds the transport thread
    constexpr int kFrames = 200;
    std::atomic<int> got{0};
    std::atomic<bool> first{true};
    const int token = a->addReceiveHook([&] {
        // The other frames meanwhile reach the socket: the reads below take them in themselves.
        if (first.exchange(false))
            std::this_thread::sleep_for(milliseconds(50));
        canbus::Frame f;
        while (a->read(&f, 1) == 1)
            ++got;
    });
    for (int i = 0; i < kFrames; ++i)
        ASSERT_TRUE(b->send(frame(0x100 + uint32_t(i % 16), uint8_t(i))));
    if (!waitUntil([&] { return got == kFrames; }, 10000)) {
        ADD_FAILURE() << "the hook read " << got << " of " << kFrames << " frames and then hung";
        std::_Exit(1);  // the transport thread is stuck in the hook and cannot be joined
    }
    a->removeReceiveHook(token);
    EXPECT_EQ(a->pending(), 0u);
}

// A thread that waits on the adapter (awaitFrames) watches the line itself: a frame that arrives is taken
// in by that thread, which calls the receive hooks, and the transport thread is not woken for it. The wait
// ends at its time, at a frame, or when the adapter closes; after it the transport thread watches the
// line again, and frames keep their order whoever took them in.
TEST_F(OwnBus, AThreadWaitingOnTheAdapterTakesFramesInItselfAndHandsTheLineBack)
{
    auto a = join();
    auto b = join();
    ASSERT_TRUE(a && b);
    b->setDirectSend(true);
    std::mutex mutex;
    std::vector<std::thread::id> hookCalls;
    a->addReceiveHook([&] {
        std::lock_guard<std::mutex> lock(mutex);
        hookCalls.push_back(std::this_thread::get_id());
    });
    const auto calls = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return hookCalls;
    };

    // A frame during the wait: the waiting thread takes it in and calls the hook, and the transport thread
    // sleeps on. Each frame is sent once that thread sleeps in its wait.
    const std::vector<pid_t> transport = platform::test::transportThreads();
    ASSERT_EQ(transport.size(), 1u);
    const long wakeUpsBefore = platform::test::transportWakeUps(transport[0]);
    constexpr int kRounds = 20;
    canbus::Frame f;
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE(i);
        std::atomic<pid_t> waiterTid{0};
        std::atomic<int> awaited{-2};
        const auto start = steady_clock::now();
        std::thread waiter([&] {
            waiterTid = pid_t(::syscall(SYS_gettid));
            awaited = a->awaitFrames(steady_clock::now() + seconds(10));
        });
        const std::thread::id waiterId = waiter.get_id();
        const bool sleeping = waitUntil([&] { return waiterTid && sleepsInPpoll(waiterTid); }, 5000);
        EXPECT_TRUE(b->send(frame(0x101, uint8_t(i))));
        waiter.join();
        ASSERT_TRUE(sleeping) << "the waiting thread never slept in its wait";
        EXPECT_EQ(awaited, 1);
        EXPECT_LT(steady_clock::now() - start, seconds(5));
        EXPECT_EQ(calls(), std::vector<std::thread::id>{waiterId}) << "hook calls, by thread";
        ASSERT_EQ(a->read(&f, 1), 1u);
        EXPECT_EQ(f.data[0], uint8_t(i));
        std::lock_guard<std::mutex> lock(mutex);
        hookCalls.clear();
    }
    // Its own timers may wake it now and then, never once a frame.
    EXPECT_LT(platform::test::transportWakeUps(transport[0]) - wakeUpsBefore, kRounds / 4)
        << "wake-ups of the transport thread during " << kRounds << " frames that waiting threads took in";

    // A wait that ends at its time hands the line back: the transport thread takes the next frame in.
    EXPECT_EQ(a->awaitFrames(steady_clock::now() + milliseconds(20)), 0);
    ASSERT_TRUE(b->send(frame(0x102, 2)));
    EXPECT_TRUE(waitUntil([&] { return calls().size() == 1; }, 5000)) << "the frame after the wait was not taken in";
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_NE(calls()[0], std::this_thread::get_id());
    ASSERT_EQ(a->read(&f, 1), 1u);

    // Frames keep their order, taken in by the waiting thread or by the transport thread between waits.
    constexpr int kFrames = 2000;
    std::thread sender([&] {
        for (int i = 0; i < kFrames; ++i) {
            b->send(frame(0x200 + uint32_t(i / 256), uint8_t(i)));
            if (i % 50 == 0)
                std::this_thread::sleep_for(microseconds(300));
        }
    });
    int got = 0, outOfOrder = 0;
    const auto until = steady_clock::now() + seconds(20);
    while (got < kFrames && steady_clock::now() < until) {
        a->awaitFrames(steady_clock::now() + milliseconds(got % 3 ? 50 : 1));
        while (a->read(&f, 1) == 1) {
            outOfOrder += int(f.id) - 0x200 != got / 256 || f.data[0] != uint8_t(got);
            ++got;
        }
    }
    sender.join();
    EXPECT_EQ(got, kFrames);
    EXPECT_EQ(outOfOrder, 0);

    // Closing the adapter ends a wait on it at once.
    std::thread closer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        a->close();
    });
    const auto waitStart = steady_clock::now();
    EXPECT_EQ(a->awaitFrames(waitStart + seconds(30)), 0);
    EXPECT_LT(steady_clock::now() - waitStart, seconds(5));
    closer.join();
}

TEST(CanBus, SignalSetWakesOnTheLowestSetEvent)
{
    canbus::SignalSet set(16);
    EXPECT_EQ(set.waitAny(5), -1);
    set.slot(9)->set();
    set.set(3);
    EXPECT_EQ(set.waitAny(0), 3);
    EXPECT_EQ(set.waitAny(0), 9);
    EXPECT_EQ(set.waitAny(0), -1);
    std::thread t([&] {
        std::this_thread::sleep_for(milliseconds(20));
        set.set(15);
    });
    EXPECT_EQ(set.waitAny(-1), 15);
    t.join();
}

TEST(CanBus, ControllerErrorFramesSetTheBusState)
{
    using canbus::BusStatus;
    struct Row {
        const char *name;
        uint32_t errorClass;
        std::vector<uint8_t> data;
        BusStatus previous, expected;
    } rows[] = {
        {"tx-warning", 0x04, {0, 0x08, 0, 0, 0, 0, 0, 0}, BusStatus::Ok, BusStatus::Warning},
        {"rx-passive", 0x04, {0, 0x10, 0, 0, 0, 0, 0, 0}, BusStatus::Ok, BusStatus::Error},
        {"tx-passive-beats-warning", 0x04, {0, 0x28, 0, 0, 0, 0, 0, 0}, BusStatus::Ok, BusStatus::Error},
        {"active-again", 0x04, {0, 0x40, 0, 0, 0, 0, 0, 0}, BusStatus::Error, BusStatus::Ok},
        {"bus-off", 0x40, {0, 0, 0, 0, 0, 0, 0, 0}, BusStatus::Error, BusStatus::BusOff},
        {"restarted", 0x100, {0, 0, 0, 0, 0, 0, 0, 0}, BusStatus::BusOff, BusStatus::Ok},
        {"counters-passive", 0x200, {0, 0, 0, 0, 0, 0, 130, 0}, BusStatus::Ok, BusStatus::Error},
        {"counters-warning", 0x200, {0, 0, 0, 0, 0, 0, 10, 100}, BusStatus::Ok, BusStatus::Warning},
        {"counters-low", 0x200, {0, 0, 0, 0, 0, 0, 95, 0}, BusStatus::Error, BusStatus::Ok},
        {"missing-ack-says-nothing", 0x20, {0, 0, 0, 0, 0, 0, 0, 0}, BusStatus::Warning, BusStatus::Warning},
        {"short-controller-frame", 0x04, {0}, BusStatus::Warning, BusStatus::Warning},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(canbus::statusFromErrorFrame(r.errorClass, r.data.data(), uint8_t(r.data.size()), r.previous),
                  r.expected);
    }
}

TEST(CanBus, AFrameNobodyTakesIsUnacknowledgedUntilAnotherNodeJoins)
{
    canbus::VirtualBusServer server;
    ASSERT_TRUE(server.start(0));
    std::string err;
    auto a = canbus::Adapter::open(name(server), &err);
    ASSERT_TRUE(a) << err;
    EXPECT_EQ(a->status(), canbus::BusStatus::Ok);
    a->send(frame(0x100, 1));
    ASSERT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Error; }, 2000)) << "error-passive";
    auto b = canbus::Adapter::open(name(server), &err);
    ASSERT_TRUE(b) << err;
    // Error-passive, the node is not pushed further by the missing acknowledgements, and it repeats the frame
    // nobody took: the node that joins takes it, and the first frame another node takes makes it error-active
    // again, without a further frame of its own.
    canbus::Frame repeated;
    ASSERT_TRUE(waitUntil([&] { return b->read(&repeated, 1); }, 2000)) << "the frame repeated reaches the newcomer";
    EXPECT_EQ(repeated.id, 0x100u);
    EXPECT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Ok; }, 2000));
    a->send(frame(0x100, 1));
    ASSERT_TRUE(waitUntil([&] { return b->pending() >= 1; }, 2000));
    EXPECT_EQ(a->status(), canbus::BusStatus::Ok);
    // Alone again: error-passive after the next frame. A reset judges nothing: the state stays until
    // the bus has judged a frame sent after it, which a node that joins takes.
    b.reset();
    ASSERT_TRUE(waitUntil([&] {
        a->send(frame(0x100, 1));
        return a->status() == canbus::BusStatus::Error;
    }, 2000));
    a->resetController();
    EXPECT_EQ(a->status(), canbus::BusStatus::Error);
    b = canbus::Adapter::open(name(server), &err);
    ASSERT_TRUE(b) << err;
    a->send(frame(0x100, 1));
    EXPECT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Ok; }, 2000));
}

// A node that has left the bus takes no frame sent after it left, however late the server reads its leave: the
// server, without a processor while one node leaves and the other sends at once, still finds nobody to take
// that frame.
TEST_F(OwnBus, ANodeThatLeftTakesNoFrameSentAfterItLeft)
{
    auto a = join();
    auto b = join();
    ASSERT_TRUE(a && b);
    a->send(frame(0x100, 1));
    ASSERT_TRUE(waitUntil([&] { return b->pending() >= 1; }, 2000));
    ASSERT_EQ(a->status(), canbus::BusStatus::Ok);
    const std::vector<pid_t> serverThread = platform::test::threadsNamed("ovra-busserver");
    ASSERT_EQ(serverThread.size(), 1u);
    ASSERT_TRUE(platform::test::startHold(serverThread.front(), 300));
    ASSERT_TRUE(waitUntil([] { return transportHeld().load(); }, 1000));
    b.reset();
    a->send(frame(0x100, 2));
    EXPECT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Error; }, 2000))
        << "the frame sent after the other node left was taken";
    EXPECT_TRUE(platform::test::waitTransportReleased());
}

namespace {

// A TCP forwarder that holds what passes it, both ways, for at least delayMs: a bus server whose
// reports come late.
class DelayingProxy {
public:
    DelayingProxy(uint16_t targetPort, int delayMs) : m_target(targetPort), m_delayMs(delayMs)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), len) == 0 && ::listen(m_listen, 8) == 0 &&
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { accept(); });
    }
    ~DelayingProxy()
    {
        m_stop = true;
        m_acceptor.join();
        for (auto &t : m_pumps)
            t.join();
        for (int fd : m_fds)
            ::close(fd);
        ::close(m_listen);
    }
    uint16_t port() const { return m_port; }

private:
    bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        while (!m_stop)
            if (::poll(&p, 1, 20) > 0)
                return true;
        return false;
    }
    void accept()
    {
        while (readable(m_listen)) {
            const int in = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(m_target);
            if (in < 0 || ::connect(out, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                ::close(in);
                ::close(out);
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fds.push_back(in);
            m_fds.push_back(out);
            m_pumps.emplace_back([this, in, out] { pump(in, out); });
            m_pumps.emplace_back([this, in, out] { pump(out, in); });
        }
    }
    void pump(int from, int to)
    {
        char buf[4096];
        while (readable(from)) {
            const ssize_t n = ::read(from, buf, sizeof buf);
            if (n <= 0)
                return;
            std::this_thread::sleep_for(milliseconds(m_delayMs));
            if (::send(to, buf, size_t(n), MSG_NOSIGNAL) != n)
                return;
        }
    }

    uint16_t m_target;
    int m_delayMs;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::vector<std::thread> m_pumps;  // added by the acceptor until it ends
};

}  // namespace

namespace {

// A plain client of a bus server that speaks its line protocol.
class LineClient {
public:
    explicit LineClient(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LineClient() { ::close(m_fd); }
    bool ok() const { return m_fd >= 0; }
    bool write(const std::string &text) { return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
    // The next line (without its end), empty after timeoutMs.
    std::string line(int timeoutMs = 2000)
    {
        const auto end = steady_clock::now() + milliseconds(timeoutMs);
        for (;;) {
            const size_t nl = m_in.find('\n');
            if (nl != std::string::npos) {
                std::string l = m_in.substr(0, nl);
                m_in.erase(0, nl + 1);
                return l;
            }
            const auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
                return {};
            char buf[512];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                return {};
            m_in.append(buf, size_t(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_in;
};

// An adapter that reaches the bus through proxy, alone on it: its first frame leaves it error-passive.
std::shared_ptr<canbus::Adapter> loneNodeBehind(const DelayingProxy &proxy)
{
    std::string err;
    auto a = canbus::Adapter::open("virtualcan:tcp://127.0.0.1:" + std::to_string(proxy.port()) + "/can0", &err, 5000);
    EXPECT_TRUE(a) << err;
    if (!a)
        return nullptr;
    a->send(frame(0x100, 1));
    EXPECT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Error; }, 5000)) << "unacknowledged";
    return a;
}

}  // namespace

// The server tells a client only what can change its error state, by frame number: every frame nobody
// took, the first one taken after such a frame, and the first one after a reset. Frames that others
// take in a row cost no report (and no wake-up of the sender). The last frame nobody took is repeated as
// a lone controller repeats it: the first node to join takes it, and its sender is told at once.
TEST(CanBus, TheServerReportsOnlyTheFramesThatCanChangeTheSendersState)
{
    canbus::VirtualBusServer server;
    ASSERT_TRUE(server.start(0));
    LineClient a(server.port()), b(server.port());
    ASSERT_TRUE(a.ok() && b.ok());
    // A frame of b's reaches a once the server has handled what b wrote before it.
    auto bWrites = [&](const std::string &line) {
        ASSERT_TRUE(b.write(line + "can0:512##\n"));
        EXPECT_EQ(a.line(), "512##");
    };
    ASSERT_TRUE(a.write("connect:can0\nreports:can0\ncan0:256##01\ncan0:256##02\n"));
    EXPECT_EQ(a.line(), "unacked:can0 1") << "nobody else on the bus";
    EXPECT_EQ(a.line(), "unacked:can0 2");
    ASSERT_TRUE(b.write("connect:can0\n"));
    EXPECT_EQ(b.line(), "256##02") << "the joining node takes the frame still repeated, the last one";
    EXPECT_EQ(a.line(), "acked:can0 2") << "taken when the node joined";
    for (int i = 3; i <= 7; ++i)
        ASSERT_TRUE(a.write("can0:256##03\n"));
    for (int i = 3; i <= 7; ++i)
        EXPECT_EQ(b.line(), "256##03");
    bWrites("disconnect:can0\n");  // a report on frames 3 to 7 would come before b's frame
    ASSERT_TRUE(a.write("can0:256##08\n"));
    EXPECT_EQ(a.line(), "unacked:can0 8");
    ASSERT_TRUE(b.write("connect:can0\ncan0:512##\n"));
    EXPECT_EQ(a.line(), "acked:can0 8");
    EXPECT_EQ(a.line(), "512##");
    EXPECT_EQ(b.line(), "256##08");
    // Taken in a row after the one taken at the join: no report.
    ASSERT_TRUE(a.write("can0:256##09\n"));
    EXPECT_EQ(b.line(), "256##09");
    bWrites("");
    // A reset asks for the fate of the first frame numbered above the one it names, taken or not ...
    ASSERT_TRUE(a.write("judge:can0 9\ncan0:256##0a\n"));
    EXPECT_EQ(a.line(), "acked:can0 10");
    ASSERT_TRUE(a.write("can0:256##0b\n"));
    EXPECT_EQ(b.line(), "256##0a");
    EXPECT_EQ(b.line(), "256##0b");
    // ... and when such a frame has passed already (the request came after it), the last one's fate comes at once.
    ASSERT_TRUE(a.write("judge:can0 10\n"));
    EXPECT_EQ(a.line(), "acked:can0 11");
    // A frame taken ends its repeating: a node that joins later takes nothing old.
    LineClient c(server.port());
    ASSERT_TRUE(c.ok() && c.write("connect:can0\ncan0:768##\n"));
    EXPECT_EQ(a.line(), "768##");
    EXPECT_EQ(b.line(), "768##");
}

// Node a, error-passive after frames nobody took, reaches the bus through a server whose reports come 100 ms
// late; node b joins the same bus directly and takes a's frames from now on.
class SlowReportsAndAnotherNode : public ::testing::Test {
protected:
    canbus::VirtualBusServer server;
    std::unique_ptr<DelayingProxy> proxy;
    std::shared_ptr<canbus::Adapter> a, b;
    void SetUp() override
    {
        ASSERT_TRUE(server.start(0));
        proxy = std::make_unique<DelayingProxy>(server.port(), 100);
        ASSERT_NE(proxy->port(), 0);
        a = loneNodeBehind(*proxy);
        ASSERT_TRUE(a && a->status() == canbus::BusStatus::Error);
        // The frame a repeats is taken by b when b joins: a report on a frame before this reset, which judges nothing.
        a->resetController();
        std::string err;
        b = canbus::Adapter::open(name(server), &err);
        ASSERT_TRUE(b) << err;
        canbus::Frame repeated;
        ASSERT_TRUE(waitUntil([&] { return b->read(&repeated, 1); }, 5000));
        ASSERT_EQ(a->status(), canbus::BusStatus::Error);
    }
};

// A reset judges nothing by itself, and the frame sent right before it is no judgement either, even when
// the bus took it: the status changes once a frame sent after the reset is judged, which the adapter asks
// the server for. Reports through a slow server arrive long after the reset.
TEST_F(SlowReportsAndAnotherNode, AResetIsJudgedByTheFirstFrameAfterIt)
{
    // The frame is taken, its report (the first frame taken after one nobody took) is on its way back
    // through the proxy while the reset happens: it is a report on a frame before the reset.
    a->send(frame(0x100, 2));
    a->resetController();
    EXPECT_EQ(a->status(), canbus::BusStatus::Error);
    ASSERT_TRUE(waitUntil([&] { return b->pending() == 1; }, 5000));
    // Taken as well, and the first after the reset: the one that judges it.
    a->send(frame(0x100, 3));
    EXPECT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Ok; }, 5000));
}

// A frame that has left before the reset, and whose report arrives after it, judges nothing either: the
// report on it comes back through the slow server behind the reset, and a frame of the other node that the
// server sends after that report shows when the adapter has read it.
TEST_F(SlowReportsAndAnotherNode, AReportOnAFrameThatLeftBeforeTheResetJudgesNothing)
{
    a->send(frame(0x100, 2));
    ASSERT_TRUE(waitUntil([&] { return b->pending() == 1; }, 5000)) << "the frame left and was taken";
    a->resetController();
    b->send(frame(0x200, 9));
    ASSERT_TRUE(waitUntil([&] { return a->pending() == 1; }, 5000)) << "the other node's frame came behind the report";
    EXPECT_EQ(a->status(), canbus::BusStatus::Error) << "the report on a frame sent before the reset judged it";
    a->send(frame(0x100, 3));
    EXPECT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Ok; }, 5000)) << "the first frame after it does";
}

// Reports that come later than any time the transport could wait for change nothing: a lone node
// stays error-passive however long its reports take, and turns "OK" only once another node takes
// its frames.
TEST(CanBus, ALoneNodeBehindASlowServerIsNeverOk)
{
    canbus::VirtualBusServer server;
    ASSERT_TRUE(server.start(0));
    DelayingProxy proxy(server.port(), 150);
    ASSERT_NE(proxy.port(), 0);
    auto a = loneNodeBehind(proxy);
    ASSERT_TRUE(a && a->status() == canbus::BusStatus::Error);
    std::string err;
    int reads = 0, ok = 0;
    auto nextSend = steady_clock::now();
    for (const auto end = steady_clock::now() + milliseconds(1500); steady_clock::now() < end;) {
        if (steady_clock::now() >= nextSend) {
            a->send(frame(0x100, 2));
            nextSend += milliseconds(20);
        }
        ok += a->status() == canbus::BusStatus::Ok;
        ++reads;
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(ok, 0) << "of " << reads << " status reads said OK without another node";
    auto b = canbus::Adapter::open(name(server), &err);
    ASSERT_TRUE(b) << err;
    EXPECT_TRUE(waitUntil([&] {
        a->send(frame(0x100, 3));
        return a->status() == canbus::BusStatus::Ok;
    }, 5000));
}

// A controller that another bus plugin drives (not our virtual bus) tells its state itself: a reset
// reaches it, and while it stays bus-off the adapter says so; "OK" only once the controller says.
TEST(CanBus, AResetControllerThatStaysBusOffIsNeverReportedOk)
{
    struct Row {
        const char *name;
        bool interfaceState;  // the controller also reports its interface state
    } rows[] = {{"error frames", false}, {"error frames and interface state", true}};
    enum : uint32_t { kBusOffClass = 0x40, kRestartedClass = 0x100 };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        standin::forget();
        std::string err;
        auto a = canbus::Adapter::open("standincan:bus0", &err);
        ASSERT_TRUE(a) << err;
        standin::setInterfaceState(r.interfaceState, true);
        ASSERT_TRUE(standin::sendErrorFrame(kBusOffClass));
        ASSERT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::BusOff; }, 2000));
        a->resetController();
        ASSERT_TRUE(waitUntil([] { return standin::resets() == 1; }, 2000)) << "the reset reached the controller";
        // Longer than two of the transport's status polls.
        EXPECT_FALSE(waitUntil([&] { return a->status() != canbus::BusStatus::BusOff; }, 800))
            << "reads " << int(a->status());
        // The controller comes back and says so.
        if (r.interfaceState)
            standin::setInterfaceState(true, false);
        else
            ASSERT_TRUE(standin::sendErrorFrame(kRestartedClass));
        EXPECT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Ok; }, 2000));
        a.reset();
    }
    standin::forget();
}

namespace {

// An IPv4 address of this machine that is not a loopback one; empty when it has none.
std::string nonLoopbackAddress()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::string found;
    for (ifaddrs *i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const in_addr a = reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr;
        if ((ntohl(a.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &a, text, sizeof text))
            found = text;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

// A bus named by another address of this machine is joined as a local one: frames leave at once
// (no Nagle delay for a frame right behind another) and a frame nobody takes is reported.
TEST(CanBus, ABusNamedByANonLoopbackAddressBehavesAsALocalOne)
{
    const std::string address = nonLoopbackAddress();
    if (address.empty())
        GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
    canbus::VirtualBusServer server;
    std::string err;
    ASSERT_TRUE(server.start(0, &err, address)) << err;
    const std::string bus = "virtualcan:tcp://" + address + ":" + std::to_string(server.port()) + "/can0";
    auto a = canbus::Adapter::open(bus, &err);
    ASSERT_TRUE(a) << err;
    a->setDirectSend(true);
    a->send(frame(0x100, 1));
    EXPECT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Error; }, 2000)) << "unacknowledged";
    auto b = canbus::Adapter::open(bus, &err);
    ASSERT_TRUE(b) << err;
    std::vector<double> ms;
    canbus::Frame got[4];
    for (int i = 0; i < 20; ++i) {
        const auto start = steady_clock::now();
        a->send(frame(0x101, uint8_t(i)));
        a->send(frame(0x102, uint8_t(i)));
        size_t n = 0;
        ASSERT_TRUE(waitUntil([&] {
            n += b->read(got + n, 2 - n);
            return n == 2;
        }, 2000));
        ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    EXPECT_LT(ms[ms.size() / 2], 20.0) << "median ms for a frame right behind another";
    EXPECT_TRUE(waitUntil([&] { return a->status() == canbus::BusStatus::Ok; }, 2000));
}

// A bus named by this machine's own LAN address is on this machine as well: the kernel takes or refuses
// its connection at once, so the connection is judged by that outcome, not by a time-out (here none at
// all, as good as a loaded machine that held the transport thread past any other). Nobody serves such a
// bus but its own server: a refused connection fails with its reason.
TEST(CanBus, ABusNamedByThisMachinesLanAddressIsJudgedByItsConnectionNotByTheClock)
{
    const std::string address = nonLoopbackAddress();
    ASSERT_FALSE(address.empty()) << "this machine has no non-loopback IPv4 address";
    std::string err;
    uint16_t port = 0;
    {
        canbus::VirtualBusServer server;
        ASSERT_TRUE(server.start(0, &err, address)) << err;
        port = server.port();
        const std::string bus = "virtualcan:tcp://" + address + ":" + std::to_string(port) + "/can0";
        for (int i = 0; i < 3; ++i) {
            auto a = canbus::Adapter::open(bus, &err, 0);
            ASSERT_TRUE(a) << err;
            EXPECT_TRUE(a->connected());
        }
    }
    const std::string gone = "virtualcan:tcp://" + address + ":" + std::to_string(port) + "/can0";
    EXPECT_FALSE(canbus::Adapter::open(gone, &err, 0));
    EXPECT_EQ(err.find("within"), std::string::npos) << err;
}
