// The classic module loader end to end: TZXRflash against hvsim's boot loaders through the real CAN
// library, with images made by srec_cat.
#include "loader_fixture.h"

#include "service/firmware/classicsequence.h"
#include "service/flashzxr.h"

#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"

#include "families/classic.h"
#include "families/iocard.h"

#include <QTimer>
#include <mutex>

using namespace loadertest;
using hvsim::ClassicModule;
using hvsim::IoCard;

namespace {

// Device index in the description = address - 1.
const char *kDescription =
    "module address=1 class=2 release=3.02 text=ZXR-8CH\n"
    "module address=2 class=2 release=3.03 text=ZXR-8CH\n"
    "module address=3 class=6 release=1.00 text=ZXR-8VC\n"
    "module address=4 class=254 release=9.99 text=BXJ-IO1\n"
    "module address=5 class=0 release=3.06 text=ZXR-16C\n"
    "module address=6 class=1 release=3.02 bootlastanswer=0x2A\n"
    "module address=7 class=1 release=3.02\n"
    "module address=8 class=2 release=3.02\n"
    "module address=9 class=7 release=3.02 text=ZXR-7DK\n"
    "module address=10 class=2 release=3.02 boot=1\n"
    "module address=11 class=2 release=3.02 text=ZXR-8CH guard=0x1234\n";

::testing::Environment *const kBench = ::testing::AddGlobalTestEnvironment(new Bench(kDescription));

// Command objects of the modules, shown by the windows the way the module windows would.
struct Modules {
    THVModul24SHP m1, m2, m6, m7, m8, m10;
    THVModul8Std m3;
    THVModulIOStd m4;
    THVModul16Std m5;
    THVModul244SHP m9;
    Modules()
    {
        int a = 1;
        for (CommandObject *o : std::initializer_list<CommandObject *>{&m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10}) {
            o->SetIdentifier(idOf(a));
            ++a;
        }
        for (auto [o, c] : std::initializer_list<std::pair<CommandObject *, int>>{
                 {&m1, 2}, {&m2, 2}, {&m3, 6}, {&m4, 254}, {&m5, 0}, {&m6, 1}, {&m7, 1}, {&m8, 2}, {&m9, 7}, {&m10, 2}})
            o->SetDeviceClass(uint8_t(c));
    }
};

class ZxrLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZXRflash = &dlg;
        image = makeImage(QStringLiteral("plain"));
        programFrames();
    }
    void TearDown() override
    {
        dlg.hide();
        ZXRflash = nullptr;
        forgetShownModules();
    }
    void show(ModuleWindowId id, CommandObject *o) { bench().windows[int(id)].module = o; }
    // Programs a module: target, file; returns the texts shown.
    RunRecord program(int address, const QString &file, bool bootMode = false)
    {
        dlg.SetCanId(idOf(address));
        dlg.hide();  // each run starts from a fresh activation
        dlg.show();
        dlg.SetBootMode(bootMode ? 1 : 0);
        return runLoader(dlg, file);
    }
    // Waits (30 s at most) until module `address` runs its application again after a load.
    static bool backInItsApplication(int address)
    {
        return waitUntil([address] {
            bool active = true;
            withBoot<ClassicModule>(size_t(address - 1), [&](BootLoader &b) { active = b.active(); });
            return !active;
        }, 30000);
    }
    std::map<uint32_t, uint8_t> moduleImage(int address)
    {
        std::map<uint32_t, uint8_t> out;
        withBoot<ClassicModule>(size_t(address - 1), [&](BootLoader &b) { out = b.image(); });
        bench().bus->withDevice<IoCard>(size_t(address - 1), [&](IoCard &c) { out = c.bootLoader().image(); });
        return out;
    }

    Modules mods;
    TZXRflash dlg;
    QString image;
};

}  // namespace

TEST_F(ZxrLoader, HeaderCheckFollowsKindReleaseAndTheTargetModule)
{
    show(ModuleWindowId::HV639xxx, &mods.m2);
    show(ModuleWindowId::HV650xxx, &mods.m3);
    show(ModuleWindowId::HV613xxx, &mods.m4);
    show(ModuleWindowId::HV638xxx, &mods.m5);
    // The last window of the old look-up order shows another module with another device text.
    show(ModuleWindowId::HV658xxx, &mods.m9);
    THVModul24SHP unanswered;  // a listed module whose device information never comes
    unanswered.SetIdentifier(idOf(20));
    unanswered.SetDeviceClass(2);
    show(ModuleWindowId::HV639xx3, &unanswered);

    const QString matching = makeImage(QStringLiteral("zxr8ch"), {0x60, std::string("ZXR-8CH")});
    const QString vc = makeImage(QStringLiteral("zxr8vc"), {0x60, std::string("ZXR-8VC")});
    const QString twoHeaders = editedCopy(makeImage(QStringLiteral("zxr16c"), {0x60, std::string("ZXR-16C")}),
                                          QStringLiteral("twoheaders.hex"), [](QByteArray &t) {
                                              t.prepend(srecLine(0xFE20, QByteArray("OTHER\0", 6)));
                                          });
    const QString first = makeImage(QStringLiteral("zxr16c-ok"), {0x60, std::string("ZXR-16C")});
    struct Row {
        const char *name;
        int address;
        QString file;
        bool programmed;
    } rows[] = {
        {"release-3.03-without-header", 2, image, false},
        {"release-3.03-matching-header-beside-another-window", 2, matching, true},
        {"class-6-any-release-other-text", 3, matching, false},
        {"class-6-matching", 3, vc, true},
        {"class-254-never-checked", 4, image, true},
        {"class-0-second-header-differs", 5, twoHeaders, false},
        {"class-0-above-3.05-matching", 5, first, true},
        {"device-information-unanswered-still-checked", 20, image, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.address == 20)
            platform::test::answerCommunicationErrors(bench().prompt, platform::Abort);  // its reads ask
        programFrames();
        const RunRecord rec = program(r.address, r.file);
        const auto frames = programFrames();
        EXPECT_EQ(rec.programmed(), r.programmed) << rec.texts.join('|').toStdString();
        if (!r.programmed) {
            EXPECT_EQ(rec.last, QStringLiteral("Wrong hex file for selected device!"));
            EXPECT_TRUE(bootFrames(frames, idOf(r.address)).empty()) << "the module was sent to its boot loader";
        } else {
            EXPECT_EQ(moduleImage(r.address).count(0x1000), 1u);
        }
    }
}

