// The flash-all loader of the classic modules end to end: TFlashAllZXRs over a module list taken in by
// the real log-on scan, against hvsim's boot loaders.
#include "loader_fixture.h"

#include "service/flashallzxr.h"
#include "service/flashzxr.h"

#include "access/families.h"

#include <QTimer>

#include "families/classic.h"
#include "families/iocard.h"

using namespace loadertest;
using hvsim::ClassicModule;
using hvsim::IoCard;

namespace {

// Device index = address - 1.
const char *kDescription =
    "module address=1 class=0 release=3.02\n"
    "module address=2 class=2 release=3.02\n"
    "module address=3 class=3 release=3.10\n"
    "module address=4 class=4 release=1.00\n"
    "module address=5 class=254 release=9.99\n"
    "module address=6 class=6 release=1.00 text=ZXR-8VC\n"
    "module address=7 class=1 release=3.02\n";
constexpr int kModules = 7;

::testing::Environment *const kBench = ::testing::AddGlobalTestEnvironment(new Bench(kDescription));

class FlashAll : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlashAllZXRs = &dlg;
        ModuleList = &list;
        // A module an earlier test restarted comes back first (on a loaded machine it may still be on its
        // way); then every module that runs its application logs on (one left in its boot loader cannot).
        ASSERT_TRUE(waitUntilSimulatorTookProgramFrames());
        ASSERT_TRUE(waitUntil([] {
            bool restarting = false;
            forEachModule([&](int, hvsim::ModuleBase &, BootLoader &b) { restarting |= b.restarting(); });
            return !restarting;
        }, 10000));
        size_t running = 0;
        forEachModule([&](int, hvsim::ModuleBase &, BootLoader &b) { running += !b.active(); });
        ASSERT_TRUE(waitUntil([&] {
            list.ScanLogOn();
            return list.modules().size() == running;
        }, 10000));
        dlg.SetModuleList(&list);
        image = makeImage(QStringLiteral("plain"));
    }
    void TearDown() override
    {
        ModuleList = nullptr;
        FlashAllZXRs = nullptr;
        forgetShownModules();
    }
    RunRecord run(int item, const QString &file, const std::function<void(LoaderDialog &, const QString &)> &onText = {})
    {
        for (auto *e : list.modules())
            e->Selected = 0;
        dlg.hide();
        dlg.show();
        dlg.ModType->setCurrentIndex(item);
        programFrames();
        return runLoader(dlg, file, 60000, onText);
    }
    // fn(address, module, its boot loader) for every module of the description.
    static void forEachModule(const std::function<void(int, hvsim::ModuleBase &, BootLoader &)> &fn)
    {
        for (int a = 1; a <= kModules; ++a) {
            bench().bus->withDevice<ClassicModule>(size_t(a - 1), [&](ClassicModule &m) { fn(a, m, m.bootLoader()); });
            bench().bus->withDevice<IoCard>(size_t(a - 1), [&](IoCard &m) { fn(a, m, m.bootLoader()); });
        }
    }
    // Boot-loader entries of each address since the start.
    std::map<int, int> entries()
    {
        std::map<int, int> out;
        forEachModule([&](int a, hvsim::ModuleBase &, BootLoader &b) { out[a] = b.entries(); });
        return out;
    }
    // Before a run whose log-ons are counted: the list holds `listed` entries, and every module that runs its
    // application is logged on (none restarting: it announces itself once it runs) with nothing it announced
    // before left unread, which the run would answer.
    bool everyModuleLoggedOn(size_t listed)
    {
        return waitUntilSimulatorTookProgramFrames() && waitUntil([&] {
            list.ScanLogOn();
            bool quiet = true;
            forEachModule([&](int, hvsim::ModuleBase &m, BootLoader &b) {
                quiet = quiet && !b.restarting() && (m.acknowledged() || b.active());
            });
            return quiet && list.modules().size() == listed;
        }, 10000) && dropFramesUnreadByProgram();
    }
    std::map<int, bool> selected()
    {
        std::map<int, bool> out;
        for (auto *e : list.modules())
            out[(e->object()->GetIdentifier() >> 3) & 0x3F] = e->Selected != 0;
        return out;
    }

    TCANComunicator list;
    TFlashAllZXRs dlg;
    QString image;
};

}  // namespace

