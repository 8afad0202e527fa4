// Module window base: traits, the typed module slot with its family check, removal, refresh engine.
#include "uifixture.h"

#include "testsupport/testwait.h"
#include "ui/modulewindow.h"
#include "ui/scrcfg.h"
#include "ui/servicedialog.h"
#include "ui/windowtraits.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <string>

using namespace hvcontrol;
using uitest::UiFixture;

namespace {

// Traits unlike any real window's, so that what the test sees can only come from them.
ModuleWindowTraits testTraits(access::ModuleWindowId id, const char *name, int scrPair, bool worker)
{
    return {.id = id,
            .objectName = name,
            .caption = "Test window",
            .scrPair = scrPair,
            .designedTop = 30,
            .designedLeft = 40,
            .channelCount = 3,
            .voltageBits = 20,
            .currentBits = 18,
            .activeIntervalMs = worker ? 70 : 90,
            .inactiveIntervalMs = 400,
            .refreshWorker = worker};
}

const ModuleWindowTraits kNimTraits = testTraits(access::ModuleWindowId::HV720xxx, "HV720xxx", 7, false);
const ModuleWindowTraits kWorkerTraits = testTraits(access::ModuleWindowId::HV638xxx, "HV638xxx", 2, true);

template <class Module>
class TestWindow : public ModuleWindowOf<Module> {
public:
    explicit TestWindow(const ModuleWindowTraits &traits) : ModuleWindowOf<Module>(traits) {}
    int entered = 0;
    int depth = 0, maxDepth = 0;
    int changes = 0;
    // Set: the first tick runs a nested loop, as a message box inside a tick would.
    bool nestedLoopInFirstTick = false;

protected:
    void refreshTick() override
    {
        ++entered;
        maxDepth = std::max(maxDepth, ++depth);
        if (nestedLoopInFirstTick && entered == 1) {
            // While a box is open here, a pass of the other engine (a worker's queued tick) falls due.
            QMetaObject::invokeMethod(this, "RefreshStep", Qt::QueuedConnection);
            QEventLoop loop;
            QTimer::singleShot(150, &loop, &QEventLoop::quit);
            loop.exec();
        }
        --depth;
    }
    void moduleChanged() override { ++changes; }
};

using NimWindow = TestWindow<access::THVNIM2Std>;

}  // namespace

