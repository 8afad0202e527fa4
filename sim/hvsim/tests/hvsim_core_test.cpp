// Bus node, module base and SimBus fixture, seen from a plain adapter on the same virtual bus.
#include "hvsim/description.h"
#include "hvsim/generic.h"
#include "hvsim/simbus.h"

#include "canbus/canbus.h"
#include "canbus/virtualbus.h"
#include "support/testwait.h"

#include <spawn.h>
#include <csignal>
#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono;

namespace {

// Collects frames from the adapter until pred accepts one or the deadline passes.
template <class Pred>
bool waitFrame(canbus::Adapter &a, Pred pred, int timeoutMs, canbus::Frame *got = nullptr)
{
    canbus::Frame f;
    auto accepted = [&] {
        while (a.read(&f, 1))
            if (pred(f)) {
                if (got)
                    *got = f;
                return true;
            }
        return false;
    };
    return platform::test::waitUntil(accepted, timeoutMs, 1);
}

canbus::Frame frame(uint32_t id, std::initializer_list<uint8_t> bytes)
{
    canbus::Frame f;
    f.id = id;
    for (uint8_t b : bytes)
        f.data[f.len++] = b;
    return f;
}

bool isAnnouncement(const canbus::Frame &f, uint32_t id)
{
    return f.id == id && f.len == 3 && f.data[0] == 0xD8;
}

}  // namespace

TEST(Description, ParsesLinesCommentsAndErrors)
{
    std::vector<hvsim::DeviceLine> lines;
    std::string err;
    ASSERT_TRUE(hvsim::parseDescription("# bus\r\nmodule address=3 class=6 vnom=3000 # c\r\n\n  crate id=0x10\n", &lines, &err))
        << err;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, "module");
    EXPECT_EQ(lines[0].getInt("address", -1), 3);
    EXPECT_EQ(lines[0].getDouble("vnom", 0), 3000.0);
    EXPECT_EQ(lines[0].line, 2);
    EXPECT_EQ(lines[1].getInt("id", 0), 0x10);

    lines.clear();
    EXPECT_FALSE(hvsim::parseDescription("module address=3\nmodule class\n", &lines, &err));
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
    std::string e2;
    hvsim::BusNode node;
    EXPECT_FALSE(node.addDevices("toaster address=1\n", &e2));
    EXPECT_NE(e2.find("toaster"), std::string::npos) << e2;
    EXPECT_FALSE(node.addDevices("generic address=64 class=0\n", &e2));
}

