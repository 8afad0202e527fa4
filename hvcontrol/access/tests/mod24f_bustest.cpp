// Object-set command class, groups and the device-information probe against simulated modules.
#include "objbus.h"

#include "access/health.h"
#include "access/mod24f.h"
#include "access/probe.h"
#include "access/requestpass.h"
#include "../../../sim/hvsim/families/objectset.h"

#include <cmath>

using namespace objbus;
using hvsim::Frame;
using hvsim::ObjectSetModule;

// main registers the Bench with the test framework, and the fixture reaches it through this
// pointer, so one bench and its simulated modules serve all tests here.
Bench *Bench::instance = nullptr;

namespace {

// Device index in the description below.
enum Dev { Vme24 = 0, Cls20a = 1, Cls20b = 2, Sixteen21 = 3, Classic = 4 };
// The shift binds tighter than the or: address 5 gives 0x200 | 0x28 = 0x228. The tests add bit 0
// or bit 1 themselves where a frame carries them.
constexpr uint16_t idOf(int address) { return uint16_t(0x200 | address << 3); }

// The order of these lines must match Dev, because the tests address the modules by index. The
// object-set modules come first, as SetUp casts the first four to that type.
const char *kDescription =
    // objloader=0: the loader replies injected on its identifier must not start its boot loader.
    "module address=5 class=24 channels=8 vnom=3000 inom=3000 objloader=0\n"
    "module address=6 class=20 channels=8\n"
    "module address=7 class=20 channels=8\n"
    "module address=9 class=21 channels=16\n"
    "module address=12 class=9\n";

// Since the bench lives on from test to test, the fixture puts back what an earlier test may have
// changed: health states, boxes, windows, timers, simulated faults and the receive queue.
class Mod24fTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = Bench::instance;
        forgetHealth();
        b->prompt.clear();
        b->prompt.setMessageHandler({});
        b->main = {};
        // The body is one statement joined by commas, so all three resets run for each window.
        for (auto &w : b->windows)
            w.module = nullptr, w.label.clear(), w.timer.enabled = true;
        for (auto &t : b->dialogTimers)
            t = {};
        // Requests of the test before may still be on their way; let them land before the logs are cleared.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        // Stops before Classic, which is not an ObjectSetModule and cannot be reached through dev.
        for (int d = 0; d < 4; ++d)
            dev(d, [](ObjectSetModule &m) {
                m.muteRead = {};
                m.channelSkew = 0;
                m.supplySkew = 0;
                m.faults = {};
                m.clearRequestLog();
            });
        // The queue is global, so frames parked by an earlier test would otherwise be popped by
        // the next one.
        RxQueue.clear();
        vme.SetIdentifier(idOf(5));
        vme.SetDeviceClass(24);
        b->bus->node().setTracing(true);
        // Called for its side effect: the frames traced so far are taken out and dropped, so that
        // a test sees only its own.
        programFrames();
    }

    // fn has run by the time this returns; log and the waiting lambdas depend on that, since they
    // fill local variables by reference.
    void dev(int index, const std::function<void(ObjectSetModule &)> &fn)
    {
        b->bus->withDevice<ObjectSetModule>(size_t(index), fn);
    }
    // Returns a copy, so the caller can walk it while further requests arrive at the module.
    std::vector<Frame> log(int index)
    {
        std::vector<Frame> out;
        dev(index, [&](ObjectSetModule &m) { out = m.requestLog(); });
        return out;
    }

    Bench *b = nullptr;
    THVMod24f vme;
};

// The 32-bit value field carries the bit pattern of a float, not a rounded number: 1000.0f is
// stored as 0x447A0000.
HVValue24 floatRecord(float v)
{
    HVValue24 r;
    r.value = objset::floatToBits(v);
    return r;
}