TEST_F(UiFixture, TraitsGiveNameCaptionIntervalAndScrCfgPosition)
{
    {
        // Without Scr.cfg the window takes its designed position.
        TestWindow<access::THVModul16Std> w(kWorkerTraits);
        EXPECT_EQ(w.pos(), QPoint(40, 30));
    }
    // Pair 7 is words 13 and 14: top, then left.
    QByteArray text;
    for (int word = 1; word <= 16; ++word)
        text += QByteArray::number(word * 10) + '\n';
    writeFile(QStringLiteral("CFG/Scr.cfg"), text);
    NimWindow w(kNimTraits);
    EXPECT_EQ(w.objectName(), QStringLiteral("HV720xxx"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Test window"));
    EXPECT_EQ(w.pos(), QPoint(140, 130));
    EXPECT_EQ(w.TimerHVChRefresh->interval(), 90);
    EXPECT_EQ(w.traits().channelCount, 3);
    TestWindow<access::THVModul16Std> second(kWorkerTraits);
    EXPECT_EQ(second.pos(), QPoint(40, 30));  // pair 2: words 3 and 4

    // The window is registered with the access layer and the window registry, and leaves both.
    auto *w2 = new NimWindow(kNimTraits);
    ASSERT_NE(access::Services::moduleWindow(access::ModuleWindowId::HV720xxx), nullptr);
    EXPECT_EQ(moduleWindow(access::ModuleWindowId::HV720xxx), w2);
    w2->SetModule(&nimStd);
    EXPECT_EQ(access::Services::moduleWindow(access::ModuleWindowId::HV720xxx)->GetModule(), &nimStd);
    delete w2;
    EXPECT_EQ(access::Services::moduleWindow(access::ModuleWindowId::HV720xxx), nullptr);
    EXPECT_EQ(moduleWindow(access::ModuleWindowId::HV720xxx), nullptr);
}

TEST_F(UiFixture, SelectorTakesOnlyAModuleOfTheWindowsClass)
{
    NimWindow w(kNimTraits);
    struct Row {
        const char *name;
        access::CommandObject *expected;
    };
    // The high-precision class is a sibling of the standard one: its name is refused like any other
    // family's, and a refused name keeps the module shown before.
    const Row rows[] = {
        {"NIM 11", nullptr}, {"ZXR 01", nullptr}, {"no such module", nullptr},
        {"NIM 10", &nimStd}, {"NIM 11", &nimStd}, {"ZXR 02", &nimStd},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        emit w.MBox->textActivated(QLatin1String(r.name));
        EXPECT_EQ(w.shownCommandObject(), r.expected);
        EXPECT_EQ(static_cast<access::CommandObject *>(w.GetModule()), r.expected);
    }
    EXPECT_EQ(w.changes, 1);

    // A window of a class shared by several device classes takes any of them, but nothing else.
    TestWindow<access::THVModul24SHP> w24(kWorkerTraits);
    emit w24.MBox->textActivated(QStringLiteral("ZXR 01"));
    EXPECT_EQ(w24.GetModule(), nullptr);
    emit w24.MBox->textActivated(QStringLiteral("ZXR 02"));
    EXPECT_EQ(w24.GetModule(), &modul24);
}

TEST_F(UiFixture, RemovalEmptiesEverySlotThatHoldsTheModule)
{
    NimWindow nimWindow(kNimTraits);
    TestWindow<access::THVModul24SHP> otherWindow(kWorkerTraits);
    nimWindow.MBox->addItem(QStringLiteral("NIM 10"));
    nimWindow.SetModule(&nimStd);
    otherWindow.SetModule(&modul24);
    nimWindow.ShowGroupStatus(1);
    EXPECT_EQ(nimWindow.StatusLabel3->text(), QStringLiteral("Module 10"));

    class NimDialog : public ServiceDialogOf<access::THVNIM2Std> {
    public:
        NimDialog() : ServiceDialogOf(QStringLiteral("Dlg"), QStringLiteral("Dlg"))
        {
            poll = addPollTimer(QStringLiteral("Timer1"), 1000, [] {});
        }
        QTimer *poll;
    } dialog;
    dialog.SetModule(&nimStd);
    dialog.poll->start();

    moduleRemoved(nullptr);
    moduleRemoved(&nimHp);  // held by nobody
    EXPECT_EQ(nimWindow.GetModule(), &nimStd);

    moduleRemoved(&nimStd);
    EXPECT_EQ(nimWindow.GetModule(), nullptr);
    EXPECT_EQ(access::Services::moduleWindow(access::ModuleWindowId::HV720xxx)->GetModule(), nullptr);
    EXPECT_EQ(nimWindow.StatusLabel3->text(), QStringLiteral("Module -"));
    EXPECT_TRUE(nimWindow.groupStatusRequests().empty());
    EXPECT_EQ(dialog.GetModule(), nullptr);
    EXPECT_FALSE(dialog.poll->isActive());  // a dialog stops polling a module that is gone
    EXPECT_EQ(otherWindow.GetModule(), &modul24);
}

TEST_F(UiFixture, RefreshEngineFollowsTraitsAndNeverReentersATick)
{
    // Traits with a worker and the "thread" option: the worker runs the ticks, and stops on close.
    TestWindow<access::THVModul16Std> worker(kWorkerTraits);
    worker.show();
    EXPECT_TRUE(worker.refreshThreadRunning());
    EXPECT_FALSE(worker.TimerHVChRefresh->isActive());
    EXPECT_TRUE(platform::test::waitPumping([&] { return worker.refreshTicks() >= 3; }));
    worker.close();
    EXPECT_FALSE(worker.refreshThreadRunning());

    // Without a worker the timer runs at the active interval; a tick that runs a nested loop is not
    // entered again by a pass that falls due meanwhile.
    ModuleWindowTraits fast = kNimTraits;
    fast.activeIntervalMs = fast.inactiveIntervalMs = 5;
    NimWindow timed(fast);
    timed.nestedLoopInFirstTick = true;
    timed.show();
    EXPECT_FALSE(timed.refreshThreadRunning());
    ASSERT_TRUE(timed.TimerHVChRefresh->isActive());
    EXPECT_TRUE(platform::test::waitPumping([&] { return timed.entered >= 3; }));
    EXPECT_EQ(timed.maxDepth, 1);
    EXPECT_EQ(timed.TimerHVChRefresh->interval(), 5);
    timed.close();
    EXPECT_FALSE(timed.TimerHVChRefresh->isActive());
}

TEST(ModuleWindowTable, OneRowPerWindowWithItsOwnNameAndScrCfgPair)
{
    std::set<std::string> names;
    std::set<int> pairs;
    for (int i = 0; i < int(access::ModuleWindowId::Count); ++i) {
        const auto id = access::ModuleWindowId(i);
        const ModuleWindowTraits &t = moduleWindowTraits(id);
        SCOPED_TRACE(t.objectName);
        EXPECT_EQ(t.id, id);
        EXPECT_TRUE(names.insert(t.objectName).second);
        // Pair 1 is the main window's; 9 to 13 are dialogs'.
        EXPECT_TRUE(pairs.insert(t.scrPair).second);
        EXPECT_TRUE(t.scrPair >= 2 && t.scrPair <= kScreenWindowCount && (t.scrPair < 9 || t.scrPair > 13));
        EXPECT_GT(t.channelCount, 0);
        EXPECT_GT(t.activeIntervalMs, 0);
    }
}

TEST_F(UiFixture, DeactivationSlowsTheTimerOrEndsTheWorkerButABoxDoesNot)
{
    auto activation = [](QWidget &w, QEvent::Type type) {
        QEvent e(type);
        QApplication::sendEvent(&w, &e);
    };
    struct Counting : NimWindow {
        using NimWindow::NimWindow;
        int activations = 0, deactivations = 0;
        void activated() override { ++activations; }
        void deactivated() override { ++deactivations; }
    } w(kNimTraits);
    w.show();
    platform::test::pumpFor(20);
    w.activations = w.deactivations = 0;

    activation(w, QEvent::WindowDeactivate);
    EXPECT_EQ(w.TimerHVChRefresh->interval(), 400);
    EXPECT_TRUE(w.TimerHVChRefresh->isActive());
    activation(w, QEvent::WindowActivate);
    EXPECT_EQ(w.TimerHVChRefresh->interval(), 90);
    EXPECT_EQ(w.activations, 1);
    EXPECT_EQ(w.deactivations, 1);

    // The window's own modal box takes the activation and gives it back: neither hook runs and the
    // refresh keeps its active interval.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), QStringLiteral("Box"), QMessageBox::Ok, &w);
    QTimer::singleShot(20, &box, [&] {
        activation(w, QEvent::WindowDeactivate);
        EXPECT_EQ(w.TimerHVChRefresh->interval(), 90);
        box.accept();
    });
    box.exec();
    activation(w, QEvent::WindowActivate);
    EXPECT_EQ(w.activations, 1);
    EXPECT_EQ(w.deactivations, 1);
    // A later activation is the window's own again.
    activation(w, QEvent::WindowDeactivate);
    activation(w, QEvent::WindowActivate);
    EXPECT_EQ(w.activations, 2);
    EXPECT_EQ(w.deactivations, 2);

    // A worker ends when its window turns inactive and starts again on activation.
    TestWindow<access::THVModul16Std> worker(kWorkerTraits);
    worker.show();
    ASSERT_TRUE(worker.refreshThreadRunning());
    activation(worker, QEvent::WindowDeactivate);
    EXPECT_FALSE(worker.refreshThreadRunning());
    activation(worker, QEvent::WindowActivate);
    EXPECT_TRUE(worker.refreshThreadRunning());
}

namespace {
// A window stand-in whose ticks take a few milliseconds, as bus reads do.
class SlowTicks : public QObject {
    Q_OBJECT
public:
    std::atomic<int> ticks{0};
public slots:
    void RefreshStep()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ++ticks;
    }
};
}  // namespace

TEST_F(UiFixture, TwoWorkersLeaveTheEventLoopItsTurn)
{
    // Each worker hands over its next tick as soon as one is served; the GUI thread must still get back to
    // its other events between them.
    SlowTicks a, b;
    RefreshWorker wa(&a, "RefreshStep"), wb(&b, "RefreshStep");
    wa.start();
    wb.start();
    bool other = false;
    QTimer::singleShot(0, [&] { other = true; });
    EXPECT_TRUE(platform::test::waitPumping([&] { return other && a.ticks > 2 && b.ticks > 2; }, 3000));
    wa.stopAndJoin();
    wb.stopAndJoin();
}

#include "modulewindow_test.moc"
