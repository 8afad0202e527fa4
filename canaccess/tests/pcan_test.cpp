// The PCAN library through its exported functions, against simulated modules on a virtual bus.
#include "testsupport.h"
#include "support/localport.h"
#include "support/spawnprogram.h"

#include "hvsim/generic.h"
#include "pcanapi/pcanapi.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace cantest;
using namespace std::chrono;

namespace {

constexpr uint16_t kSlack = 250;
const char *kModules = "generic address=1 class=6 logon=off\ngeneric address=2 class=0 logon=off\n";

class Pcan : public ::testing::Test {
protected:
    void SetUp() override
    {
        pcanapi::testing::reset();
        bus = std::make_unique<hvsim::SimBus>(kModules);
        ASSERT_TRUE(bus->ok()) << bus->error();
        auto r = std::make_unique<Responder>();
        responder = r.get();
        bus->node().addDevice(std::move(r));
        std::strcpy(name, "ovradesk");
        ASSERT_TRUE(InitCan(0, 125, 0, name)) << name << " " << pcanapi::testing::lastConnectError();
        // A generous time-out keeps answered requests reliable in slow sanitizer builds; the tests
        // of the time-out itself set 30 ms again.
        SetCanTimeOut(kSlack);
        drainQueue();
    }
    void TearDown() override
    {
        char n[64] = "ovradesk";
        ReInitCanClient(0, n);
        bus.reset();
    }
    void respond(uint16_t id, std::vector<hvsim::Frame> frames)
    {
        bus->withDevices([&](std::vector<hvsim::Device *> &) { responder->replies[id] = std::move(frames); });
    }
    template <class Fn>
    void module(size_t index, Fn fn)
    {
        bus->withDevice<hvsim::GenericModule>(index, fn);
    }
    std::vector<hvsim::Frame> sentToBus()  // frames the simulator received, oldest first
    {
        std::vector<hvsim::Frame> out;
        for (auto &e : bus->node().takeTrace())
            if (!e.sent)
                out.push_back(e.frame);
        return out;
    }

    std::unique_ptr<hvsim::SimBus> bus;
    Responder *responder = nullptr;
    char name[64];
    char t[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
};

}  // namespace

// First in this file: nothing has initialised the library yet, so there is no bus status to report.
TEST(PcanBeforeInit, NoBusStatusBeforeTheFirstInitialisation)
{
    EXPECT_STREQ(GetCanStatus(0), "");
}

TEST_F(Pcan, InitRegistersTheLineNetAndRenamesTheClient)
{
    EXPECT_STREQ(name, "Client ovradesk");
    auto nets = pcanapi::testing::nets();
    ASSERT_EQ(nets.size(), 1u);
    EXPECT_EQ(nets[0].name, "ovranet0");
    EXPECT_EQ(nets[0].busTiming, 0xC723);
    EXPECT_STREQ(GetDLLVer(), "2.65p");
    EXPECT_STREQ(GetCanStatus(0), "OK");
}

TEST(PcanInit, FailuresNameTheirStepWithoutHanging)
{
    hvsim::SimBus bus("generic address=1 class=6 logon=off\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    struct Row {
        const char *canbus;  // null: the simulator's bus
        uint16_t line;
        int kbit;  // the export takes a byte: 1000 arrives as 1000 & 0xFF
        const char *text;
        const char *status;  // of the hardware the initialisation found, after the release that follows
    } rows[] = {
        {nullptr, 0, 1000, "Error while registering net!", "OK"},
        {nullptr, 0, 33, "Error while registering net!", "OK"},
        {nullptr, 5, 125, "Error while registering hardware !", "ILLHW"},  // no hardware for line 5
        // The adapter cannot be opened: the step's text, then the adapter's reason (cut to the name buffer).
        {"nosuchplugin:can0", 0, 125, "Error while connecting to net: no CAN plugin \"nosuchplugin\" (av", "ILLHW"},
        {"virtualcan:bogus", 0, 125, "Error while connecting to net: Invalid interface 'bogus'.", "ILLHW"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.canbus ? r.canbus : "sim") + " " + std::to_string(r.kbit));
        pcanapi::testing::reset();
        ::setenv("OVRA_CANBUS", r.canbus ? r.canbus : bus.canbusName().c_str(), 1);
        char n[64] = "ovradesk";
        const auto start = steady_clock::now();
        EXPECT_FALSE(InitCan(r.line, uint8_t(r.kbit), 0, n));
        EXPECT_STREQ(n, r.text);
        EXPECT_LT(steady_clock::now() - start, seconds(3));
        if (r.canbus) {
            const std::string why = pcanapi::testing::lastConnectError();
            EXPECT_NE(why.find(r.canbus), std::string::npos) << why;
        }
        ReInitCanSystem(r.line);
        EXPECT_STREQ(GetCanStatus(r.line), r.status);
        EXPECT_TRUE(pcanapi::testing::nets().empty());
        EXPECT_TRUE(pcanapi::testing::clients().empty());
    }
    char n[64] = "ovradesk";
    ::setenv("OVRA_CANBUS", bus.canbusName().c_str(), 1);
    EXPECT_FALSE(ReadfBuff(nullptr, nullptr, nullptr)) << "calls before a successful initialisation fail";
    // The bus status is that of the last initialisation's hardware, whose adapter could not be opened.
    EXPECT_STREQ(GetCanStatus(0), "ILLHW");
    CanMsg m = msg({0xC0});
    EXPECT_FALSE(WriteReadfCan(0x209, &m, nullptr));
    EXPECT_TRUE(InitCan(0, 125, 0, n)) << n;
    ReInitCanClient(0, const_cast<char *>("ovradesk"));
}

