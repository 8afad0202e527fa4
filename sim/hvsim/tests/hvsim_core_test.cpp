// Bus node, module base and SimBus fixture, seen from a plain adapter on the same virtual bus.
#include "families/classic.h"
#include "families/iocard.h"
#include "hvsim/description.h"
#include "hvsim/generic.h"
#include "hvsim/simbus.h"

#include "canbus/canbus.h"
#include "canbus/virtualbus.h"
#include "support/spawnprogram.h"
#include "testsupport/testwait.h"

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
    // Lost while it holds an answer back: that answer never leaves either.
    bus.withDevice<hvsim::GenericModule>(0, [](hvsim::GenericModule &m) {
        m.faults.silent = false;
        m.faults.answerDelayMs = 80;
    });
    bus.node().setTracing(true);
    peer->send(frame(id1 | 1, {0xC0}));
    // Once the node has heard the request, the module has it and holds its answer back.
    ASSERT_TRUE(platform::test::waitUntil([&] {
        for (const auto &t : bus.node().takeTrace())
            if (!t.sent && t.frame.id == (id1 | 1))
                return true;
        return false;
    }));
    bus.withDevice<hvsim::GenericModule>(0, [](hvsim::GenericModule &m) { m.faults.silent = true; });
    EXPECT_FALSE(waitFrame(*peer, [&](const canbus::Frame &f) { return f.id == id1; }, 200, &got));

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
    const pid_t pid = platform::spawnProgram(hvsim, {"--bus", bus, "--config", desc});
    ASSERT_GT(pid, 0);
    // A loaded machine (or a sanitizer build) may take a few seconds to start the program.
    EXPECT_TRUE(waitFrame(*peer, [](const canbus::Frame &fr) { return isAnnouncement(fr, 0x228); }, 20000));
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