TEST_F(FlashAll, TheChosenKindIsProgrammedAndTheOthersStayHighlighted)
{
    struct Row {
        const char *name;
        int item;
        std::vector<int> programmed;  // addresses
    } rows[] = {
        {"item-1-classes-1-2-3-class-3-unchecked", 1, {2, 3, 7}},
        {"item-4-io-cards-with-class-254", 4, {4, 5}},
        {"item-5-empty-selects-nothing", 5, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const auto before = entries();
        const RunRecord rec = run(r.item, image);
        const auto after = entries();
        const auto sel = selected();
        const auto frames = programFrames();
        for (int a = 1; a <= kModules; ++a) {
            const bool wanted = std::find(r.programmed.begin(), r.programmed.end(), a) != r.programmed.end();
            EXPECT_EQ(after.at(a) - before.at(a), wanted ? 1 : 0) << "address " << a;
            EXPECT_EQ(sel.at(a), !wanted) << "address " << a;  // skipped entries stay highlighted
            if (!wanted) {
                EXPECT_TRUE(bootFrames(frames, idOf(a)).empty()) << "address " << a;
            }
        }
        EXPECT_EQ(rec.programmed(), !r.programmed.empty()) << rec.texts.join('|').toStdString();
        EXPECT_EQ(dlg.Button1->isVisible(), r.programmed.empty());
    }
}

TEST_F(FlashAll, WrongFileForTheFirstModuleEndsTheRunBeforeAnyEntry)
{
    const QString other = makeImage(QStringLiteral("other"), {0x30, std::string("ZXR-XXX")});
    const auto before = entries();
    const RunRecord rec = run(2, other);
    EXPECT_EQ(rec.last, QStringLiteral("Wrong hex file for selected device!"));
    EXPECT_EQ(entries(), before);
    for (int a = 1; a <= kModules; ++a)
        EXPECT_TRUE(bootFrames(programFrames(), idOf(a)).empty());
    EXPECT_EQ(dlg.Modul->text(), QStringLiteral("ZXR 06"));
}

TEST_F(FlashAll, TimeOutInTheSecondModuleEndsTheRun)
{
    // The run visits the modules in the list's order, which is the order their log-ons arrived in: the
    // kind's second module in that order is the one that falls silent.
    std::vector<int> kind;  // addresses of classes 1, 2 and 3 (item 1), in list order
    for (auto *e : list.modules()) {
        const int a = (e->object()->GetIdentifier() >> 3) & 0x3F;
        if (a == 2 || a == 3 || a == 7)
            kind.push_back(a);
    }
    ASSERT_EQ(kind.size(), 3u);
    const int first = kind[0], silent = kind[1], untouched = kind[2];
    bench().bus->withDevice<ClassicModule>(size_t(silent - 1), [](ClassicModule &m) { m.bootLoader().silentAfter = 2; });
    const auto before = entries();
    const RunRecord rec = run(1, image);
    const auto after = entries();
    EXPECT_EQ(rec.last, QStringLiteral("CAN time out! ") + texts::kClassicStaysInLoader) << rec.texts.join('|').toStdString();
    EXPECT_EQ(after.at(first) - before.at(first), 1);
    EXPECT_EQ(after.at(silent) - before.at(silent), 1);
    EXPECT_EQ(after.at(untouched) - before.at(untouched), 0);  // the third module of the kind is not touched
    // The silent module recovers at its next power-up, in its boot loader.
    bench().bus->withDevice<ClassicModule>(size_t(silent - 1), [](ClassicModule &m) {
        m.bootLoader().silentAfter = 0;
        m.setPowered(false);
        m.setPowered(true);
        EXPECT_TRUE(m.bootLoader().active());
    });
}

// While the module accepts a record whose address lies strictly between A000 and A030, the other modules of
// the list that are not selected get their log-on repeated; records elsewhere (A000 and A030 included)
// repeat nothing. The one round after "Programmed!" goes to every module. Item 0 programs address 1 alone;
// the modules the run visited before it stay selected (skipped kinds stay highlighted) and are left out.
// As on a loaded machine, the simulator gets no processor for 150 ms from "Programmed!" (it takes the last
// log-on round after the run, and the module restarts after that round: it announces itself again), and the
// run's worker none for 150 ms before the boot-loader entry (a module announcing itself meanwhile is answered
// by the run).
TEST_F(FlashAll, RecordsBetweenA000AndA030RepeatTheLogOnOfTheUnselectedModules)
{
    const QString a0 = QDir::current().filePath(QStringLiteral("a0block.hex"));
    ASSERT_EQ(srecCat({QStringLiteral("-generate"), QStringLiteral("0x1000"), QStringLiteral("0x1030"),
                       QStringLiteral("-repeat-data"), QStringLiteral("0x11"), QStringLiteral("0x22"),
                       QStringLiteral("-generate"), QStringLiteral("0xA000"), QStringLiteral("0xA004"),
                       QStringLiteral("-constant"), QStringLiteral("0x33"), QStringLiteral("-generate"),
                       QStringLiteral("0xA010"), QStringLiteral("0xA014"), QStringLiteral("-constant"),
                       QStringLiteral("0x44"), QStringLiteral("-generate"), QStringLiteral("0xA020"),
                       QStringLiteral("0xA024"), QStringLiteral("-constant"), QStringLiteral("0x55"),
                       QStringLiteral("-generate"), QStringLiteral("0xA030"), QStringLiteral("0xA034"),
                       QStringLiteral("-constant"), QStringLiteral("0x66"), QStringLiteral("-disable=header"),
                       QStringLiteral("-disable=data-count"), QStringLiteral("-execution-start-address=0x1000"),
                       QStringLiteral("-o"), a0, QStringLiteral("-Motorola"), QStringLiteral("-line-length=46")}),
              0);
    // Address 1 first in the list: the others log on again behind it (power cycled), so that they are not yet
    // visited, and not selected, while it is programmed.
    const size_t listed = list.modules().size();
    for (TCANComunicator::ModList *e : std::vector<TCANComunicator::ModList *>(list.modules().begin(), list.modules().end()))
        if (((e->object()->GetIdentifier() >> 3) & 0x3F) != 1)
            list.RemoveModule(e);
    ASSERT_EQ(list.modules().size(), 1u);
    for (int a = 2; a <= kModules; ++a)
        bench().bus->withDevice<hvsim::ModuleBase>(size_t(a - 1), [](hvsim::ModuleBase &m) {
            m.setPowered(false);
            m.setPowered(true);
        });
    std::atomic<bool> entryWaitHeld{false};
    setLoaderWaitObserver([&](int ms, WaitKind kind) {
        // The first wait of 1000 ms of a run is the one before the entry.
        if (ms == 1000 && kind == WaitKind::Sleep && !entryWaitHeld.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
    });
    struct ObserverOff {
        ~ObserverOff() { setLoaderWaitObserver({}); }
    } observerOff;
    for (const auto &[file, repeats] : {std::pair{image, 0}, std::pair{a0, 2}}) {
        SCOPED_TRACE(repeats);
        entryWaitHeld = false;
        ASSERT_TRUE(everyModuleLoggedOn(listed));
        std::map<int, int> indexOf;  // address -> list index (a module an earlier test left in its boot loader is not listed)
        for (auto *e : list.modules())
            indexOf[(e->object()->GetIdentifier() >> 3) & 0x3F] = int(indexOf.size());
        ASSERT_EQ(indexOf.at(1), 0);
        ASSERT_GE(indexOf.size(), 3u);
        SimulatorHold late;
        const RunRecord rec = run(0, file, [&](LoaderDialog &, const QString &t) {
            if (t == QStringLiteral("Programmed!"))
                late.start(150);
        });
        ASSERT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
        auto acks = acknowledgements(programFrames());
        for (const auto &[a, index] : indexOf) {
            const bool unselected = a != 1 && index > indexOf.at(1);
            EXPECT_EQ(acks[uint16_t(idOf(a))], 1 + (unselected ? repeats : 0)) << "address " << a;
        }
    }
}

TEST_F(FlashAll, MissingFileEndsTheRun)
{
    const auto before = entries();
    dlg.hide();
    dlg.show();
    const RunRecord rec = runLoader(dlg, QString());
    EXPECT_EQ(dlg.fname->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(dlg.Button1->isEnabled());
}

// No module window is handed another module by the run: each keeps the one it showed (the user's typed text
// with it); and after "Programmed!" the run waits for the restart (9 s for classes 1, 2, 3, 7, else 5 s)
// before it logs the modules on again, so the restarted module's log-on is answered.
TEST_F(FlashAll, WindowsKeepTheirModulesAndTheRestartedModuleIsLoggedOnAfterItsWait)
{
    const ModuleWindowId windowIds[] = {ModuleWindowId::HV638xxx, ModuleWindowId::HV639xxx, ModuleWindowId::HV639xx3,
                                        ModuleWindowId::HV650xxx, ModuleWindowId::HV658xxx, ModuleWindowId::HV613xxx,
                                        ModuleWindowId::HV690xxx, ModuleWindowId::HV638xxxf};
    // The scaled restart waits stay well beyond the module's 50 ms restart; the bench's scale returns after.
    struct ScaleBack {
        ~ScaleBack() { setLoaderWaitScale(0.01); }
    } scaleBack;
    struct Row {
        int item;
        int address;        // the one module of the kind watched; 0: the kind's first in the list
        int restartWaitMs;  // unscaled
        double scale;
        bool checkUpper;    // also shorter than the 9 s of classes 1, 2, 3 and 7
    } rows[] = {{0, 1, 5000, 0.05, false}, {1, 0, 9000, 0.05, false}, {4, 5, 5000, 0.2, true}};
    for (Row r : rows) {
        SCOPED_TRACE(r.item);
        // The time-out test leaves one module of classes 1, 2, 3 in its boot loader (out of the list).
        for (auto *e : list.modules()) {
            const int a = (e->object()->GetIdentifier() >> 3) & 0x3F;
            if (r.address == 0 && (a == 2 || a == 3 || a == 7))
                r.address = a;
        }
        ASSERT_NE(r.address, 0);
        setLoaderWaitScale(r.scale);
        // Each window shows the last module of its family in the list (the one programmed, or another).
        std::map<ModuleWindowId, CommandObject *> before;
        for (ModuleWindowId id : windowIds) {
            before[id] = nullptr;
            for (auto *e : list.modules())
                if (moduleFamily(e->object()->GetDeviceClass()).window == id)
                    before[id] = e->object();
            bench().windows[int(id)].module = before[id];
            bench().windows[int(id)].shown.clear();
        }
        // When "Programmed!" shows for the watched module, time its next log-on acknowledgement.
        QElapsedTimer since;
        qint64 ackedAfter = -1;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!since.isValid() || ackedAfter >= 0)
                return;
            bool acked = false;
            bench().bus->withDevice<ClassicModule>(size_t(r.address - 1), [&](ClassicModule &m) {
                acked = m.acknowledged() && !m.bootLoader().active();
            });
            bench().bus->withDevice<IoCard>(size_t(r.address - 1), [&](IoCard &m) {
                acked = m.acknowledged() && !m.bootLoader().active();
            });
            if (acked)
                ackedAfter = since.elapsed();
        });
        poll.start(1);
        const RunRecord rec = [&] {
            for (auto *e : list.modules())
                e->Selected = 0;
            dlg.hide();
            dlg.show();
            dlg.ModType->setCurrentIndex(r.item);
            return runLoader(dlg, image, 120000, [&](LoaderDialog &, const QString &t) {
                if (t == QStringLiteral("Programmed!") &&
                    dlg.Modul->text().endsWith(QStringLiteral(" %1").arg(r.address, 2, 10, QLatin1Char('0'))))
                    since.start();
            });
        }();
        poll.stop();
        ASSERT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
        ASSERT_GE(ackedAfter, 0) << "the restarted module was never logged on";
        // The clock starts when the GUI shows "Programmed!", which a loaded machine hands over late while
        // the worker's wait already runs: a quarter of the wait is allowed for that, still far from both
        // no wait and the other class's wait.
        EXPECT_GE(ackedAfter, qint64(r.restartWaitMs * r.scale * 3 / 4));
        if (r.checkUpper) {
            EXPECT_LT(ackedAfter, qint64(9000 * r.scale) - 40);
        }

        // Every window shows what it showed before, and was never handed another module meanwhile.
        for (ModuleWindowId id : windowIds) {
            EXPECT_TRUE(bench().windows[int(id)].shown.empty()) << "window " << int(id);
            EXPECT_EQ(bench().windows[int(id)].module, before[id]) << "window " << int(id);
        }
    }
}

