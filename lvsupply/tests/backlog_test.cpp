// Exchanges as the 100 ms poll makes them, with its mix of 8-byte block reads (14-byte answers) and 4-byte
// status reads (10-byte answers), against a controller that falls behind and answers its queue late, a line
// that loses or spoils an answer, and a line that carries stray bytes.
#include "corefixture.h"

#include "module.h"

#include "lvsim/configareas.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <QTimer>
#include <thread>

namespace {

using BacklogTest = CoreTest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPolledChannels = 4;

// How late the answers of the late-answer tests come, the last also on a line with a stray byte every 150 ms.
struct LateCase {
    const char *name;
    int lateMs, strayEveryMs;
};
constexpr LateCase kLateCases[] = {
    {"30 ms late", 30, 0}, {"130 ms late", 130, 0}, {"300 ms late", 300, 0}, {"130 ms late, stray bytes", 130, 150}};

// One read of the poll and what the controller holds there.
struct PollRead {
    std::uint32_t address = 0;
    int bytes = 0;
    std::vector<std::uint8_t> want;
};

std::uint32_t channelAddress(std::uint32_t base, int channel) {
    std::uint32_t address = 0;
    EXPECT_TRUE(channelMemoryAddress(base, channel, &address));
    return address;
}

// The poll's reads of the first channels: each channel's first 8 bytes of its system configuration (its own
// serial number) and its two status words (made distinct per channel), read once with the line in step.
std::vector<PollRead> pollReads(sim::lvsim::Controller &c) {
    c.withChannels([](auto &channels) {
        for (int n = 0; n < kPolledChannels; ++n)
            channels[static_cast<std::size_t>(n)].statusWords = {static_cast<std::uint8_t>(0x10 + n), 0xA0,
                                                                 static_cast<std::uint8_t>(0x20 + n), 0xB0};
    });
    std::vector<PollRead> reads;
    for (int n = 0; n < kPolledChannels; ++n) {
        reads.push_back({channelAddress(MEM_SYSTEM_CONFIG, n), 8, {}});
        reads.push_back({channelAddress(MEM_STATUS_WORDS, n), 4, {}});
    }
    for (PollRead &r : reads) {
        r.want.resize(static_cast<std::size_t>(r.bytes));
        EXPECT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, r.address, r.want.data(), r.bytes), r.bytes);
    }
    return reads;
}

// The poll on a thread of its own: every 100 ms one round over the reads. Counts the reads that brought
// other data than the controller holds there, and notes when each round ended with how many read retries.
class Poll {
public:
    explicit Poll(std::vector<PollRead> reads) : m_reads(std::move(reads)), m_thread([this] { run(); }) {}
    ~Poll() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int rounds() {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_rounds.size());
    }
    // The end of the first round after since that had no retry, if any.
    std::optional<Clock::time_point> firstCleanRoundAfter(Clock::time_point since) {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 1; i < m_rounds.size(); ++i)
            if (m_rounds[i - 1].end >= since && m_rounds[i].retries == m_rounds[i - 1].retries)
                return m_rounds[i].end;
        return std::nullopt;
    }
    std::atomic<int> wrongData{0};
    std::atomic<long long> longestReadMs{0};  // the longest single read, in milliseconds

private:
    struct Round {
        Clock::time_point end;
        unsigned retries;
    };
    void run() {
        auto next = Clock::now();
        while (!m_stop) {
            for (const PollRead &r : m_reads) {
                std::vector<std::uint8_t> got(r.want.size(), 0xEE);
                const auto start = Clock::now();
                if (COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, r.address, got.data(), r.bytes) == r.bytes &&
                    got != r.want)
                    ++wrongData;
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                if (took > longestReadMs)
                    longestReadMs = took;
            }
            {
                std::lock_guard lock(m_mutex);
                m_rounds.push_back({Clock::now(), lvsupply::comCounters().readRetries});
            }
            next = std::max(next + 100ms, Clock::now());
            std::this_thread::sleep_until(next);
        }
    }
    std::vector<PollRead> m_reads;
    std::mutex m_mutex;
    std::vector<Round> m_rounds;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The controller falls behind (its faults set by the caller): it starts holding answers back, sends every one