TEST(Description, PerChannelListsFallBackToTheDefault)
{
    std::vector<hvsim::DeviceLine> lines;
    std::string err;
    ASSERT_TRUE(hvsim::parseDescription("module a=2000 b=1000,,1500 c=1:500,3:7,9:1,x:2 d=1,zz,3 e=", &lines, &err));
    const hvsim::DeviceLine &l = lines[0];
    struct Case {
        const char *key;
        std::vector<double> want;
    } cases[] = {
        {"a", {2000, 2000, 2000, 2000}},  // one value: every channel
        {"b", {1000, 3000, 1500, 3000}},  // in order; empty and missing entries: the default
        {"c", {3000, 500, 3000, 7}},      // by channel number; out of range and bad numbers ignored
        {"d", {1, 3000, 3, 3000}},        // an entry that is no number keeps the default
        {"e", {3000, 3000, 3000, 3000}},
        {"missing", {3000, 3000, 3000, 3000}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(l.getList(c.key, 4, 3000), c.want) << c.key;
    EXPECT_TRUE(l.getList("a", 0, 1).empty());
    // Channels numbered from 1 (two-channel modules): "1:500" is the first entry, "0:..." none.
    EXPECT_EQ(l.getList("c", 2, 3000, 1), (std::vector<double>{500, 3000}));
}

namespace {
struct CaptureBus : hvsim::BusPort {
    std::vector<hvsim::Frame> sent;
    void send(const hvsim::Frame &f) override { sent.push_back(f); }
    int64_t nowMs() const override { return 0; }
};

// The answer of a device to a read of code on page 1 (identifier | 1) or page 2 (identifier | 3).
template <class Device>
hvsim::Frame readItem(Device &d, CaptureBus &bus, int page, uint8_t code)
{
    bus.sent.clear();
    d.onFrame(hvsim::Frame::make(uint16_t(d.moduleId() | (page == 1 ? 1 : 3)), {code}), bus);
    return bus.sent.empty() ? hvsim::Frame{} : bus.sent.back();
}
uint16_t rawValue(const hvsim::Frame &f) { return uint16_t(f.data[1] << 8 | f.data[2]); }
}  // namespace

// A module with per-channel nominal values answers them per channel and converts loads, trips and
// ramps with each channel's own nominal.
TEST(ClassicSim, PerChannelNominalValues)
{
    std::vector<hvsim::DeviceLine> lines;
    ASSERT_TRUE(hvsim::parseDescription("module class=6 address=3 vnom=3000 inom=3000 chvnom=3000,1500 "
                                        "chinom=,1000 load=10 logon=off\n",
                                        &lines, nullptr));
    hvsim::ClassicModule m(lines[0]);
    CaptureBus bus;
    const uint16_t id = m.moduleId();
    auto read = [&](int page, uint8_t code) { return readItem(m, bus, page, code); };
    // {Vm, Ve, Im, Ie}: 3000 V = 30e2, 3000 uA = 30e-4 A; 1500 V = 15e2, 1000 uA = 10e-4 A; channel 2 = module.
    const hvsim::Frame n0 = read(2, 0x90), n1 = read(2, 0x91), n2 = read(2, 0x92);
    EXPECT_EQ(std::vector<int>(n0.data.begin() + 1, n0.data.begin() + 5), (std::vector<int>{30, 2, 30, 0xFC}));
    EXPECT_EQ(std::vector<int>(n1.data.begin() + 1, n1.data.begin() + 5), (std::vector<int>{15, 2, 10, 0xFC}));
    EXPECT_EQ(std::vector<int>(n2.data.begin() + 1, n2.data.begin() + 5), (std::vector<int>{30, 2, 30, 0xFC}));

    // Half nominal on channels 0 and 1, both on: the first tick starts the clock, the second ramps.
    m.onFrame(hvsim::Frame::make(id, {0xA0, 0x61, 0xA8}), bus);
    m.onFrame(hvsim::Frame::make(id, {0xA1, 0x61, 0xA8}), bus);
    m.onFrame(hvsim::Frame::make(id, {0xCC, 0x00, 0x03}), bus);
    m.onFrame(hvsim::Frame::make(id, {0xD0, 0x13, 0x88}), bus);  // a tenth of the module's nominal per second
    m.onTick(bus);
    std::this_thread::sleep_for(milliseconds(20));
    m.onTick(bus);
    ASSERT_GT(m.output(0), 0.0);
    ASSERT_LT(m.output(1), 25000.0);
    // The module's ramp speed in volts: channel 1's raw steps are half as many volts, so twice as many.
    EXPECT_NEAR(m.output(1) / m.output(0), 2.0, 0.01);

    m.onFrame(hvsim::Frame::make(id, {0xD0, 0xC3, 0x50}), bus);  // the module's nominal voltage per second
    // At the set voltage: 1500 V / 10 MOhm = 150 uA of 3000 uA nominal; 750 V / 10 MOhm = 75 uA of 1000 uA.
    for (int i = 0; i < 400 && (m.output(0) < 25000 || m.output(1) < 25000); ++i) {
        std::this_thread::sleep_for(milliseconds(10));
        m.onTick(bus);
    }
    const auto raw = rawValue;
    EXPECT_EQ(raw(read(1, 0x90)), 2500);
    EXPECT_EQ(raw(read(1, 0x91)), 3750);
}

TEST(ClassicSim, TripThresholdPerChannelNominalCurrent)
{
    std::vector<hvsim::DeviceLine> lines;
    ASSERT_TRUE(hvsim::parseDescription("module class=3 address=4 inom=3000 chinom=3000,1000,6000 trip=1500\n"
                                        "module class=1 address=5 inom=3000 chinom=3000,1000,6000 trip=1500\n",
                                        &lines, nullptr));
    hvsim::ClassicModule m(lines[0]);
    // 1500 uA: half of channel 0's nominal, all of channel 1's (capped), a quarter of channel 2's.
    EXPECT_EQ(m.currentTrip(0), 5000000u);
    EXPECT_EQ(m.currentTrip(1), 10000000u);
    EXPECT_EQ(m.currentTrip(2), 2500000u);
    EXPECT_EQ(m.currentTrip(3), 5000000u);
    // An 8-channel trip module scales by the module's nominal current whatever its channels report.
    hvsim::ClassicModule trip(lines[1]);
    for (int ch : {0, 1, 2})
        EXPECT_EQ(trip.currentTrip(ch), 5000000u) << "channel " << ch;
}

// The hardware limits are shares of the module's nominal values: a channel with a smaller nominal reaches
// them only at a larger share of its own.
TEST(ClassicSim, HardwareLimitsAreSharesOfTheModulesNominal)
{
    std::vector<hvsim::DeviceLine> lines;
    // Limits at half the module's nominal: 1500 V and 1500 uA.
    ASSERT_TRUE(hvsim::parseDescription("module class=0 address=3 vnom=3000 inom=3000 chvnom=3000,1000 "
                                        "hwvlimit=25000 hwilimit=25000 load=1 ramp=instant logon=off\n",
                                        &lines, nullptr));
    hvsim::ClassicModule m(lines[0]);
    CaptureBus bus;
    const uint16_t id = m.moduleId();
    auto group = [&](uint8_t code) { return rawValue(readItem(m, bus, 1, code)); };
    // 80 % on both: 2400 V (2400 uA at 1 MOhm) on channel 0, 800 V (800 uA) on channel 1.
    m.onFrame(hvsim::Frame::make(id, {0xA0, 0x9C, 0x40}), bus);
    m.onFrame(hvsim::Frame::make(id, {0xA1, 0x9C, 0x40}), bus);
    m.onFrame(hvsim::Frame::make(id, {0xCC, 0x00, 0x03}), bus);
    m.onTick(bus);
    std::this_thread::sleep_for(milliseconds(20));
    m.onTick(bus);
    ASSERT_EQ(m.output(1), 40000.0);
    EXPECT_EQ(group(0xC4), 0x0001);  // voltage limit: channel 0 only
    EXPECT_EQ(group(0xC8), 0x0001);  // current limit: channel 0 only
}

// An I/O card reports its channel count apart from the 16 channels it answers, keeps a nominal record per
// channel and reports the status and group words a test gives it.
TEST(IoCardSim, ReportedCountPerChannelNominalsAndStatusHooks)
{
    std::vector<hvsim::DeviceLine> lines;
    ASSERT_TRUE(hvsim::parseDescription("module class=5 address=4 channels=4 vnom=3000 inom=1000 chvnom=,2000 logon=off\n"
                                        "module class=4 address=5 logon=off\n",
                                        &lines, nullptr));
    hvsim::IoCard card(lines[0]);
    CaptureBus bus;
    const uint16_t id = card.moduleId();
    auto read = [&](int page, uint8_t code) { return readItem(card, bus, page, code); };
    const auto raw = rawValue;
    EXPECT_EQ(read(1, 0xE0).data[6], 4);
    EXPECT_EQ(hvsim::IoCard(lines[1]).channels(), 8);  // the default card reports eight
    // Channel 9 (the set current of row 2) answers although the card reports four.
    card.onFrame(hvsim::Frame::make(id, {0xA9, 0x30, 0x39}), bus);
    EXPECT_EQ(raw(read(1, 0xA9)), 0x3039);
    // {Vm, Ve, Im, Ie}: 3000 V = 30e2, 2000 V = 200e1, 1000 uA = 1e-3 A.
    const hvsim::Frame n0 = read(2, 0x90), n1 = read(2, 0x91), n15 = read(2, 0x9F);
    EXPECT_EQ(std::vector<int>(n0.data.begin() + 1, n0.data.begin() + 5), (std::vector<int>{30, 2, 1, 0xFD}));
    EXPECT_EQ(std::vector<int>(n1.data.begin() + 1, n1.data.begin() + 5), (std::vector<int>{200, 1, 1, 0xFD}));
    EXPECT_EQ(std::vector<int>(n15.data.begin() + 1, n15.data.begin() + 5), (std::vector<int>{30, 2, 1, 0xFD}));

    card.setChannelStatus(2, 0x8400);
    card.setGroupWord(1, 0x0004);
    card.setGroupWord(3, 0x00A0);
    EXPECT_EQ(raw(read(1, 0xB2)), 0x8400);
    EXPECT_EQ(raw(read(1, 0xC4)), 0x0004);
    EXPECT_EQ(raw(read(1, 0xF8)), 0x00A0);
    // Back to the word the card forms: channel 2's voltage-limit bit shows as a voltage error.
    card.setChannelStatus(2, std::nullopt);
    EXPECT_EQ(raw(read(1, 0xB2)), 0x8000);
}
