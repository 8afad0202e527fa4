// Pure parts of the core: time strings, send delays and the answer rules.
#include "core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace canaccess;

TEST(TimeOfDay, AddsTheBaseFieldByFieldAndWrapsAtMidnight)
{
    TimeBase b;
    b.hours = 9, b.minutes = 59, b.seconds = 59, b.millis = 500;
    EXPECT_EQ(timeOfDay(b, 1700), "10:00:01.200");
    TimeBase ten;
    ten.hours = 10;
    EXPECT_EQ(timeOfDay(ten, 40ull * 3600000), "02:00:00.000");
    EXPECT_EQ(timeOfDay(ten, 0), "10:00:00.000");
    TimeBase late;
    late.hours = 23, late.minutes = 59, late.seconds = 59, late.millis = 999;
    EXPECT_EQ(timeOfDay(late, 1), "00:00:00.000");
}

TEST(DelayFromText, ReadsTwoDigitFieldsAndThreeDigitMillis)
{
    struct Row {
        const char *text;
        uint32_t ms;
    } rows[] = {
        {"00:00:00.000", 0},    {"00:00:01.500", 1500}, {"00:00:02.000", 2000}, {"01:02:03.004", 3723004},
        {"garbage", 0},         {"", 0},                {"1:2:3.4", 0},         {"00:00:0x.000", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(delayFromText(r.text), r.ms);
    }
    EXPECT_EQ(delayFromText(nullptr), 0u);
}

TEST(Answers, RulesPerRequestKind)
{
    auto req = [](uint32_t id, std::initializer_list<uint8_t> b) {
        PendingRequest r;
        r.id = id;
        for (uint8_t x : b)
            r.data[r.len++] = x;
        return r;
    };
    auto ans = [](uint16_t id, std::initializer_list<uint8_t> b) {
        RxFrame f;
        f.id = id;
        for (uint8_t x : b)
            f.bytes[f.len++] = x;
        return f;
    };
    struct Row {
        const char *name;
        RequestKind kind;
        PendingRequest r;
        RxFrame a;
        bool match;
    } rows[] = {
        {"classic-read", KindWriteRead, req(0x209, {0xA0}), ans(0x208, {0xA0, 1, 2}), true},
        {"classic-other-command", KindWriteRead, req(0x209, {0xA0}), ans(0x208, {0xA8, 1, 2}), false},
        {"classic-ignores-second-byte", KindWriteRead, req(0x209, {0xA0, 3}), ans(0x208, {0xA0, 4}), true},
        {"classic-wrong-identifier", KindWriteRead, req(0x209, {0xA0}), ans(0x210, {0xA0}), false},
        {"object-subindex-differs", KindWriteRead, req(0x209, {0x41, 0x02}), ans(0x208, {0x41, 0x03}), false},
        {"object-matches", KindWriteRead, req(0x209, {0x41, 0x02}), ans(0x208, {0x41, 0x02, 9}), true},
        {"page2-read", KindWriteRead, req(0x20B, {0xA0}), ans(0x20A, {0xA0}), true},
        {"remote-crate-scan", KindRemote, req(0x7E8, {}), ans(0x7E7, {0x55}), true},
        {"remote-wrong-identifier", KindRemote, req(0x7E8, {}), ans(0x7E8, {0x55}), false},
        {"remote-address-request", KindRemote, req(4, {}), ans(3, {1}), true},
        {"dbt", KindDbt, req(0x7E8, {0x01, 0x05}), ans(0x7E7, {0x05}), true},
        {"dbt-wrong-byte", KindDbt, req(0x7E8, {0x01, 0x05}), ans(0x7E7, {0x01}), false},
        {"open", KindOpen, req(0x209, {0xC0, 1}), ans(0x208, {0xC0, 2}), true},
        {"logon-any-identifier", KindLogOn, req(0, {}), ans(0x3F8, {0xD8, 0, 6}), true},
        {"logon-not-announcement", KindLogOn, req(0, {}), ans(0x208, {0xD9}), false},
        {"logon-one-byte", KindLogOn, req(0, {}), ans(0x3F8, {0xD8}), false},
        {"logon-eight-bytes", KindLogOn, req(0, {}), ans(0x3F8, {0xD8, 0, 6, 0, 0, 0, 0, 0}), false},
        {"logon-two-bytes", KindLogOn, req(0, {}), ans(0x3F8, {0xD8, 0}), true},
        {"none", KindNone, req(0x209, {0xA0}), ans(0x208, {0xA0}), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(answers(row.kind, row.r, row.a), row.match);
    }
}

namespace {

// An adapter that hands out scripted frames, one per read call (as the PCAN receive path does).
class ScriptedBackend : public Backend {
public:
    std::mutex mutex;
    std::deque<RxFrame> frames;
    int read(int, RxFrame *out, int max) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (frames.empty() || max < 1)
            return 0;
        out[0] = frames.front();
        frames.pop_front();
        return 1;
    }
    int receiveBatch() const override { return 1; }
    bool refuseEmpty = false;
    bool deliver(const RxFrame &f, CanMsg *msg) override
    {
        if (refuseEmpty && f.len == 0)
            return false;
        msg->len = f.len;
        std::memcpy(msg->data, f.bytes, 8);
        return true;
    }
    // A module that answers every request at once on identifier & 0x7FE with the request's bytes.
    Core *core = nullptr;
    bool answerRequests = false;
    std::thread signaller;  // the adapter's thread signalling the answer (joined by the test)
    bool refuseSends = false;  // the adapter's send queue is full: every frame refused
    uint8_t send(int selector, uint32_t id, bool, const uint8_t *data, uint8_t len, uint32_t, RawTime *) override
    {
        if (refuseSends)
            return 0;
        if (answerRequests) {
            RxFrame f;
            f.id = uint16_t(id & 0x7FE);
            f.len = len;
            std::memcpy(f.bytes, data, 8);
            {
                std::lock_guard<std::mutex> lock(mutex);
                frames.push_back(f);
            }
            signaller = std::thread([this, selector] { core->receiveEvent(selector)->set(); });
        }
        return 1;
    }
    RequestShape shape(Request) const override { return {.kind = KindWriteRead}; }
    void pauseUs(uint64_t) override {}
    void push(uint16_t id, std::initializer_list<uint8_t> b)
    {
        RxFrame f;
        f.id = id;
        for (uint8_t x : b)
            f.bytes[f.len++] = x;
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(f);
    }
};

PendingRequest oneByteRequest(uint32_t id, uint8_t first)
{
    PendingRequest r;
    r.id = id;
    r.len = 1;
    r.data[0] = first;
    return r;
}

template <class Pred>
bool eventually(Pred p)
{
    for (int i = 0; i < 2000 && !p(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return p();
}

}  // namespace

TEST(CoreMachinery, OneWakeUpTakesEveryWaitingFrameInOrder)
{
    ScriptedBackend backend;
    Core core(backend, false);
    core.start();
    for (uint16_t i = 0; i < 5; ++i)
        backend.push(0x100 + i, {uint8_t(i)});
    core.receiveEvent(0)->set();  // a single event for five frames
    ASSERT_TRUE(eventually([&] { return core.queued() == 5; }));
    QueueEntry e;
    for (uint16_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(core.take(&e));
        EXPECT_EQ(e.idWord, 0x100 + i);
    }
    core.stop();
}

TEST(CoreMachinery, DirectReadAfterATimeOutQueuesWhatDoesNotMatch)
{
    ScriptedBackend backend;
    Core core(backend, false);  // no receive thread: the frames wait in the adapter
    const PendingRequest r = oneByteRequest(0x209, 0xA0);
    core.arm(KindWriteRead, r);
    RxFrame a;
    EXPECT_FALSE(core.waitAnswer(1, &a));
    backend.push(0x208, {0xA8});
    backend.push(0x208, {0xA0, 7});
    backend.push(0x300, {1});
    bool matched = false;
    EXPECT_EQ(core.directMatch(KindWriteRead, r, 8, &matched, &a), 3);
    EXPECT_TRUE(matched);
    EXPECT_EQ(a.bytes[1], 7);
    QueueEntry e;
    ASSERT_TRUE(core.take(&e));
    EXPECT_EQ(e.idWord, 0x208);
    EXPECT_EQ(e.data[0], 0xA8);
    ASSERT_TRUE(core.take(&e));
    EXPECT_EQ(e.idWord, 0x300);
    EXPECT_FALSE(core.take(&e));
}

TEST(CoreMachinery, TimedOutRequestIsDisarmedSoItsLateAnswerIsQueued)
{
    ScriptedBackend backend;
    Core core(backend, false);
    core.start();
    const PendingRequest r = oneByteRequest(0x209, 0xC0);
    core.arm(KindWriteRead, r);
    RxFrame a;
    EXPECT_FALSE(core.waitAnswer(5, &a));
    backend.push(0x208, {0xC0, 1});  // the late answer
    core.receiveEvent(0)->set();
    ASSERT_TRUE(eventually([&] { return core.queued() == 1; }));
    core.arm(KindWriteRead, r);
    EXPECT_FALSE(core.waitAnswer(5, &a)) << "the next request does not see the late answer";
    core.stop();
}

TEST(CoreMachinery, BoundedQueueKeepsTheOldestAndCountsTheRest)
{
    ScriptedBackend backend;
    Core core(backend, false);
    core.setQueueLimit(3);
    for (uint16_t i = 0; i < 5; ++i) {
        RxFrame f;
        f.id = 0x100 + i;
        core.enqueue(f, 2);
    }
    EXPECT_EQ(core.queued(), 3u);
    EXPECT_EQ(core.takeDropped(), 2u);
    EXPECT_EQ(core.takeDropped(), 0u);
    QueueEntry e;
    ASSERT_TRUE(core.take(&e));
    EXPECT_EQ(e.idWord, 0x2100) << "selector in bits 12-15";
}

TEST(CoreLogOn, DirectReadThenOldestQueueEntryPutBackWhenNoAnnouncement)
{
    ScriptedBackend backend;
    Core core(backend, false);  // no receive thread: the frames wait in the adapter
    core.timeoutMs = 1;
    uint16_t id = 0x1000;
    uint8_t status = 0, cls = 0;
    char t[OVRACAN_TIME_TEXT_SIZE] = {};
    backend.push(0x123, {0xD8, 0x05, 0x42});  // direct read: a three-byte announcement
    EXPECT_TRUE(core.logOn(&id, &status, &cls, t));
    EXPECT_EQ(id, 0x123);
    EXPECT_EQ(status, 0x05);
    EXPECT_EQ(cls, 0x42);
    id = 0x1000;
    backend.push(0x300, {1});  // direct read of something else: queued on the selector
    EXPECT_FALSE(core.logOn(&id, &status, &cls, t));
    RxFrame a;
    a.id = 0x124;
    a.len = 2;
    a.bytes[0] = 0xD8;
    a.bytes[1] = 0x01;
    core.enqueue(a, 1);
    // The adapter is empty: the oldest entry is no announcement and goes back behind the other.
    EXPECT_FALSE(core.logOn(&id, &status, &cls, t));
    cls = 0;
    EXPECT_TRUE(core.logOn(&id, &status, &cls, t));
    EXPECT_EQ(id, 0x1124);
    EXPECT_EQ(status, 0x01);
    EXPECT_EQ(cls, 0);  // a two-byte announcement carries no device class
    QueueEntry e;
    ASSERT_TRUE(core.take(&e));
    EXPECT_EQ(e.idWord, 0x1300);
    EXPECT_FALSE(core.take(&e));
}

TEST(CoreRequests, AdaptiveTimeOutStepsBetweenTwoAndTheCap)
{
    struct Row {
        uint32_t start;
        bool answered;
        uint32_t cap, after;
    } rows[] = {{30, false, 30, 29}, {3, false, 30, 2}, {2, false, 90, 2}, {29, true, 30, 30},
                {30, true, 30, 30},  {89, true, 90, 90}, {95, true, 90, 95}};
    ScriptedBackend backend;
    Core core(backend, false);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.start);
        core.timeoutMs = r.start;
        core.adaptTimeout(r.answered, r.cap);
        EXPECT_EQ(core.timeoutMs.load(), r.after);
    }
}

TEST(CoreRequests, DirectReadKeepsTheSelectorAndLetsTheBackEndRefuseAFrame)
{
    ScriptedBackend backend;
    backend.refuseEmpty = true;
    Core core(backend, false);
    backend.push(0x123, {});  // refused by the back end: nothing changes, the frame is gone
    backend.push(0x124, {5, 6});
    uint16_t id = 0x3000;
    CanMsg m{};
    EXPECT_FALSE(core.readDirect(&id, &m, nullptr, nullptr));
    EXPECT_EQ(id, 0x3000);
    EXPECT_TRUE(core.readDirect(&id, &m, nullptr, nullptr));
    EXPECT_EQ(id, 0x3124);
    EXPECT_EQ(m.len, 2);
    EXPECT_EQ(m.data[1], 6);
    EXPECT_FALSE(core.readDirect(&id, &m, nullptr, nullptr));  // the adapter is empty
}

TEST(CoreRequests, DirectReadHandsAnAnswerToTheArmedRequestAndReturnsTheNextFrame)
{
    ScriptedBackend backend;
    Core core(backend, false);
    core.arm(KindWriteRead, oneByteRequest(0x209, 0xC0));
    backend.push(0x208, {0xC0, 7});  // the answer, read by another thread's direct read
    backend.push(0x300, {1});
    uint16_t id = 0;
    CanMsg m{};
    ASSERT_TRUE(core.readDirect(&id, &m, nullptr, nullptr));
    EXPECT_EQ(id, 0x300);
    RxFrame a;
    ASSERT_TRUE(core.waitAnswer(0, &a));
    EXPECT_EQ(a.id, 0x208);
    EXPECT_EQ(a.bytes[1], 7);
    // Disarmed now: a second such frame is an ordinary frame of the direct read.
    backend.push(0x208, {0xC0, 8});
    EXPECT_TRUE(core.readDirect(&id, &m, nullptr, nullptr));
    EXPECT_EQ(id, 0x208);
    // A frame on another line never answers the request of line 0.
    core.arm(KindWriteRead, oneByteRequest(0x209, 0xC0));
    backend.push(0x208, {0xC0, 9});
    id = 0x1000;
    EXPECT_TRUE(core.readDirect(&id, &m, nullptr, nullptr));
    EXPECT_EQ(id, 0x1208);
    // An answer alone: the direct read has nothing to return.
    backend.push(0x208, {0xC0, 10});
    id = 0;
    EXPECT_FALSE(core.readDirect(&id, &m, nullptr, nullptr));
    ASSERT_TRUE(core.waitAnswer(0, &a));
    EXPECT_EQ(a.bytes[1], 10);
}

TEST(CoreRequests, AFrameRightBehindTheAnswerIsQueuedForTheNextReader)
{
    ScriptedBackend backend;
    Core core(backend, false);
    core.arm(KindWriteRead, oneByteRequest(0x209, 0xC0));
    backend.push(0x208, {0xC0, 1});  // the answer (an echo) ...
    backend.push(0x208, {0xC0, 2});  // ... and, in the same read, the verdict right behind it
    core.receiveEvent(0)->set();     // read by the waiting caller
    RxFrame a;
    ASSERT_TRUE(core.waitAnswer(1000, &a));
    EXPECT_EQ(a.bytes[1], 1);
    uint16_t id = 0;
    CanMsg m{};
    ASSERT_TRUE(core.takeOut(&id, &m, nullptr, nullptr));
    EXPECT_EQ(id, 0x208);
    EXPECT_EQ(m.data[1], 2);
    EXPECT_FALSE(core.takeOut(&id, &m, nullptr, nullptr));
}

// The usual read of a pending frame is the queue, then the adapter. A frame the receive thread queues
// between the two came before anything the adapter still holds: the direct read hands it out first
// (an echo and the verdict right behind it stay in order), and never a queued frame of another line.
TEST(CoreRequests, ADirectReadNeverOvertakesAFrameTheReceiveThreadQueued)
{
    ScriptedBackend backend;
    Core core(backend, false);
    core.start();
    uint16_t id = 0;
    CanMsg m{};
    ASSERT_FALSE(core.takeOut(&id, &m, nullptr, nullptr));  // the caller finds the queue empty ...
    RxFrame otherLine;
    otherLine.id = 0x300;
    otherLine.len = 1;
    core.enqueue(otherLine, 1);
    backend.push(0x208, {0x15, 0x00, 'S'});  // ... then the echo arrives and the receive thread queues it
    core.receiveEvent(0)->set();
    ASSERT_TRUE(eventually([&] { return core.queued() == 2; }));
    backend.push(0x208, {0x15, 0x85});  // the verdict, still in the adapter
    for (const uint8_t second : {0x00, 0x85}) {
        id = 0;
        ASSERT_TRUE(core.readDirect(&id, &m, nullptr, nullptr));
        EXPECT_EQ(id, 0x208);
        EXPECT_EQ(m.data[1], second);
    }
    id = 0;
    EXPECT_FALSE(core.readDirect(&id, &m, nullptr, nullptr));
    EXPECT_EQ(core.queued(), 1u) << "the frame of line 1 stays queued";
    core.stop();
}

TEST(CoreRequests, TheWaitingCallerReadsItsAnswerWithoutTheReceiveThread)
{
    ScriptedBackend backend;
    Core core(backend, false);  // no receive thread
    backend.core = &core;
    backend.answerRequests = true;
    core.timeoutMs = 2000;
    for (int i = 0; i < 20; ++i) {
        CanMsg m{};
        m.len = 2;
        m.data[0] = 0xC0;
        m.data[1] = uint8_t(i);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(core.request({.kind = KindWriteRead}, 0x209, &m, nullptr, nullptr));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(m.data[1], i);
        backend.signaller.join();
    }
}

TEST(CoreRequests, FramesSignalledToACallerThatGaveUpReachTheReceiveThread)
{
    ScriptedBackend backend;
    Core core(backend, false);
    core.start();
    const PendingRequest r = oneByteRequest(0x209, 0xA0);
    core.arm(KindWriteRead, r);
    backend.push(0x300, {1});
    core.receiveEvent(0)->set();  // routed to the caller, which reads it while it waits
    backend.push(0x301, {2});
    RxFrame a;
    EXPECT_FALSE(core.waitAnswer(20, &a));
    core.receiveEvent(0)->set();  // after the time-out: the receive thread reads it
    ASSERT_TRUE(eventually([&] { return core.queued() == 2; }));
    QueueEntry e;
    ASSERT_TRUE(core.take(&e));
    EXPECT_EQ(e.idWord, 0x300);
    ASSERT_TRUE(core.take(&e));
    EXPECT_EQ(e.idWord, 0x301);
    core.stop();
}

// A frame the adapter refused never left: the request fails at once instead of waiting out its time-out for
// an answer that cannot come, the adaptive time-out (which judges the modules) stays, the request is no
// longer armed (a frame that would have answered it is queued), and the caller can tell it from an unanswered one.
TEST(CoreRequests, ARequestWhoseFrameWasRefusedFailsAtOnceAsNotSent)
{
    ScriptedBackend backend;
    Core core(backend, false);
    backend.core = &core;
    backend.refuseSends = true;
    for (const RequestShape shape : {RequestShape{.kind = KindWriteRead, .directMax = 8},
                                     RequestShape{.kind = KindDbt, .adaptCap = 90, .fileTimed = true},
                                     RequestShape{.kind = KindOpen, .fixedWaitMs = 500}}) {
        SCOPED_TRACE(int(shape.kind));
        core.timeoutMs = 60;
        CanMsg m{};
        m.len = 2;
        m.data[0] = 0xC0;
        m.data[1] = 0xC0;
        OvraFileTime ft{0, 0};
        char text[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(core.request(shape, 0x209, &m, text, &ft));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
        EXPECT_TRUE(lastFrameRefused());
        EXPECT_EQ(core.timeoutMs.load(), 60u);
        EXPECT_STREQ(text, "00:00:00.000");
    }
    // Disarmed: a frame that would have answered it goes to the queue.
    backend.push(0x208, {0xC0, 0xC0});
    core.receiveEvent(0)->set();
    core.start();
    ASSERT_TRUE(eventually([&] { return core.queued() == 1; }));
    core.stop();
    // A frame taken again: an unanswered request is told apart from a refused one.
    backend.refuseSends = false;
    core.timeoutMs = 5;
    CanMsg m{};
    m.len = 1;
    m.data[0] = 0xA0;
    EXPECT_FALSE(core.request({.kind = KindWriteRead}, 0x209, &m, nullptr, nullptr));
    EXPECT_FALSE(lastFrameRefused());
}