// in the end, and the poll has a round without a retry soon after the last. Stops the poll.
void expectBackInStep(sim::lvsim::SimFixture &sim, Poll &poll) {
    EXPECT_TRUE(waitFor([&] { return sim.bridge().heldAnswers() > 0; }));
    const bool caughtUp = waitFor([&] { return sim.bridge().heldAnswers() == 0; }, 30000);
    const Clock::time_point lastLate = Clock::now();
    EXPECT_TRUE(caughtUp) << "the queue still held " << sim.bridge().heldAnswers() << " answers";
    std::optional<Clock::time_point> inStep;
    waitFor([&] { return (inStep = poll.firstCleanRoundAfter(lastLate)).has_value(); }, 5000);
    poll.stop();
    ASSERT_TRUE(inStep.has_value()) << "no round without a retry after the last late answer";
    EXPECT_LT(*inStep - lastLate, 500ms);
}

// The controller stalls for a second on one of the poll's reads, a block read or a status read, and then
// answers every request it queued meanwhile at a fixed gap: each late answer is known by the request it
// names, whatever its length, and adds no further copy to the queue. The poll is back in step within a few
// periods of the last late answer, with nothing stored under another read and idX still compared.
TEST_F(BacklogTest, APollBacklogOfEitherLengthEndsWithTheLastLateAnswer) {
    struct Case {
        const char *name;
        int stalledAnswerBytes, spacingMs;
    } cases[] = {{"block read, 120 ms apart", 14, 120}, {"block read, 300 ms apart", 14, 300},
                 {"block read, 600 ms apart", 14, 600}, {"status read, 120 ms apart", 10, 120},
                 {"status read, 300 ms apart", 10, 300}, {"status read, 600 ms apart", 10, 600}};
    auto &c = connect();
    RecordingRetryPrompt box;  // so that the poll's exchanges are not ended by a missing box
    lvsupply::setRetryPrompt(&box);
    const std::vector<PollRead> reads = pollReads(c);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        lvsupply::resetRetryState();
        Poll poll(reads);
        ASSERT_TRUE(waitFor([&] { return poll.rounds() >= 3; }));
        sim::lvsim::Faults f;
        f.stallMs = 1000;
        f.queuedAnswerSpacingMs = k.spacingMs;
        f.stallAnswerBytes = k.stalledAnswerBytes;
        c.setFaults(f);
        // About ten copies of the stalled request are queued during the stall.
        ASSERT_NO_FATAL_FAILURE(expectBackInStep(sim, poll));
        EXPECT_EQ(poll.wrongData.load(), 0);
        EXPECT_TRUE(lvsupply::idXCompared());
        c.setFaults({});
    }
    lvsupply::setRetryPrompt(nullptr);
}

// One lost answer and then one corrupted answer, three times over with the line in step between: each
// costs one retry and nothing else, and eleven silent retries are never reached.
TEST_F(BacklogTest, ALostAndThenACorruptedAnswerCostOneRetryEach) {
    auto &c = connect();
    const std::vector<PollRead> reads = pollReads(c);
    lvsupply::resetRetryState();
    for (int pair = 0; pair < 3; ++pair) {
        SCOPED_TRACE(pair);
        for (const bool lost : {true, false}) {
            sim::lvsim::Faults f;
            (lost ? f.noAnswer : f.corruptChecksum) = 1;
            c.setFaults(f);
            const PollRead &r = reads[lost ? 0 : 3];  // a block read, then a status read of another channel
            std::vector<std::uint8_t> got(r.want.size());
            EXPECT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, r.address, got.data(), r.bytes), r.bytes);
            EXPECT_EQ(got, r.want);
            EXPECT_EQ(lvsupply::comCounters().readRetries, static_cast<unsigned>(2 * pair + (lost ? 1 : 2)));
        }
        for (const PollRead &r : reads) {
            std::vector<std::uint8_t> got(r.want.size());
            EXPECT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, r.address, got.data(), r.bytes), r.bytes);
            EXPECT_EQ(got, r.want);
        }
    }
    EXPECT_EQ(lvsupply::comCounters().readRetries, 6u);
    EXPECT_EQ(beeps, 0);
    EXPECT_FALSE(lvsupply::retryDialogOpen());
    EXPECT_EQ(prompt.messageTexts().filter("hwndComTimeout != 0").size(), 0);
}

