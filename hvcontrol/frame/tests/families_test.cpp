// The family table as the program uses it, against the simulator's default bus (one module of every
// family): the list's names and command classes, the map colours of both painters and the window each
// module opens; the end of the start-up painting the map once; and the log-on scan beside busy windows.
#include "ui/modulewindow.h"
#include "formfixture.h"

#include "frame/modulemap.h"
#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"
#include "windows/vmecanhviset12ch.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "frame/cancomport.h"
#include "frame/windowroute.h"

#include "families/classic.h"
#include "families/iocard.h"
#include "families/nim2.h"
#include "families/objectset.h"
#include "hvsim/simbus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <map>

using namespace hvcontrol;
using access::CommandKind;
using namespace frametest;

namespace {

// The command class an entry holds, read from its typed pointers.
CommandKind kindOf(const access::TCANComunicator::ModList &e)
{
    if (e.Modul8Std) return CommandKind::Modul8Std;
    if (e.Modul16Std) return CommandKind::Modul16Std;
    if (e.Modul24SHP) return CommandKind::Modul24SHP;
    if (e.Modul244SHP) return CommandKind::Modul244SHP;
    if (e.Mod24f) return CommandKind::Mod24f;
    if (e.ModulIOStd) return CommandKind::ModulIOStd;
    if (e.NIM2Std) return CommandKind::NIM2Std;
    if (e.NIM2HP) return CommandKind::NIM2HP;
    return CommandKind::None;
}

// Puts the simulated module at an address into a good or a bad state for the map. A 16-channel module
// of release 3.x with status 0x25 is bad: it would pass only the rule of releases below 3.0.
void setModuleGood(hvsim::SimBus &bus, int address, bool good)
{
    bus.withDevices([&](std::vector<hvsim::Device *> &devs) {
        for (hvsim::Device *d : devs) {
            auto *m = dynamic_cast<hvsim::ModuleBase *>(d);
            if (!m || m->address() != address || !m->powered())
                continue;
            if (auto *c = dynamic_cast<hvsim::ClassicModule *>(d))
                c->reportStatus(good ? 0x65 : (m->deviceClass() == 0 ? 0x25 : 0x05), 0x20);
            else if (auto *io = dynamic_cast<hvsim::IoCard *>(d))
                io->changeStatus(good ? 0x21 : 0x04, 0x20);
            else if (auto *n = dynamic_cast<hvsim::Nim2Module *>(d))
                good ? n->releaseStatusWord() : n->setStatusWord(0x0080);
            else if (auto *o = dynamic_cast<hvsim::ObjectSetModule *>(d))
                o->setModuleStatus(good ? 0x7700 : 0x5200);
        }
    });
}

// The longest turn of the main thread's event loop while it is measured (a tick, a scan, or the thread held by
// the machine), by a zero timer: what a timer lets happen can come only when the turn it fell due in and the
// one due before it have ended, so a bound on it is counted in turns, not in a wall-clock guess.
class LongestTurn {
public:
    LongestTurn()
    {
        m_clock.start();
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        return m_longest;
    }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_longest = 0;
};

// The longest gap between two log-on scans that the put-off allows: its 500 ms bound, the log-on timer's
// 20 ms and the two turns of the main thread it may wait behind.
constexpr qint64 scanGapBound(qint64 longestTurn) { return 500 + 20 + 2 * longestTurn + 10; }

// Counts the full map paints: each reads the release of every 16-channel module once.
class CountingPort : public ModuleListPort {
public:
    explicit CountingPort(std::unique_ptr<ModuleListPort> inner) : m_inner(std::move(inner)) {}
    TCANComunicator *list() const override { return m_inner->list(); }
    int count() const override { return m_inner->count(); }
    ModuleEntryInfo entry(int index) const override { return m_inner->entry(index); }
    void setSelected(int index, bool selected) override { m_inner->setSelected(index, selected); }
    void setHighlighted(int index, bool highlighted) override { m_inner->setHighlighted(index, highlighted); }
    bool busy() const override { return m_inner->busy(); }
    bool scanLogOn() override
    {
        if (beforeScan)
            beforeScan();
        scans.push_back(clock.elapsed());
        return m_inner->scanLogOn();
    }
    uint16_t readStatus(int index) override
    {
        const uint16_t status = m_inner->readStatus(index);
        const access::CommandObject *object = m_inner->entry(index).object;
        statusAnswered[index] = object && object->transferState() == access::TransferDone;
        return status;
    }
    std::optional<access::KeptStatus> keptStatus(int index) const override { return m_inner->keptStatus(index); }
    QString readRelease(int index) override
    {
        releaseReads.push_back(clock.elapsed());
        return m_inner->readRelease(index);
    }
    QString keptRelease(int index) const override { return m_inner->keptRelease(index); }
    bool switchOff(int index) override { return m_inner->switchOff(index); }
    std::optional<bool> channelsOn(int index) override { return m_inner->channelsOn(index); }

