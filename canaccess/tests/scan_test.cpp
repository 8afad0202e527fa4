// The USB-CANmodul library through its exported functions, against simulated modules.
#include "testsupport.h"

#include "hvsim/generic.h"
#include "usbcanapi/usbcanapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>

using namespace cantest;
using namespace std::chrono;

namespace {

// Four adapters on the one simulated bus: devices 0 and 1 with both channels.
class Scan : public ::testing::Test {
protected:
    void SetUp() override
    {
        usbcanapi::testing::reset();
        bus = std::make_unique<hvsim::SimBus>("generic address=1 class=6 logon=off\n");
        ASSERT_TRUE(bus->ok()) << bus->error();
        const std::string s = bus->canbusName();
        ::setenv("OVRA_CANBUS", (s + "," + s + "," + s + "," + s).c_str(), 1);
        // The raw pointer is taken before the move, which leaves r empty. The bus owns the
        // Responder from then on.
        auto r = std::make_unique<Responder>();
        responder = r.get();
        bus->node().addDevice(std::move(r));
    }
    // The lines are released while the bus still stands. All four are released whether or not the
    // test opened them, so a test that stops at a failed ASSERT leaves no channel open for the
    // next one.
    void TearDown() override
    {
        for (uint16_t line = 0; line < 4; ++line)
            ReInitCanSystem(line);
        bus.reset();
    }
    // The scripted replies are changed inside withDevices because onFrame looks them up while the
    // bus runs; the device list itself is not needed. A second call for the same identifier
    // replaces the earlier frames.
    void respond(uint16_t id, std::vector<hvsim::Frame> frames)
    {
        bus->withDevices([&](std::vector<hvsim::Device *> &) { responder->replies[id] = std::move(frames); });
    }

    std::unique_ptr<hvsim::SimBus> bus;
    // Not owned: it points into bus and must not be used after bus.reset().
    Responder *responder = nullptr;
    char t[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
};

// Gives -1 for text that does not parse. The milliseconds are required but dropped: "01:02:03.500"
// gives (1 * 60 + 2) * 60 + 3 = 3723.
int secondsOfDay(const char *text)
{
    int h, m, s, ms;
    if (std::sscanf(text, "%d:%d:%d.%d", &h, &m, &s, &ms) != 4)
        return -1;
    return (h * 60 + m) * 60 + s;
}

int nowSecondsOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
}

}  // namespace

TEST_F(Scan, InitCanOpensDeviceAndChannelOfTheLine)
{
    char name[32] = "ovradesk";
    EXPECT_FALSE(InitCanSystem(1, 0, 0, 125, 0, name));
    EXPECT_STREQ(name, "No client ");
    // The refused call has overwritten the name, so it is filled in again before the next one.
    std::strcpy(name, "ovradesk");
    ASSERT_TRUE(InitCan(3, 125, 0, name));
    SetCanTimeOut(250);  // slow sanitizer builds
    EXPECT_STREQ(name, "ovradesk") << "the name is left as it was";
    auto p = usbcanapi::testing::lastInit(1, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->btr0, 0xC7);
    EXPECT_EQ(p->btr1, 0x23);
    EXPECT_EQ(p->outputControl, 0x1A);
    EXPECT_EQ(p->acceptanceMask, 0xFFFFFFFFu);
    EXPECT_EQ(p->rxBufferEntries, 4096);
    EXPECT_EQ(p->txBufferEntries, 4096);
    // The rate travels in one byte, so 1000 arrives as 1000 - 3 * 256 = 232. The registers
    // expected for it are the pair checked above for 125.
    struct Row {
        int kbit;
        uint8_t b0, b1;
    } rows[] = {{20, 0xE7, 0xB4}, {50, 0xCF, 0xB4}, {100, 0xC7, 0xB4}, {250, 0x03, 0x23}, {1000, 0xC7, 0x23}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.kbit);
        ASSERT_TRUE(InitCan(2, uint8_t(r.kbit), 0, name));
        p = usbcanapi::testing::lastInit(1, 0);
        EXPECT_EQ(p->btr0, r.b0);
        EXPECT_EQ(p->btr1, r.b1);
        ReInitCanSystem(2);
    }
    EXPECT_STREQ(GetDLLVer(), "1.02s");
    // The top digit of 0x3209 selects the line and the low eleven bits are the identifier: 0x3209
    // & 0x7FF = 0x209, the request identifier of module address 1.
    CanMsg m = msg({0xC0});
    EXPECT_TRUE(WriteReadfCan(0x3209, &m, t)) << "selector 3 reaches the module";
}