TEST(SimBus, ModuleAnnouncesUntilAcknowledgedAndAnswersReads)
{
    hvsim::SimBus bus("generic address=3 class=6 status=0x40 announce=50\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    std::string err;
    auto peer = canbus::Adapter::open(bus.canbusName(), &err);
    ASSERT_TRUE(peer) << err;
    const uint32_t id = 0x200 | (3 << 3);

    canbus::Frame got;
    ASSERT_TRUE(waitFrame(*peer, [&](const canbus::Frame &f) { return isAnnouncement(f, id); }, 2000, &got));
    EXPECT_EQ(got.data[1], 0x40);
    EXPECT_EQ(got.data[2], 6);
    ASSERT_TRUE(waitFrame(*peer, [&](const canbus::Frame &f) { return isAnnouncement(f, id); }, 1000)) << "repeats";

    peer->send(frame(id, {0xD8, 0x01}));
    bool acked = false;
    for (int i = 0; i < 200 && !acked; ++i) {
        std::this_thread::sleep_for(milliseconds(5));
        bus.withDevice<hvsim::GenericModule>(0, [&](hvsim::GenericModule &m) { acked = m.acknowledged(); });
    }
    ASSERT_TRUE(acked);
    std::this_thread::sleep_for(milliseconds(100));  // announcements already under way arrive
    canbus::Frame drop;
    while (peer->read(&drop, 1)) {}
    EXPECT_FALSE(waitFrame(*peer, [&](const canbus::Frame &f) { return isAnnouncement(f, id); }, 200));

    // Page-2 write stored, read back on identifier | 2; page-1 item never written reads zeros.
    peer->send(frame(id | 2, {0xA0, 0x12, 0x34}));
    peer->send(frame(id | 3, {0xA0}));
    ASSERT_TRUE(waitFrame(*peer, [&](const canbus::Frame &f) { return f.id == (id | 2); }, 1000, &got));
    EXPECT_EQ(got.len, 3);
    EXPECT_EQ(got.data[1], 0x12);
    EXPECT_EQ(got.data[2], 0x34);
    peer->send(frame(id | 1, {0x41, 0x02}));
    ASSERT_TRUE(waitFrame(*peer, [&](const canbus::Frame &f) { return f.id == id; }, 1000, &got));
    EXPECT_EQ(got.data[0], 0x41);
    EXPECT_EQ(got.data[1], 0x02);

    // Log-off starts the announcements again.
    peer->send(frame(id, {0xD8, 0x00}));
    EXPECT_TRUE(waitFrame(*peer, [&](const canbus::Frame &f) { return isAnnouncement(f, id); }, 1000));
    unsigned writes = 0;
    bus.withDevice<hvsim::GenericModule>(0, [&](hvsim::GenericModule &m) { writes = m.writes; });
    EXPECT_EQ(writes, 1u);

    // Unsolicited status report on the identifier with bit 9 clear.
    bus.withDevice<hvsim::GenericModule>(0, [](hvsim::GenericModule &m) { m.reportStatus(0x05, 0x40); });
    ASSERT_TRUE(waitFrame(*peer, [&](const canbus::Frame &f) { return f.id == (3 << 3); }, 1000, &got));
    EXPECT_EQ(got.len, 3);
    EXPECT_EQ(got.data[0], 0xC0);
    EXPECT_EQ(got.data[1], 0x05);
    EXPECT_EQ(got.data[2], 0x40);
}

TEST(SimBus, FaultSwitches)
{
    hvsim::SimBus bus("generic address=1 class=0 announce=100000\ngeneric address=2 class=0 dropevery=2\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    std::string err;
    auto peer = canbus::Adapter::open(bus.canbusName(), &err);
    ASSERT_TRUE(peer) << err;
    const uint32_t id1 = 0x208, id2 = 0x210;
    std::this_thread::sleep_for(milliseconds(50));
    canbus::Frame got, drop;
    while (peer->read(&drop, 1)) {}

    auto roundTrip = [&](uint32_t id, int timeoutMs, int64_t *us) {
        const int64_t t = peer->clockUs();
        peer->send(frame(id | 1, {0xC0}));
        bool ok = waitFrame(*peer, [&](const canbus::Frame &f) { return f.id == id && f.data[0] == 0xC0; }, timeoutMs, &got);
        if (us) *us = got.timeUs - t;
        return ok;
    };

    int64_t us = 0;
    ASSERT_TRUE(roundTrip(id1, 1000, &us));
    bus.withDevice<hvsim::GenericModule>(0, [](hvsim::GenericModule &m) { m.faults.answerDelayMs = 80; });
    ASSERT_TRUE(roundTrip(id1, 1000, &us));
    EXPECT_GE(us, 75000);
    bus.withDevice<hvsim::GenericModule>(0, [](hvsim::GenericModule &m) {
        m.faults.answerDelayMs = 0;
        m.faults.corrupt = true;
    });
    EXPECT_FALSE(roundTrip(id1, 150, nullptr));
    bus.withDevice<hvsim::GenericModule>(0, [](hvsim::GenericModule &m) {
        m.faults.corrupt = false;
        m.faults.silent = true;
    });
    EXPECT_FALSE(roundTrip(id1, 150, nullptr));

    // Every second answer of the second module is dropped.
    int answered = 0;
    for (int i = 0; i < 4; ++i)
        answered += roundTrip(id2, 500, nullptr) ? 1 : 0;
    EXPECT_EQ(answered, 2);
}

TEST(Cli, ReportsBadArgumentsAndBusesAndServesTheBus)
{
    const char *bin = std::getenv("OVRA_BIN_DIR");
    ASSERT_TRUE(bin);
    const std::string hvsim = std::string(bin) + "/hvsim";
    auto run = [](const std::string &cmd, std::string *out) {
        FILE *p = popen((cmd + " 2>&1").c_str(), "r");
        char buf[512];
        while (p && std::fgets(buf, sizeof buf, p))
            *out += buf;
        return p ? WEXITSTATUS(pclose(p)) : -1;
    };
    std::string out;
    EXPECT_EQ(run("'" + hvsim + "' --bus virtualcan:can0", &out), 2);
    EXPECT_NE(out.find("usage: hvsim --bus"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run("'" + hvsim + "' --bus virtualcam:can0 --config /dev/null", &out), 1);
    EXPECT_NE(out.find("no CAN plugin \"virtualcam\""), std::string::npos) << out;

    // A running simulator on this test's own bus announces its module.
    canbus::VirtualBusServer server;
    ASSERT_TRUE(server.start(0));
    const std::string dir = std::getenv("OVRA_TEST_TMP") ? std::getenv("OVRA_TEST_TMP") : "/tmp";
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string desc = dir + "/cli.desc";
    FILE *f = std::fopen(desc.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("generic address=5 class=6\n", f);
    std::fclose(f);
    const std::string bus = "virtualcan:tcp://127.0.0.1:" + std::to_string(server.port()) + "/can0";
    std::string err;
    auto peer = canbus::Adapter::open(bus, &err);
    ASSERT_TRUE(peer) << err;
    std::vector<std::string> args{hvsim, "--bus", bus, "--config", desc};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, hvsim.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    EXPECT_TRUE(waitFrame(*peer, [](const canbus::Frame &fr) { return isAnnouncement(fr, 0x228); }, 5000));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ends cleanly on SIGTERM";
}

TEST(SimBus, PacedNodeTakesAndSendsFramesAtTheBitRate)
{
    EXPECT_EQ(hvsim::BusNode::frameBits(0), 47);
    EXPECT_EQ(hvsim::BusNode::frameBits(8), 111);
    hvsim::SimBus bus("generic address=1 class=6 logon=off\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    std::string err;
    auto peer = canbus::Adapter::open(bus.canbusName(), &err);
    ASSERT_TRUE(peer) << err;
    bus.node().setBitRate(125);  // 8 us per bit
    auto answeredAfter = [&](int requests, canbus::Frame *last) {
        const auto start = steady_clock::now();
        for (int i = 0; i < requests; ++i)
            peer->send(frame(0x209, {0xC0}));
        for (int i = 0; i < requests; ++i)
            if (!waitFrame(*peer, [](const canbus::Frame &f) { return f.id == 0x208 && f.data[0] == 0xC0; }, 1000, last))
                return microseconds(-1);
        return duration_cast<microseconds>(steady_clock::now() - start);
    };
    canbus::Frame got;
    for (int i = 0; i < 5; ++i) {
        const auto took = answeredAfter(1, &got);
        const int bits = hvsim::BusNode::frameBits(1) + hvsim::BusNode::frameBits(got.len);
        EXPECT_GE(took, microseconds(bits * 8)) << "request and answer on the wire";
    }
    // Ten requests at once: the bus carries them one after the other.
    const auto took = answeredAfter(10, &got);
    EXPECT_GE(took, microseconds(10 * (hvsim::BusNode::frameBits(1) + hvsim::BusNode::frameBits(got.len)) * 8));
    bus.node().setBitRate(0);
    EXPECT_LT(answeredAfter(10, &got), took) << "unpaced answers come at once";
}
