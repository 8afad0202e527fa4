// The crate-unit loader end to end: TJQBflash against hvsim's crate boot loader (entry on SUB, answers on
// SUB + 1) through the real CAN library.
#include "loader_fixture.h"
#include "testsupport/testwait.h"

#include "service/flashjqb.h"

#include "families/crate.h"

#include <mutex>

using namespace loadertest;
using hvsim::CrateUnit;

namespace {

constexpr uint16_t kSub = 0x7F0;
// A classic module beside the unit: its frames are never the unit's answers once it is listed.
::testing::Environment *const kBench =
    ::testing::AddGlobalTestEnvironment(new Bench("crate address=0x10 sub=0x7F0\nmodule address=5 class=2 release=3.02\n"));

class JqbLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        JQBflash = &dlg;
        dlg.SetCanId(kSub);
        programFrames();
    }
    void TearDown() override { JQBflash = nullptr; }
    RunRecord program(const QString &file, bool flashFailed = false)
    {
        // A run before this one may have left the unit restarting out of its boot loader: start once it
        // runs its application again, as a user would (a unit left waiting in its boot loader stays there).
        EXPECT_TRUE(waitUntilSimulatorTookProgramFrames());
        EXPECT_TRUE(platform::test::waitUntil([] {
            bool restarting = true;
            withBoot<CrateUnit>(0, [&](BootLoader &b) { restarting = b.restarting(); });
            return !restarting;
        }, 10000));
        dlg.hide();
        dlg.show();
        dlg.FlashFailed->setChecked(flashFailed);
        return runLoader(dlg, file);
    }
    // The one-byte unit commands the program sent on identifier 0.
    static std::vector<uint8_t> unitCommands(const std::vector<hvsim::Frame> &frames)
    {
        std::vector<uint8_t> out;
        for (const auto &f : frames)
            if (f.id == 0 && f.len == 1)
                out.push_back(f.data[0]);
        return out;
    }
    std::map<uint32_t, uint8_t> unitImage()
    {
        std::map<uint32_t, uint8_t> out;
        withBoot<CrateUnit>(0, [&](BootLoader &b) { out = b.image(); });
        return out;
    }
    TJQBflash dlg;
};

}  // namespace