TEST_F(Scan, ClosingOneChannelKeepsTheDeviceForTheOther)
{
    char name[32] = "ovradesk";
    ASSERT_TRUE(InitCan(2, 125, 0, name));
    ASSERT_TRUE(InitCan(3, 125, 0, name));
    SetCanTimeOut(250);  // slow sanitizer builds
    ReInitCanClient(2, name);
    EXPECT_TRUE(usbcanapi::testing::deviceOpen(1));
    CanMsg m = msg({0xC0});
    EXPECT_TRUE(WriteReadfCan(0x3209, &m, t));
    ReInitCanClient(3, name);
    EXPECT_FALSE(usbcanapi::testing::deviceOpen(1));
    // Filled again because the answered request before it wrote its answer into m.
    m = msg({0xC0});
    EXPECT_FALSE(WriteReadfCan(0x3209, &m, t)) << "the state went with the last channel";
    SetCanTimeOut(5);  // no state object: no effect, no crash
    EXPECT_STREQ(GetCanStatus(3), "");
}

TEST_F(Scan, DriverCheckAndStatusTexts)
{
    EXPECT_TRUE(ConnectCANHw2Driver(5));
    usbcanapi::testing::setDeviceCount(0);
    EXPECT_FALSE(ConnectCANHw2Driver(5));
    // Ends the override, without which InitCan below would still meet a device count of 0.
    usbcanapi::testing::setDeviceCount(std::nullopt);

    char name[32] = "ovradesk";
    ASSERT_TRUE(InitCan(0, 125, 0, name));
    SetCanTimeOut(250);  // slow sanitizer builds
    EXPECT_STREQ(GetCanStatus(0), "OK");
    EXPECT_STREQ(GetCanStatus(2), "ILLHNDL") << "device 1 is not open";
    // A non-zero result picks the text by itself, and one without a name, such as 9, yields the
    // second value in decimal. With result 0 the CAN status decides: 3 holds only the queue bits 1
    // and 2 and no bus state, so the second value 77 is shown.
    struct Row {
        uint8_t result;
        uint16_t can, second;
        const char *text;
    } rows[] = {
        {0, 2, 0, "OVERRUN"}, {0, 4, 0, "BUSLIGHT"}, {0, 8, 0, "BUSHEAVY"}, {0, 16, 0, "BUSOFF"},
        {0, 3, 77, "77"},     {5, 0, 0, "ILLHW"},    {6, 0, 0, "ILLHNDL"},   {7, 0, 0, "ILLPARAM"},
        {12, 0, 0, "MAXINST"}, {9, 0, 42, "42"},
        // The bus's state ranks over the queues' bits: a full transmit queue (1), frames lost (2).
        {0, 16 | 1, 0, "BUSOFF"}, {0, 8 | 1, 0, "BUSHEAVY"}, {0, 4 | 1, 0, "BUSLIGHT"}, {0, 16 | 8 | 2 | 1, 0, "BUSOFF"},
        {0, 8 | 2, 0, "BUSHEAVY"},
    };
    for (const auto &r : rows) {
        usbcanapi::testing::setStatus(r.result, r.can, r.second);
        EXPECT_STREQ(GetCanStatus(0), r.text) << "result " << int(r.result) << ", CAN status " << r.can;
    }
    usbcanapi::testing::setStatus(std::nullopt);
}