TEST_F(ZxrLoader, LineEndVariantsSendTheSameCharacters)
{
    const QString lf = image;
    const QString crlf = editedCopy(lf, QStringLiteral("crlf.hex"), [](QByteArray &t) { t.replace("\n", "\r\n"); });
    const QString none = editedCopy(lf, QStringLiteral("none.hex"), [](QByteArray &t) { t.replace("\n", ""); });
    std::vector<std::vector<uint8_t>> streams;
    for (const QString &file : {lf, crlf, none}) {
        programFrames();
        const RunRecord rec = program(1, file);
        EXPECT_EQ(rec.last, QStringLiteral("Programmed!")) << rec.texts.join('|').toStdString();
        // A late answer makes the program send an awaited character again: collapse repeats.
        std::vector<uint8_t> chars;
        for (const auto &f : bootFrames(programFrames(), idOf(1) | 1))
            if (chars.empty() || chars.back() != f.data[1])
                chars.push_back(f.data[1]);
        streams.push_back(chars);
        EXPECT_EQ(moduleImage(1), imageBytes());
        EXPECT_FALSE(dlg.Button1->isVisible());
        if (file != none)  // one step per record but S9, out of one piece per line
            EXPECT_EQ(dlg.ProgressBar1->value(), dlg.ProgressBar1->maximum() - 1);
    }
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0], streams[1]);
    EXPECT_EQ(streams[0], streams[2]);
    // Ready poll, erase, start, then the characters without line ends.
    ASSERT_GE(streams[0].size(), 4u);
    EXPECT_EQ(streams[0][0], 0x01);
    EXPECT_EQ(std::count(streams[0].begin(), streams[0].end(), '\n'), 0);
}

TEST_F(ZxrLoader, LastRecordAnswerDecidesTheEndAndTheRestartWait)
{
    // S9 answered 0x2A: the sequence ends with the progress stepped, without "Programmed!".
    RunRecord rec = program(6, image);
    EXPECT_FALSE(rec.programmed()) << rec.texts.join('|').toStdString();
    EXPECT_FALSE(dlg.Button1->isVisible());
    EXPECT_EQ(dlg.ProgressBar1->value(), dlg.ProgressBar1->maximum());

    // S9 answered 0x05 by a class 1 module: the restart wait (10 s, scaled) between the restart text and
    // "Programmed!", judged by the order in which the worker asks for them, not by when the GUI showed
    // the texts (each is handed over with its own delay).
    dlg.SetCanId(idOf(7));
    dlg.hide();
    dlg.show();
    {
        WaitRecorder restartWaits([](int ms, WaitKind kind) { return ms == 10000 && kind == WaitKind::Sleep; },
                                  [](const QString &t) { return t == texts::kRestart || t == texts::kProgrammed; });
        rec = runLoader(dlg, image);
        EXPECT_EQ(restartWaits.text(), QStringLiteral("\"Please wait a moment to restart!\" 10000S \"Programmed!\""));
    }
    EXPECT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
    // Red stays for every later text, also in the next run.
    EXPECT_EQ(dlg.Message->palette().color(QPalette::WindowText), QColor(Qt::red));
    dlg.hide();
    dlg.show();
    EXPECT_EQ(dlg.Message->text(), QStringLiteral(" "));
    EXPECT_EQ(dlg.Message->palette().color(QPalette::WindowText), QColor(Qt::red));
}

// Restart waits of the single loader by device class: 10 s for 1, 2, 3 and 7, 4 s for 4, 5 and 8, none for
// 0 and 6 and for a class without a row of its own (254).
TEST(ClassicKinds, RestartWaitsOfTheSingleLoader)
{
    const std::vector<std::pair<int, int>> waits = {{0, 0},    {1, 10000}, {2, 10000}, {3, 10000}, {4, 4000},
                                                    {5, 4000}, {6, 0},     {7, 10000}, {8, 4000},  {254, 0}};
    for (const auto &[deviceClass, ms] : waits)
        EXPECT_EQ(classicKind(uint8_t(deviceClass)).singleRestartMs, ms) << deviceClass;
}