    static inline QElapsedTimer clock;
    static inline std::vector<qint64> releaseReads;
    static inline std::vector<qint64> scans;
    static inline std::function<void()> beforeScan;  // called as each log-on scan starts
    static inline std::map<int, bool> statusAnswered;  // by list index: whether the last status read was answered

private:
    std::unique_ptr<ModuleListPort> m_inner;
};

class FamilyTest : public FrameFixture {
protected:
    void startProgram(hvsim::SimBus &bus)
    {
        ASSERT_TRUE(bus.ok()) << bus.error();
        setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
        setStartupPauseScale(0.05);
        writeFile(QStringLiteral("CFG/Can.cfg"), "3\n0\n0\n125\n1\n0\n0\n");
        createForms();
        HVMainForm->ActivateTimer1Timer();
        ASSERT_NE(HVMainForm->GetCANComunicator(), nullptr);
    }
    void TearDown() override
    {
        setModuleListFactory({});
        hvcontrol::destroyForms(forms);
        forms.clear();
        delete access::Communication;
        access::Communication = nullptr;
        FrameFixture::TearDown();
    }
};

}  // namespace

TEST_F(FamilyTest, TableDrivesListMapColoursAndWindowsOfEveryFamily)
{
    hvsim::SimBus bus(defaultDescription());
    CountingPort::clock.start();
    setModuleListFactory([] { return std::make_unique<CountingPort>(createCanComPort()); });
    startProgram(bus);
    THVMainForm *m = HVMainForm;
    struct Case {
        int address;
        const char *name;
        CommandKind kind;
        QWidget *window;  // the window a click opens
        bool enterOpens;  // Enter opens it as well
    };
    const Case cases[] = {
        {1, "ZXR 01", CommandKind::Modul16Std, HV638xxx, true},   {2, "ZXR 02", CommandKind::Modul24SHP, HV639xxx, true},
        {3, "ZXR 03", CommandKind::Modul24SHP, HV639xx3, true},   {4, "ZXR 04", CommandKind::Modul8Std, HV650xxx, true},
        {5, "ZXR 05", CommandKind::Modul244SHP, HV658xxx, true},  {8, "BXJ 08", CommandKind::ModulIOStd, HV613xxx, true},
        {10, "NIM 10", CommandKind::NIM2Std, HV720xxx, true},     {11, "ZXR 11", CommandKind::NIM2Std, HV720xxx, true},
        {12, "NIM 12", CommandKind::NIM2HP, HV736xxx, true},      {16, "KQF 16", CommandKind::Mod24f, HV690xxx, true},
        {17, "FQW 17", CommandKind::Mod24f, HV638xxxf, true},     {18, "ZXT 18", CommandKind::Mod24f, HV690xxx, false},
    };
    ASSERT_TRUE(waitFor([&] { return m->moduleList()->count() == int(std::size(cases)); }, 20000))
        << m->moduleList()->count();
    m->ReadStatTimerTimer();  // status reads on

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const access::TCANComunicator::ModList *e = m->GetCANComunicator()->find(QString::fromLatin1(c.name));
        ASSERT_NE(e, nullptr);
        int index = -1;
        for (int i = 0; i < m->moduleList()->count(); ++i)
            if (m->moduleList()->entry(i).object == e->object())
                index = i;
        ASSERT_GE(index, 0);
        const access::ModuleFamily &row = access::moduleFamily(e->deviceClass);
        EXPECT_EQ(row.kind, c.kind);
        EXPECT_EQ(kindOf(*e), c.kind);
        EXPECT_EQ(e->object()->GetDeviceClass(), e->deviceClass);

        // Map colours: a click elsewhere leaves nothing selected; the full painter reads the bus, the
        // cached painter judges by the same rule on what the objects kept.
        m->FormMouseDown(5, 5, Qt::LeftButton);
        for (bool good : {true, false, true}) {
            SCOPED_TRACE(good ? "good" : "bad");
            setModuleGood(bus, c.address, good);
            // A status read whose answer a loaded machine lets arrive after the library's time-out tells nothing
            // new (the module is drawn from what it answered before): the map is painted again until a read is
            // answered. The colour is the one of the paint whose read was answered.
            bool answered = false;
            for (int paint = 0; paint < 5 && !answered; ++paint) {
                CountingPort::statusAnswered.clear();
                m->PaintModuleMap(true);
                const auto read = CountingPort::statusAnswered.find(index);
                ASSERT_NE(read, CountingPort::statusAnswered.end()) << "the paint read no status";
                answered = read->second;
            }
            ASSERT_TRUE(answered) << "five paints in a row read no status";
            EXPECT_EQ(colourOf(QString::fromLatin1(c.name)), good ? kMapGreen : kMapYellow);
            // The cached painter judges what the module reported last: the status word the read answered.
            m->PaintModuleMapCached();
            EXPECT_EQ(colourOf(QString::fromLatin1(c.name)), good ? kMapGreen : kMapYellow);
        }

        // Window routing: a click opens the row's window with this module.
        c.window->hide();
        HVMainForm->FormMouseDown(mapColumnX(c.address) + 1, mapBankY(c.address) + 5, Qt::LeftButton);
        ASSERT_TRUE(c.window && row.window);
        EXPECT_EQ(windowRoute(*row.window).window, c.window);
        auto *w = qobject_cast<ModuleWindow *>(c.window);
        ASSERT_TRUE(w && w->isVisible());
        EXPECT_EQ(w->shownCommandObject(), e->object());
        EXPECT_EQ(w->MBox->currentText(), QString::fromLatin1(c.name));
        // The test runs with the "thread" option: exactly the windows the rows name refresh from a worker.
        EXPECT_EQ(w->refreshThreadRunning(), row.refreshWorker);
        // Enter on the selected module opens the same window, except where the row says it does not.
        w->hide();
        m->FormKeyDown(Qt::Key_Return);
        EXPECT_EQ(w->isVisible(), c.enterOpens);
    }
}