// Answers are owed (one came only after its first copy went unanswered) and the line carries a stray byte
// every 150 ms: a byte that starts no answer is no answer on its way, so an exchange whose answer is lost
// sends its request again once the line has been quiet of answers, and the exchanges go on.
TEST_F(BacklogTest, StrayBytesDoNotHoldBackTheNextAttempt) {
    auto &c = connect();
    const std::vector<PollRead> reads = pollReads(c);
    lvsupply::resetRetryState();
    sim::lvsim::Faults f;
    f.noAnswer = 1;
    c.setFaults(f);
    std::vector<std::uint8_t> got(8);
    ASSERT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, reads[0].address, got.data(), 8), 8);
    f.strayEveryMs = 150;
    c.setFaults(f);  // the next answer is lost as well
    const auto start = Clock::now();
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 1; i < reads.size(); ++i) {
            const PollRead &r = reads[i];
            got.assign(r.want.size(), 0);
            EXPECT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, r.address, got.data(), r.bytes), r.bytes);
            EXPECT_EQ(got, r.want);
        }
        std::this_thread::sleep_for(100ms);
    }
    // The lost answer costs two read time-outs of quiet, a stray byte met before an answer one retry.
    EXPECT_LT(Clock::now() - start, 2500ms);
    EXPECT_LE(lvsupply::comCounters().readRetries, 8u);
    EXPECT_EQ(prompt.messageTexts().filter("hwndComTimeout != 0").size(), 0);
}

// The scan's presence reads (4 bytes each, all answers of one length) meet a stall long enough for the
// exchange to send 141 copies of its request: every copy is named, so that each late answer is known as late
// also when the last of them come at a gap longer than two read time-outs, and the next channels' reads get
// their own serial numbers; idX stays compared.
TEST_F(BacklogTest, EveryQueuedCopyIsNamedHoweverLongTheStall) {
    auto &c = connect();
    RecordingRetryPrompt box;
    lvsupply::setRetryPrompt(&box);
    std::vector<PollRead> reads;
    for (int n = 0; n < 8; ++n) {
        PollRead r{channelAddress(MEM_SYSTEM_CONFIG, n), 4, {}};
        const std::uint32_t serial = 1000u + static_cast<std::uint32_t>(n);
        r.want = {static_cast<std::uint8_t>(serial), static_cast<std::uint8_t>(serial >> 8), 0, 0};
        reads.push_back(r);
    }
    lvsupply::resetRetryState();
    sim::lvsim::Faults f;
    f.stallMs = 15000;
    f.queuedAnswerSpacingMs = 10;
    c.setFaults(f);
    Poll poll(reads);
    ASSERT_TRUE(waitFor([&] { return sim.bridge().heldAnswers() >= 141; }, 20000))
        << "only " << sim.bridge().heldAnswers() << " copies queued";
    // The last twenty at a gap longer than two read time-outs; the ones before come fast so that the test
    // does not wait them all out.
    ASSERT_TRUE(waitFor([&] { return sim.bridge().heldAnswers() <= 20; }, 15000));
    f.stallMs = 0;  // the stall is under way; no second one after it
    f.queuedAnswerSpacingMs = 250;
    c.setFaults(f);
    ASSERT_TRUE(waitFor([&] { return sim.bridge().heldAnswers() == 0; }, 15000));
    const int roundsThen = poll.rounds();
    EXPECT_TRUE(waitFor([&] { return poll.rounds() >= roundsThen + 3; }, 5000));
    poll.stop();
    lvsupply::setRetryPrompt(nullptr);
    EXPECT_EQ(poll.wrongData.load(), 0);
    EXPECT_TRUE(lvsupply::idXCompared());
    EXPECT_EQ(logCount("idX no longer compared"), 0);
}