TEST_F(Scan, EmptyRequestsAndAnswersAreAllowed)
{
    char name[32] = "ovradesk";
    ASSERT_TRUE(InitCan(0, 125, 0, name));
    SetCanTimeOut(250);  // slow sanitizer builds
    drainQueue();
    // The answer to a plain request comes on its identifier with the lowest bit cleared, 0x309 to
    // 0x308; the open request below has no such pairing.
    respond(0x309, {frame(0x308, {})});
    CanMsg m = msg({});
    EXPECT_TRUE(WriteReadfCan(0x309, &m, t)) << "sent, and the empty answer counts";
    EXPECT_EQ(m.len, 0);

    // Open request: the answer must come on exactly the identifier given.
    respond(0x30A, {frame(0x30A, {0xC0, 5})});
    m = msg({0xC0});
    EXPECT_TRUE(WriteReadfCanOpen(0x30A, &m, t));
    EXPECT_EQ(m.data[1], 5);
}

// The clocks jump by 16,253,928 ms, about 4 h 31 min, while the wall clock stands. A time on the
// old base is therefore some 16,254 s off, well past the 3600 s limit.
TEST_F(Scan, TimeBaseIsTakenAgainBeforeTheModuleClockWraps)
{
    char name[32] = "ovradesk";
    ASSERT_TRUE(InitCan(0, 125, 0, name));
    SetCanTimeOut(250);  // slow sanitizer builds
    drainQueue();
    uint16_t id;
    CanMsg m;
    // Just over 0xF80000 ms later by the tick count and the module clock.
    usbcanapi::testing::advanceClocks(0xF80000 + 1000);
    bus->node().inject(frame(0x101, {1}));
    ASSERT_TRUE(waitUntil([&] { return ReadfBuff(&id, &m, t); }));
    const int skew = std::abs(secondsOfDay(t) - nowSecondsOfDay());
    // The difference is taken around midnight: 23:59:59 against 00:00:01 is 86398 s apart, and
    // 86400 - 86398 = 2.
    EXPECT_GT(std::min(skew, 86400 - skew), 3600) << t << ": the frame of the batch is timed on the old base";
    // Sent only after the first frame was read; queued together with it, this frame could be timed
    // on the old base too.
    bus->node().inject(frame(0x102, {2}));
    ASSERT_TRUE(waitUntil([&] { return ReadfBuff(&id, &m, t); }));
    const int after = std::abs(secondsOfDay(t) - nowSecondsOfDay());
    EXPECT_LE(std::min(after, 86400 - after), 2) << t << ": later frames on the new base";
}

TEST_F(Scan, LogOnAndQueue)
{
    char name[32] = "ovradesk";
    ASSERT_TRUE(InitCan(0, 125, 0, name));
    SetCanTimeOut(250);  // slow sanitizer builds
    drainQueue();
    // The bus description has logon=off, so the module is asked for its announcement here. The
    // class 6 expected below comes from that description, and status starts at 1 so that the 0
    // shows it was written.
    bus->withDevice<hvsim::GenericModule>(0, [](hvsim::GenericModule &mod) { mod.restartLogOn(); });
    uint16_t id = 0;
    uint8_t status = 1, cls = 0;
    ASSERT_TRUE(waitUntil([&] { return CanLogOnOff(&id, &status, &cls, t); }));
    EXPECT_EQ(id, 0x208);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cls, 6);
    LogOnOff(0x208, 1, t);
    drainQueue();
    bus->node().inject(frame(0x111, {0x11}));
    // Waiting for a frame does not take it: ReadfBuff still finds it afterwards.
    EXPECT_TRUE(CanRcvEvnt(100));
    CanMsg m;
    ASSERT_TRUE(ReadfBuff(&id, &m, t));
    EXPECT_EQ(id, 0x111);
}

TEST_F(Scan, ANewSessionStartsWithAnEmptyQueue)
{
    char name[32] = "ovradesk";
    ASSERT_TRUE(InitCan(0, 125, 0, name));
    SetCanTimeOut(250);
    expectANewSessionStartsWithAnEmptyQueue(*bus, [&] { return bool(InitCan(0, 125, 0, name)); });
}

TEST_F(Scan, DirectReadsOnAnotherThreadNeverTakeAnAnswer)
{
    char name[32] = "ovradesk";
    ASSERT_TRUE(InitCan(0, 125, 0, name));
    expectDirectReadsBesideRequestsTakeNoAnswer();
}