// A class 254 module (no row of its own): "Programmed!" follows the restart text at once. The run goes at
// full wait scale, so that a restart wait of 10 s could not hide in the shortened waits.
TEST_F(ZxrLoader, AClassWithoutARowGetsNoRestartWait)
{
    show(ModuleWindowId::HV613xxx, &mods.m4);
    struct ScaleBack {
        ~ScaleBack() { setLoaderWaitScale(0.01); }
    } scaleBack;
    setLoaderWaitScale(1.0);
    QElapsedTimer clock;
    clock.start();
    qint64 restartShown = -1, programmedShown = -1;
    dlg.SetCanId(idOf(4));
    dlg.hide();
    dlg.show();
    const RunRecord rec = runLoader(dlg, image, 120000, [&](LoaderDialog &, const QString &t) {
        if (t == QStringLiteral("Please wait a moment to restart!")) restartShown = clock.elapsed();
        if (t == QStringLiteral("Programmed!")) programmedShown = clock.elapsed();
    });
    ASSERT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
    ASSERT_GE(restartShown, 0);
    EXPECT_LT(programmedShown - restartShown, 5000);
}

// Every wait of a class 1 module's sequence as asked (before the tests' scale): 1000 ms, entry, 200 ms;
// 10 ms before each poll of the first ready wait; 2 ms (library delay) after every character; 1000 ms
// (library delay) after 'E', then 2000 ms; 1000 ms before each poll of the second ready wait; the 10 s
// restart wait; 2000 ms at the end. The 1 ms steps of the answer waits are left out.
TEST_F(ZxrLoader, EveryWaitOfTheSequenceIsPinned)
{
    show(ModuleWindowId::HV639xxx, &mods.m7);
    std::mutex lock;
    std::vector<std::pair<int, WaitKind>> waits;
    setLoaderWaitObserver([&](int ms, WaitKind kind) {
        const std::lock_guard<std::mutex> hold(lock);
        if (!(ms == 1 && kind == WaitKind::CanDelay))
            waits.emplace_back(ms, kind);
    });
    struct ObserverOff {
        ~ObserverOff() { setLoaderWaitObserver({}); }
    } observerOff;
    const RunRecord rec = program(7, image);
    ASSERT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
    setLoaderWaitObserver({});
    const std::vector<std::pair<int, WaitKind>> seen = [&] {
        const std::lock_guard<std::mutex> hold(lock);
        return waits;
    }();
    const auto S = WaitKind::Sleep, C = WaitKind::CanDelay;
    using W = std::pair<int, WaitKind>;
    // Characters of the stream: the file without its line ends.
    int characters = 0;
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    for (char c : file.readAll())
        characters += (c != '\r' && c != '\n') ? 1 : 0;
    size_t i = 0;
    auto next = [&] { return i < seen.size() ? seen[i++] : W{-1, S}; };
    EXPECT_EQ(next(), (W{1000, S})) << "before the entry message";
    EXPECT_EQ(next(), (W{200, S})) << "after the entry message";
    // Polls of a ready wait: each its pause, then the poll's 2 ms.
    auto polls = [&](W pause) {
        int n = 0;
        while (i < seen.size() && seen[i] == pause) {
            ++i;
            ++n;
            EXPECT_EQ(next(), (W{2, C})) << "after the ready poll";
        }
        return n;
    };
    EXPECT_GE(polls(W{10, S}), 1) << "first ready wait";
    EXPECT_EQ(next(), (W{1000, C})) << "after 'E'";
    EXPECT_EQ(next(), (W{2000, S})) << "after the erase answer";
    EXPECT_GE(polls(W{1000, S}), 1) << "second ready wait";
    int perCharacter = 0;
    while (i < seen.size() && seen[i] == W{2, C}) {
        ++i;
        ++perCharacter;
    }
    EXPECT_EQ(perCharacter, 1 + characters) << "'P' and every character of the file";
    EXPECT_EQ(next(), (W{10000, S})) << "restart wait of class 1";
    EXPECT_EQ(next(), (W{2000, S})) << "at the end";
    EXPECT_EQ(i, seen.size());
}

TEST_F(ZxrLoader, LogOnsAnsweredMidStreamAndLostAnswersResent)
{
    // Every 7th answer of the module is lost: the program sends the awaited character again.
    bench().bus->withDevice<ClassicModule>(7, [](ClassicModule &m) { m.faults.dropEvery = 7; });
    dlg.SetCanId(idOf(8));
    dlg.hide();
    dlg.show();
    bench().prompt.answerFile(image);
    dlg.OpenBtnClick();
    programFrames();
    bool announcedMidStream = false;
    const RunRecord rec2 = runLoader(dlg, QString(), 60000, [&](LoaderDialog &, const QString &t) {
        if (t == QStringLiteral("Erased!       ") && !announcedMidStream) {
            announcedMidStream = true;
            bench().bus->withDevice<ClassicModule>(4, [](ClassicModule &m) { m.restartLogOn(); });
        }
    });
    bench().bus->withDevice<ClassicModule>(7, [](ClassicModule &m) { m.faults.dropEvery = 0; });
    EXPECT_TRUE(rec2.programmed()) << rec2.texts.join('|').toStdString();
    const auto frames = programFrames();
    bool acknowledged = false;
    for (const auto &f : frames)
        if (f.id == idOf(5) && f.len == 2 && f.data[0] == 0xD8 && f.data[1] == 0x01)
            acknowledged = true;
    EXPECT_TRUE(acknowledged) << "the announcing module was not answered";
    bench().bus->withDevice<ClassicModule>(4, [](ClassicModule &m) { EXPECT_TRUE(m.acknowledged()); });
    // No answer within 20 misses: the same character goes out again.
    const auto chars = bootFrames(frames, idOf(8) | 1);
    size_t repeats = 0;
    for (size_t i = 1; i < chars.size(); ++i)
        if (chars[i].data[1] == chars[i - 1].data[1] && chars[i].data[1] != '1' && chars[i].data[1] != '2' &&
            chars[i].data[1] != '3')
            ++repeats;
    EXPECT_GE(repeats, 1u);
    EXPECT_EQ(moduleImage(8), imageBytes());
}