// Requests without idX (direct probes, direct measurements, switch commands) cannot be named by their answers:
// some modules answer them 30, 130 or 300 ms late, the last case also on a line with a stray byte every 150 ms.
// The scan finds the channels a good line shows, with no ghost and none lost (by direct probe, and beyond the
// channel count with flag 0x40); a poll of direct measurements with a switch command in it never takes one
// block's data, or a switch's answer, for another read.
TEST_F(BacklogTest, LateAnswersToRequestsWithoutIdXNeverLandUnderAnotherRequest) {
    auto &c = connect("product 0010\nchannel 0\nchannel 1\nchannel 4\nchannel 5\nchannel 8\nchannel 9\nchannel 40");
    RecordingRetryPrompt box;  // a late module costs silent retries; one box may come and go
    lvsupply::setRetryPrompt(&box);
    for (const LateCase &k : kLateCases) {
        SCOPED_TRACE(k.name);
        sim::lvsim::Faults f;
        f.answerDelayMs = k.lateMs;
        f.strayEveryMs = k.strayEveryMs;
        // Present and absent modules, below and beyond the channel count.
        f.delayedAddressees = {ID_CHANNEL + 0, ID_CHANNEL + 2, ID_CHANNEL + 4, ID_CHANNEL + 7, ID_CHANNEL + 40,
                               ID_CHANNEL + 41};
        c.setFaults(f);
        for (const std::uint32_t flags : {FCMD_DEFAULT | FCMD_SCAN_DIRECT, FCMD_DEFAULT | FCMD_SCAN_ALL}) {
            SCOPED_TRACE(flags);
            lvsupply::resetRetryState();
            Connections::reset();
            selectedChannel = -1;
            fCmdLine = flags;
            std::vector<int> found;
            Connections::Scan();
            for (int n = 0; n < MAX_GUFS; ++n)
                if (Connections::channel[n].present())
                    found.push_back(n);
            const std::vector<int> onAGoodLine = flags & FCMD_SCAN_ALL ? std::vector<int>{0, 1, 4, 5, 8, 9, 40}
                                                                       : std::vector<int>{0, 1, 4, 5, 8, 9};
            EXPECT_EQ(found, onAGoodLine);
        }

        // The poll with direct measurements: block 0 of an idle channel starts with its status (0x40, off),
        // block 1 with its temperature (25); a switch command to a late module between two channels' reads,
        // then the status words of the controller's memory (an extended read).
        fCmdLine = FCMD_DEFAULT | FCMD_MEASURE_DIRECT;
        lvsupply::resetRetryState();
        c.withChannels([](auto &channels) { channels[5].statusWords = {0x15, 0xA0, 0x25, 0xB0}; });
        int wrong = 0;
        for (int round = 0; round < 3; ++round) {
            for (const int id : {0, 1, 4, 5}) {
                std::uint16_t block[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
                if (MODULE::GetMeasure0(id, block, 8) == MEASURE_OK && block[0] != 0x40)
                    ++wrong;
                std::fill(std::begin(block), std::end(block), 0xEEEE);
                if (MODULE::GetMeasure1(id, block, 8) == MEASURE_OK && block[0] != 25)
                    ++wrong;
            }
            EXPECT_EQ(MODULE::Switch(ID_CHANNEL + 0, SWITCH_OFF), 2);
            std::uint8_t words[4] = {};
            if (CONTROL::ReadMemory(channelAddress(MEM_STATUS_WORDS, 5), words, 4) == 4 &&
                std::vector<std::uint8_t>(words, words + 4) != std::vector<std::uint8_t>{0x15, 0xA0, 0x25, 0xB0})
                ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        c.setFaults({});
    }
    lvsupply::setRetryPrompt(nullptr);
}

// After CANCEL every failed attempt gives up at once, so a request to a module that answers 250 ms, 350 ms,
// 2.2 s or 5 s late is given up before its answer comes: for every request kind without idX (direct probe,
// the four direct measurement blocks, a switch command), the requests to the channels that answer at once and
// an extended read that follow it, sent at once, each cost at most one time-out and never take that late
// answer for theirs, however late it comes: given up or their own. Once the late answers are in they are
// carried out again. The channels' blocks name them: block 0 by its status (U3 inhibited, U4 on, U0 neither),
// blocks 2 and 3 by their exchange counts (U3 from 1,000,000, U4 from 2,000,000).
TEST_F(BacklogTest, LateAnswersToGivenUpRequestsWithoutIdXNeverLandUnderTheNextRequest) {
    auto &c = connect("product 0010\nchannel 0\nchannel 3\nchannel 4");
    c.withChannels([](auto &channels) {
        channels[3].inhibit = true;
        channels[3].exchanges = 1000000;
        channels[4].on = true;
        channels[4].exchanges = 2000000;
        channels[4].statusWords = {0x15, 0xA0, 0x25, 0xB0};
    });
    fCmdLine = FCMD_DEFAULT | FCMD_MEASURE_DIRECT;
    const int channelOf[] = {0, -1, -1, 1, 2};  // by module id: how blocks 2 and 3 count (in millions)
    // The request of one kind to channel id: failed (-1), or whether what it brought is that channel's own.
    enum Kind { Probe, Block0, Block1, Block2, Block3, Switch };
    auto request = [&](Kind kind, int id) -> int {
        std::uint16_t w[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
        int rc = MEASURE_FAILED;
        switch (kind) {
        case Probe: rc = MODULE::GetMeasure0(id, w, 2); break;
        case Block0: rc = MODULE::GetMeasure0(id, w, 8); break;
        case Block1: rc = MODULE::GetMeasure1(id, w, 8); break;
        case Block2: rc = MODULE::GetMeasure2(id, w, 8); break;
        case Block3: rc = MODULE::GetMeasure3(id, w, 8); break;
        case Switch: return MODULE::Switch(ID_CHANNEL + id, id == 4 ? SWITCH_ON : SWITCH_OFF) == 2 ? 1 : -1;
        }
        if (rc != MEASURE_OK)
            return -1;
        const std::uint32_t first = w[0] | (static_cast<std::uint32_t>(w[1]) << 16);
        const std::uint32_t count = w[2] | (static_cast<std::uint32_t>(w[3]) << 16);
        const int counted = static_cast<int>(count / 1000000);
        switch (kind) {
        case Probe:
        case Block0: return (w[0] & 0x40) && (w[0] & 0x11) == (id == 3 ? 0x10 : id == 4 ? 0x01 : 0);
        case Block1: return w[0] == 25;
        case Block2: return first == 0 && counted == channelOf[id];
        case Block3: return first == 7 * count && counted == channelOf[id];
        case Switch: break;
        }
        return 0;
    };
    const char *kindNames[] = {"direct probe", "block 0", "block 1", "block 2", "block 3", "switch"};
    for (const int lateMs : {250, 350, 2200, 5000}) {
        SCOPED_TRACE(testing::Message() << lateMs << " ms late");
        lvsupply::resetRetryState();
        sim::lvsim::Faults f;
        f.answerDelayMs = lateMs;
        f.delayedAddressees = {ID_CHANNEL + 3};
        c.setFaults(f);
        lvsupply::abortRetries();
        for (const Kind kind : {Probe, Block0, Block1, Block2, Block3, Switch}) {
            SCOPED_TRACE(kindNames[kind]);
            for (const int id : {3, 4, 0}) {
                const Clock::time_point sent = Clock::now();
                EXPECT_NE(request(kind, id), 0) << "U" << id;  // given up, or its own
                EXPECT_LT(Clock::now() - sent, 600ms) << "U" << id;  // one time-out, and slack for a busy machine
            }
            std::uint8_t words[4] = {};
            if (CONTROL::ReadMemory(channelAddress(MEM_STATUS_WORDS, 4), words, 4) == 4)
                EXPECT_EQ(std::vector<std::uint8_t>(words, words + 4), (std::vector<std::uint8_t>{0x15, 0xA0, 0x25, 0xB0}));
        }
        c.setFaults({});
        // Every late answer in (the controller answers in order), the channels answer their own again.
        EXPECT_TRUE(platform::test::waitUntil([&] { return request(Block0, 4) == 1; }, 6 * lateMs + 5000));
        for (const Kind kind : {Probe, Block0, Block1, Block2, Block3, Switch})
            for (const int id : {3, 4, 0})
                EXPECT_EQ(request(kind, id), 1) << kindNames[kind] << " U" << id;
        EXPECT_TRUE(c.channel(4).on);
        EXPECT_TRUE(lvsupply::idXCompared());
    }
}

// However late the answer to a request without idX given up after CANCEL comes (just past two seconds, five,
// twenty), it never lands under the next request without idX sent just before it comes: U4's block 1 (its
// temperature, 25) never shows U3's answer to a direct probe, a measurement block or a switch command.
TEST_F(BacklogTest, WrittenOffAnswersWithoutIdXNeverLandUnderAnotherRequestHoweverLate) {
    auto &c = connect("product 0010\nchannel 0\nchannel 3\nchannel 4");
    c.withChannels([](auto &channels) { channels[3].inhibit = true; });
    fCmdLine = FCMD_DEFAULT | FCMD_MEASURE_DIRECT;
    enum Kind { Probe, Block0, Block1, Block2, Block3, Switch };
    const char *kindNames[] = {"direct probe", "block 0", "block 1", "block 2", "block 3", "switch"};
    struct Row {
        int lateMs;
        std::vector<Kind> kinds;
    } rows[] = {{2050, {Probe, Block0, Block1, Block2, Block3, Switch}}, {5000, {Block0}}, {20000, {Block0}}};
    for (const Row &row : rows) {
        for (const Kind kind : row.kinds) {
            SCOPED_TRACE(testing::Message() << kindNames[kind] << " of U3 " << row.lateMs << " ms late");
            lvsupply::resetRetryState();
            sim::lvsim::Faults f;
            f.answerDelayMs = row.lateMs;
            f.delayedAddressees = {ID_CHANNEL + 3};
            c.setFaults(f);
            lvsupply::abortRetries();
            const Clock::time_point sent = Clock::now();
            std::uint16_t w[4] = {};
            switch (kind) {
            case Probe: EXPECT_NE(MODULE::GetMeasure0(3, w, 2), MEASURE_OK); break;
            case Block0: EXPECT_NE(MODULE::GetMeasure0(3, w, 8), MEASURE_OK); break;
            case Block1: EXPECT_NE(MODULE::GetMeasure1(3, w, 8), MEASURE_OK); break;
            case Block2: EXPECT_NE(MODULE::GetMeasure2(3, w, 8), MEASURE_OK); break;
            case Block3: EXPECT_NE(MODULE::GetMeasure3(3, w, 8), MEASURE_OK); break;
            case Switch: EXPECT_EQ(MODULE::Switch(ID_CHANNEL + 3, SWITCH_OFF), COM_ABORTED); break;
            }
            c.setFaults({});
            platform::test::pumpFor(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         sent + std::chrono::milliseconds(row.lateMs - 40) - Clock::now())
                                                         .count()));
            std::fill(std::begin(w), std::end(w), 0xEEEE);
            if (MODULE::GetMeasure1(4, w, 8) == MEASURE_OK)
                EXPECT_EQ(w[0], 25);
            // The line in step again: U4 answers its own.
            EXPECT_TRUE(platform::test::waitUntil([&] { return MODULE::GetMeasure1(4, w, 8) == MEASURE_OK; }, 5000));
            EXPECT_EQ(w[0], 25);
        }
    }
}

// Extended writes (a plain area write and an acknowledged one) with every answer 30, 130 or 300 ms late, the
// last also on a line with a stray byte every 150 ms: each write reaches its channel, the acknowledged write
// reports the controller's own status for it, and the extended reads between them get their own data.
TEST_F(BacklogTest, LateAnswersToExtendedWritesLandUnderTheirOwnRequests) {
    auto &c = connect("product 0010\nchannel 0\nchannel 1");
    RecordingRetryPrompt box;  // a late answer costs silent retries; one box may come and go
    lvsupply::setRetryPrompt(&box);
    std::uint8_t serial = 0;
    for (const LateCase &k : kLateCases) {
        SCOPED_TRACE(k.name);
        lvsupply::resetRetryState();
        sim::lvsim::Faults f;
        f.answerDelayMs = k.lateMs;
        f.strayEveryMs = k.strayEveryMs;
        c.setFaults(f);
        for (const int id : {0, 1}) {
            SCOPED_TRACE(id);
            ++serial;
            // Offsets 8-15 by a plain write, the 4-byte field at offset 2 acknowledged.
            const std::uint8_t plain[8] = {serial, 1, 2, 3, 4, 5, 6, static_cast<std::uint8_t>(id)};
            const std::uint8_t field[4] = {static_cast<std::uint8_t>(0x40 + id), serial, 0, 0};
            EXPECT_EQ(MODULE::WriteArea(ID_CHANNEL + id, AREA_USER_CONFIG, 8, plain, 8), 8);
            EXPECT_EQ(MODULE::WriteAreaAck(ID_CHANNEL + id, AREA_USER_CONFIG, 2, field, 4), 0);
            std::uint8_t back[16];
            std::fill(std::begin(back), std::end(back), 0xEE);
            EXPECT_EQ(MODULE::ReadArea(ID_CHANNEL + id, AREA_USER_CONFIG, 0, back, 16), 16);
            EXPECT_EQ(std::vector<std::uint8_t>(back + 2, back + 6), std::vector<std::uint8_t>(field, field + 4));
            EXPECT_EQ(std::vector<std::uint8_t>(back + 8, back + 16), std::vector<std::uint8_t>(plain, plain + 8));
            const sim::lvsim::Channel stored = c.channel(id);
            EXPECT_EQ(std::vector<std::uint8_t>(stored.user.begin() + 8, stored.user.begin() + 16),
                      std::vector<std::uint8_t>(plain, plain + 8));
        }
        // A refused field reports the controller's status, not another write's acceptance.
        const std::uint8_t odd[2] = {1, 2};
        EXPECT_EQ(MODULE::WriteAreaAck(ID_CHANNEL + 0, AREA_USER_CONFIG, 3, odd, 2), sim::lvsim::kStatusBadField);
        EXPECT_TRUE(lvsupply::idXCompared());
        c.setFaults({});
    }
    lvsupply::setRetryPrompt(nullptr);
}

// Answers are owed (one came only after its first copy went unanswered), and the next exchange's own answer
// comes spoiled: the damage in byte 1 (the flag that says the idX bytes follow), in the idX or in the
// checksum. Known as no other request's answer, it is sent again at once: one retry, and its own data.
TEST_F(BacklogTest, ASpoiledOwnAnswerIsSentAgainAtOnceWhileAnswersAreOwed) {
    const struct Case {
        const char *name;
        int byte;
        std::uint8_t bits;
    } cases[] = {{"byte 1, idX flag", 1, 0x08}, {"idX, low byte", 2, 0x01}, {"idX, flag bits", 4, 0x02},
                 {"checksum", -1, 0x01}};
    auto &c = connect();
    const std::vector<PollRead> reads = pollReads(c);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        lvsupply::resetRetryState();
        sim::lvsim::Faults f;
        f.noAnswer = 1;
        c.setFaults(f);
        std::vector<std::uint8_t> got(8);
        ASSERT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, reads[0].address, got.data(), 8), 8);
        f = {};
        f.corruptChecksum = 1;
        f.corruptByte = k.byte;
        f.corruptBits = k.bits;
        c.setFaults(f);
        const unsigned before = lvsupply::comCounters().readRetries;
        const PollRead &r = reads[2];
        got.assign(r.want.size(), 0);
        EXPECT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, r.address, got.data(), r.bytes), r.bytes);
        EXPECT_EQ(got, r.want);
        EXPECT_EQ(lvsupply::comCounters().readRetries - before, 1u);
        EXPECT_TRUE(lvsupply::idXCompared());
    }
}