TEST_F(Mod24fTest, WritesGoOutAsObjectFrames)
{
    // id is the identifier expected on the bus, without line bits, and data holds the exact
    // payload, so both the object and its byte order are checked.
    struct Row {
        const char *name;
        std::function<void(THVMod24f &)> act;
        uint16_t id;
        std::vector<uint8_t> data;
    };
    GroupEntry setGroup2;
    setGroup2.mask = 0x0023;
    setGroup2.config = GroupConfig::setGroup(GroupConfig::On, 1);
    // Worked values: 1000.0f is 0x447A0000, sent after the channel number 3. Kill enable turns the
    // control word 0x1040 into 0x5000, setting 0x4000 and clearing 0x0040. Switching the
    // adjustment off clears 0x1000 and leaves 0x0040. An empty GroupEntry goes out as zeros, which
    // erases the group.
    const std::vector<Row> rows = {
        {"voltage-1000-ch3", [](THVMod24f &m) { m.SetChannel(3); m.SetVoltage(floatRecord(1000.0f)); },
         idOf(5), {0x41, 0x00, 0x03, 0x44, 0x7A, 0x00, 0x00}},
        {"kill-enable-on-0x1040", [](THVMod24f &m) { m.SetModuleControl(0x1040); m.SetKillEnable(true); },
         uint16_t(idOf(5) | 2), {0x10, 0x01, 0x50, 0x00}},
        {"adjustment-off-0x1040", [](THVMod24f &m) { m.SetModuleControl(0x1040); m.SetAdjustment(false); },
         uint16_t(idOf(5) | 2), {0x10, 0x01, 0x00, 0x40}},
        {"reset-error-events", [](THVMod24f &m) { m.ResetErrorEvents(); }, idOf(5), {0x10, 0x02, 0x74, 0x00}},
        {"set-group-2", [setGroup2](THVMod24f &m) { m.SetGroup(setGroup2, 2); },
         uint16_t(idOf(5) | 2), {0x20, 0x00, 0x02, 0x00, 0x00, 0x23, 0x01, 0xA1}},
        {"erase-group-5", [](THVMod24f &m) { m.SetGroup(GroupEntry{}, 5); },
         uint16_t(idOf(5) | 2), {0x20, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"channel-control-ch0", [](THVMod24f &m) { m.SetChannel(0); HVValue v; v.value = 0x0008; m.SetChannelControl(v); },
         idOf(5), {0x40, 0x01, 0x00, 0x00, 0x08}},
        {"error-threshold", [](THVMod24f &m) { m.SetErrorThreshold(2.0f); }, uint16_t(idOf(5) | 2),
         {0x11, 0x07, 0x40, 0x00, 0x00, 0x00}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Drops what the row before has sent, so its frames cannot satisfy this row's wait.
        programFrames();
        row.act(vme);
        // The row's frame is the last one the action sends.
        std::vector<Frame> frames;
        // Frames are gathered over several polls, as an action such as SetModuleControl followed
        // by SetKillEnable sends more than one. The wait ends only when the newest frame has the
        // expected bytes; the identifier is compared afterwards, so that a wrong one shows up as
        // its own failure.
        ASSERT_TRUE(waitFor([&] {
            for (const Frame &f : programFrames())
                frames.push_back(f);
            return !frames.empty() && bytes(frames.back()) == row.data;
        })) << (frames.empty() ? 0 : frames.back().len);
        EXPECT_EQ(frames.back().id, row.id);
        dev(Vme24, [](ObjectSetModule &m) { m.clearRequestLog(); });
    }
    EXPECT_TRUE(b->prompt.messages().empty());
}

TEST_F(Mod24fTest, ChannelWritesNeverWaitOnTheRecordsTimeText)
{
    // A record keeps the time text of its last read or write; writing it back must not hand that text to
    // the library, which would read it as a delay before sending.
    int n = 0;
    for (const char *text : {"00:00:01.500", "00:00:00.900", "00:00:00.000"}) {
        SCOPED_TRACE(text);
        // Gives each round its own values (100, 200, 300 for the voltage), so the wait below
        // cannot be met by what the round before wrote.
        ++n;
        vme.SetChannel(2);
        HVValue24 voltage = floatRecord(100.0f * n);
        std::strcpy(voltage.time, text);
        HVValue control;
        control.value = uint16_t(n);
        std::strcpy(control.time, text);
        const auto start = std::chrono::steady_clock::now();
        vme.SetVoltage(voltage);
        vme.SetChannelControl(control);
        ASSERT_TRUE(waitFor([&] {
            bool done = false;
            dev(Vme24, [&](ObjectSetModule &m) {
                done = m.channel(2).vset == 100.0f * n && m.channel(2).control == n;
            });
            return done;
        }));
        // The limit lies below the shortest non-zero text, 900 ms, so a text taken as a delay
        // would exceed it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
}

TEST_F(Mod24fTest, ReadsDecodeObjectsAndClassicWords)
{
    // The set values are written first and then read back, so the decoders are checked against
    // numbers the test chose itself.
    vme.SetChannel(2);
    vme.SetVoltage(floatRecord(1234.5f));
    vme.SetCurrentBounds(floatRecord(0.25f));
    HVValue24 v = vme.GetVoltageSet();
    EXPECT_EQ(v.state, kStateValid);
    EXPECT_FLOAT_EQ(objset::bitsToFloat(v.value), 1234.5f);
    EXPECT_FLOAT_EQ(objset::bitsToFloat(vme.GetCurrentBounds().value), 0.25f);
    EXPECT_FLOAT_EQ(vme.GetChannelNominalVoltage().voltage, 3000.0f);
    // The module's inom=3000 stands for microamperes: 0.003 A here, and 3000000 nA in the classic
    // nominal values below.
    EXPECT_FLOAT_EQ(vme.GetChannelNominalCurrent().current, 0.003f);

    EXPECT_EQ(vme.GetFilter(), 500);  // answered with bit 15 set
    HVNominal n = vme.GetNominalValues();
    EXPECT_EQ(n.state, kStateValid);
    EXPECT_EQ(n.voltage, 3000);
    EXPECT_EQ(n.current, 3000000u);
    HVDeviceInfo info = vme.GetDeviceInfo();
    EXPECT_EQ(info.channels, 8);
    EXPECT_STREQ(info.serial, "12405");
    EXPECT_STREQ(info.release, "2.10");

    // Starts from a cleared control word, so that the kill bit is known to be off before it is
    // switched on.
    vme.SetModuleControl(0);
    const uint16_t status = vme.GetGeneralStatus();
    EXPECT_TRUE(status & objset::isSFLPgd);
    EXPECT_FALSE(status & objset::isKILLena);
    vme.SetKillEnable(true);
    EXPECT_EQ(vme.GetKillEnable(), 1);
    EXPECT_TRUE(vme.GetGeneralStatus() & objset::isKILLena);

    HVSupplies s = vme.GetSupplies();
    EXPECT_EQ(s.state, kStateValid);
    EXPECT_FLOAT_EQ(s.supplyF[0], 24.0f);
    EXPECT_FLOAT_EQ(s.supplyF[3], -15.0f);
    EXPECT_FLOAT_EQ(s.supplyF[5], 31.5f);
    EXPECT_TRUE(b->prompt.messages().empty()) << b->prompt.messageTexts().join(QStringLiteral(";")).toStdString();
}

TEST_F(Mod24fTest, AnswerForAnotherChannelCountsAsNoAnswer)
{
    dev(Vme24, [](ObjectSetModule &m) { m.channelSkew = 1; });
    // The answer is laid down beforehand because the box opens inside the read, which does not
    // return until it is answered.
    b->prompt.answerMessage(platform::Ignore);
    vme.SetChannel(2);
    HVValue24 v = vme.GetVoltageMeasured();
    EXPECT_EQ(v.state, 0);
    ASSERT_EQ(b->prompt.messageTexts(), QStringList{QStringLiteral("Communication error!")});
    int asked = 0;
    for (const Frame &f : log(Vme24))
        if (bytes(f) == std::vector<uint8_t>{0x41, 0x02, 0x02})
            ++asked;
    // One request and four silent repeats, all naming channel 2, before the box is shown.
    EXPECT_EQ(asked, 5);
}

TEST_F(Mod24fTest, RetrySendsLogOnModeOncePerListedClass20Module)
{
    LogOnMode = 4;  // the list below must not switch modes itself
    TCANComunicator list;
    for (int addr : {6, 7}) {
        uint8_t taken = 0;
        auto *e = new TCANComunicator::ModList(20, taken);
        ASSERT_EQ(taken, 1);
        e->Mod24f->SetIdentifier(idOf(addr));
        e->Mod24f->SetDeviceClass(20);
        list.Modules.push_back(e);
    }
    b->dialogTimers[int(DialogTimerId::SupplyTimer)].enabled = false;  // not running: stays off
    dev(Vme24, [](ObjectSetModule &m) { m.faults.silent = true; });
    int modeBefore = 0;
    // The counter runs on through the whole program, so only its growth is compared.
    dev(Cls20a, [&](ObjectSetModule &m) { modeBefore = m.modeCommandCount(); });
    size_t requestsAtBox = 0;
    // Runs while the box is open, which is the moment to see the timers stopped. It makes the
    // module answer again before returning Retry; otherwise the repeated request would fail too
    // and open another box.
    b->prompt.setMessageHandler([&](const platform::MessageRequest &) {
        EXPECT_FALSE(b->main.gesStat.enabled);
        EXPECT_FALSE(b->main.logOn.enabled);
        EXPECT_FALSE(b->windows[0].timer.enabled);
        EXPECT_FALSE(b->dialogTimers[int(DialogTimerId::ChStatTimer)].enabled);
        requestsAtBox = log(Vme24).size();
        dev(Vme24, [](ObjectSetModule &m) { m.faults.silent = false; });
        return unsigned(platform::Retry);
    });
    vme.SetChannel(0);
    EXPECT_EQ(vme.GetChannelStatus().state, kStateValid);
    EXPECT_EQ(requestsAtBox, 5u);
    // A lower bound, not an exact count: a slow answer may cost a further repeat after the Retry.
    EXPECT_GE(log(Vme24).size(), 6u);
    // The list holds two class-20 modules, and module 6 alone counts both commands, hence two more
    // on one device.
    ASSERT_TRUE(waitFor([&] {
        int n = 0;
        dev(Cls20a, [&](ObjectSetModule &m) { n = m.modeCommandCount(); });
        return n == modeBefore + 2;
    }));
    // After the box the timers run again, except the one that was already off before it: the
    // earlier state is restored, not simply switched on.
    EXPECT_TRUE(b->main.gesStat.enabled);
    EXPECT_TRUE(b->main.logOn.enabled);
    EXPECT_TRUE(b->windows[1].timer.enabled);
    EXPECT_TRUE(b->dialogTimers[int(DialogTimerId::MdStatTimer)].enabled);
    EXPECT_FALSE(b->dialogTimers[int(DialogTimerId::SupplyTimer)].enabled);
    EXPECT_EQ(b->main.statLabel3, QString::fromLatin1(b->comm->GetCanStatus(0)));
}

// Ignore or Abort: the general-status watch and the log-on scan run on, so that the module and the modules that
// announce themselves are taken in again by themselves. After Abort only the user's command asks it, at once.
TEST_F(Mod24fTest, IgnoreOrAbortKeepsTheWatchAndTheLogOnScanAndAbortAsksAtOnce)
{
    b->main.gesStat.enabled = true;
    b->main.logOn.enabled = true;
    dev(Vme24, [](ObjectSetModule &m) { m.faults.silent = true; });
    b->prompt.answerMessage(platform::Ignore);
    vme.GetRampSpeed();
    EXPECT_TRUE(b->main.gesStat.enabled);
    EXPECT_TRUE(b->main.logOn.enabled);
    EXPECT_EQ(log(Vme24).size(), 5u);

    // After Ignore a read is one request and asks nothing; the user's command asks with the box.
    dev(Vme24, [](ObjectSetModule &m) { m.clearRequestLog(); });
    vme.GetRampSpeed();
    // The log was cleared, so this is the single request of a module in the Ignored state; the box
    // count stays at the one from before.
    EXPECT_EQ(log(Vme24).size(), 1u);
    EXPECT_EQ(b->prompt.messages().size(), 1u);
    b->prompt.answerMessage(platform::Abort);
    {
        // Marks the reads in this block as the user's command. The mark ends with the scope, so
        // the read after the block is an ordinary one again.
        const RequestPass command(RequestPass::Asking::Command);
        vme.GetRampSpeed();
    }
    // The one request from before plus five of the command: the first and its four silent repeats.
    EXPECT_EQ(log(Vme24).size(), 6u);
    EXPECT_TRUE(b->main.gesStat.enabled);
    EXPECT_TRUE(b->main.logOn.enabled);
    vme.GetRampSpeed();  // given up on: nothing is asked
    b->prompt.answerMessage(platform::Abort);
    {
        // The user's command asks it, with the box at once and no silent retries.
        const RequestPass command(RequestPass::Asking::Command);
        vme.GetRampSpeed();
    }
    // Six from before, none for the plain read after the Abort, and a single one for the command,
    // whose box came without repeats. That box is the third.
    EXPECT_EQ(log(Vme24).size(), 7u);
    EXPECT_EQ(b->prompt.messages().size(), 3u);
}

TEST_F(Mod24fTest, SuppliesOfClass20SkipSubIndex0AndRestartAfterAFailure)
{
    THVMod24f m20;
    m20.SetIdentifier(idOf(6));
    m20.SetDeviceClass(20);
    dev(Cls20a, [](ObjectSetModule &m) {
        // Leaves just the read request for sub-index 3 unanswered, so the pass fails midway, after
        // 1 and 2 have succeeded.
        m.muteRead = [](const Frame &f) { return f.data[0] == 0xC4 && f.len == 2 && f.data[1] == 3; };
    });
    b->prompt.setMessageHandler([&](const platform::MessageRequest &) {
        // Clearing the log here leaves only the requests sent after the Retry, which shows where
        // the pass resumes.
        dev(Cls20a, [](ObjectSetModule &m) { m.muteRead = {}; m.clearRequestLog(); });
        return unsigned(platform::Retry);
    });
    HVSupplies s = m20.GetSupplies();
    EXPECT_EQ(s.state, kStateValid);
    EXPECT_FLOAT_EQ(s.supplyF[1], 12.0f);
    EXPECT_FLOAT_EQ(s.supplyF[3], -12.0f);
    std::vector<int> subs;
    for (const Frame &f : log(Cls20a))
        if (f.data[0] == 0xC4 && (subs.empty() || subs.back() != f.data[1]))
            subs.push_back(f.data[1]);  // a slow answer may cost a silent repeat of the same sub-index
    // Begins with 1 again and not with 3: the supplies are read anew as a whole, so that one
    // record does not mix values from before and after the failure.
    EXPECT_EQ(subs, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(b->prompt.messages().size(), 1u);
}

TEST_F(Mod24fTest, SupplyAnswerForAnotherSubIndexCountsAsNoAnswer)
{
    // The module answers, but names the sub-index next to the one asked for.
    dev(Vme24, [](ObjectSetModule &m) { m.supplySkew = 1; });
    b->prompt.answerMessage(platform::Ignore);
    HVSupplies s = vme.GetSupplies();
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(b->prompt.messages().size(), 1u);
    int asked = 0;
    for (const Frame &f : log(Vme24))
        asked += f.data[0] == 0xC4 && f.len == 2 && f.data[1] == 0;
    EXPECT_EQ(asked, 5);  // sub-index 0, never accepted; the pass ends after Ignore
}

TEST_F(Mod24fTest, GeneralStatusWhileTheListIsBusyKeepsTheOldWordWithoutBox)
{
    TCANComunicator list;
    // Read while the module still answers, so that there is a known word to fall back on.
    const uint16_t before = vme.GetGeneralStatus();
    list.Busy = 1;
    // Lets earlier traffic reach the module before its log is cleared, or it would be counted
    // below.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    dev(Vme24, [](ObjectSetModule &m) { m.faults.silent = true; m.clearRequestLog(); });
    EXPECT_EQ(vme.GetGeneralStatus(), before);
    EXPECT_TRUE(b->prompt.messages().empty());
    EXPECT_TRUE(waitFor([&] { return !log(Vme24).empty(); }));
    // Long enough for a silent repeat to show up; the count must still be one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log(Vme24).size(), 1u);
}

TEST_F(Mod24fTest, GroupsReadOneEntryAndKeepTheOthers)
{
    GroupEntry trip;
    trip.mask = 0x00F0;
    // The low bits hold the time, 1000 = 0x3E8, and the kind and action of the group fill the bits
    // above: 0xE000 | 0x3E8 = 0xE3E8.
    trip.config = GroupConfig::tripGroup(1000, GroupConfig::SwitchOffGroup);
    EXPECT_EQ(trip.config, 0xE3E8);
    vme.SetGroup(trip, 7);
    GroupEntry other;
    other.mask = 0x0003;
    std::strcpy(other.time, "12:00:00.000");
    // A state no successful read gives, so that the 0 after the failed read below proves that the
    // read has set it.
    other.state = 0x55;
    vme.SetGroup(other, 2);

    GroupEntry got = vme.GetGroup(7);
    EXPECT_EQ(got.mask, 0x00F0);
    EXPECT_EQ(got.config, 0xE3E8);
    EXPECT_EQ(got.state, kStateValid);
    EXPECT_NE(got.time[0], '\0');
    dev(Vme24, [](ObjectSetModule &m) { m.faults.silent = true; });
    b->prompt.answerMessage(platform::Ignore);
    GroupEntry failed = vme.GetGroup(2);
    EXPECT_EQ(failed.state, 0);
    EXPECT_EQ(failed.mask, 0x0003);  // last written
    // The Ignore leaves one request per read and no box, so the module must answer again before
    // the next read can succeed.
    dev(Vme24, [](ObjectSetModule &m) { m.faults.silent = false; });
    // Group numbers past the table are read but not kept (no overrun).
    EXPECT_EQ(vme.GetGroup(200).state, kStateValid);
}

TEST_F(Mod24fTest, StatusReportsWarnInTheObjectWindows)
{
    THVMod24f sixteen;
    sixteen.SetIdentifier(idOf(9));
    sixteen.SetDeviceClass(21);
    b->windows[1].module = &sixteen;  // the 16-channel window shows a class-21 module
    // From module 5, whichever module the window shows.
    b->bus->node().inject(Frame::make(0x28, {0xC0, 0xBF, 0x00}));
    // Each poll makes an ordinary read, in whose course the program takes in the injected frame.
    ASSERT_TRUE(waitFor([&] {
        vme.GetRampSpeed();
        return !b->windows[1].label.isEmpty();
    }));
    EXPECT_EQ(b->windows[1].label, QStringLiteral("Hardware voltage limit to low at CAN device 5"));
    EXPECT_TRUE(b->windows[0].label.isEmpty());

    b->bus->node().inject(Frame::make(0x30, {0xC0, 0x00, 0x40}));
    // Waits on the first window, which was still empty; the second one already holds the text for
    // device 5 and has to be overwritten.
    ASSERT_TRUE(waitFor([&] {
        vme.GetRampSpeed();
        return b->windows[0].label.endsWith(QStringLiteral("device 6"));
    }));
    // The supplies text is the last that applies.
    EXPECT_EQ(b->windows[0].label, QStringLiteral("Voltage supplies are out of bounds at CAN device 6"));
    EXPECT_EQ(b->windows[1].label, b->windows[0].label);
}

TEST_F(Mod24fTest, LoaderRepliesAreParkedForTheFirmwareWindowUpToTen)
{
    // The second byte numbers the frames, so that the order and the missing last one can be told
    // when they are popped.
    for (uint8_t i = 0; i < 11; ++i)
        b->bus->node().inject(Frame::make(idOf(5), {0x15, i}));
    ASSERT_TRUE(waitFor([&] {
        vme.GetRampSpeed();
        return RxQueue.usedCount() == 10;
    }));
    // Gives the eleventh frame time to arrive; the read after it takes it in while the queue is
    // still full.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vme.GetRampSpeed();
    uint16_t id = 0;
    CanMsg msg{};
    char time[20];
    for (uint8_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(PopReceivedFrame(id, msg, time, sizeof time));
        // The stored identifier may carry the line in its upper bits, so only the eleven CAN bits
        // are compared.
        EXPECT_EQ(id & 0x7FF, idOf(5));
        EXPECT_EQ(msg.len, 2);
        EXPECT_EQ(msg.data[1], i);
        EXPECT_STREQ(time, "");
    }
    EXPECT_FALSE(PopReceivedFrame(id, msg, time, sizeof time));  // the eleventh was lost
}

TEST_F(Mod24fTest, ProbeTellsTheObjectFamilyFromOthers)
{
    CDeviceInfo probe;
    probe.SetIdentifier(vme.GetIdentifier());
    CDeviceInfo::Result r = probe.Read();
    EXPECT_EQ(r.state, kStateValid);
    // The device class is in the upper byte and the channel count in the lower: 24 << 8 | 8 =
    // 0x1808.
    EXPECT_EQ(r.value, (24u << 8) | 8u);

    // A module of another family stays silent.
    b->bus->withDevice<hvsim::Device>(Classic, [](hvsim::Device &d) { d.faults.silent = true; });
    CDeviceInfo other;
    other.SetIdentifier(idOf(12));
    programFrames();
    r = other.Read();
    EXPECT_EQ(r.state, 0);
    int requests = 0;
    for (const Frame &f : programFrames())
        requests += f.id == (idOf(12) | 1);
    // A probe of an absent module costs one request: no silent repeats and no box, as silence is
    // an expected outcome here.
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(b->prompt.messages().empty());
}

// The probe asks as the health table asks the module: nothing goes to a module that does not answer (given up on,
// its box open), and an answer is the module's own.
TEST_F(Mod24fTest, ProbeAsksOnlyAModuleThatAnswersAndItsAnswerCounts)
{
    CDeviceInfo probe;
    probe.SetIdentifier(vme.GetIdentifier());
    // From Answering, BoxAbort leads to GivenUp and MissedRetries to BoxOpen, the two states in
    // which nothing may be sent.
    for (HealthEvent lost : {HealthEvent::BoxAbort, HealthEvent::MissedRetries}) {
        vme.report(lost);
        programFramesUpToMarker();
        EXPECT_EQ(probe.Read().state, 0) << healthName(vme.health());
        EXPECT_TRUE(programFramesUpToMarker().empty()) << "sent to a module " << healthName(vme.health());
        // Leads back to Answering from either state, so the next round and the steps after the
        // loop start from there.
        vme.report(HealthEvent::BoxRetry);
    }
    // A first miss keeps the module among those that may be asked, and the probe's answer then
    // clears the miss.
    vme.report(HealthEvent::MissedInPaint);
    ASSERT_EQ(vme.health(), Health::MissedOnce);
    EXPECT_EQ(probe.Read().state, kStateValid);
    EXPECT_EQ(vme.health(), Health::Answering);
}

}  // namespace

// An own main is needed to register the bench with its module description before the tests run.
// The framework takes ownership of the environment, so it is not deleted here.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Bench(kDescription));
    return RUN_ALL_TESTS();
}