// No second channel may be opened here: it would acknowledge the frames, and the bus would not
// look dead once the simulator leaves.
TEST_F(Scan, BusStatusWhileTheOnlyOtherNodeLeavesAndComesBack)
{
    char name[32] = "ovradesk";
    ASSERT_TRUE(InitCan(0, 125, 0, name));  // the one channel of the library on the bus
    SetCanTimeOut(250);
    expectBusStatusFollowsTheOtherNode(*bus);
}

TEST_F(Scan, ANewInitialisationIsJudgedByTheBus)
{
    char name[32] = "ovradesk";
    ASSERT_TRUE(InitCan(0, 125, 0, name));
    // The false says the status is not kept: releasing and initialising starts a new controller
    // state, so the helper skips its check for "BUSHEAVY" right after the reset. It calls this
    // twice, first on the dead bus and then with the node back.
    expectAResetAdapterFollowsTheBus(*bus, false, [&] {
        ReInitCanSystem(0);
        return InitCan(0, 125, 0, name) != 0;
    });
}

// CanDelay waits on the module clock; a module whose time can no longer be read mid-wait (its device
// gone) holds the caller no longer than the time asked on this machine's clock.
TEST_F(Scan, CanDelayEndsWhenTheModuleTimeCannotBeRead)
{
    char name[32] = "ovradesk";
    ASSERT_TRUE(InitCan(0, 125, 0, name));
    auto waited = std::async(std::launch::async, [] {
        const auto start = steady_clock::now();
        CanDelay(300);
        return steady_clock::now() - start;
    });
    // Gives CanDelay time to be well into its 300 ms before the devices vanish.
    std::this_thread::sleep_for(milliseconds(50));
    usbcanapi::testing::reset();  // every device closed: its module time reads fail
    // The wait is bounded because the destructor of a future from std::async blocks until its
    // thread ends, which would turn a failure into a hang.
    if (waited.wait_for(seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "CanDelay(300) still waits after 10 s";
        std::_Exit(1);  // the waiting thread cannot be joined
    }
    EXPECT_GE(waited.get(), milliseconds(300));
}

TEST_F(Scan, OnlyTwoOrThreeByteFramesAreAnnouncementsAndCanDelayWaitsLongEnough)
{
    char name[32] = "ovradesk";
    ASSERT_TRUE(InitCan(0, 125, 0, name));
    expectOnlyShortAnnouncementsLogOn(*bus);
    expectCanDelayWaitsAtLeastTheTimeAsked();
}

// Does not build on Scan, since the helper starts a simulator process of its own for each delay
// and points OVRA_CANBUS at it.
class ScanStall : public ::testing::TestWithParam<StallTransport> {};

TEST_P(ScanStall, RequestsAnsweredInTimeSucceedWhileTheTransportThreadIsHeld)
{
    usbcanapi::testing::reset();
    char name[32];
    expectRequestsAnsweredInTimeSucceedWhileTheTransportIsHeld(
        "scan-stall", GetParam(),
        [&] {
            // Copied in on each attempt, because the helper polls this callback until it succeeds
            // and a refused initialisation can overwrite the name.
            std::strcpy(name, "ovradesk");
            return InitCan(0, 125, 0, name) != 0;
        },
        [] { ReInitCanSystem(0); });
}

// The generator gives the tests readable names in place of index numbers; googletest accepts only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Adapters, ScanStall, ::testing::Values(StallTransport::VirtualBus, StallTransport::RawCanSocket),
                         [](const auto &info) {
                             return info.param == StallTransport::VirtualBus ? "VirtualBus" : "RawCanSocket";
                         });

// The interface of a line on the kernel's raw CAN socket taken down and up, unplugged, its transmit queue
// full, its controller bus-off at open.
TEST(ScanRawCan, ALineFollowsItsInterface)
{
    usbcanapi::testing::reset();
    char name[32];
    // "0" is the status text expected while the transmit queue is full: that is no bus state, so a
    // number is shown, as with the 77 in DriverCheckAndStatusTexts.
    expectARawCanLineFollowsItsInterface(
        "scan-rawcan", "0",
        [&] {
            std::strcpy(name, "ovradesk");
            return InitCan(0, 125, 0, name) != 0;
        },
        [] { ReInitCanSystem(0); });
}