// After CANCEL a switch command goes unanswered; the next one, given at once, is sent at once behind a marker
// (an extended read whose answer says that everything owed before it is in or not coming), and is carried out
// within one exchange's time: the first one's answer, had it come, could not have been taken for its.
TEST_F(BacklogTest, ACommandAfterAnUnansweredOneGoesBehindAMarkerAndIsCarriedOut) {
    auto &c = connect();
    sim::lvsim::Faults f;
    f.noAnswer = 1;
    c.setFaults(f);
    lvsupply::abortRetries();
    EXPECT_EQ(MODULE::Switch(ID_CHANNEL + 0, SWITCH_ON), COM_ABORTED);
    const Clock::time_point sent = Clock::now();
    EXPECT_EQ(MODULE::Switch(ID_CHANNEL + 1, SWITCH_ON), 2);
    EXPECT_LT(Clock::now() - sent, 600ms);
    EXPECT_TRUE(c.channel(1).on);
    const auto requests = c.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1][0], ID_CONTROLLER);
    EXPECT_EQ(requests[1][1], 0xA9);  // a read of one word, extended
    EXPECT_EQ(requests[2][0], ID_CHANNEL + 1);
}

// An exchange of the GUI thread meets the backlog another request built during a stall (its copies answered
// 30 ms apart): while it drops them, events are served (a timer keeps ticking), the backlog counts as
// failed attempts slice by slice, and the exchange still gets its own data at the end.
TEST_F(BacklogTest, EventsAreServedWhileLateAnswersDrain) {
    auto &c = connect();
    RecordingRetryPrompt box;
    lvsupply::setRetryPrompt(&box);
    const std::vector<PollRead> reads = pollReads(c);
    lvsupply::resetRetryState();
    sim::lvsim::Faults f;
    f.stallMs = 3000;
    f.queuedAnswerSpacingMs = 30;
    c.setFaults(f);
    std::vector<std::uint8_t> got(8);
    // Sends a copy on every failed attempt until the first answer of the backlog, its own, comes.
    ASSERT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, reads[0].address, got.data(), 8), 8);
    const int backlog = sim.bridge().heldAnswers();
    ASSERT_GE(backlog, 10);
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    const unsigned retriesBefore = lvsupply::comCounters().readRetries;
    const PollRead &r = reads[2];
    got.assign(r.want.size(), 0);
    EXPECT_EQ(COM_COMMUNICATE::readx(ID_CONTROLLER, CMDID_RDCMD, r.address, got.data(), r.bytes), r.bytes);
    timer.stop();
    EXPECT_EQ(got, r.want);
    EXPECT_EQ(sim.bridge().heldAnswers(), 0);
    // The drain lasted about backlog x 30 ms: a timer of 20 ms ticked in it, and it was counted in slices.
    EXPECT_GE(ticks, backlog / 3);
    EXPECT_GE(lvsupply::comCounters().readRetries - retriesBefore, 1u);
    lvsupply::setRetryPrompt(nullptr);
}