TEST_F(FamilyTest, StartUpEndsWithOneMapPaint)
{
    // Modules that are all taken in by the first scans: later scans add nothing and paint nothing.
    hvsim::SimBus bus("module address=1 class=0\nmodule address=4 class=6\n");
    CountingPort::clock.start();
    CountingPort::releaseReads.clear();
    setModuleListFactory([] { return std::make_unique<CountingPort>(createCanComPort()); });
    startProgram(bus);
    const qint64 end = CountingPort::clock.elapsed();
    ASSERT_EQ(HVMainForm->moduleList()->count(), 2);
    EXPECT_EQ(HVMainForm->ReadStatusOnPaint, 1);
    // The bus-status timer, started with the module list, paints the map with status reads once it
    // fires (at once when the start-up outlasted it).
    ASSERT_TRUE(waitFor([] { return HVMainForm->StatusReadsEnabled == 1; }, 5000));
    waitFor([] { return false; }, 200);
    // The start-up's last scans lie at least two pauses before its end: any full paint from there on
    // belongs to the end of the start-up.
    const auto paints = std::count_if(CountingPort::releaseReads.begin(), CountingPort::releaseReads.end(),
                                      [&](qint64 t) { return t >= end - 40; });
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(HVMainForm->ModuleMap->cells().size(), 2u);
}

// A start on a healthy bus: the two-channel modules are drawn good as soon as the map may read, the
// high-precision one too (it keeps no status from its announcement), not only after the first general-status
// tick half a minute later.
TEST_F(FamilyTest, TwoChannelModulesAreDrawnFromTheirAnswerOnceTheMapMayRead)
{
    hvsim::SimBus bus("module address=10 class=10 channels=2 vnom=3000 inom=3000\n"
                      "module address=12 class=11 channels=2 vnom=4000 inom=3000\n");
    startProgram(bus);
    ASSERT_EQ(HVMainForm->moduleList()->count(), 2);
    // The bus-status timer's paint, the first that may read.
    ASSERT_TRUE(waitFor([] { return HVMainForm->StatusReadsEnabled == 1; }, 5000));
    ASSERT_GT(HVMainForm->GesStatTimer->remainingTime(), 10000) << "the first general-status tick came";
    for (int i = 0; i < 2; ++i) {
        const ModuleEntryInfo e = HVMainForm->moduleList()->entry(i);
        EXPECT_EQ(colourOf(e.name), fullMapColour(true, e.selected, true)) << e.name.toStdString();
    }
    // What they answered is kept: a paint without reads draws them the same.
    for (int i = 0; i < 2; ++i)
        HVMainForm->moduleList()->setSelected(i, false);
    HVMainForm->PaintModuleMapCached();
    EXPECT_EQ(colourOf(QStringLiteral("NIM 10")), kMapGreen);
    EXPECT_EQ(colourOf(QStringLiteral("NIM 12")), kMapGreen);
}