// The waits of a flash-all run over one module of class 0 (no restart wait of its own): 1000 ms before
// and 100 ms after the entry message, 10 ms before each poll of the first ready wait, 1000 ms (library
// delay) after 'E' and 2000 ms after its answer, 1000 ms before each poll of the second ready wait, the
// 5000 ms after "Programmed!", and 2000 ms at the end. The 1 ms and 2 ms steps of the protocol are left out.
TEST_F(FlashAll, EveryWaitOfTheRunIsPinned)
{
    WaitRecorder waits([](int ms, WaitKind kind) { return !(kind == WaitKind::CanDelay && ms <= 2); });
    const RunRecord rec = run(0, image);
    ASSERT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
    const QString seen = waits.text();
    EXPECT_TRUE(matchesWhole(seen, QStringLiteral("1000S 100S 10S(\\*\\d+)? 1000C 2000S 1000S(\\*\\d+)? 5000S 2000S")))
        << seen.toStdString();
}

// Flash-all programs a class 3 module without a header check. Cancelled in the middle of its stream, the
// module waits in its boot loader, noted without a device text: the single loader of its window then loads
// it from a file without a header record (nothing to refuse the file by).
TEST_F(FlashAll, AClass3ModuleCancelledMidStreamIsLoadedFromItsOwnWindow)
{
    TZXRflash single;
    ZXRflash = &single;
    struct Reset {
        ~Reset() { ZXRflash = nullptr; }
    } reset;
    // An earlier test may have left the module waiting in its boot loader: loaded first, it joins the list.
    bool waiting = false;
    bench().bus->withDevice<ClassicModule>(2, [&](ClassicModule &m) { waiting = m.bootLoader().active(); });
    if (waiting) {
        forgetWaitingInBootLoader(idOf(3));
        single.SetCanId(idOf(3));
        single.show();
        single.SetBootMode(1);
        ASSERT_TRUE(runLoader(single, image).programmed());
        single.hide();
    }
    ASSERT_TRUE(waitUntil([&] {
        list.ScanLogOn();
        for (auto *e : list.modules())
            if ((e->object()->GetIdentifier() & ~1u) == idOf(3))
                return true;
        return false;
    }, 20000));
    auto cancel = QObject::connect(dlg.ProgressBar1, &QProgressBar::valueChanged, &dlg, [&](int v) {
        if (v == 2 && single.GetCanId() == idOf(3))
            dlg.CancelBtnClick();
    });
    dlg.show();
    QCoreApplication::processEvents();
    const int width = dlg.width();
    const RunRecord rec = run(1, image);
    QObject::disconnect(cancel);
    EXPECT_EQ(rec.last, QStringLiteral("Not programmed! ") + texts::kClassicStaysInLoader) << rec.texts.join('|').toStdString();
    // The Cancel's long text wraps: the window does not widen (past the screen's edge).
    QCoreApplication::processEvents();
    EXPECT_LE(dlg.width(), width);
    EXPECT_LE(dlg.minimumSizeHint().width(), width);
    ASSERT_TRUE(hvcontrol::waitsInBootLoader(idOf(3)));

    single.SetCanId(idOf(3));
    single.show();
    const RunRecord again = runLoader(single, image);
    EXPECT_TRUE(again.programmed()) << again.texts.join('|').toStdString();
    EXPECT_FALSE(hvcontrol::waitsInBootLoader(idOf(3)));
    bench().bus->withDevice<ClassicModule>(2, [](ClassicModule &m) { EXPECT_EQ(m.bootLoader().image(), imageBytes()); });
    single.hide();
}