// A controller that says things more than once: after falling behind it sends every answer it held back
// twice, or it sends one answer forty times over, 30 ms apart, the answers to later requests waiting behind
// the copies. The copies beyond those sent are no answer to anything sent, and one read to the length of a
// request of another length is not that request's own spoiled answer (sent again at every such copy, the
// request would feed the controller's queue faster than it empties): every read gets its own data, no read
// waits much longer than the copies take to come, the poll is back in step soon after the last one and idX
// stays compared. A scan on a line where every answer comes twice finds the channels a good line shows.
TEST_F(BacklogTest, RepeatedAnswersNeitherHoldTheExchangeNorLandUnderAnotherRequest) {
    const struct Case {
        const char *name;
        int stallMs, repeatAnswers, copies;
        bool lateOnly;
        long long longestReadMs;  // what the copies take to come, and some
    } cases[] = {{"every late answer twice", 1000, -1, 1, true, 3000},
                 {"one answer forty times", 0, 1, 40, false, 2500}};
    auto &c = connect("product 0010\nchannel 0\nchannel 2");
    RecordingRetryPrompt box;
    lvsupply::setRetryPrompt(&box);
    const std::vector<PollRead> reads = pollReads(c);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        lvsupply::resetRetryState();
        Poll poll(reads);
        ASSERT_TRUE(waitFor([&] { return poll.rounds() >= 3; }));
        sim::lvsim::Faults f;
        f.stallMs = k.stallMs;
        f.queuedAnswerSpacingMs = 120;
        f.repeatAnswers = k.repeatAnswers;
        f.repeatCopies = k.copies;
        f.repeatSpacingMs = 30;
        f.repeatLateOnly = k.lateOnly;
        c.setFaults(f);
        ASSERT_NO_FATAL_FAILURE(expectBackInStep(sim, poll));
        EXPECT_LT(poll.longestReadMs.load(), k.longestReadMs);
        EXPECT_EQ(poll.wrongData.load(), 0);
        EXPECT_TRUE(lvsupply::idXCompared());
        c.setFaults({});
    }

    sim::lvsim::Faults f;
    f.repeatAnswers = -1;
    f.repeatSpacingMs = 30;
    c.setFaults(f);
    lvsupply::resetRetryState();
    Connections::reset();
    selectedChannel = -1;
    fCmdLine = FCMD_DEFAULT;
    Connections::Scan();
    std::vector<int> found;
    for (int n = 0; n < MAX_GUFS; ++n)
        if (Connections::channel[n].present())
            found.push_back(n);
    EXPECT_EQ(found, (std::vector<int>{0, 2}));
    EXPECT_TRUE(lvsupply::idXCompared());
    c.setFaults({});
    lvsupply::setRetryPrompt(nullptr);
}

}  // namespace