// Beside a window that ticks every 30 ms, a module that announces itself once is on the map after the
// next log-on scan: the window's reads drain the announcement from the receive queue and keep it for the
// scan. Counted in scans, not in time: how long the scans are put off (at most 500 ms each, bounded in the
// test below) is not at stake here, and a slow main thread stretches the time but not the count.
TEST_F(FamilyTest, AModuleAnnouncingBesideAWindowAt30msIsOnTheMapAfterTheNextLogOnScan)
{
    // The classic module announces once when it powers up, and again only 10 s later.
    hvsim::SimBus bus("module address=17 class=21 channels=16 vnom=3000 inom=3000\n"
                      "module address=9 class=0 channels=16 vnom=3000 inom=1000 power=off announce=10000\n");
    CountingPort::clock.start();
    setModuleListFactory([] { return std::make_unique<CountingPort>(createCanComPort()); });
    startProgram(bus);
    ASSERT_TRUE(waitFor([] { return HVMainForm->moduleList()->count() == 1; }, 20000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->FormMouseDown(mapColumnX(17) + 1, mapBankY(17) + 5, Qt::LeftButton);
    auto *w = qobject_cast<ModuleWindow *>(HV638xxxf);
    ASSERT_TRUE(w && w->isVisible());
    ASSERT_TRUE(waitFor([&] { return w->isActiveWindow() && w->TimerHVChRefresh->isActive(); }, 5000));
    ASSERT_EQ(w->TimerHVChRefresh->interval(), 30);
    ASSERT_TRUE(HVMainForm->LogOnTimer->isActive());
    // Every scan waits the library's whole request time-out (the start-up's unanswered items shortened it),
    // so the scans are put off beside the window.
    access::Communication->SetCanTimeOut(30);

    // The put-off is in force: the scans come the 500 ms bound apart.
    CountingPort::scans.clear();
    ASSERT_TRUE(waitFor([] {
        const std::vector<qint64> &at = CountingPort::scans;
        return at.size() >= 2 && at[at.size() - 1] - at[at.size() - 2] >= 300;
    }, 10000));

    // Scans that start after the module powered up while it is not on the map yet: the first may start
    // before its announcement has reached this machine; the one after it takes the kept announcement, and
    // the map shows it at the end of the scan's own turn.
    const auto onMap = [] { return colourOf(QStringLiteral("ZXR 09")) != 0xFFFFFFFF; };
    int scansBefore = 0;
    CountingPort::beforeScan = [&] { scansBefore += !onMap(); };
    bus.withDevice<hvsim::ModuleBase>(1, [](hvsim::ModuleBase &m) { m.setPowered(true); });
    // Its next announcement comes 10 s later: a scan that left it out is counted well before that.
    waitFor([&] { return onMap() || scansBefore > 2; }, 20000);
    CountingPort::beforeScan = nullptr;
    EXPECT_TRUE(onMap()) << "not on the map after " << scansBefore << " scans";
    EXPECT_LE(scansBefore, 2);
    EXPECT_EQ(HVMainForm->moduleList()->count(), 2);
}

// A log-on scan waits on the main thread, so it is put off while a window's tick falls due, but never for
// longer than 500 ms: beside a window whose tick is always due, the scans go on about twice a second.
TEST_F(FamilyTest, LogOnScansArePutOffBesideABusyWindowForAtMostHalfASecond)
{
    hvsim::SimBus bus("module address=2 class=1 channels=8 vnom=3000 inom=1000\n");
    CountingPort::clock.start();
    setModuleListFactory([] { return std::make_unique<CountingPort>(createCanComPort()); });
    startProgram(bus);
    ASSERT_EQ(HVMainForm->moduleList()->count(), 1);
    HVMainForm->GesStatTimer->stop();
    HVMainForm->FormMouseDown(mapColumnX(2) + 1, mapBankY(2) + 5, Qt::LeftButton);
    auto *w = qobject_cast<ModuleWindow *>(HV639xxx);
    ASSERT_TRUE(w && w->isVisible());
    ASSERT_TRUE(waitFor([&] { return w->isActiveWindow(); }, 5000));
    // The scan at its fastest, as after an announcement, and a tick that is always due.
    HVMainForm->LogOnSlow->stop();
    HVMainForm->LogOnTimer->start(20);
    w->TimerHVChRefresh->start(1);
    // A scan whose bound ran out inside a turn of the main thread can come only when that turn and the one
    // due before it have ended: the gap bound below is counted in turns.
    LongestTurn turns;
    CountingPort::scans.clear();
    const qint64 from = CountingPort::clock.elapsed();
    waitFor([] { return false; }, 3000);
    const qint64 to = CountingPort::clock.elapsed();
    const qint64 longestTurn = turns.stop();
    // The window's tick stops when its module is given up on (a box answered Abort): the scans are then
    // rightly no longer put off, and their count says nothing about the bound.
    ASSERT_TRUE(w->TimerHVChRefresh->isActive()) << "the window's refresh stopped";
    ASSERT_EQ(w->TimerHVChRefresh->interval(), 1);
    w->TimerHVChRefresh->stop();
    std::vector<qint64> at = CountingPort::scans;
    at.insert(at.begin(), from);
    at.push_back(to);
    qint64 longestGap = 0;
    for (size_t i = 1; i < at.size(); ++i)
        longestGap = std::max(longestGap, at[i] - at[i - 1]);
    const size_t scans = CountingPort::scans.size();
    // Not one every 20 ms (put off), and none left out for longer than the bound in turns; the count the
    // watch must hold at least follows from the same bound, not from the three seconds a quiet machine gives.
    EXPECT_LE(scans, 12u);
    EXPECT_GE(scans, size_t(std::max<qint64>(1, (to - from) / scanGapBound(longestTurn) - 1)));
    EXPECT_LE(longestGap, scanGapBound(longestTurn)) << scans << " scans, longest turn " << longestTurn << " ms";
}

// Return and keypad Enter give the character of Control+M, the hot key of "Emergency reset" of every channel.
// In no family's window do they reset an emergency off the user set: only Control+M does.
TEST_F(FamilyTest, ReturnAndEnterNeverUndoAnEmergencyOffInAnyWindow)
{
    hvsim::SimBus bus(defaultDescription());
    startProgram(bus);
    THVMainForm *m = HVMainForm;
    ASSERT_TRUE(waitFor([&] { return m->moduleList()->count() == 12; }, 20000)) << m->moduleList()->count();
    m->GesStatTimer->stop();
    // The emergency bits the module holds, whatever its family.
    auto emergency = [&](int address) {
        uint16_t mask = 0;
        bus.withDevices([&](std::vector<hvsim::Device *> &devs) {
            for (hvsim::Device *d : devs) {
                auto *mod = dynamic_cast<hvsim::ModuleBase *>(d);
                if (!mod || mod->address() != address)
                    continue;
                if (auto *c = dynamic_cast<hvsim::ClassicModule *>(d))
                    mask = c->emergencyMask();
                else if (auto *io = dynamic_cast<hvsim::IoCard *>(d))
                    mask = io->emergencyMask();
                else if (auto *o = dynamic_cast<hvsim::ObjectSetModule *>(d))
                    for (int ch = 0; ch < o->channelCount(); ++ch)
                        mask = uint16_t(mask | ((o->channel(ch).control & 0x0020) ? 1u << ch : 0u));
            }
        });
        return mask;
    };
    const struct {
        int address;
        QWidget *window;
    } windows[] = {{1, HV638xxx}, {2, HV639xxx}, {3, HV639xx3}, {4, HV650xxx}, {5, HV658xxx},
                   {8, HV613xxx}, {16, HV690xxx}, {17, HV638xxxf}, {18, HV690xxx}};
    for (const auto &c : windows) {
        SCOPED_TRACE(c.address);
        c.window->hide();
        m->FormMouseDown(mapColumnX(c.address) + 1, mapBankY(c.address) + 5, Qt::LeftButton);
        auto *w = qobject_cast<ModuleWindow *>(c.window);
        ASSERT_TRUE(w && w->isVisible());
        w->TimerHVChRefresh->stop();
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Y, Qt::ControlModifier);  // hot keys are on as a window opens
        ASSERT_TRUE(waitFor([&] { return emergency(c.address) != 0; }, 2000));
        const uint16_t set = emergency(c.address);
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::qWait(150);
        EXPECT_EQ(emergency(c.address), set);
        QTest::keyClick(w, Qt::Key_M, Qt::ControlModifier);
        EXPECT_TRUE(waitFor([&] { return emergency(c.address) == 0; }, 2000));
        w->hide();
    }
}