TEST_F(JqbLoader, ProgramsWithTheUnitCommandsAroundTheBootLoader)
{
    const RunRecord rec = program(makeImage(QStringLiteral("unit"), {0x60, std::string("jqb-unit")}));
    EXPECT_EQ(rec.last, QStringLiteral("Programmed!")) << rec.texts.join('|').toStdString();
    const auto frames = programFrames();
    EXPECT_EQ(unitCommands(frames), (std::vector<uint8_t>{0x02, 0x10, 0x10}));
    const auto entry = bootFrames(frames, kSub);
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0].len, 3);
    EXPECT_EQ(entry[0].data[1], 0xA5);
    EXPECT_EQ(entry[0].data[2], 0x5A);
    EXPECT_FALSE(bootFrames(frames, kSub + 1).empty());
    EXPECT_EQ(dataPart(unitImage()), imageBytes());
    EXPECT_EQ(unitImage().size(), imageBytes().size() + 9);  // and the header record's bytes
    EXPECT_FALSE(dlg.Button1->isVisible());
    EXPECT_EQ(dlg.Message->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST_F(JqbLoader, HeaderTextMustBeExactUnlessTheLastFlashFailed)
{
    struct Row {
        const char *name;
        std::optional<std::string> header;
        bool flashFailed;
        bool programmed;
    } rows[] = {
        {"no-header-record", std::nullopt, false, true},
        {"exact", std::string("jqb-unit"), false, true},
        {"case-differs", std::string("JQB-unit"), false, false},
        {"longer", std::string("jqb-unit2"), false, false},
        {"other-text-after-failed-flash", std::string("other"), true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        programFrames();
        const RunRecord rec = program(makeImage(QString::fromLatin1(r.name), {0x30, r.header}), r.flashFailed);
        const auto frames = programFrames();
        EXPECT_EQ(rec.programmed(), r.programmed) << rec.texts.join('|').toStdString();
        if (!r.programmed) {
            EXPECT_EQ(rec.last, QStringLiteral("Wrong hex file for io-unit!"));
            EXPECT_TRUE(bootFrames(frames, kSub).empty());
            // Refused before the boot loader: the opening stop and the closing command still go out.
            EXPECT_EQ(unitCommands(frames), (std::vector<uint8_t>{0x02, 0x10}));
        }
    }
}

// The unit's fault frame after the entry is looked for among the frames that queued up meanwhile: a
// stray log-on announcement ahead of it is passed over, so the run ends before its first ready poll.
// Whatever a failed run left behind on the line (the fault frame's poll answer, say) is dropped before the
// next attempt's entry, which programs the unit.
TEST_F(JqbLoader, FailureInTheBootLoaderSendsNoClosingCommand)
{
    const QString image = makeImage(QStringLiteral("plain"));
    const auto isFaultFrame = [](uint16_t id, const CanMsg &m) {
        return id == kSub + 1 && m.len == 2 && m.data[0] == 0xFC && m.data[1] == 0x06;
    };
    struct Row {
        const char *name;
        std::function<void(BootLoader &)> fault;
        QString last;
        bool cancelMidStream = false;  // Cancel once the unit accepted two records
        bool faultFrame = false;       // the run ends on the fault frame, before any ready poll
    };
    // A failure once the unit took the entry says that it waits in its boot loader, and how to load it.
    const QString notProgrammed = QStringLiteral("Not programmed! ") + texts::kUnitStaysInLoader;
    const QString noVfp = QStringLiteral("No Vfp error! ") + texts::kUnitStaysInLoader;
    const Row rows[] = {
        {"record-not-programmed", [](BootLoader &b) { b.failRecord = 2; b.failCode = 0x04; }, notProgrammed},
        {"fault-frame-after-entry", [](BootLoader &b) { b.faultFrameAfterEntry = true; }, noVfp, false, true},
        {"fault-frame-behind-an-announcement", [](BootLoader &b) {
             b.faultFrameAfterEntry = true;
             b.stray = BootLoader::Stray::Announcement;
         }, noVfp, false, true},
        {"checksum-error-on-the-wire", [](BootLoader &b) { b.corruptCharacter = 20; }, notProgrammed},
        // The second answer to the first ready poll shows before the erase: nothing more goes out.
        {"every-answer-twice", [](BootLoader &b) { b.answerTwice = true; }, texts::kUnitStateUnknown},
        {"cancel-mid-stream", [](BootLoader &) {}, QStringLiteral("Not programmed! ") + texts::kUnitStaysInLoader, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        withBoot<CrateUnit>(0, [&](BootLoader &b) { r.fault(b); });
        programFrames();
        QMetaObject::Connection cancel;
        if (r.cancelMidStream)
            cancel = QObject::connect(dlg.ProgressBar1, &QProgressBar::valueChanged, &dlg, [this](int v) {
                if (v == 2)
                    dlg.CancelBtnClick();
            });
        std::optional<ReadGate> gate;
        if (r.faultFrame) {
            // The fault frame is pending when the pause after the entry ends (the pause is shortened here).
            gate.emplace();
            setLoaderWaitObserver([&](int ms, WaitKind kind) {
                if (ms == 100 && kind == WaitKind::CanDelay)
                    ReadGate::arm(isFaultFrame);
            });
        }
        const RunRecord rec = program(image);
        setLoaderWaitObserver({});
        gate.reset();
        QObject::disconnect(cancel);
        EXPECT_FALSE(rec.programmed()) << rec.texts.join('|').toStdString();
        EXPECT_EQ(rec.last, r.last) << rec.texts.join('|').toStdString();
        const auto frames = programFrames();
        EXPECT_EQ(unitCommands(frames), (std::vector<uint8_t>{0x02, 0x10})) << rec.texts.join(QLatin1Char('|')).toStdString();
        if (r.faultFrame) {
            EXPECT_FALSE(rec.texts.contains(texts::kReady1)) << rec.texts.join('|').toStdString();
            EXPECT_TRUE(bootFrames(frames, kSub + 1).empty()) << "a ready poll went out";
        }
        // The unit's text speaks of the unit.
        if (r.last == texts::kUnitStateUnknown) {
            EXPECT_TRUE(rec.last.startsWith(QStringLiteral("The unit's state is unknown")) &&
                        !rec.last.contains(QStringLiteral("module")))
                << rec.last.toStdString();
        }
        if (r.last == texts::kUnitStateUnknown)
            for (const auto &f : bootFrames(frames, kSub + 1))
                EXPECT_EQ(f.data[1], boot::kReadyPoll) << "a byte after the state became unknown";
        // The unit waits in its boot loader; the next attempt programs it.
        withBoot<CrateUnit>(0, [&](BootLoader &b) {
            EXPECT_TRUE(b.active());
            b.failRecord = 0;
            b.faultFrameAfterEntry = false;
            b.corruptCharacter = 0;
            b.stray = BootLoader::Stray::None;
            b.answerTwice = false;
        });
        programFrames();
        const RunRecord again = program(image, true);
        EXPECT_TRUE(again.programmed()) << again.texts.join('|').toStdString();
        EXPECT_EQ(unitImage(), imageBytes());
        // The simulator sees the program's frames a moment after they went out: the next row starts
        // once it has seen this run's closing command.
        std::vector<uint8_t> commands;
        EXPECT_TRUE(waitUntil([&] {
            for (uint8_t c : unitCommands(programFrames()))
                commands.push_back(c);
            return commands.size() >= 3;
        }));
        EXPECT_EQ(commands, (std::vector<uint8_t>{0x02, 0x10, 0x10}));
        // The unit restarts into its application before the next attempt.
        EXPECT_TRUE(waitUntil([] {
            bool active = true;
            withBoot<CrateUnit>(0, [&](BootLoader &b) { active = b.active(); });
            return !active;
        }));
    }
}

// A unit whose answers come 300 ms late, or with a log-on announcement ahead of its first frames after the
// entry (and of its answer to the first ready poll), is programmed: the stray frame is passed over.
TEST_F(JqbLoader, LateAnswersAndStrayAnnouncementsChangeNoVerdict)
{
    const QString image = makeImage(QStringLiteral("late"));
    struct Row {
        const char *name;
        std::function<void(BootLoader &)> fault;
    } rows[] = {
        {"answers-300ms-late", [](BootLoader &b) { b.lateMs = 300; }},
        {"announcement-ahead", [](BootLoader &b) { b.stray = BootLoader::Stray::Announcement; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        withBoot<CrateUnit>(0, [&](BootLoader &b) { r.fault(b); });
        const RunRecord rec = program(image);
        withBoot<CrateUnit>(0, [](BootLoader &b) {
            b.lateMs = 0;
            b.stray = BootLoader::Stray::None;
        });
        EXPECT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
        EXPECT_EQ(dlg.ProgressBar1->value(), 6) << "one step per data record accepted";
        EXPECT_EQ(unitImage(), imageBytes());
    }
}

// Frames queued on the line before the entry (answers a unit sent after an earlier run ended, a fault
// frame) are dropped before the entry: none is taken for the fault frame or for an answer of this run.
TEST_F(JqbLoader, FramesQueuedBeforeTheEntryAreNotTheUnitsAnswers)
{
    const QString image = makeImage(QStringLiteral("queued"));
    struct Row {
        const char *name;
        std::vector<uint8_t> statuses;  // {0xFC, s} on the unit's answer identifier, queued before the run
    } rows[] = {
        {"two-ready-answers", {0x01, 0x01}},
        {"a-fault-frame", {0x06}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ReadGate gate;
        // The run's first read waits until the last of them has reached the library.
        size_t seen = 0;
        const size_t count = r.statuses.size();
        ReadGate::arm([&seen, count](uint16_t id, const CanMsg &m) {
            return id == kSub + 1 && m.len == 2 && m.data[0] == 0xFC && ++seen == count;
        });
        for (uint8_t s : r.statuses)
            bench().bus->node().inject(hvsim::Frame::make(kSub + 1, {0xFC, s}));
        const RunRecord rec = program(image);
        EXPECT_TRUE(ReadGate::passed());
        EXPECT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
        EXPECT_EQ(unitImage(), imageBytes());
    }
}

// The unit falls silent after its first record. The first frame that can be the unit's in an answer wait
// is the answer, whatever its identifier, length and content (a foreign {0x00, 0x04, 0x00} ends the run
// as "Not programmed!"); a frame shorter than 2 bytes, a log-on announcement and a listed module's frame
// are passed over. With no answer at all the wait gives up at its 1001st miss, a miss being a millisecond
// of the clock (1 ms pauses in between, at most 1000 of them), and the run ends after that record.
TEST_F(JqbLoader, AnyFrameOfTheUnitAnswersAndSilenceTimesOutAtTheThousandAndFirstMiss)
{
    TCANComunicator list;
    ASSERT_TRUE(waitUntil([&] {
        list.ScanLogOn();
        return list.modules().size() == 1;
    }, 10000));
    ModuleList = &list;
    struct ListOff {
        ~ListOff() { ModuleList = nullptr; }
    } listOff;
    const QString image = makeImage(QStringLiteral("silent"));
    struct Row {
        const char *name;
        std::optional<hvsim::Frame> frame;
        bool answers;
    };
    const std::vector<Row> rows = {
        {"a frame the unit could send", hvsim::Frame::make(0x123, {0x00, 0x04, 0x00}), true},
        {"one byte", hvsim::Frame::make(0x123, {0x04}), false},
        {"log-on announcement", hvsim::Frame::make(idOf(9), {0xD8, 0x05, 2}), false},
        {"listed module", hvsim::Frame::make(uint16_t(idOf(5) | 1), {0xFC, 0x04}), false},
        {"silence", std::nullopt, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        withBoot<CrateUnit>(0, [](BootLoader &b) { b.silentAfter = 1; });
        std::mutex lock;
        int run = 0, longestRun = 0, injected = 0, longWaits = 0;
        bool runLong = false;
        std::chrono::steady_clock::time_point runFrom;
        qint64 longestRunMs = 0;  // on the clock, from the run's first pause to its last
        setLoaderWaitObserver([&](int ms, WaitKind kind) {
            const std::lock_guard<std::mutex> hold(lock);
            if (ms != 1 || kind != WaitKind::CanDelay) {
                run = 0;
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (++run == 1) {
                runFrom = now;
                runLong = false;
            }
            const qint64 runMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - runFrom).count();
            longestRun = std::max(longestRun, run);
            longestRunMs = std::max(longestRunMs, runMs);
            // 200 ms on the clock, not 200 pauses: on a loaded machine a 1 ms pause takes several, and the
            // silent wait ends at its second on the clock before it has paused 200 times.
            if (runMs < 200 || runLong)
                return;
            runLong = true;
            ++longWaits;
            // Well after any answer of a live unit: the silent unit's wait.
            if (r.frame && injected == 0) {
                ++injected;
                bench().bus->node().inject(*r.frame);
            }
        });
        struct ObserverOff {
            ~ObserverOff() { setLoaderWaitObserver({}); }
        } observerOff;
        programFrames();
        const RunRecord rec = program(image);
        setLoaderWaitObserver({});
        const std::lock_guard<std::mutex> hold(lock);
        EXPECT_FALSE(rec.programmed()) << rec.texts.join('|').toStdString();
        EXPECT_EQ(injected, r.frame ? 1 : 0);
        // Only the silent unit's wait ran long: a frame passed over ends no wait and shifts no verdict.
        EXPECT_EQ(longWaits, 1);
        if (r.answers) {
            EXPECT_TRUE(rec.last.startsWith(QStringLiteral("Not programmed!"))) << rec.texts.join('|').toStdString();
            EXPECT_FALSE(rec.texts.contains(QStringLiteral("CAN time out!"))) << rec.texts.join('|').toStdString();
            EXPECT_LT(longestRun, 1000);
        } else {
            EXPECT_TRUE(rec.texts.contains(QStringLiteral("CAN time out!"))) << rec.texts.join('|').toStdString();
            EXPECT_LE(longestRun, 1000);
            EXPECT_GE(longestRunMs, 950);
        }
        // The unit keeps waiting in its boot loader; after a power cycle the next attempt programs it.
        withBoot<CrateUnit>(0, [](BootLoader &b) {
            b.silentAfter = 0;
            b.powerUp();
        });
        const RunRecord again = program(image, true);
        EXPECT_TRUE(again.programmed()) << again.texts.join('|').toStdString();
    }
}

// The waits of a crate run, all through the library's delay but one: 200 ms after each one-byte unit
// command (stop, then 0x10 before the entry and after the end), 1000 ms before the entry, 100 ms after
// it, 10 ms before each poll of the first ready wait, 2000 ms after the erase answer, 1000 ms before each
// poll of the second ready wait, a 10 ms sleep after the closing command and 2000 ms at the end. The 1 ms
// and 2 ms steps of the protocol are left out.
TEST_F(JqbLoader, EveryWaitOfTheRunIsPinned)
{
    WaitRecorder waits([](int ms, WaitKind kind) { return !(kind == WaitKind::CanDelay && ms <= 2); });
    const RunRecord rec = program(makeImage(QStringLiteral("waits")));
    ASSERT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
    const QString seen = waits.text();
    EXPECT_TRUE(matchesWhole(seen, QStringLiteral("200C 1000C 200C 100C 10C(\\*\\d+)? 2000C 1000C(\\*\\d+)? 200C 10S 2000C")))
        << seen.toStdString();
}

// A unit left in the middle of a stream by a boot loader that takes a ready poll for a record character
// answers none of the polls: the run ends after a few of them asking for a power cycle, instead of
// polling for minutes, and sends nothing but the polls. After the power cycle the unit is programmed.
TEST_F(JqbLoader, AUnitDeafToReadyPollsIsToldInSeconds)
{
    const QString image = makeImage(QStringLiteral("deaf"));
    auto active = [] {
        bool a = false;
        withBoot<CrateUnit>(0, [&](BootLoader &b) { a = b.active(); });
        return a;
    };
    // An earlier run's restart ends first (a restarting loader hears nothing).
    ASSERT_TRUE(waitUntil([&] { return !active(); }));
    withBoot<CrateUnit>(0, [](BootLoader &b) { b.ignorePollMidStream = true; });
    leaveLoaderMidStream(kSub, kSub + 1);
    ASSERT_TRUE(waitUntil(active));
    programFrames();
    QElapsedTimer clock;
    clock.start();
    const RunRecord rec = program(image);
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(rec.last, texts::kUnitDeaf) << rec.texts.join('|').toStdString();
    const auto bytes = bootFrames(programFrames(), kSub + 1);
    EXPECT_FALSE(bytes.empty());
    for (const auto &f : bytes)
        EXPECT_EQ(f.data[1], boot::kReadyPoll);
    withBoot<CrateUnit>(0, [](BootLoader &b) {
        b.ignorePollMidStream = false;
        b.powerUp();
    });
    const RunRecord again = program(image, true);
    EXPECT_TRUE(again.programmed()) << again.texts.join('|').toStdString();
    EXPECT_TRUE(waitUntil([&] { return !active(); }));
}