// A ready poll the module leaves unanswered for the whole answer wait (the poll sent again every 20 misses,
// about 50 times) shows "CAN time out!" and counts as not ready: the module is polled again, and the run goes on
// once a poll is answered.
TEST_F(ZxrLoader, AReadyPollThatTimesOutIsPolledAgain)
{
    withBoot<ClassicModule>(7, [](BootLoader &b) { b.unansweredPolls = 60; });
    const RunRecord rec = program(8, image);
    withBoot<ClassicModule>(7, [](BootLoader &b) { b.unansweredPolls = 0; });
    EXPECT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
    EXPECT_EQ(rec.texts.count(QStringLiteral("CAN time out!")), 1) << rec.texts.join('|').toStdString();
    const qsizetype timeOut = rec.texts.indexOf(QStringLiteral("CAN time out!"));
    ASSERT_GE(timeOut, 1);
    EXPECT_EQ(rec.texts.at(timeOut - 1), QStringLiteral("Ready?         "));
    EXPECT_EQ(rec.texts.value(timeOut + 1), QStringLiteral("Not ready!     "));
    int polls = 0;
    for (const auto &f : bootFrames(programFrames(), idOf(8) | 1))
        polls += f.data[1] == 0x01;
    EXPECT_GT(polls, 60) << "polled on after the unanswered ones";
    EXPECT_EQ(moduleImage(8), imageBytes());
}