TEST(PcanInit, InitCanSystemWritesPcanCfgForPlugAndPlayHardwareOnly)
{
    hvsim::SimBus bus("generic address=1 class=6 logon=off\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    const auto dir = workFolder("pcancfg");
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir.c_str()), 0);

    pcanapi::testing::reset();
    char n[64] = "ovradesk";
    ASSERT_TRUE(InitCanSystem(5, 0, 0, 125, 0, n)) << n;
    EXPECT_EQ(pcanapi::testing::nets().at(0).name, "ovranet1");
    std::ifstream cfg(dir / "pcan.cfg");
    ASSERT_TRUE(cfg.good());
    std::string line;
    int lines = 0;
    while (std::getline(cfg, line))
        ++lines;
    EXPECT_EQ(lines, 4);
    ReInitCanSystem(0);
    std::filesystem::remove(dir / "pcan.cfg");

    // ISA and dongle hardware is registered (and removed again at release); no file.
    std::strcpy(n, "ovradesk");
    ASSERT_TRUE(InitCanSystem(1, 0x378, 7, 125, 0, n)) << n;
    EXPECT_EQ(pcanapi::testing::hardware(), std::vector<uint8_t>{1});
    EXPECT_FALSE(std::filesystem::exists(dir / "pcan.cfg"));
    CanMsg m = msg({0xC0});
    EXPECT_TRUE(WriteReadfCan(0x209, &m, nullptr));
    ReInitCanSystem(0);
    EXPECT_TRUE(pcanapi::testing::hardware().empty());
    EXPECT_TRUE(pcanapi::testing::nets().empty());
    EXPECT_TRUE(pcanapi::testing::clients().empty());
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(PcanInit, ReleaseRemovesStaleRegistrationsOfTheLine)
{
    hvsim::SimBus bus("generic address=1 class=6 logon=off\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    pcanapi::testing::reset();
    // Left behind by a program that ended without releasing: a net on our hardware, a client
    // connected to it, and a client connected to nothing.
    pcanapi::testing::addStaleNet(3, "oldnet", 16);
    pcanapi::testing::addStaleClient("crashed", 3);
    pcanapi::testing::addStaleClient("orphan", 0);
    char n[64] = "ovradesk";
    ASSERT_TRUE(InitCan(0, 125, 0, n)) << n;
    ReInitCanSystem(0);
    EXPECT_TRUE(pcanapi::testing::nets().empty());
    EXPECT_TRUE(pcanapi::testing::clients().empty());

    // ReInitCanClient removes only the clients of its name and keeps the net.
    std::strcpy(n, "ovradesk");
    ASSERT_TRUE(InitCan(0, 125, 0, n)) << n;
    pcanapi::testing::addStaleClient("other", 1);
    ReInitCanClient(0, const_cast<char *>("ovradesk"));
    EXPECT_EQ(pcanapi::testing::clients(), std::vector<std::string>{"other"});
    EXPECT_EQ(pcanapi::testing::nets().size(), 1u);
}

TEST(PcanDriver, ConnectChecksTheDriverOfTheHardwareType)
{
    pcanapi::testing::reset();
    for (int type = 0; type <= 4; ++type)
        EXPECT_TRUE(ConnectCANHw2Driver(uint8_t(type))) << type;
    pcanapi::testing::setDriverPresent("pcan_usb", false);
    EXPECT_FALSE(ConnectCANHw2Driver(3));
    EXPECT_TRUE(ConnectCANHw2Driver(4));
    pcanapi::testing::setDriverPresent("peakcan", false);
    for (int type = 0; type <= 2; ++type)
        EXPECT_FALSE(ConnectCANHw2Driver(uint8_t(type))) << type;
    EXPECT_FALSE(ConnectCANHw2Driver(9));
    pcanapi::testing::reset();
    ::setenv("OVRA_PCAN_ABSENT_DRIVERS", "pcan_pci", 1);
    EXPECT_FALSE(ConnectCANHw2Driver(4));
    ::unsetenv("OVRA_PCAN_ABSENT_DRIVERS");
}

TEST_F(Pcan, StatusWordsAsText)
{
    struct Row {
        uint32_t status;
        const char *text;
    } rows[] = {{0, "OK"}, {2, "OVERRUN"}, {8, "BUSHEAVY"}, {0x200, "NOVXD"}, {0x1400, "ILLHW"}, {0x1234, "4660"}};
    for (const auto &r : rows) {
        pcanapi::testing::setStatusOverride(r.status);
        EXPECT_STREQ(GetCanStatus(0), r.text);
    }
    const int hw = pcanapi::testing::hardwareResets(), cl = pcanapi::testing::clientResets();
    pcanapi::testing::setStatusOverride(0x10);
    EXPECT_STREQ(GetCanStatus(0), "BUSOFF");
    EXPECT_EQ(pcanapi::testing::hardwareResets(), hw + 1);
    EXPECT_EQ(pcanapi::testing::clientResets(), cl + 1);
    pcanapi::testing::setStatusOverride(std::nullopt);
}

TEST_F(Pcan, UnsolicitedFramesQueueInArrivalOrderAndOnlyDataFrames)
{
    uint16_t id;
    CanMsg m;
    EXPECT_FALSE(ReadfBuff(&id, &m, t));
    auto remote = frame(0x123, {});
    remote.remote = true;
    bus->node().inject(frame(0x101, {1}));
    bus->node().inject(remote);
    bus->node().inject(frame(0x102, {2, 2}));
    // An extended frame from a plain peer on the same bus.
    std::string err;
    auto peer = canbus::Adapter::open(bus->canbusName(), &err);
    ASSERT_TRUE(peer) << err;
    canbus::Frame ext;
    ext.id = 0x1ABCDE;
    ext.extended = true;
    ext.len = 1;
    peer->send(ext);
    bus->node().inject(frame(0x103, {3, 3, 3}));

    std::vector<std::pair<uint16_t, int>> got;
    ASSERT_TRUE(waitUntil([&] {
        while (ReadfBuff(&id, &m, t))
            got.emplace_back(id, m.len);
        return got.size() >= 3;
    }));
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(ReadfBuff(&id, &m, t));
    const std::vector<std::pair<uint16_t, int>> want{{0x101, 1}, {0x102, 2}, {0x103, 3}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::strlen(t), 12u) << t;
}

TEST_F(Pcan, FileTimesAreOnTheSystemClock)
{
    using namespace std::chrono;
    auto unixSeconds = [](const OvraFileTime &ft) {
        const uint64_t v = uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
        return int64_t(v / 10000000) - 11644473600LL;
    };
    const int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    bus->node().inject(frame(0x101, {1}));
    uint16_t id;
    CanMsg m;
    OvraFileTime ft{0, 0};
    ASSERT_TRUE(waitUntil([&] { return ReadfBuffFTime(&id, &m, t, &ft); }));
    EXPECT_LE(std::llabs(unixSeconds(ft) - now), 5);

    CanMsg r = msg({0xC0});
    ft = {0, 0};  // no send delay
    ASSERT_TRUE(WriteReadfCanFTime(0x209, &r, &ft));
    EXPECT_EQ(r.data[0], 0xC0);
    EXPECT_LE(std::llabs(unixSeconds(ft) - now), 5);
    EXPECT_FALSE(ReadfCan(&id, &m, t)) << "the receive thread has taken every frame";
}

TEST_F(Pcan, LogOnScanRequeuesAFrameThatIsNoAnnouncement)
{
    bus->node().inject(frame(0x111, {0x11}));
    bus->node().inject(frame(0x112, {0x12}));
    EXPECT_TRUE(CanRcvEvnt(0)) << "frames were queued";
    std::this_thread::sleep_for(milliseconds(30));
    uint16_t id = 0;
    uint8_t status = 0, cls = 0xEE;
    EXPECT_FALSE(CanLogOnOff(&id, &status, &cls, t));
    CanMsg m;
    ASSERT_TRUE(ReadfBuff(&id, &m, t));
    EXPECT_EQ(id, 0x112);
    ASSERT_TRUE(ReadfBuff(&id, &m, t));
    EXPECT_EQ(id, 0x111) << "the frame the scan took comes back last";

    // An announcement while the scan waits.
    module(0, [](hvsim::GenericModule &mod) {
        mod.setGeneralStatus(0x40);
        mod.restartLogOn();
    });
    id = 0;
    ASSERT_TRUE(waitUntil([&] { return CanLogOnOff(&id, &status, &cls, t); }));
    EXPECT_EQ(id, 0x208);
    EXPECT_EQ(status, 0x40);
    EXPECT_EQ(cls, 6);
    LogOnOff(0x208, 1, t);
}

TEST_F(Pcan, RequestsMatchTheirAnswersOnly)
{
    bus->node().setTracing(true);
    struct Row {
        const char *name;
        int call;  // 0 write-read, 1 remote, 2 DBT, 3 open
        uint16_t id;
        CanMsg request;
        hvsim::Frame reply;
        bool answered;
    } rows[] = {
        {"classic-read", 0, 0x309, msg({0xA0}), frame(0x308, {0xA0, 0x12, 0x34}), true},
        {"classic-other-command-queued", 0, 0x309, msg({0xA0}), frame(0x308, {0xA8, 0x12}), false},
        {"object-subindex-differs", 0, 0x309, msg({0x41, 0x02}), frame(0x308, {0x41, 0x03, 7}), false},
        {"remote-crate-scan", 1, 0x7E8, msg({}), frame(0x7E7, {0x21, 0x22}), true},
        {"dbt", 2, 0x7E8, msg({0x01, 0x05}), frame(0x7E7, {0x05, 0x99}), true},
        {"open", 3, 0x309, msg({0xC0, 0x01}), frame(0x308, {0xC0, 0x77}), true},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        drainQueue();
        respond(r.id, {r.reply});
        CanMsg m = r.request;
        OvraFileTime ft{0, 0};
        std::strcpy(t, "00:00:00.000");
        bool ok = false;
        switch (r.call) {
        case 0: ok = WriteReadfCan(r.id, &m, t); break;
        case 1: ok = WriteReadRTRfCan(r.id, &m, t); break;
        case 2: ok = WriteReadfCanDBTFTime(r.id, &m, &ft); break;
        case 3: ok = WriteReadfCanOpen(r.id, &m, t); break;
        }
        EXPECT_EQ(ok, r.answered);
        uint16_t qid;
        CanMsg q;
        if (ok) {
            EXPECT_EQ(m.len, r.reply.len);
            EXPECT_EQ(0, std::memcmp(m.data, r.reply.data.data(), r.reply.len));
            EXPECT_EQ(drainQueue(), 0);
            if (r.call == 2)
                EXPECT_NE(ft.dwHighDateTime, 0u);
        } else {
            ASSERT_TRUE(waitUntil([&] { return ReadfBuff(&qid, &q, t); }, 500)) << "the reply waits in the queue";
            EXPECT_EQ(qid, r.reply.id);
            EXPECT_EQ(q.data[0], r.reply.data[0]);
        }
        respond(r.id, {});
    }
    // The remote request went out as a remote frame of length 0.
    bool sawRemote = false;
    for (auto &f : sentToBus())
        sawRemote = sawRemote || (f.id == 0x7E8 && f.remote && f.len == 0);
    EXPECT_TRUE(sawRemote);
}

TEST_F(Pcan, RequestLengthRules)
{
    bus->node().setTracing(true);
    CanMsg empty = msg({});
    EXPECT_FALSE(WriteReadfCan(0x209, &empty, t)) << "a request of length 0 is refused";
    CanMsg big = msg({0xA0, 1, 2, 3, 4, 5, 6, 7});
    big.len = 12;
    EXPECT_TRUE(WriteReadfCan(0x209, &big, t));
    std::vector<hvsim::Frame> frames;
    ASSERT_TRUE(waitUntil([&] {
        for (auto &f : sentToBus())
            frames.push_back(f);
        return !frames.empty();
    }));
    ASSERT_EQ(frames.size(), 1u) << "nothing was sent for the empty request";
    EXPECT_EQ(frames[0].len, 8);
    // An answer of length 0 counts as no answer.
    respond(0x309, {frame(0x308, {})});
    CanMsg m = msg({0x00});
    EXPECT_FALSE(WriteReadfCan(0x309, &m, t));
}

TEST_F(Pcan, LateAnswerNeverCompletesTheNextRequest)
{
    SetCanTimeOut(30);
    module(0, [](hvsim::GenericModule &m) { m.faults.answerDelayMs = 45; });
    CanMsg m = msg({0xC0});
    EXPECT_FALSE(WriteReadfCan(0x209, &m, t)) << "answer comes after the 30 ms time-out";
    uint16_t id;
    CanMsg q;
    ASSERT_TRUE(waitUntil([&] { return ReadfBuff(&id, &q, t); })) << "the late answer went to the queue";
    module(0, [](hvsim::GenericModule &mod) { mod.faults.silent = true; });
    EXPECT_EQ(id, 0x208);
    EXPECT_EQ(q.data[0], 0xC0);
    CanMsg again = msg({0xC0});
    EXPECT_FALSE(WriteReadfCan(0x209, &again, t)) << "the silent module cannot have answered";
}

TEST_F(Pcan, DbtTimeOutAdaptsBetweenTwoAndNinety)
{
    SetCanTimeOut(30);
    CanMsg m = msg({0x01, 0x05});
    OvraFileTime ft{0, 0};
    for (int i = 0; i < 100; ++i)
        WriteReadfCanDBTFTime(0x7E8, &m, &ft);
    // The shortest of a few unanswered calls: a loaded machine may stall one of them, never all.
    auto shortest = milliseconds(1000);
    for (int i = 0; i < 5; ++i) {
        const auto begin = steady_clock::now();
        WriteReadfCanDBTFTime(0x7E8, &m, &ft);
        shortest = std::min(shortest, duration_cast<milliseconds>(steady_clock::now() - begin));
    }
    EXPECT_LT(shortest, milliseconds(25)) << "time-out down to 2 ms, not 30";
    auto start = steady_clock::now();

    SetCanTimeOut(30);
    respond(0x7E8, {frame(0x7E7, {0x05})});
    int answered = 0;
    for (int i = 0; i < 160; ++i) {
        CanMsg r = msg({0x01, 0x05});
        ft = {0, 0};  // the low word going in is a send delay
        answered += WriteReadfCanDBTFTime(0x7E8, &r, &ft);
    }
    EXPECT_GE(answered, 150);
    respond(0x7E8, {});
    ft = {0, 0};
    start = steady_clock::now();
    WriteReadfCanDBTFTime(0x7E8, &m, &ft);
    const auto waited = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_GE(waited, 85);
    EXPECT_LT(waited, 180) << "time-out stops at 90 ms (190 without the bound)";
}

TEST_F(Pcan, Write2CanSendsAtTheSendTimeOfItsTimeText)
{
    bus->node().setTracing(true);
    CanMsg m = msg({0x55});
    std::strcpy(t, "00:00:02.000");
    const auto start = steady_clock::now();
    Write2Can(0x123, &m, t);
    // "hh:mm:ss.mmm" then the microsecond digits.
    EXPECT_GE(std::strlen(t), 13u) << t;
    EXPECT_EQ(t[2], ':');
    EXPECT_EQ(t[8], '.');
    bool seen = false;
    ASSERT_TRUE(waitUntil([&] {
        for (auto &f : sentToBus())
            seen = seen || f.id == 0x123;
        return seen;
    }, 4000));
    EXPECT_GE(steady_clock::now() - start, milliseconds(1950));

    std::strcpy(t, "00:00:00.000");
    auto us0 = steady_clock::now();
    CanDelayUS(100);
    EXPECT_GE(steady_clock::now() - us0, microseconds(100));
    us0 = steady_clock::now();
    CanDelay(5);
    EXPECT_GE(steady_clock::now() - us0, milliseconds(4));
}

TEST_F(Pcan, ReleaseWithTheReceiveThreadRunningIsPrompt)
{
    bus->node().inject(frame(0x101, {1}));
    const auto start = steady_clock::now();
    ReInitCanClient(0, const_cast<char *>("ovradesk"));
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
    CanMsg m = msg({0xC0});
    EXPECT_FALSE(WriteReadfCan(0x209, &m, t));
    EXPECT_TRUE(pcanapi::testing::clients().empty());
}

TEST_F(Pcan, ANewSessionStartsWithAnEmptyQueue)
{
    expectANewSessionStartsWithAnEmptyQueue(*bus, [&] { return bool(InitCan(0, 125, 0, name)); });
}

TEST(PcanQueue, BoundKeepsTheOldestFramesAndReportsOverrun)
{
    pcanapi::testing::reset();
    hvsim::SimBus bus("");
    ASSERT_TRUE(bus.ok()) << bus.error();
    ::setenv("OVRA_CANACCESS_QUEUE_LIMIT", "5", 1);
    char n[64] = "ovradesk";
    ASSERT_TRUE(InitCan(0, 125, 0, n)) << n;
    ::unsetenv("OVRA_CANACCESS_QUEUE_LIMIT");
    for (uint8_t i = 0; i < 10; ++i)
        bus.node().inject(frame(0x100 + i, {i}));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_STREQ(GetCanStatus(0), "OVERRUN");
    EXPECT_STREQ(GetCanStatus(0), "OK");
    uint16_t id;
    CanMsg m;
    char t[OVRACAN_TIME_TEXT_SIZE];
    for (uint16_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(ReadfBuff(&id, &m, t));
        EXPECT_EQ(id, 0x100 + i);
    }
    EXPECT_FALSE(ReadfBuff(&id, &m, t));
    ReInitCanClient(0, const_cast<char *>("ovradesk"));
}

TEST_F(Pcan, TwoThreadsEachGetExactlyTheirOwnAnswers)
{
    // Distinct stored values per module; each thread reads its own module's item back.
    CanMsg w1 = msg({0xA0, 0x11, 0x01}), w2 = msg({0xA0, 0x22, 0x02});
    // Write2Can reads its time text as a send delay and returns the send time in it.
    std::strcpy(t, "00:00:00.000");
    Write2Can(0x208, &w1, t);
    std::strcpy(t, "00:00:00.000");
    Write2Can(0x210, &w2, t);
    ASSERT_TRUE(waitUntil([&] {
        unsigned writes = 0;
        bus->withDevices([&](std::vector<hvsim::Device *> &d) {
            writes = static_cast<hvsim::GenericModule *>(d[0])->writes + static_cast<hvsim::GenericModule *>(d[1])->writes;
        });
        return writes == 2;
    }));
    std::atomic<int> wrong{0}, ok{0}, failed{0};
    auto worker = [&](uint16_t id, uint8_t b1, uint8_t b2) {
        char tt[OVRACAN_TIME_TEXT_SIZE];
        for (int i = 0; i < 200; ++i) {
            CanMsg m = msg({0xA0});
            std::strcpy(tt, "00:00:00.000");
            if (!WriteReadfCan(id, &m, tt)) {
                ++failed;
                continue;
            }
            ++ok;
            if (m.data[0] != 0xA0 || m.data[1] != b1 || m.data[2] != b2)
                ++wrong;
        }
    };
    std::thread a(worker, 0x209, 0x11, 0x01), b(worker, 0x211, 0x22, 0x02);
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(ok, 380) << failed << " requests failed";
}

TEST_F(Pcan, DirectReadsOnAnotherThreadNeverTakeAnAnswer)
{
    expectDirectReadsBesideRequestsTakeNoAnswer();
}

TEST_F(Pcan, BusStatusWhileTheOnlyOtherNodeLeavesAndComesBack)
{
    expectBusStatusFollowsTheOtherNode(*bus);
}

TEST_F(Pcan, ResetCanOrANewInitialisationIsJudgedByTheBus)
{
    expectAResetAdapterFollowsTheBus(*bus, true, [] {
        ResetCan();
        return true;
    });
    expectAResetAdapterFollowsTheBus(*bus, false, [this] {
        ReInitCanSystem(0);
        std::strcpy(name, "ovradesk");
        return InitCan(0, 125, 0, name) != 0;
    });
}

TEST_F(Pcan, OnlyTwoOrThreeByteFramesAreAnnouncements)
{
    expectOnlyShortAnnouncementsLogOn(*bus);
}

TEST_F(Pcan, CanDelayWaitsAtLeastTheTimeAsked)
{
    expectCanDelayWaitsAtLeastTheTimeAsked();
}

// A request written right after another frame leaves at once: each is answered within the 30 ms
// time-out. A transport that holds the second frame back delays every request of the loop; a rare miss
// is the loaded machine stalling this process longer than the time-out, not the transport.
TEST_F(Pcan, RequestRightAfterAWriteIsAnsweredInTime)
{
    SetCanTimeOut(30);
    int failed = 0;
    for (int i = 0; i < 1000; ++i) {
        CanMsg w = msg({0x11, uint8_t(i)});
        std::strcpy(t, "00:00:00.000");
        Write2Can(0x7F0, &w, t);  // nobody answers this identifier
        CanMsg m = msg({0xC0});
        std::strcpy(t, "00:00:00.000");
        failed += !WriteReadfCan(0x209, &m, t);
    }
    EXPECT_LE(failed, 3) << "of 1000";
}

class PcanStall : public ::testing::TestWithParam<StallTransport> {};

TEST_P(PcanStall, RequestsAnsweredInTimeSucceedWhileTheTransportThreadIsHeld)
{
    pcanapi::testing::reset();
    char name[64];
    expectRequestsAnsweredInTimeSucceedWhileTheTransportIsHeld(
        "pcan-stall", GetParam(),
        [&] {
            std::strcpy(name, "ovradesk");
            return InitCan(0, 125, 0, name) != 0;
        },
        [] { ReInitCanSystem(0); });
}

INSTANTIATE_TEST_SUITE_P(Adapters, PcanStall, ::testing::Values(StallTransport::VirtualBus, StallTransport::RawCanSocket),
                         [](const auto &info) {
                             return info.param == StallTransport::VirtualBus ? "VirtualBus" : "RawCanSocket";
                         });

// An answer wakes the caller that waits for it, and no other thread of the library: the caller waits on
// the adapter itself, and the transport thread sleeps through requests (a second wake-up on the way of
// every answer was the most of a request's processor time). The simulator runs as a process of its own,
// so the transport thread of this process carries the library's frames alone.
class PcanWakeUps : public ::testing::TestWithParam<StallTransport> {};

TEST_P(PcanWakeUps, AnAnswerWakesTheWaitingCallerAlone)
{
    pcanapi::testing::reset();
    HvsimProcess sim("pcan-wakeups", "generic address=1 class=6 logon=off\n");
    ASSERT_GT(sim.pid, 0);
    std::optional<platform::test::RawCanStandIn> socket;
    if (GetParam() == StallTransport::RawCanSocket)
        socket.emplace();
    BusRelay relay(sim.port, socket ? &*socket : nullptr);
    ::setenv("OVRA_CANBUS", socket ? "socketcan:can0" : sim.bus.c_str(), 1);
    char name[64];
    ASSERT_TRUE(waitUntil([&] { return std::strcpy(name, "ovradesk"), InitCan(0, 125, 0, name) != 0; }, 5000));
    char t[OVRACAN_TIME_TEXT_SIZE];
    const auto request = [&] {
        CanMsg m = msg({0xC0});
        std::strcpy(t, "00:00:00.000");
        return WriteReadfCan(0x209, &m, t) != 0 && m.data[0] == 0xC0;
    };
    SetCanTimeOut(100);
    ASSERT_TRUE(waitUntil(request, 5000));
    const std::vector<pid_t> transport = platform::test::transportThreads();
    ASSERT_EQ(transport.size(), 1u);
    const long before = platform::test::transportWakeUps(transport[0]);
    constexpr int kRequests = 100;
    int failed = 0;
    for (int i = 0; i < kRequests; ++i)
        failed += !request();
    const long woken = platform::test::transportWakeUps(transport[0]) - before;
    EXPECT_EQ(failed, 0) << "of " << kRequests;
    // Its own timers wake it now and then, and so may an answer that comes before the caller has begun to
    // wait (a loaded machine preempting it right after the send): never every answer.
    EXPECT_LT(woken, kRequests / 5) << "wake-ups of the transport thread during " << kRequests << " requests";
    ReInitCanSystem(0);
}

INSTANTIATE_TEST_SUITE_P(Adapters, PcanWakeUps, ::testing::Values(StallTransport::VirtualBus, StallTransport::RawCanSocket),
                         [](const auto &info) {
                             return info.param == StallTransport::VirtualBus ? "VirtualBus" : "RawCanSocket";
                         });

namespace {

uint16_t freePort() { return platform::freeLocalPort(); }

// The simulator program on bus, as ./run starts it.
pid_t startHvsim(const std::string &bus, const std::string &desc)
{
    const char *bin = std::getenv("OVRA_BIN_DIR");
    return platform::spawnProgram(std::string(bin ? bin : ".") + "/hvsim", {"--bus", bus, "--config", desc});
}

}  // namespace

// The simulator process that served the bus ends under a running program and is started again:
// the bus status leaves "OK" within seconds and comes back once the modules answer again.
TEST(PcanBus, StatusWhenTheSimulatorProgramStopsAndStartsAgain)
{
    pcanapi::testing::reset();
    const std::string desc = (workFolder("pcan-hvsim") / "bus.desc").string();
    std::ofstream(desc) << "generic address=1 class=6 logon=off\n";
    const std::string bus = "virtualcan:tcp://127.0.0.1:" + std::to_string(freePort()) + "/can0";
    ::setenv("OVRA_CANBUS", bus.c_str(), 1);
    pid_t sim = startHvsim(bus, desc);
    ASSERT_GT(sim, 0);
    char name[64] = "ovradesk";
    char t[OVRACAN_TIME_TEXT_SIZE];
    auto request = [&] {
        CanMsg m = msg({0xC0});
        std::strcpy(t, "00:00:00.000");
        return WriteReadfCan(0x209, &m, t) != 0;
    };
    // The program may come up first and serve the bus itself; either way the module answers.
    ASSERT_TRUE(waitUntil([&] { return InitCan(0, 125, 0, name) || (std::strcpy(name, "ovradesk"), false); }, 5000));
    SetCanTimeOut(100);
    // Requests sent before the simulator joined were not acknowledged; answered ones count down.
    ASSERT_TRUE(waitUntil([&] { return request() && std::string(GetCanStatus(0)) == "OK"; }, 10000))
        << GetCanStatus(0);

    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    const auto stopped = steady_clock::now();
    EXPECT_TRUE(waitUntil([&] {
        request();
        return std::string(GetCanStatus(0)) != "OK";
    }, 5000));
    EXPECT_LT(steady_clock::now() - stopped, seconds(5));

    sim = startHvsim(bus, desc);
    ASSERT_GT(sim, 0);
    EXPECT_TRUE(waitUntil([&] { return request() && std::string(GetCanStatus(0)) == "OK"; }, 10000))
        << GetCanStatus(0);
    char n[64] = "ovradesk";
    ReInitCanSystem(0);
    ReInitCanClient(0, n);
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
}

// The interface of a line on the kernel's raw CAN socket taken down and up, unplugged, its transmit queue
// full, its controller bus-off at open.
TEST(PcanRawCan, ALineFollowsItsInterface)
{
    pcanapi::testing::reset();
    char name[32];
    expectARawCanLineFollowsItsInterface(
        "pcan-rawcan", "1",
        [&] {
            std::strcpy(name, "ovradesk");
            return InitCan(0, 125, 0, name) != 0;
        },
        [] { ReInitCanSystem(0); });
}

// A line on the kernel's raw CAN socket whose controller is bus-off (or whose interface went down): every status
// read says "BUSOFF", and resets the adapter as a bus-off status does, without waiting for the kernel (which here
// takes 300 ms to tell the controller's state) and without a line on standard error for each read; "Reset CAN"
// hands the user what the reset could not do and the command that restarts the controller. Restarted outside the
// program, the status follows.
TEST(PcanRawCan, AStatusReadAtBusOffWaitsForNobodyAndTheResetSaysHowToRestart)
{
    pcanapi::testing::reset();
    HvsimProcess sim("pcan-rawcan-busoff", "generic address=1 class=6 logon=off\n");
    ASSERT_GT(sim.pid, 0);
    ::setenv("OVRA_CANBUS", "socketcan:can0", 1);
    platform::test::RawCanStandIn socket;
    socket.setControllerState(canbus::BusStatus::BusOff);
    BusRelay relay(sim.port, &socket);
    char name[32];
    ASSERT_TRUE(waitUntil([&] { return std::strcpy(name, "ovradesk"), InitCan(0, 125, 0, name) != 0; }, 5000));
    socket.setControllerAnswerDelay(300);
    static int s_logged = 0;
    s_logged = 0;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
        if (m.contains(QLatin1String("not reset")))
            ++s_logged;
    });
    for (int i = 0; i < 30; ++i) {
        const auto start = steady_clock::now();
        EXPECT_STREQ(GetCanStatus(0), "BUSOFF");
        EXPECT_LT(steady_clock::now() - start, milliseconds(20)) << "status read " << i;
    }
    const std::string said = ResetCan();
    EXPECT_NE(said.find("ip link set can0 type can restart"), std::string::npos) << said;
    EXPECT_NE(said.find("bus-off"), std::string::npos) << said;
    qInstallMessageHandler(previous);
    EXPECT_LE(s_logged, 1) << "lines on standard error for 31 resets of one state";

    socket.setControllerState(canbus::BusStatus::Ok);
    EXPECT_TRUE(waitUntil([] { return std::string(GetCanStatus(0)) == "OK"; }, 3000)) << GetCanStatus(0);
    ReInitCanSystem(0);
}

// An interface that is down (or not there) when the line is opened: the initialisation fails with the step's text
// and the reason the adapter gave, which the caller shows the user; once the interface is up, the line opens.
TEST(PcanRawCan, AnInterfaceDownAtTheStartIsNamedInTheFailure)
{
    pcanapi::testing::reset();
    ::setenv("OVRA_CANBUS", "socketcan:can0", 1);
    platform::test::RawCanStandIn socket;
    ASSERT_TRUE(socket.ok());
    socket.takeDown();
    char name[OVRACAN_NAME_TEXT_SIZE] = "ovradesk";
    EXPECT_FALSE(InitCan(0, 125, 0, name));
    EXPECT_STREQ(name, "Error while connecting to net: The CAN interface can0 is down.");
    ReInitCanSystem(0);
    EXPECT_STREQ(GetCanStatus(0), "ILLHW");
    socket.bringUp();
    std::strcpy(name, "ovradesk");
    EXPECT_TRUE(InitCan(0, 125, 0, name)) << name;
    ReInitCanSystem(0);
}