// On a loaded machine every 1 ms step of an answer wait ends late (here 10 ms): each wait still gives up
// after its time on the clock, about a second, not after a thousand late steps (more than ten seconds for
// each unanswered poll). The module is noted as waiting in its boot loader but runs its application: its
// first three polls go unanswered, whatever copies go out meanwhile.
TEST_F(ZxrLoader, AnAnswerWaitLastsItsTimeWhenItsStepsRunLate)
{
    const int a = 7;
    noteWaitingInBootLoader(idOf(a), KnownModule{1, 302, std::nullopt});
    std::atomic<int> steps{0};
    setLoaderWaitObserver([&](int ms, WaitKind kind) {
        if (ms == 1 && kind == WaitKind::CanDelay) {
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    struct ObserverOff {
        ~ObserverOff() { setLoaderWaitObserver({}); }
    } observerOff;
    const RunRecord rec = program(a, image);
    setLoaderWaitObserver({});
    EXPECT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
    EXPECT_EQ(rec.texts.count(QStringLiteral("CAN time out!")), 3) << rec.texts.join('|').toStdString();
    // Three whole waits of about 1000 ms at 11 ms or more a step, and a few steps for each answered byte;
    // three waits of 1000 steps each are 3000.
    EXPECT_LT(steps.load(), 1000);
    EXPECT_EQ(moduleImage(a), imageBytes());
    EXPECT_TRUE(backInItsApplication(a));
}

TEST_F(ZxrLoader, BootModeSkipsCheckAndEntry)
{
    withBoot<ClassicModule>(9, [](BootLoader &b) { EXPECT_TRUE(b.active()); });
    const RunRecord rec = program(10, image, true);
    EXPECT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
    const auto frames = bootFrames(programFrames(), idOf(10));
    EXPECT_TRUE(frames.empty()) << "an entry message went out in boot mode";
    EXPECT_EQ(dlg.bootMode(), 0);
    EXPECT_EQ(moduleImage(10), imageBytes());
}

TEST_F(ZxrLoader, MissingFileLeavesButton1UsableAndPollersResume)
{
    auto &refresh = bench().windows[int(ModuleWindowId::HV639xxx)];
    auto &other = bench().windows[int(ModuleWindowId::HV650xxx)];
    refresh.timer.enabled = true;
    refresh.worker = true;
    other.timer.enabled = false;
    bench().main.gesStat.enabled = true;
    bench().main.logOn.enabled = true;
    dlg.SetCanId(idOf(1));
    dlg.hide();
    dlg.show();
    RunRecord rec = runLoader(dlg, QString());
    EXPECT_EQ(dlg.fname->text(), QStringLiteral("No file was selected!"));
    EXPECT_EQ(dlg.fname->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(dlg.Button1->isEnabled());
    EXPECT_TRUE(bootFrames(programFrames(), idOf(1)).empty());

    bool pausedDuringRun = false;
    rec = runLoader(dlg, image, 60000, [&](LoaderDialog &d, const QString &t) {
        if (t == QStringLiteral("Erased!       "))
            pausedDuringRun = !refresh.timer.enabled && !refresh.worker && !bench().main.gesStat.enabled &&
                              !bench().main.logOn.enabled && !d.CloseBtn->isVisible() && d.CancelBtn->isVisible();
    });
    EXPECT_TRUE(rec.programmed());
    EXPECT_TRUE(pausedDuringRun);
    EXPECT_TRUE(refresh.timer.enabled);
    EXPECT_TRUE(refresh.worker);
    EXPECT_FALSE(other.timer.enabled);  // only what ran restarts
    EXPECT_TRUE(bench().main.gesStat.enabled);
    EXPECT_TRUE(dlg.CloseBtn->isVisible());
    EXPECT_FALSE(dlg.CancelBtn->isVisible());
}

TEST_F(ZxrLoader, FaultsNeverEndInProgrammedAndTheModuleRecovers)
{
    const int a = 8;
    const size_t dev = a - 1;
    const QString corrupt = editedCopy(image, QStringLiteral("corrupt.hex"), [](QByteArray &t) {
        const int i = t.indexOf("S113") + 10;
        t[i] = t[i] == '0' ? '1' : '0';
    });
    const QString noEnd = editedCopy(image, QStringLiteral("noend.hex"), [](QByteArray &t) { t.truncate(t.indexOf("S9")); });
    // Two files joined: two records at 0x2000 and a second S9 record behind the image's own.
    const QString joined = editedCopy(image, QStringLiteral("joined.hex"), [](QByteArray &t) {
        t += srecLine(0x2000, QByteArray(16, '\x44')) + srecLine(0x2010, QByteArray(16, '\x55')) + t.mid(t.indexOf("S9"));
    });
    // A file over the size limit (sparse: it costs no disk) and a device node picked under "all files".
    const QString huge = QDir::current().filePath(QStringLiteral("huge.hex"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(kMaxFirmwareFileBytes + 1));
    }
    struct Row {
        const char *name;
        QString file;
        std::function<void(BootLoader &)> fault;
        std::function<void(LoaderDialog &, const QString &)> during;
        QString last;        // expected last status text ("" = not checked)
        bool leftInLoader;   // the module waits in its boot loader afterwards
        bool pressAgain = false;  // its loader still hears: the note's "flash programming" loads it
    };
    auto cancelOn = [](const QString &text, int delayMs = 0) {
        return [text, delayMs](LoaderDialog &d, const QString &t) {
            if (t == text)
                QTimer::singleShot(delayMs, &d, [&d] { d.CancelBtnClick(); });
        };
    };
    const QString cancelled = QStringLiteral("Not programmed! ") + texts::kClassicStaysInLoader;
    // Every failure once the module took the entry says that it waits in its boot loader, and how to load it.
    const auto stays = [](const char *text) { return QString::fromLatin1(text).trimmed() + u' ' + texts::kClassicStaysInLoader; };
    const Row rows[] = {
        {"power-loss-mid-transfer", image, [](BootLoader &b) { b.powerOffAfter = 2; }, {}, stays("CAN time out!"), true},
        {"silence-mid-transfer", image, [](BootLoader &b) { b.silentAfter = 2; }, {}, stays("CAN time out!"), true},
        {"corrupt-file", corrupt, {}, {}, QString(), false},
        {"file-without-s9", noEnd, {}, {}, QStringLiteral("Bad hex file: no S9 record"), false},
        {"file-over-the-limit", huge, {}, {}, QStringLiteral("Bad hex file: larger than 32 MB"), false},
        {"device-node", QStringLiteral("/dev/zero"), {}, {}, QStringLiteral("Bad hex file: not a regular file"), false},
        {"records-after-s9", joined, {}, {}, QStringLiteral("Bad hex file: line 8: data record after the end record of line 7"), false},
        {"checksum-error-on-the-wire", image, [](BootLoader &b) { b.corruptCharacter = 40; }, {}, stays("Not programmed!"), true, true},
        {"not-erased", image, [](BootLoader &b) { b.eraseAnswer = 0x02; }, {}, stays("Not erased!   "), true, true},
        {"erase-fault", image, [](BootLoader &b) { b.eraseAnswer = 0x06; }, {}, stays("No Vfp error! "), true, true},
        {"record-fault", image, [](BootLoader &b) { b.failRecord = 3; b.failCode = 0x06; }, {}, stays("No Vfp error!"), true, true},
        // The file's seventh record is its S9 record.
        {"s9-refused", image, [](BootLoader &b) { b.failRecord = 7; b.failCode = 0x04; }, {}, stays("Not programmed!"), true, true},
        {"s9-unanswered", image, [](BootLoader &b) { b.silentAfter = 6; }, {}, stays("CAN time out!"), true},
        {"not-ready-then-ready", image, [](BootLoader &b) { b.notReadyPolls = 3; }, {}, QStringLiteral("Programmed!"), false},
        {"cancel-in-first-ready-wait", image, {}, cancelOn(QStringLiteral("Ready?         ")), cancelled, true},
        {"cancel-in-second-ready-wait", image, {}, cancelOn(QStringLiteral("Ready?        ")), cancelled, true},
        {"cancel-mid-stream", image, {}, cancelOn(QStringLiteral("Ready?        "), 150), cancelled, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        withBoot<ClassicModule>(dev, [&](BootLoader &b) {
            b.powerOffAfter = b.silentAfter = b.corruptCharacter = b.failRecord = b.notReadyPolls = 0;
            b.eraseAnswer = 0x03;
            if (r.fault) r.fault(b);
        });
        programFrames();
        dlg.SetCanId(idOf(a));
        dlg.hide();
        dlg.show();
        const RunRecord rec = runLoader(dlg, r.file, 60000, r.during);
        const bool wanted = r.last == QStringLiteral("Programmed!");
        EXPECT_EQ(rec.programmed(), wanted) << rec.texts.join('|').toStdString();
        if (!r.last.isEmpty())
            EXPECT_EQ(rec.last, r.last) << rec.texts.join('|').toStdString();
        if (r.file != image)
            EXPECT_TRUE(bootFrames(programFrames(), idOf(a)).empty()) << "a refused file reached the module";
        bool inLoader = false;
        withBoot<ClassicModule>(dev, [&](BootLoader &b) {
            b.powerOffAfter = b.silentAfter = b.corruptCharacter = b.failRecord = 0;
            b.eraseAnswer = 0x03;
            inLoader = b.active();
        });
        EXPECT_EQ(inLoader, r.leftInLoader);
        // A module the run left in its boot loader is noted as waiting there (also after its S9 record).
        EXPECT_EQ(hvcontrol::waitsInBootLoader(idOf(a)), r.leftInLoader);
        if (!inLoader)
            continue;
        if (r.pressAgain) {
            // The dialog loads it again at once, as its text says.
            const RunRecord again = program(a, image);
            EXPECT_TRUE(again.programmed()) << again.texts.join('|').toStdString();
            EXPECT_EQ(moduleImage(a), imageBytes());
            EXPECT_FALSE(hvcontrol::waitsInBootLoader(idOf(a)));
            EXPECT_TRUE(backInItsApplication(a));
            continue;
        }
        // Next start-up (power cycled): a module whose flash was erased waits in its boot loader and is
        // programmed in boot mode; one whose flash is intact runs its application again. The program
        // starts afresh: it knows of no module left in its boot loader.
        forgetWaitingInBootLoader(idOf(a));
        bool waits = false;
        bench().bus->withDevice<ClassicModule>(dev, [&](ClassicModule &m) {
            m.setPowered(false);
            m.setPowered(true);
            waits = m.bootLoader().active();
        });
        const RunRecord again = program(a, image, waits);
        EXPECT_TRUE(again.programmed()) << again.texts.join('|').toStdString();
        EXPECT_EQ(moduleImage(a), imageBytes());
        EXPECT_TRUE(waitUntil([&] {
            bool active = true;
            withBoot<ClassicModule>(dev, [&](BootLoader &b) { active = b.active(); });
            return !active;
        }));
    }
}

// A Cancel mid-stream leaves the module waiting in its boot loader, where it answers no reads: the same
// dialog loads it again at once, going straight to the boot-loader protocol after checking the file
// against what it knew of the module (a file for another device is still refused), and meanwhile the
// module is reported as waiting (the map leaves it alone).
TEST_F(ZxrLoader, ACancelledLoadIsDoneAgainFromTheSameDialog)
{
    const int a = 2;  // class 2, release 3.03: its files are checked against its device text
    show(ModuleWindowId::HV639xxx, &mods.m2);
    const QString right = makeImage(QStringLiteral("again8ch"), {0x60, std::string("ZXR-8CH")});
    const QString other = makeImage(QStringLiteral("again8vc"), {0x60, std::string("ZXR-8VC")});
    auto *firmware = static_cast<hvcontrol::ModuleFirmwarePort *>(&dlg);
    dlg.SetCanId(idOf(a));
    dlg.hide();
    dlg.show();
    // Cancel once the module accepted two records.
    auto c = QObject::connect(dlg.ProgressBar1, &QProgressBar::valueChanged, &dlg, [&](int v) {
        if (v == 2)
            dlg.CancelBtnClick();
    });
    const RunRecord first = runLoader(dlg, right);
    QObject::disconnect(c);
    EXPECT_EQ(first.last, QStringLiteral("Not programmed! ") + texts::kClassicStaysInLoader);
    bool waits = false;
    withBoot<ClassicModule>(size_t(a - 1), [&](BootLoader &b) { waits = b.active() && !b.programmed(); });
    ASSERT_TRUE(waits);
    EXPECT_TRUE(hvcontrol::waitsInBootLoader(idOf(a)));
    EXPECT_TRUE(hvcontrol::waitsInBootLoader(uint16_t(idOf(a) | 1)));
    EXPECT_FALSE(hvcontrol::waitsInBootLoader(idOf(1)));
    programFrames();

    // A file for another device: refused without a frame to the module, which still waits.
    const RunRecord refused = runLoader(dlg, other);
    EXPECT_EQ(refused.last, texts::kWrongFile);
    const auto none = programFrames();
    EXPECT_TRUE(bootFrames(none, idOf(a)).empty());
    EXPECT_TRUE(bootFrames(none, uint16_t(idOf(a) | 1)).empty());
    EXPECT_TRUE(hvcontrol::waitsInBootLoader(idOf(a)));

    // The right file: no entry message, no reads of the module, and it is programmed.
    const RunRecord again = runLoader(dlg, right);
    EXPECT_TRUE(again.programmed()) << again.texts.join('|').toStdString();
    const auto frames = programFrames();
    for (const auto &f : frames)
        if ((f.id & ~1u) == idOf(a)) {
            EXPECT_TRUE(f.id == (idOf(a) | 1) && f.len == 2 && f.data[0] == 0xFC) << "an entry message or a read";
        }
    EXPECT_EQ(dataPart(moduleImage(a)), imageBytes());
    EXPECT_FALSE(hvcontrol::waitsInBootLoader(idOf(a)));
    EXPECT_TRUE(backInItsApplication(a));
}

// Each answer {0xFC, s} is the verdict of its own byte. A module that answers late is sent the awaited byte
// again every 20 misses and answers every copy: the copies' answers are taken in before the next byte goes
// out, never as its verdict. Stray frames (an announcement, another module's frame) ahead of the answers
// change nothing.
TEST_F(ZxrLoader, EveryVerdictIsTheAnswerToItsOwnByte)
{
    const int a = 7;
    struct Row {
        const char *name;
        std::function<void(BootLoader &)> fault;
    } rows[] = {
        // 300 ms late: every verdict is preceded by a dozen or so copies of its byte.
        {"answers-300ms-late", [](BootLoader &b) { b.lateMs = 300; }},
        {"announcement-ahead", [](BootLoader &b) { b.stray = BootLoader::Stray::Announcement; }},
        {"other-modules-frame-ahead", [](BootLoader &b) { b.stray = BootLoader::Stray::OtherModule; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        withBoot<ClassicModule>(size_t(a - 1), [&](BootLoader &b) { r.fault(b); });
        const RunRecord rec = program(a, image);
        withBoot<ClassicModule>(size_t(a - 1), [](BootLoader &b) {
            b.lateMs = 0;
            b.stray = BootLoader::Stray::None;
        });
        EXPECT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
        EXPECT_EQ(dlg.ProgressBar1->value(), 6) << "one step per data record accepted";
        EXPECT_EQ(moduleImage(a), imageBytes());
        EXPECT_FALSE(hvcontrol::waitsInBootLoader(idOf(a)));
        EXPECT_TRUE(backInItsApplication(a));
    }
}

// An answer that no byte owes means that a verdict may have been another byte's: the run ends saying the
// module's state is unknown, never with "Programmed!" and never silently, and the module is noted as
// waiting in its boot loader; the same dialog loads it again.
TEST_F(ZxrLoader, AnAnswerNoByteOwesEndsTheRunWithTheStateUnknown)
{
    const int a = 7;
    struct Row {
        const char *name;
        bool twice;  // the module answers every byte twice (else: one more {0xFC, 0x2A} mid-stream)
        int lateMs;
    } rows[] = {{"one-more-answer-mid-stream", false, 0}, {"every-answer-twice", true, 0}, {"every-answer-twice-40ms-late", true, 40}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        withBoot<ClassicModule>(size_t(a - 1), [&](BootLoader &b) {
            b.answerTwice = r.twice;
            b.lateMs = r.lateMs;
        });
        int erasesBefore = 0;
        withBoot<ClassicModule>(size_t(a - 1), [&](BootLoader &b) { erasesBefore = b.erases(); });
        programFrames();
        std::atomic<int> characters{0};
        setLoaderWaitObserver([&](int ms, WaitKind kind) {
            // After 'P' every character is followed by a 2 ms library delay: well inside the third record.
            if (!r.twice && ms == 2 && kind == WaitKind::CanDelay && ++characters == 100)
                bench().bus->node().inject(hvsim::Frame::make(uint16_t(idOf(a) | 1), {0xFC, 0x2A}));
        });
        const RunRecord rec = program(a, image);
        setLoaderWaitObserver({});
        withBoot<ClassicModule>(size_t(a - 1), [](BootLoader &b) {
            b.answerTwice = false;
            b.lateMs = 0;
        });
        EXPECT_FALSE(rec.programmed()) << rec.texts.join('|').toStdString();
        EXPECT_EQ(rec.last, texts::kStateUnknown) << rec.texts.join('|').toStdString();
        // The text says what to do: load it again now, or after a restart of the program switch it off and on.
        EXPECT_TRUE(rec.last.contains(QStringLiteral("Press \"flash programming\"")) &&
                    rec.last.contains(QStringLiteral("off and on")))
            << rec.last.toStdString();
        if (r.twice) {
            // The first ready poll's second answer shows it before the erase: nothing more goes out, and
            // the image stays.
            for (const auto &f : bootFrames(programFrames(), uint16_t(idOf(a) | 1)))
                EXPECT_EQ(f.data[1], boot::kReadyPoll) << "a byte after the state became unknown";
            withBoot<ClassicModule>(size_t(a - 1), [&](BootLoader &b) { EXPECT_EQ(b.erases(), erasesBefore); });
            EXPECT_EQ(moduleImage(a), imageBytes());
        }
        EXPECT_TRUE(hvcontrol::waitsInBootLoader(idOf(a)));
        const RunRecord again = program(a, image);
        EXPECT_TRUE(again.programmed()) << again.texts.join('|').toStdString();
        EXPECT_EQ(moduleImage(a), imageBytes());
        EXPECT_TRUE(backInItsApplication(a));
    }
}

// A note that a module waits in its boot loader can be wrong: a module noted so that answers none of its
// first ready polls but answers a read from its application never waited (its entry message went
// unheeded); the note goes and the run sends the entry message and programs it. A module that answers
// neither (a boot loader that takes the poll for a record character, mid-stream) ends the run at once,
// asking for a power cycle, and stays noted.
TEST_F(ZxrLoader, ANoteOfAModuleThatDoesNotWaitIsDropped)
{
    const int a = 7;
    const uint16_t id = idOf(a);
    noteWaitingInBootLoader(id, KnownModule{1, 302, std::nullopt});
    programFrames();
    RunRecord rec = program(a, image);
    EXPECT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
    const auto entries = bootFrames(programFrames(), id);
    ASSERT_EQ(entries.size(), 1u) << "the entry message after the unanswered polls";
    EXPECT_EQ(entries[0].len, 3);
    EXPECT_FALSE(hvcontrol::waitsInBootLoader(id));
    EXPECT_EQ(moduleImage(a), imageBytes());
    ASSERT_TRUE(backInItsApplication(a));

    // Deaf to the poll mid-stream.
    withBoot<ClassicModule>(size_t(a - 1), [](BootLoader &b) { b.ignorePollMidStream = true; });
    leaveLoaderMidStream(idOf(a), uint16_t(idOf(a) | 1));
    ASSERT_TRUE(waitUntil([&] {
        bool active = false;
        withBoot<ClassicModule>(size_t(a - 1), [&](BootLoader &b) { active = b.active(); });
        return active;
    }));
    noteWaitingInBootLoader(id, KnownModule{1, 302, std::nullopt});
    QElapsedTimer clock;
    clock.start();
    rec = program(a, image);
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(rec.last, texts::kDeafInLoader) << rec.texts.join('|').toStdString();
    EXPECT_TRUE(hvcontrol::waitsInBootLoader(id));
    // After a power cycle its boot loader starts afresh (its flash was erased) and is loaded in boot mode.
    bench().bus->withDevice<ClassicModule>(size_t(a - 1), [](ClassicModule &m) {
        m.bootLoader().ignorePollMidStream = false;
        m.setPowered(false);
        m.setPowered(true);
    });
    forgetWaitingInBootLoader(id);
    rec = program(a, image, true);
    EXPECT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
    EXPECT_TRUE(backInItsApplication(a));
}

// A module that answers late is sent the awaited byte again every 20 misses. Whether it answers every copy
// or only the first, a record costs about its answer's delay, not a whole answer wait: the answers of the
// copies are taken in while the next record goes out, and those that never come are given up once a
// module answering every copy would have answered. Counted in the 1 ms steps of the answer waits (a
// record's verdict 40 ms late takes about 40); one whole answer wait at the end is watched when answers
// were given up.
TEST_F(ZxrLoader, LateAnswersCostTheirDelayWhetherOrNotCopiesAreAnswered)
{
    const int a = 7;
    for (const bool copies : {true, false}) {
        SCOPED_TRACE(copies ? "answers-every-copy" : "answers-only-the-first");
        withBoot<ClassicModule>(size_t(a - 1), [&](BootLoader &b) {
            b.lateMs = 40;
            b.answerCopies = copies;
        });
        std::atomic<int> steps{0};
        setLoaderWaitObserver([&](int ms, WaitKind kind) {
            if (ms == 1 && kind == WaitKind::CanDelay)
                ++steps;
        });
        const RunRecord rec = program(a, image);
        setLoaderWaitObserver({});
        withBoot<ClassicModule>(size_t(a - 1), [](BootLoader &b) {
            b.lateMs = 0;
            b.answerCopies = true;
        });
        EXPECT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
        EXPECT_EQ(moduleImage(a), imageBytes());
        // 3 polls and the erase, 7 records at about 45 each, one whole wait: well under 2500; a whole
        // wait per record is more than 7000.
        EXPECT_LT(steps.load(), 2500);
        EXPECT_TRUE(backInItsApplication(a));
    }
}

// A module that ignores the entry message (its guard word differs) is not polled for minutes: after a few
// unanswered ready polls it is asked from its application, which answers, and the run ends saying the
// entry went unheeded. Nothing is erased and the module is not noted as waiting in its boot loader, also
// when the user cancels while it is polled.
TEST_F(ZxrLoader, AModuleThatIgnoresTheEntryIsToldApartInSeconds)
{
    const int a = 11;
    programFrames();
    QElapsedTimer clock;
    clock.start();
    RunRecord rec = program(a, image);
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(rec.last, texts::kEntryUnheeded) << rec.texts.join('|').toStdString();
    for (const auto &f : bootFrames(programFrames(), uint16_t(idOf(a) | 1)))
        EXPECT_EQ(f.data[1], boot::kReadyPoll);
    EXPECT_FALSE(hvcontrol::waitsInBootLoader(idOf(a)));

    dlg.SetCanId(idOf(a));
    dlg.hide();
    dlg.show();
    rec = runLoader(dlg, image, 60000, [](LoaderDialog &d, const QString &t) {
        if (t == texts::kNotReady1)
            d.CancelBtnClick();
    });
    EXPECT_EQ(rec.last, texts::kNotProgrammed) << rec.texts.join('|').toStdString();
    EXPECT_FALSE(hvcontrol::waitsInBootLoader(idOf(a)));
}
