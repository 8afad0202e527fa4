// A module or the whole bus lost under open windows, through the program against hvsim: an Abort answered
// in a poll tick inside a command's box ends that tick's asking only; after the bus comes back, the
// windows, the status line and the map follow it without anybody pressing anything.
#include "entry/typedtext.h"
#include "busfixture.h"
#include "classicfixture.h"

#include "families/crate.h"
#include "families/iocard.h"
#include "families/nim2.h"
#include "families/objectset.h"
#include "frame/modulelistport.h"
#include "frame/modulemap.h"
#include "frame/systemcrate.h"
#include "access/hvframes.h"
#include "access/mod24f.h"
#include "access/requestcycle.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset8chm.h"
#include "service/bounds.h"
#include "service/confighvm.h"
#include "service/chnstatctrl.h"
#include "service/modstatctrl.h"
#include "service/setgroup.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "service/firmware/classicsequence.h"
#include "ui/servicedialog.h"
#include "access/cancom.h"
#include "access/requestpass.h"
#include "windows/hvviset8ch.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSet>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <set>
#include <utility>

using namespace hvcontrol;
using frametest::waitFor;

namespace {

// An input box that stays open while the event loop runs, as the real one does: `during` runs inside the
// box's loop, then the box is answered with `text`.
class OpenInputBox : public platform::ScriptedPrompt {
public:
    std::function<void()> during;
    QString text;
    std::optional<QString> input(const platform::InputRequest &request) override
    {
        ScriptedPrompt::input(request);  // recorded
        QEventLoop box;
        QTimer::singleShot(0, &box, [&] {
            if (during)
                during();
            box.quit();
        });
        box.exec();
        return text;
    }
};

class LostBusTest : public classictest::ClassicFixture {
protected:
    // Answers every "Communication error!" box with Abort and counts them; other boxes fall through.
    void abortEveryBox(platform::ScriptedPrompt &prompt)
    {
        prompt.setMessageHandler([this](const platform::MessageRequest &r) -> unsigned {
            if (r.text != QLatin1String("Communication error!"))
                return platform::NoButton;
            ++aborts;
            return platform::Abort;
        });
    }
    int aborts = 0;
};

}  // namespace

// The "Set voltage" box of the two-channel window is open; the general-status tick inside it meets a dead
// module and the user answers Abort. The typed voltage still reaches the module, and the window of a healthy
// module keeps refreshing while the box is open.
TEST_F(LostBusTest, AbortInAPollInsideACommandBoxEndsOnlyThatPoll)
{
    // Devices: 0 class 0 @1 (falls silent), 1 class 10 @10, 2 class 11 @12 (tenths of a volt).
    startProgram("module address=1  class=0  channels=16 vnom=2000 inom=2000\n"
                 "module address=10 class=10 channels=2 vnom=3000 inom=3000\n"
                 "module address=12 class=11 channels=2 vnom=3000 inom=1000 vexp=-1\n");
    THV720xxx *healthy = openWindow(HV720xxx, 10);
    THV736xxx *w = openWindow(HV736xxx, 12);
    healthy->RefreshStep();
    healthy->RefreshStep();  // both channels shown
    healthy->TimerHVChRefresh->start(50);
    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) { m.faults.silent = true; });

    OpenInputBox box;
    platform::setPrompt(&box);
    abortEveryBox(box);
    box.text = QStringLiteral("400");
    bool refreshedMeanwhile = false;
    box.during = [&] {
        HVMainForm->GesStatTimerTimer();  // a tick of the general-status timer
        EXPECT_EQ(aborts, 1);
        const QString before = healthy->columns[1].Vmeas->text();
        bus->withDevice<hvsim::Nim2Module>(1, [](hvsim::Nim2Module &m) { m.setMeasured(1, 1234, 0); });
        refreshedMeanwhile = waitFor([&] { return healthy->columns[1].Vmeas->text() != before; }, 10000);
    };
    w->Panel1MouseDown();
    w->action("Vset17")->trigger();
    platform::setPrompt(&prompts);

    EXPECT_TRUE(refreshedMeanwhile) << healthy->columns[1].Vmeas->text().toStdString();
    EXPECT_EQ(aborts, 1);
    EXPECT_TRUE(waitFor([&] {
        uint32_t set = 0;
        bus->withDevice<hvsim::Nim2HpModule>(2, [&](hvsim::Nim2HpModule &m) { set = m.setVoltage(1); });
        return set == 4000;
    }, 3000));
    EXPECT_FALSE(w->StatusLabel1->text().contains(QLatin1String("not carried out")));
}

// A command whose own module does not answer, answered with Abort, says that it was not carried out.
TEST_F(LostBusTest, ACommandCutByAbortSaysSo)
{
    startProgram("module address=12 class=11 channels=2 vnom=3000 inom=1000 vexp=-1\n");
    THV736xxx *w = openWindow(HV736xxx, 12);
    w->RefreshStep();
    bus->withDevice<hvsim::Nim2HpModule>(0, [](hvsim::Nim2HpModule &m) { m.faults.silent = true; });
    abortEveryBox(prompts);
    prompts.answerInput(QStringLiteral("400"));
    w->Panel1MouseDown();
    w->action("Vset17")->trigger();
    EXPECT_GE(aborts, 1);
    EXPECT_TRUE(w->StatusLabel1->text().contains(QLatin1String("not carried out")))
        << w->StatusLabel1->text().toStdString();
}

// The simulator stops under an open window; one Abort; the simulator starts again. The window says that its
// values are not refreshed, and with nobody pressing anything its values move again, the notice goes, the
// bus status reads "OK" and the map paints the module good again.
TEST_F(LostBusTest, AfterTheBusComesBackTheScreensFollowItByThemselves)
{
    startProgram("module address=7 class=0 channels=16 vnom=3000 inom=1000 ramp=instant\n");
    THV638xxx *w = open(7);
    // The main window's first activation: from then on its paints no longer read the bus.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(HVMainForm, &activate);
    HVMainForm->ReadStatTimer->stop();
    HVMainForm->moduleList()->setSelected(0, false);  // painted green or yellow, not in the selection colours
    const QString name = HVMainForm->moduleList()->entry(0).name;
    HVMainForm->setGeneralStatusPeriod(200);
    HVMainForm->GesStatTimer->start(200);
    w->TimerHVChRefresh->start(50);
    sim(0, [](hvsim::ClassicModule &m) { m.setMeasured(2, 1000, 0); });
    const QString before = w->Vmeas[2]->text();
    ASSERT_TRUE(waitFor([&] { return w->Vmeas[2]->text() != before; }, 10000));
    ASSERT_TRUE(waitFor([&] { return HVMainForm->StatLabel3->text() == QLatin1String("OK"); }, 10000));
    EXPECT_EQ(frametest::colourOf(name), kMapGreen);

    abortEveryBox(prompts);
    bus->node().stop();
    ASSERT_TRUE(waitFor([&] { return aborts > 0 && w->refreshStoppedAfterAbort(); }, 20000));
    ASSERT_NE(w->refreshStoppedNotice(), nullptr);
    EXPECT_TRUE(w->refreshStoppedNotice()->isVisible());
    // The watch goes on without asking again: the status line and the map tell the lost bus.
    ASSERT_TRUE(waitFor([&] { return frametest::colourOf(name) == kMapYellow; }, 10000));
    EXPECT_NE(HVMainForm->StatLabel3->text(), QLatin1String("OK"));
    waitFor([] { return false; }, 600);
    EXPECT_EQ(aborts, 1);

    const QString frozen = w->Vmeas[2]->text();
    sim(0, [](hvsim::ClassicModule &m) { m.setMeasured(2, 2000, 0); });
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    EXPECT_TRUE(waitFor([&] { return w->Vmeas[2]->text() != frozen; }, 20000)) << frozen.toStdString();
    EXPECT_FALSE(w->refreshStoppedNotice()->isVisible());
    EXPECT_TRUE(waitFor([&] { return HVMainForm->StatLabel3->text() == QLatin1String("OK"); }, 20000))
        << HVMainForm->StatLabel3->text().toStdString();
    EXPECT_TRUE(waitFor([&] { return frametest::colourOf(name) == kMapGreen; }, 20000));
    EXPECT_EQ(aborts, 1);
    prompts.setMessageHandler({});
}

// ---- the default simulated set, with the map's bus reads on as the running program has them ----

namespace {

class DefaultSetTest : public frametest::BusFixture {
protected:
    void SetUp() override
    {
        BusFixture::SetUp();
        overrideFirstCommandLineParameter(QString());
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override
    {
        prompts.setMessageHandler({});
        overrideFirstCommandLineParameter(std::nullopt);
        BusFixture::TearDown();
    }
    // The program on the default set; the general-status timer runs at `periodMs`, the map reads the bus.
    void start(int periodMs)
    {
        connect(frametest::defaultDescription(), 12);
        HVMainForm->StatusReadsEnabled = 1;
        HVMainForm->setGeneralStatusPeriod(periodMs);
        HVMainForm->GesStatTimer->start(periodMs);
        QObject::connect(HVMainForm->GesStatTimer, &QTimer::timeout, HVMainForm, [this] { ++ticks; });
        QObject::connect(HVMainForm->WatchTimer, &QTimer::timeout, HVMainForm, [this] { ++watchTicks; });
        prompts.setMessageHandler([this](const platform::MessageRequest &r) -> unsigned {
            if (r.text != QLatin1String("Communication error!"))
                return platform::NoButton;
            ++boxes;
            return answer;
        });
    }
    void setSilent(size_t device, bool on)
    {
        bus->withDevice<hvsim::ClassicModule>(device, [on](hvsim::ClassicModule &m) { m.faults.silent = on; });
    }
    int indexOfAddress(int address)
    {
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
            if (int(access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord)) == address)
                return i;
        return -1;
    }
    // Whether the module at `address` is drawn as not answering and every other one as answering.
    bool onlyDrawnSilent(int address)
    {
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
            const ModuleEntryInfo e = HVMainForm->moduleList()->entry(i);
            const bool good = int(access::moduleAddress(e.idWord)) != address;
            if (frametest::colourOf(e.name) != fullMapColour(good, e.selected, true))
                return false;
        }
        return true;
    }
    // Types into a field as a user does: the old text taken back key by key, the new one typed, Enter.
    static void retype(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        while (!field->text().isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Module 1 falls silent; a general-status tick meets it and the box is answered Abort, with the adapter's
    // bus status reading `status` (nullptr: as the adapter says).
    void abortInATick(const char *status)
    {
        start(300);
        ASSERT_TRUE(waitTicks(1, 10000));
        ASSERT_TRUE(waitFor([&] { return allDrawn(true); }, 10000));
        HVMainForm->GesStatTimer->stop();
        static const char *s_status = nullptr;
        s_status = status;
        const PFN_GetCanStatus adapterStatus = access::Communication->GetCanStatus;
        if (status)
            access::Communication->GetCanStatus = [](uint16_t) { return s_status; };
        setSilent(0, true);  // address 1, one of the first to log on
        HVMainForm->GesStatTimerTimer();
        access::Communication->GetCanStatus = adapterStatus;
        EXPECT_EQ(boxes, 1);
        EXPECT_TRUE(onlyDrawnSilent(1));
        EXPECT_TRUE(HVMainForm->moduleList()->entry(indexOfAddress(1)).object->givenUp());
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
            if (i != indexOfAddress(1))
                EXPECT_FALSE(HVMainForm->moduleList()->entry(i).object->givenUp()) << i;
        }
        EXPECT_FALSE(CrateContr->GetCrate()->givenUp());
    }
    // Module 1 falls silent under its open window; the box is answered `given` (Retry once, then Abort); the
    // module answers again.
    void comesBackAfter(unsigned given)
    {
        start(300);
        int retries = 0;
        prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
            if (r.text != QLatin1String("Communication error!"))
                return platform::NoButton;
            ++boxes;
            if (given == platform::Retry)
                return retries++ == 0 ? unsigned(platform::Retry) : unsigned(platform::Abort);
            return given;
        });
        THV638xxx *w = openSixteen();
        ASSERT_TRUE(waitTicks(1, 10000));
        setSilent(0, true);
        ASSERT_TRUE(waitFor([&] { return w->refreshStoppedAfterAbort(); }, 20000));
        const int asked = boxes;
        setSilent(0, false);
        EXPECT_TRUE(waitFor([&] { return !w->refreshStoppedAfterAbort(); }, 20000));
        EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
        EXPECT_FALSE(HVMainForm->moduleList()->entry(indexOfAddress(1)).object->givenUp());
        // After Ignore a tick that began before the module answered again may still have asked once.
        EXPECT_LE(boxes, asked + (given == platform::Ignore ? 1 : 0));
        prompts.setMessageHandler({});
    }
    unsigned answer = platform::Abort;
    // Moves the pointer over every listed module and between them, `rounds` times; afterEach runs after each move.
    int pointerMoves(int rounds, const std::function<void()> &afterEach = {})
    {
        int moves = 0;
        for (int r = 0; r < rounds; ++r)
            for (int i = 0; HVMainForm->moduleList() && i < HVMainForm->moduleList()->count(); ++i) {
                const int a = int(access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord));
                for (const auto &[x, y] : {std::pair{mapColumnX(a) + 2 + r % 3, mapBankY(a) + 6},
                                           std::pair{mapColumnX(a) + 60, mapBankY(a) + 20}}) {  // on it, between cells
                    HVMainForm->FormMouseMove(x, y);
                    ++moves;
                    if (afterEach)
                        afterEach();
                }
            }
        return moves;
    }
    bool waitTicks(int n, int ms)
    {
        const int until = ticks + n;
        return waitFor([&] { return ticks >= until; }, ms);
    }
    // Whether every listed module is drawn as answering (true) or as not answering (false).
    bool allDrawn(bool good)
    {
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
            const ModuleEntryInfo e = HVMainForm->moduleList()->entry(i);
            if (frametest::colourOf(e.name) != fullMapColour(good, e.selected, true))
                return false;
        }
        return true;
    }
    THV638xxx *openSixteen()
    {
        HVMainForm->FormMouseDown(mapColumnX(1) + 1, mapBankY(1) + 5, Qt::LeftButton);
        HV638xxx->activateNow();
        HV638xxx->TimerHVChRefresh->start(100);
        return HV638xxx;
    }
    // The crate window on the set's crate unit, showing its 24 V supply read; nullptr when it shows nothing.
    TCrateContr *openCrateWindow()
    {
        bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.setSupplies(2048, 2048, 1024); });
        TCrateContr *w = CrateContr;
        if (!w)
            return nullptr;
        w->GetCrate()->setPowerWaitMs(10);
        w->SetModuleList(HVMainForm->GetCANComunicator());
        w->FormActivate();
        return waitFor([&] { return w->Vcc24->text() == QLatin1String("24.0"); }, 10000) ? w : nullptr;
    }
    static constexpr size_t kCrate = 12;  // the crate unit follows the twelve modules of the set
    int boxes = 0;
    int ticks = 0;       // of the general-status timer
    int watchTicks = 0;  // of the watch, at the same period
};

}  // namespace

// The bus is lost: one box, answered Abort; then neither pointer moves over the map nor the general-status
// ticks ask again, and every module is drawn as not answering. The bus back, the status line, the map and the
// window follow it with nothing clicked.
TEST_F(DefaultSetTest, ALostBusAsksOnceAndTheScreensFollowItBack)
{
    start(400);
    THV638xxx *w = openSixteen();
    ASSERT_TRUE(waitTicks(1, 10000));
    ASSERT_TRUE(waitFor([&] { return HVMainForm->StatLabel3->text() == QLatin1String("OK") && allDrawn(true); }, 10000));
    ASSERT_EQ(boxes, 0);

    bus->node().stop();
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    EXPECT_GE(pointerMoves(2), 20);
    ASSERT_TRUE(waitTicks(2, 20000));
    EXPECT_GE(pointerMoves(1), 10);
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(allDrawn(false));
    EXPECT_NE(HVMainForm->StatLabel3->text(), QLatin1String("OK"));
    EXPECT_TRUE(w->refreshStoppedAfterAbort());

    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) { m.setMeasured(2, 1000, 0); });
    const QString frozen = w->Vmeas[2]->text();
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    EXPECT_TRUE(waitFor([&] { return HVMainForm->StatLabel3->text() == QLatin1String("OK"); }, 20000));
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
    EXPECT_TRUE(waitFor([&] { return w->Vmeas[2]->text() != frozen; }, 20000)) << frozen.toStdString();
    EXPECT_FALSE(w->refreshStoppedNotice()->isVisible());
    EXPECT_EQ(boxes, 1);
}

// One module falls silent while the others answer: one box for it; the other windows keep refreshing and
// nothing asks again while it stays silent. Back again, it is drawn answering and its window refreshes.
TEST_F(DefaultSetTest, OneSilentModuleAsksOnceAndTheOthersGoOn)
{
    start(400);
    THV638xxx *healthy = openSixteen();
    HVMainForm->FormMouseDown(mapColumnX(4) + 1, mapBankY(4) + 5, Qt::LeftButton);
    THV650xxx *silent = HV650xxx;
    silent->activateNow();
    silent->TimerHVChRefresh->start(100);
    auto setSilent = [this](bool on) {
        bus->withDevice<hvsim::ClassicModule>(3, [on](hvsim::ClassicModule &m) { m.faults.silent = on; });
    };
    ASSERT_TRUE(waitTicks(1, 10000));
    setSilent(true);
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    EXPECT_GE(pointerMoves(2), 20);
    ASSERT_TRUE(waitTicks(2, 20000));
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(silent->refreshStoppedAfterAbort());
    // The list holds the modules in the order they logged on, which a loaded machine may change: the silent
    // module is found by its address.
    int index = -1;
    for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
        if (access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord) == 4)
            index = i;
    ASSERT_GE(index, 0);
    const ModuleEntryInfo off = HVMainForm->moduleList()->entry(index);
    EXPECT_EQ(frametest::colourOf(off.name), fullMapColour(false, off.selected, true));
    // The others still answer and refresh.
    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) { m.setMeasured(2, 1500, 0); });
    const QString before = healthy->Vmeas[2]->text();
    EXPECT_TRUE(waitFor([&] { return healthy->Vmeas[2]->text() != before; }, 10000));
    EXPECT_FALSE(healthy->refreshStoppedAfterAbort());
    EXPECT_EQ(boxes, 1);

    setSilent(false);
    EXPECT_TRUE(waitFor([&] { return !silent->refreshStoppedAfterAbort(); }, 20000));
    const int ticksBefore = silent->refreshTicks();
    EXPECT_TRUE(waitFor([&] { return silent->refreshTicks() > ticksBefore + 2; }, 10000));
    EXPECT_TRUE(waitFor([&] { return frametest::colourOf(off.name) == fullMapColour(true, off.selected, true); }, 20000));
    EXPECT_EQ(boxes, 1);
}

// A general-status tick reads the general status {0xC0} of the classic modules and I/O card and the status
// word {0xC4} of the two-channel modules, once each, and nothing else (none of the object-set modules); its
// map repaint draws from what it read.
// The bus is lost and the box answered Abort: with the bus back, the crate controller comes back with the modules
// by itself: its window's values follow the unit's supplies again and an alarm of the unit shows.
TEST_F(DefaultSetTest, AfterALostBusTheCrateControllerComesBackWithTheModules)
{
    start(300);
    TCrateContr *w = openCrateWindow();
    ASSERT_NE(w, nullptr);

    bus->node().stop();
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    ASSERT_TRUE(waitTicks(2, 20000));
    EXPECT_EQ(boxes, 1);

    bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.setSupplies(1024, 2048, 1024); });
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
    EXPECT_TRUE(waitFor([&] { return w->Vcc24->text() == QLatin1String("12.0"); }, 20000)) << w->Vcc24->text().toStdString();
    // The alarm frame is drained by whichever read comes first. With the crate window's own reads held, the module
    // reads of the general-status ticks take it, and the alarm still shows.
    w->CrateParamRefresh->stop();
    bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.raiseAlarm(3); });
    ASSERT_TRUE(waitTicks(2, 20000));
    EXPECT_EQ(w->Comment->text(), QLatin1String("Alarm temperature PS"));
    EXPECT_FALSE(w->GetCrate()->givenUp());
    EXPECT_EQ(boxes, 1);
}

// One module is silent on a healthy bus and the user answers Abort in a general-status tick: the same tick reads
// the other modules and draws them from their answers; only the silent one is drawn as not answering and given
// up on. So too when the adapter reports a bus status other than "OK" (the warning level) while the other nodes
// take the frames.
TEST_F(DefaultSetTest, AnAbortInATickLeavesTheOtherModulesDrawnFromTheirAnswers) { abortInATick(nullptr); }
TEST_F(DefaultSetTest, AnAbortAtAWarningBusStatusGivesUpOnlyTheSilentModule) { abortInATick("BUSLIGHT"); }

// A module given up on after Abort, Ignore or Retry (then Abort) comes back by itself once it answers: its
// window refreshes again and the map draws it answering.
TEST_F(DefaultSetTest, AGivenUpModuleComesBackByItselfAfterAbort) { comesBackAfter(platform::Abort); }
TEST_F(DefaultSetTest, AGivenUpModuleComesBackByItselfAfterIgnore) { comesBackAfter(platform::Ignore); }
TEST_F(DefaultSetTest, AGivenUpModuleComesBackByItselfAfterRetry) { comesBackAfter(platform::Retry); }

// A value typed into a row of a module given up on is the user's command: once the module answers again it
// reaches the module, and a value out of range is refused as on any module; while it stays silent, one box,
// and the typed value stays in the field, marked as not applied, yet as the program's text: the next value
// typed replaces it (it is not appended) and reaches the module once it answers again.
TEST_F(DefaultSetTest, AValueTypedForAGivenUpModuleIsAskedForNeverDropped)
{
    start(300);
    THV638xxx *w = openSixteen();
    ASSERT_TRUE(waitTicks(1, 10000));
    setSilent(0, true);
    ASSERT_TRUE(waitFor([&] { return w->refreshStoppedAfterAbort(); }, 20000));
    ASSERT_EQ(boxes, 1);
    HVMainForm->GesStatTimer->stop();  // no watch: the module stays given up on until it is asked
    access::CommandObject *m = HVMainForm->moduleList()->entry(indexOfAddress(1)).object;
    ASSERT_TRUE(m->givenUp());

    setSilent(0, false);
    w->show();
    if (w->hotkeyMode())
        w->run(ClassicCmd::Hotkeys);  // the entry fields take typing
    ASSERT_FALSE(w->hotkeyMode());
    retype(w->Vset[4], QStringLiteral("1500"));
    EXPECT_TRUE(waitFor([&] {
        uint32_t v = 0;
        bus->withDevice<hvsim::ClassicModule>(0, [&](hvsim::ClassicModule &d) { v = d.setVoltage(4); });
        return v == 37500;
    }, 3000));
    EXPECT_FALSE(platform::holdsUserText(w->Vset[4]));
    EXPECT_FALSE(m->givenUp());
    EXPECT_EQ(boxes, 1);

    const int before = prompts.messages().size();
    m->giveUp();
    retype(w->Vset[4], QStringLiteral("-5"));
    ASSERT_EQ(int(prompts.messages().size()), before + 1);
    EXPECT_NE(prompts.messages().back().text, QStringLiteral("Communication error!"));
    EXPECT_EQ(boxes, 1);

    setSilent(0, true);
    m->giveUp();
    retype(w->Vset[5], QStringLiteral("1600"));
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(w->Vset[5]->text(), QStringLiteral("1600"));
    EXPECT_FALSE(platform::holdsUserText(w->Vset[5]));
    EXPECT_TRUE(w->Vset[5]->property("notApplied").toBool());

    // The module answers again; "2" and Enter, the caret still after "1600": 2 V, not 16002 (refused) or 1602.
    setSilent(0, false);
    const int messages = prompts.messages().size();
    QTest::keyClick(w->Vset[5], Qt::Key_2);
    EXPECT_EQ(w->Vset[5]->text(), QStringLiteral("2"));
    EXPECT_FALSE(w->Vset[5]->property("notApplied").toBool());
    QTest::keyClick(w->Vset[5], Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] {
        uint32_t v = 0;
        bus->withDevice<hvsim::ClassicModule>(0, [&](hvsim::ClassicModule &d) { v = d.setVoltage(5); });
        return v == 50;  // 2 V of 2000 V in 50000 steps
    }, 3000));
    EXPECT_EQ(int(prompts.messages().size()), messages);
    EXPECT_EQ(boxes, 2);
}

// A button of a dialog that a window's command opens is the user's command too, whether it runs in a modal
// dialog's own loop or in a non-modal dialog's, in the main loop outside any pass: for a module given up on after
// Abort, once the module answers again what the button applies reaches it; while it stays silent, one box, and
// the dialog does not take the value as applied. Rows: the module setup of the classic eight-channel window (a
// threshold typed, OK clicked), the bounds chooser of the object-set sixteen-channel window (V bounds clicked,
// the bound typed into its box), and of that window's non-modal dialogs the set group (a master channel typed,
// Apply clicked) and the module and channel status controls (an event mask bit switched, Set clicked).
TEST_F(DefaultSetTest, AButtonOfACommandsDialogForAGivenUpModuleIsAskedForNeverDropped)
{
    struct Row {
        const char *name;
        int address;
        size_t device;
        std::function<ClassicModuleWindow *()> window;
        ClassicCmd opens;
        std::function<void(bool silent)> user;  // in the open dialog: what the user types and clicks
        std::function<bool()> reached;      // the module holds what the button applied
        std::function<bool()> notClaimed;   // after the silent try: nothing is shown as applied
        std::function<void()> leave;        // closes the dialog when it stayed open
        bool modal = true;
        // Boxes of the silent try: one for each command that asks the module (the button; the window command
        // opening the dialog too where the dialog reads the module as it opens).
        int silentBoxes = 1;
    };
    const QString threshold = QStringLiteral("100");
    float bound = 0;  // the voltage bound the module took
    auto typeInto = [](QLineEdit *field, const QString &text) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        while (!field->text().isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    };
    auto errorThreshold = [this](size_t device) {
        uint32_t v = 0;
        bus->withDevice<hvsim::ClassicModule>(device, [&](hvsim::ClassicModule &d) { v = d.errorThreshold(); });
        return v;
    };
    auto voltageBound = [this](size_t device) {
        float v = 0;
        bus->withDevice<hvsim::ObjectSetModule>(device, [&](hvsim::ObjectSetModule &d) { v = d.channel(0).vbounds; });
        return v;
    };
    auto groupZero = [this](size_t device) {
        uint16_t config = 0;
        bus->withDevice<hvsim::ObjectSetModule>(device, [&](hvsim::ObjectSetModule &d) { config = d.group(0).config; });
        return config;
    };
    auto moduleEventMask = [this](size_t device) {
        uint16_t v = 0;
        bus->withDevice<hvsim::ObjectSetModule>(device, [&](hvsim::ObjectSetModule &d) { v = d.moduleEventMask(); });
        return v;
    };
    auto channelEventMask = [this](size_t device, int channel) {
        uint16_t v = 0;
        bus->withDevice<hvsim::ObjectSetModule>(device, [&](hvsim::ObjectSetModule &d) { v = d.channel(channel).eventMask; });
        return v;
    };
    auto bitItem = [](QListWidget *list, const char *text) {
        return list->findItems(QLatin1String(text), Qt::MatchExactly).value(0);
    };
    auto bitShown = [&](QListWidget *list, const char *text) { return bitItem(list, text)->checkState() == Qt::Checked; };
    // The user switches a bit of a check list: the item made current, Space until it shows the wanted state.
    auto switchBit = [&](QListWidget *list, const char *text, bool on) {
        QListWidgetItem *item = bitItem(list, text);
        ASSERT_NE(item, nullptr);
        list->setFocus();
        list->setCurrentItem(item);
        if (bitShown(list, text) != on)
            QTest::keyClick(list, Qt::Key_Space);
        ASSERT_EQ(bitShown(list, text), on);
    };
    const std::vector<Row> rows = {
        {"module setup, classic eight-channel window", 3, 2,
         [] { return static_cast<ClassicModuleWindow *>(HV639xx3); },
         ClassicCmd::ModuleSetup,
         [&](bool) {
             // The threshold, the second item, whichever item the dialog shows from its last use.
             for (int i = 0; i < 3 && Config->ComboBox1->currentIndex() != 0; ++i)
                 QTest::keyClick(Config->ComboBox1, Qt::Key_Up);
             QTest::keyClick(Config->ComboBox1, Qt::Key_Down);
             ASSERT_EQ(Config->ComboBox1->currentIndex(), 1);
             typeInto(Config->Edit1, threshold);
             QTest::mouseClick(Config->Button2, Qt::LeftButton);
         },
         // 100 V of the module's 6000 V nominal voltage, in its 1e7 scale.
         [&] { return errorThreshold(2) == 166666; },
         [&] {
             return Config->isVisible() && Config->Edit1->property("notApplied").toBool() &&
                    Config->Edit1->text() == threshold;
         },
         [] {
             if (Config->isVisible())
                 QTest::mouseClick(Config->Button1, Qt::LeftButton);
         }},
        {"bounds chooser, object-set sixteen-channel window", 17, 10,
         [] { return static_cast<ClassicModuleWindow *>(HV638xxxf); }, ClassicCmd::BoundChooser,
         [&](bool silent) {
             prompts.answerInput(silent ? QStringLiteral("20") : QStringLiteral("10"));
             QTest::mouseClick(BoundForm->Button2, Qt::LeftButton);
         },
         [&] {
             bound = voltageBound(10);
             return bound > 0;
         },
         // The chooser closes with its command; no other bound reached the module.
         [&] { return voltageBound(10) == bound && !BoundForm->isVisible(); },
         [] {}},
        {"set group, object-set sixteen-channel window", 17, 10,
         [] { return static_cast<ClassicModuleWindow *>(HV638xxxf); }, ClassicCmd::SetGroup,
         [&](bool silent) {
             typeInto(SetGrp->MstrChn, silent ? QStringLiteral("4") : QStringLiteral("3"));
             QTest::mouseClick(SetGrp->FunctionList->button(4), Qt::LeftButton);  // ON
             QTest::mouseClick(SetGrp->AplBtn, Qt::LeftButton);
         },
         [&] { return (groupZero(10) & 0x000F) == 3; },
         [&] {
             return (groupZero(10) & 0x000F) == 3 && (GroupTable[0].config & 0x000F) == 3 &&
                    SetGrp->MstrChn->text() == QLatin1String("4") && SetGrp->MstrChn->property("notApplied").toBool();
         },
         [] { QTest::mouseClick(SetGrp->Button2, Qt::LeftButton); }, false, 2},
        {"module status control, object-set sixteen-channel window", 17, 10,
         [] { return static_cast<ClassicModuleWindow *>(HV638xxxf); }, ClassicCmd::ModuleStatusControl,
         [&](bool silent) {
             switchBit(ModStatCtrlInfo->CkLBoxMdEvntMask, "MEIERR", !silent);
             QTest::mouseClick(ModStatCtrlInfo->Button2, Qt::LeftButton);
         },
         [&] { return moduleEventMask(10) & 0x0040; },
         // The bit shows again as the module last reported it.
         [&] { return (moduleEventMask(10) & 0x0040) && bitShown(ModStatCtrlInfo->CkLBoxMdEvntMask, "MEIERR"); },
         [] { QTest::mouseClick(ModStatCtrlInfo->ToolButton1, Qt::LeftButton); }, false},
        {"channel status control, object-set sixteen-channel window", 17, 10,
         [] { return static_cast<ClassicModuleWindow *>(HV638xxxf); }, ClassicCmd::ChannelStatusControl,
         [&](bool silent) {
             switchBit(ChnStatCtrlInfo->CkLBoxEventMask, "MEIERR", !silent);
             QTest::mouseClick(ChnStatCtrlInfo->Button2, Qt::LeftButton);
         },
         [&] { return channelEventMask(10, ChnStatCtrlInfo->channel()) & 0x0004; },
         [&] {
             return (channelEventMask(10, ChnStatCtrlInfo->channel()) & 0x0004) &&
                    bitShown(ChnStatCtrlInfo->CkLBoxEventMask, "MEIERR");
         },
         [] { QTest::mouseClick(ChnStatCtrlInfo->ToolButton1, Qt::LeftButton); }, false},
    };
    start(300);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const int boxesBefore = boxes;
        HVMainForm->GesStatTimer->start(300);
        HVMainForm->FormMouseDown(mapColumnX(row.address) + 1, mapBankY(row.address) + 5, Qt::LeftButton);
        ClassicModuleWindow *w = row.window();
        ASSERT_NE(w, nullptr);
        w->activateNow();
        w->TimerHVChRefresh->start(100);
        // A window the row before left given up on comes back first.
        ASSERT_TRUE(waitFor([&] { return !w->refreshStoppedAfterAbort(); }, 20000));
        // This row's loss is one of its own: the watch period after the row before's box has passed.
        HVMainForm->WatchTimerTimer();
        HVMainForm->WatchTimerTimer();
        auto silent = [&](bool on) {
            bus->withDevice<hvsim::Device>(row.device, [on](hvsim::Device &d) { d.faults.silent = on; });
        };
        silent(true);
        ASSERT_TRUE(waitFor([&] { return w->refreshStoppedAfterAbort(); }, 20000));
        ASSERT_EQ(boxes, boxesBefore + 1);
        HVMainForm->GesStatTimer->stop();  // no watch: the module stays given up on until it is asked
        access::CommandObject *m = HVMainForm->moduleList()->entry(indexOfAddress(row.address)).object;
        ASSERT_TRUE(m->givenUp());
        // A modal dialog: what the user does happens inside its loop; a non-modal one: in the main loop.
        auto useDialog = [&](bool silentTry) {
            bool used = false;
            QTimer::singleShot(0, w, [&] {
                EXPECT_EQ(QApplication::activeModalWidget() != nullptr, row.modal);
                row.user(silentTry);
                if (silentTry) {
                    EXPECT_TRUE(row.notClaimed());
                }
                row.leave();
                used = true;
            });
            w->run(row.opens);
            ASSERT_TRUE(waitFor([&] { return used; }, 3000));
        };

        silent(false);
        useDialog(false);
        EXPECT_TRUE(waitFor(row.reached, 3000));
        EXPECT_FALSE(m->givenUp());
        EXPECT_EQ(boxes, boxesBefore + 1);

        silent(true);
        m->giveUp();
        useDialog(true);
        EXPECT_EQ(boxes, boxesBefore + 1 + row.silentBoxes);
        silent(false);
        w->TimerHVChRefresh->stop();
    }
}

// The module setup of the classic eight-channel window: a threshold typed and OK clicked while the module is
// silent leaves the value in its field, marked as not applied, and the dialog open. The module answers again;
// the digits typed next (the caret still after the old text) replace that text, and OK sends them as typed.
TEST_F(DefaultSetTest, AServiceDialogValueTypedAfterAnUnansweredOneReplacesIt)
{
    start(300);
    HVMainForm->FormMouseDown(mapColumnX(3) + 1, mapBankY(3) + 5, Qt::LeftButton);
    ClassicModuleWindow *w = HV639xx3;
    w->activateNow();
    auto threshold = [this] {
        uint32_t v = 0;
        bus->withDevice<hvsim::ClassicModule>(2, [&](hvsim::ClassicModule &d) { v = d.errorThreshold(); });
        return v;
    };
    bool used = false;
    QTimer::singleShot(0, w, [&] {
        used = true;
        for (int i = 0; i < 3 && Config->ComboBox1->currentIndex() != 0; ++i)
            QTest::keyClick(Config->ComboBox1, Qt::Key_Up);
        QTest::keyClick(Config->ComboBox1, Qt::Key_Down);
        EXPECT_EQ(Config->ComboBox1->currentIndex(), 1);
        QLineEdit *e = Config->Edit1;
        e->setFocus();
        QTest::keyClick(e, Qt::Key_End);
        while (!e->text().isEmpty())
            QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, QStringLiteral("100"));
        setSilent(2, true);
        QTest::mouseClick(Config->Button2, Qt::LeftButton);
        setSilent(2, false);
        EXPECT_GE(boxes, 1);
        EXPECT_TRUE(Config->isVisible());
        EXPECT_EQ(e->text(), QStringLiteral("100"));
        EXPECT_TRUE(e->property("notApplied").toBool());

        e->setFocus();
        QTest::keyClicks(e, QStringLiteral("50"));
        EXPECT_EQ(e->text(), QStringLiteral("50"));
        EXPECT_FALSE(e->property("notApplied").toBool());
        prompts.clear();
        QTest::mouseClick(Config->Button2, Qt::LeftButton);
        EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
        if (Config->isVisible())
            QTest::mouseClick(Config->Button1, Qt::LeftButton);
    });
    w->run(ClassicCmd::ModuleSetup);
    ASSERT_TRUE(waitFor([&] { return used && !Config->isVisible(); }, 3000));
    // 50 V of the channel's 6000 V in the 10^7 scale.
    EXPECT_TRUE(waitFor([&] { return threshold() == 83333; }, 3000)) << threshold();
}

// Two module windows are open and the bus is lost; every box is answered Ignore: one box in all, no row shows
// another channel's values, and with the bus back both windows refresh again by themselves.
TEST_F(DefaultSetTest, ALostBusUnderTwoWindowsAnsweredIgnoreAsksOnceAndMovesNoValues)
{
    start(300);
    answer = platform::Ignore;
    // A measured voltage of its own on every channel.
    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) {
        for (int c = 0; c < 16; ++c)
            m.setMeasured(c, uint32_t(2000 * (c + 1)), 0);
    });
    THV638xxx *sixteen = openSixteen();
    HVMainForm->FormMouseDown(mapColumnX(4) + 1, mapBankY(4) + 5, Qt::LeftButton);
    THV650xxx *eight = HV650xxx;
    eight->activateNow();
    eight->TimerHVChRefresh->start(100);
    sixteen->TimerHVChRefresh->start(50);
    // Every row drawn from its own channel's answer.
    QStringList rows;
    ASSERT_TRUE(waitFor([&] {
        rows.clear();
        for (QLineEdit *f : sixteen->Vmeas)
            rows << f->text();
        return !rows.contains(QString()) && QSet<QString>(rows.begin(), rows.end()).size() == 16;
    }, 10000)) << rows.join(QLatin1Char('|')).toStdString();

    bus->node().stop();
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    ASSERT_TRUE(waitTicks(3, 20000));
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(sixteen->refreshStoppedAfterAbort());
    EXPECT_TRUE(eight->refreshStoppedAfterAbort());
    QStringList after;
    for (QLineEdit *f : sixteen->Vmeas)
        after << f->text();
    EXPECT_EQ(after, rows);

    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    EXPECT_TRUE(waitFor([&] { return !sixteen->refreshStoppedAfterAbort() && !eight->refreshStoppedAfterAbort(); }, 20000));
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
    EXPECT_EQ(boxes, 1);
}

// One module falls silent on a healthy bus under its refreshing window and every box is answered Ignore: the
// window's tick asks once and asks that module nothing more with a box; then at most one box per
// general-status period while it stays silent, and it comes back by itself once it answers. Under the
// window's timer, under its worker (the "thread" option) and under the object-set window, whose module also
// falls silent as one put into its boot loader by a start command the program did not give.
TEST_F(DefaultSetTest, ASilentModuleAnsweredIgnoreAsksAtMostOncePerWatchPeriod)
{
    struct Case {
        const char *name;
        int address;
        size_t device;
        bool worker;
        bool loader = false;  // silent as a module that a start command put into its boot loader
    };
    // The boot loader case comes last: the module stays there.
    const Case cases[] = {{"sixteen-channel window, timer", 1, 0, false},
                          {"sixteen-channel window, worker", 1, 0, true},
                          {"object-set sixteen-channel window", 17, 10, false},
                          {"object-set sixteen-channel window, module in its boot loader", 17, 10, false, true}};
    start(300);
    answer = platform::Ignore;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        overrideFirstCommandLineParameter(c.worker ? QStringLiteral("thread") : QString());
        ModuleWindow *w = openWindowOf(c.address);
        ASSERT_NE(w, nullptr);
        w->activateNow();
        ASSERT_TRUE(waitTicks(1, 10000));
        const int ticksBefore = w->refreshTicks();
        ASSERT_TRUE(waitFor([&] { return w->refreshTicks() > ticksBefore + 1; }, 10000));
        ASSERT_EQ(boxes, 0);
        auto silent = [&](bool on) {
            bus->withDevice<hvsim::Device>(c.device, [on](hvsim::Device &d) { d.faults.silent = on; });
        };
        const int periodsBefore = watchTicks;
        if (c.loader) {
            CanMsg startLoader{2, {0x15, 0x00}};
            access::TimeText time;
            access::presetTime(time);
            access::Communication->Write2Can(uint16_t(0x200 | (c.address << 3)), &startLoader, time);
        } else {
            silent(true);
        }
        ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
        ASSERT_TRUE(waitTicks(4, 20000));
        // The window's one box, and one for each watch period that asked since the module fell silent.
        EXPECT_LE(boxes, 1 + watchTicks - periodsBefore);
        EXPECT_TRUE(w->refreshStoppedAfterAbort());
        if (c.loader)
            break;
        silent(false);
        EXPECT_TRUE(waitFor([&] { return !w->refreshStoppedAfterAbort(); }, 20000));
        const int ticksBack = w->refreshTicks();
        EXPECT_TRUE(waitFor([&] { return w->refreshTicks() > ticksBack + 1; }, 10000));
        EXPECT_FALSE(HVMainForm->moduleList()->entry(indexOfAddress(c.address)).object->givenUp());
        w->close();
        boxes = 0;
    }
}

namespace {

// A module window of the default set: the module it shows (its address and its place in the description) and
// the kind of simulated module behind it.
struct LossWindow {
    const char *name;
    int address;
    size_t device;
    enum Kind { Classic, IoCard, TwoChannel, TwoChannelHp, ObjectSet } kind;
    uint32_t step = 0;  // raw steps between the measured voltages of neighbouring classic channels
    // 0: the bus is lost between two ticks of the window; n: inside a tick, after its first n requests (the
    // row's channel has answered its nominal values, the row's own items are not read yet).
    int requestsBeforeLoss = 0;
};

class WindowLostBusTest : public DefaultSetTest, public ::testing::WithParamInterface<LossWindow> {
protected:
    // Every channel gets values of its own: channel 0 tripped with a voltage and a current, channel 1 at 0 V,
    // the others each at a voltage of their own.
    void giveEveryChannelItsOwnValues(const LossWindow &w)
    {
        switch (w.kind) {
        case LossWindow::Classic:
            bus->withDevice<hvsim::ClassicModule>(w.device, [&](hvsim::ClassicModule &m) {
                for (int c = 0; c < m.channels(); ++c)
                    m.setMeasured(c, c == 1 ? 0 : w.step * uint32_t(c + 1), c == 0 ? w.step / 4 : 0);
                m.setStatusBits(0, 0x0001);  // current trip
            });
            break;
        case LossWindow::IoCard:
            bus->withDevice<hvsim::IoCard>(w.device, [](hvsim::IoCard &m) {
                for (int c = 0; c < m.channels(); ++c)
                    m.setMeasured(c, c == 1 ? 0 : uint16_t(1000 * (c + 1)), c == 0 ? 250 : 0);
                m.setChannelStatus(0, 0x0001);  // current trip
            });
            break;
        case LossWindow::TwoChannel:
        case LossWindow::TwoChannelHp:
            bus->withDevice<hvsim::Nim2Module>(w.device, [](hvsim::Nim2Module &m) {
                m.setMeasured(1, 1000, 50);  // channel A
                m.setMeasured(2, 0, 0);
                m.setStatusWord(0x0880);  // A: error, B: off
                m.setChannelNominal(2, 2000, 1000);  // B's nominal values differ from A's
            });
            break;
        case LossWindow::ObjectSet: {
            // Written by the program: the simulated channels measure their set voltage while on.
            auto *m = dynamic_cast<access::THVMod24f *>(HVMainForm->moduleList()->entry(indexOfAddress(w.address)).object);
            ASSERT_NE(m, nullptr);
            int channels = 0;
            bus->withDevice<hvsim::ObjectSetModule>(w.device, [&](hvsim::ObjectSetModule &d) {
                channels = d.channelCount();
                d.forceChannelStatus(0, 0x2000);  // trip
            });
            for (int c = 0; c < channels; ++c) {
                access::HVValue24 v;
                v.value = std::bit_cast<uint32_t>(c == 1 ? 0.0f : float(10 * (c + 1)));
                m->SetChannel(uint8_t(c));
                m->SetVoltage(v);
            }
            m->SetChannelOnMask(uint16_t(~0x0002u));
            break;
        }
        }
    }
    // Channel 1 changes in the module while nobody can read it.
    void changeChannelOne(const LossWindow &w)
    {
        switch (w.kind) {
        case LossWindow::Classic:
            bus->withDevice<hvsim::ClassicModule>(w.device, [&](hvsim::ClassicModule &m) { m.setMeasured(1, w.step * 40, 0); });
            break;
        case LossWindow::IoCard:
            bus->withDevice<hvsim::IoCard>(w.device, [](hvsim::IoCard &m) { m.setMeasured(1, 40000, 0); });
            break;
        case LossWindow::TwoChannel:
        case LossWindow::TwoChannelHp:
            bus->withDevice<hvsim::Nim2Module>(w.device, [](hvsim::Nim2Module &m) { m.setMeasured(2, 2000, 0); });
            break;
        case LossWindow::ObjectSet:
            bus->withDevice<hvsim::ObjectSetModule>(w.device, [](hvsim::ObjectSetModule &m) { m.forceChannelStatus(1, 0x2000); });
            break;
        }
    }
    // What every named field of the window shows.
    static QStringList fields(const ModuleWindow *w)
    {
        QStringList shown;
        for (const QLineEdit *f : w->findChildren<QLineEdit *>())
            if (!f->objectName().isEmpty() && !qobject_cast<QComboBox *>(f->parentWidget()))
                shown << f->objectName() + QLatin1Char('=') + f->text();
        return shown;
    }
};

}  // namespace

// The window of each family is open, its channels differ (channel 0 tripped with values, channel 1 at 0 V) and
// the bus is lost under its refresh; every box is answered Ignore. One box; the read that failed draws nothing,
// so no row shows another channel's values; with the bus back the rows follow the module by themselves.
TEST_P(WindowLostBusTest, AFailedReadMovesNoValuesBetweenRows)
{
    const LossWindow &param = GetParam();
    start(300);
    answer = platform::Ignore;
    giveEveryChannelItsOwnValues(param);
    ModuleWindow *w = openWindowOf(param.address);
    ASSERT_NE(w, nullptr);
    w->activateNow();
    w->TimerHVChRefresh->start(50);
    // Every row drawn from its own channel's answer: the fields stay as they are over whole passes.
    QStringList shown;
    ASSERT_TRUE(waitFor([&] {
        const QStringList before = fields(w);
        const int ticks = w->refreshTicks();
        if (!waitFor([&] { return w->refreshTicks() >= ticks + 20; }, 10000))
            return false;
        shown = fields(w);
        return shown == before;
    }, 30000)) << shown.join(QLatin1Char('|')).toStdString();

    // The window's own read meets the lost bus (the watch waits until then).
    HVMainForm->GesStatTimer->stop();
    static PFN_WriteReadfCan s_request;
    static int s_left;
    static hvsim::BusNode *s_node;
    s_request = access::Communication->WriteReadfCan;
    s_left = param.requestsBeforeLoss;
    s_node = &bus->node();
    if (s_left == 0)
        bus->node().stop();
    else
        access::Communication->WriteReadfCan = [](uint16_t id, CanMsg *msg, char *time) -> CanBool {
            const CanBool answered = s_request(id, msg, time);
            if (--s_left == 0)
                s_node->stop();
            return answered;
        };
    const bool asked = waitFor([&] { return boxes > 0 && w->refreshStoppedAfterAbort(); }, 20000);
    access::Communication->WriteReadfCan = s_request;
    ASSERT_TRUE(asked);
    EXPECT_EQ(fields(w), shown);
    HVMainForm->GesStatTimer->start(300);
    ASSERT_TRUE(waitTicks(3, 20000));
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(fields(w), shown);

    changeChannelOne(param);
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    EXPECT_TRUE(waitFor([&] { return !w->refreshStoppedAfterAbort(); }, 20000));
    EXPECT_TRUE(waitFor([&] { return fields(w) != shown; }, 20000));
    EXPECT_EQ(boxes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    DefaultSet, WindowLostBusTest,
    ::testing::Values(LossWindow{"SixteenChannels", 1, 0, LossWindow::Classic, 1000},
                      LossWindow{"EightChannels", 2, 1, LossWindow::Classic, 100000},
                      LossWindow{"EightChannelsWithChannelNominals", 3, 2, LossWindow::Classic, 100000},
                      LossWindow{"EightChannelsVoltageAndCurrent", 4, 3, LossWindow::Classic, 1000},
                      LossWindow{"EightChannelsVoltageAndCurrentWide", 5, 4, LossWindow::Classic, 100000},
                      LossWindow{"IoCard", 8, 5, LossWindow::IoCard},
                      LossWindow{"TwoChannels", 10, 6, LossWindow::TwoChannel},
                      LossWindow{"TwoChannelsHighPrecision", 12, 8, LossWindow::TwoChannelHp},
                      LossWindow{"ObjectSetSixteenChannels", 17, 10, LossWindow::ObjectSet},
                      LossWindow{"ObjectSetVme", 18, 11, LossWindow::ObjectSet},
                      LossWindow{"EightChannelsWithChannelNominalsInsideATick", 3, 2, LossWindow::Classic, 100000, 5},
                      LossWindow{"EightChannelsVoltageAndCurrentInsideATick", 4, 3, LossWindow::Classic, 1000, 3},
                      LossWindow{"EightChannelsVoltageAndCurrentWideInsideATick", 5, 4, LossWindow::Classic, 100000, 3}),
    [](const ::testing::TestParamInfo<LossWindow> &i) { return std::string(i.param.name); });

// The bus is lost while the adapter's status still reads "OK" as the first box is answered (an adapter that
// rejoined a bus where nobody is, none of its frames judged yet): once the status says the bus is lost, the
// other modules are given up quietly, one box in all.
TEST_F(DefaultSetTest, ABusLostWhileItsStatusStillReadsOkAsksOnce)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    ASSERT_TRUE(waitFor([&] { return allDrawn(true); }, 10000));
    static PFN_GetCanStatus s_adapterStatus;
    static int *s_boxes;
    static bool s_answerRead;
    s_adapterStatus = access::Communication->GetCanStatus;
    s_boxes = &boxes;
    s_answerRead = false;
    // "OK" up to the first status read after the first box was answered, then what the adapter says.
    access::Communication->GetCanStatus = [](uint16_t line) -> const char * {
        if (*s_boxes == 0)
            return "OK";
        if (!s_answerRead) {
            s_answerRead = true;
            return "OK";
        }
        return s_adapterStatus(line);
    };
    bus->node().stop();
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    waitTicks(3, 20000);
    access::Communication->GetCanStatus = s_adapterStatus;
    EXPECT_TRUE(s_answerRead);
    EXPECT_EQ(boxes, 1);
}

TEST_F(DefaultSetTest, AGeneralStatusTickReadsOnlyTheGeneralStatusOfThePolledFamilies)
{
    connect(frametest::defaultDescription(), 12);
    HVMainForm->StatusReadsEnabled = 1;
    hostFrames();
    HVMainForm->GesStatTimerTimer();
    const QList<QByteArray> frames = hostFrames();
    std::map<int, QByteArray> asked;
    for (const QByteArray &f : frames) {
        const QList<QByteArray> parts = f.split(':');
        const int id = parts[0].toInt(nullptr, 16);
        EXPECT_EQ(id & 0x207, 0x201) << f.toStdString();
        EXPECT_FALSE(asked.count((id >> 3) & 0x3F)) << f.toStdString();
        asked[(id >> 3) & 0x3F] = parts.value(1).trimmed();
    }
    std::map<int, QByteArray> expected;
    for (int a : {1, 2, 3, 4, 5, 8})
        expected[a] = "c0";
    for (int a : {10, 11, 12})
        expected[a] = "c4";
    EXPECT_EQ(asked, expected) << frames.join(" | ").toStdString();
}

// An error-threshold answer {0xD8, ...} of a 16-bit module that came late is drained by a window's read; it
// is no announcement and never reaches the log-on scan or the map.
TEST_F(DefaultSetTest, ALateErrorThresholdAnswerNeverBecomesAModule)
{
    connect(frametest::defaultDescription(), 12);
    THV638xxx *w = openSixteen();
    w->TimerHVChRefresh->stop();
    // Module 2 (class 1) answers its error threshold (10 = 0x000A) on its read-page-2 identifier; a status
    // report of the window's module follows it, so once the window shows the report, the answer was drained.
    bus->node().inject(hvsim::Frame::make(uint16_t(0x200 | (2 << 3) | 3), {0xD8, 0x00, 0x0A}));
    bus->node().inject(hvsim::Frame::make(uint16_t(1 << 3), {0xC0, 0xFE, 0x00}));
    EXPECT_TRUE(waitFor([&] {
        w->RefreshStep();
        return w->StatusLabel1->text().startsWith(QLatin1String("Sumbit"));
    }, 5000)) << w->StatusLabel1->text().toStdString();
    EXPECT_FALSE(access::announcementKept());
    for (int i = 0; i < 3; ++i)
        HVMainForm->LogOnTimerTimer();
    EXPECT_EQ(HVMainForm->moduleList()->count(), 12);
}

namespace {
// The wait of the service dialogs (never instantiated).
struct DialogWait : ServiceDialog {
    using ServiceDialog::settle;
};
}  // namespace

// A set-up dialog's wait runs the event loop while a window's tick meets a silent module and the user answers
// Abort: that Abort ends the tick only, and the dialog's read-back after the wait is asked and answered. The
// reverse too: inside a dialog pass cut by an Abort, a healthy window's tick still reads.
TEST_F(LostBusTest, AWaitOfADialogIsNoPartOfTheTicksThatRunInside)
{
    startProgram();  // 0 class 0 @7, 1 class 0 @12, 2 class 6 @4, 3 class 0 @13
    THV638xxx *w = open(7);
    abortEveryBox(prompts);
    sim(0, [](hvsim::ClassicModule &m) { m.faults.silent = true; });
    ModuleListPort &list = *HVMainForm->moduleList();
    int readBack = -1, silentIndex = -1;
    for (int i = 0; i < list.count(); ++i) {
        const int a = int(access::moduleAddress(list.entry(i).idWord));
        if (a == 4)
            readBack = i;
        if (a == 7)
            silentIndex = i;
    }
    ASSERT_GE(readBack, 0);
    ASSERT_GE(silentIndex, 0);
    access::CommandObject *healthy = list.entry(readBack).object;
    {
        const access::RequestPass dialogPass;  // a guarded poll or command of the dialog
        w->TimerHVChRefresh->start(20);
        for (int n = 0; n < 200 && aborts == 0; ++n)
            DialogWait::settle(100);
        w->TimerHVChRefresh->stop();
        ASSERT_EQ(aborts, 1);
        EXPECT_FALSE(access::RequestPass::aborted());
        list.readStatus(readBack);
        EXPECT_EQ(healthy->transferState(), access::TransferDone);
    }

    // The dialog's own pass is cut by an Abort (its module is the silent one, asked by the user's command);
    // a healthy module's window ticks inside its wait and reads.
    THV638xxx *other = open(13);
    {
        const access::RequestPass dialogPass(access::RequestPass::Asking::Command);
        list.readStatus(silentIndex);
        ASSERT_EQ(aborts, 2);
        ASSERT_TRUE(access::RequestPass::aborted());
        sim(3, [](hvsim::ClassicModule &m) { m.setMeasured(2, 1700, 0); });
        const QString before = other->Vmeas[2]->text();
        other->TimerHVChRefresh->start(20);
        for (int n = 0; n < 100 && other->Vmeas[2]->text() == before; ++n)
            DialogWait::settle(100);
        other->TimerHVChRefresh->stop();
        EXPECT_NE(other->Vmeas[2]->text(), before);
    }
    EXPECT_EQ(aborts, 2);
}

// A window's tick meets its silent module and the box is answered Abort; before the event loop turns again the
// window is opened on a healthy module: the stop asked inside that box is the old module's, and the window on the
// new one refreshes.
TEST_F(LostBusTest, AWindowOpenedOnAnotherModuleRightAfterAnAbortInItsTickRefreshes)
{
    startProgram();  // 0 class 0 @7, 3 class 0 @13
    THV638xxx *w = open(7);
    abortEveryBox(prompts);
    sim(0, [](hvsim::ClassicModule &m) { m.faults.silent = true; });
    w->TimerHVChRefresh->start(20);
    w->RefreshStep();
    ASSERT_EQ(aborts, 1);
    ASSERT_EQ(open(13), w);
    w->TimerHVChRefresh->start(20);
    sim(3, [](hvsim::ClassicModule &m) { m.setMeasured(2, 1700, 0); });
    const QString before = w->Vmeas[2]->text();
    EXPECT_TRUE(waitFor([&] { return w->Vmeas[2]->text() != before; }, 5000)) << w->refreshTicks();
    EXPECT_FALSE(w->refreshStoppedAfterAbort());
    EXPECT_EQ(aborts, 1);
}

// "Reset CAN" judges the bus by a status read of the first module that runs its application: never one
// left waiting in its boot loader, and none while a flash-all window has the modules.
TEST_F(DefaultSetTest, ResetCanLeavesAModuleInItsBootLoaderAlone)
{
    connect(frametest::defaultDescription(), 12);
    const uint16_t first = HVMainForm->moduleList()->entry(0).idWord;
    const uint16_t second = HVMainForm->moduleList()->entry(1).idWord;
    firmware::noteWaitingInBootLoader(first, firmware::KnownModule{});
    hostFrames();
    HVMainForm->ToolButton8Click();
    const QList<QByteArray> frames = hostFrames();
    const QByteArray judge = QByteArray::number(second | 1, 16) + ": c0";
    EXPECT_TRUE(frames.contains(judge)) << frames.join(" | ").toStdString();
    for (const QByteArray &f : frames)
        EXPECT_FALSE(f.startsWith(QByteArray::number(first | 1, 16) + ":")) << f.toStdString();
    firmware::forgetWaitingInBootLoader(first);

    // A flash-all window has the modules: no status read at all.
    HVMainForm->GetCANComunicator()->Busy = 1;
    HVMainForm->ToolButton8Click();
    for (const QByteArray &f : hostFrames())
        EXPECT_FALSE(f.endsWith(": c0")) << f.toStdString();
    HVMainForm->GetCANComunicator()->Busy = 0;
}

// "Reset CAN" with no module to judge the bus by (every listed module waits in its boot loader, or a
// flash-all window has them) sends no frame to a module and waits for no judgement of one: it returns well
// within the half second it gives the bus to judge a frame nobody took.
TEST_F(DefaultSetTest, ResetCanWithNoModuleToJudgeByWaitsForNothing)
{
    connect(frametest::defaultDescription(), 12);
    ModuleListPort &list = *HVMainForm->moduleList();
    std::vector<uint16_t> ids;
    for (int i = 0; i < list.count(); ++i)
        ids.push_back(list.entry(i).idWord);
    for (const bool flashAll : {false, true}) {
        SCOPED_TRACE(flashAll ? "a flash-all window has the modules" : "every module waits in its boot loader");
        if (flashAll)
            HVMainForm->GetCANComunicator()->Busy = 1;
        else
            for (uint16_t id : ids)
                firmware::noteWaitingInBootLoader(id, firmware::KnownModule{});
        hostFrames();
        QElapsedTimer took;
        took.start();
        HVMainForm->ToolButton8Click();
        EXPECT_LT(took.elapsed(), 300);
        EXPECT_EQ(HVMainForm->StatLabel3->text(), QStringLiteral("OK"));
        for (const QByteArray &f : hostFrames()) {
            const int frameId = f.split(':')[0].toInt(nullptr, 16);
            for (uint16_t id : ids)
                EXPECT_FALSE((frameId & 0x200) && (frameId & 0x7F8) == (id & 0x7F8)) << f.toStdString();
        }
        HVMainForm->GetCANComunicator()->Busy = 0;
        for (uint16_t id : ids)
            firmware::forgetWaitingInBootLoader(id);
    }
}

// A module left waiting in its boot loader is read by no path: the click that opens its window, the window's
// refresh, the general-status tick and its watch, the map under the pointer and "Reset CAN"; its window says
// that it waits for a load. Loaded (no longer noted), the tick brings the window back.
TEST_F(DefaultSetTest, AModuleWaitingInItsBootLoaderIsLeftAloneByEveryReadPath)
{
    start(60000);
    HVMainForm->GesStatTimer->stop();
    int index = -1;
    for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
        if (access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord) == 1)
            index = i;
    ASSERT_GE(index, 0);
    const uint16_t id = HVMainForm->moduleList()->entry(index).idWord;
    firmware::noteWaitingInBootLoader(id, firmware::KnownModule{});
    hostFrames();
    HVMainForm->FormMouseDown(mapColumnX(1) + 1, mapBankY(1) + 5, Qt::LeftButton);
    THV638xxx *w = HV638xxx;
    w->TimerHVChRefresh->stop();
    w->RefreshStep();
    HVMainForm->GesStatTimerTimer();
    pointerMoves(1);
    HVMainForm->ToolButton8Click();
    for (const QByteArray &f : hostFrames()) {
        const int frameId = f.split(':')[0].toInt(nullptr, 16);
        EXPECT_FALSE((frameId & 0x7F8) == (id & 0x7F8) && (frameId & 1)) << f.toStdString();
    }
    EXPECT_EQ(boxes, 0);
    ASSERT_NE(w->refreshStoppedNotice(), nullptr);
    EXPECT_TRUE(w->refreshStoppedNotice()->isVisible());
    EXPECT_TRUE(w->refreshStoppedNotice()->text().contains(QLatin1String("boot loader")))
        << w->refreshStoppedNotice()->text().toStdString();
    EXPECT_EQ(frametest::colourOf(HVMainForm->moduleList()->entry(index).name),
              fullMapColour(false, HVMainForm->moduleList()->entry(index).selected, true));

    firmware::forgetWaitingInBootLoader(id);
    HVMainForm->GesStatTimerTimer();
    EXPECT_FALSE(w->refreshStoppedAfterAbort());
    EXPECT_FALSE(w->refreshStoppedNotice()->isVisible());
}

// Exit with Yes (ramp everything down) while modules wait in their boot loaders (one of each kind of
// command set), two of their windows open: no ramp-down frame and no read goes to them (only the log-off
// that every listed module gets), no box comes, the other modules are ramped down and the program ends.
TEST_F(DefaultSetTest, ExitWithModulesWaitingInTheirBootLoadersEnds)
{
    connect(frametest::defaultDescription(), 12);
    std::vector<uint16_t> waiting;
    for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
        const uint16_t id = HVMainForm->moduleList()->entry(i).idWord;
        if (const int a = int(access::moduleAddress(id)); a == 1 || a == 12 || a == 17) {
            firmware::noteWaitingInBootLoader(id, firmware::KnownModule{});
            waiting.push_back(id);
        }
    }
    ASSERT_EQ(waiting.size(), 3u);
    // The windows of two of them are open and refresh while the exit question is on the screen.
    HVMainForm->FormMouseDown(mapColumnX(1) + 1, mapBankY(1) + 5, Qt::LeftButton);
    HVMainForm->FormMouseDown(mapColumnX(12) + 1, mapBankY(12) + 5, Qt::LeftButton);
    HVMainForm->GesStatTimer->start(200);
    QStringList asked;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        asked << (r.text.trimmed().isEmpty() ? r.caption : r.text);
        if (r.caption != frametest::kExitQuestion)
            return platform::Abort;
        waitFor([] { return false; }, 1000);  // the user reads the question
        return platform::Yes;
    });
    hostFrames();
    HVMainForm->ToolButton4Click();
    EXPECT_EQ(asked, QStringList{frametest::kExitQuestion});
    EXPECT_EQ(*HVMainForm->ExitConfirmed, 1);
    EXPECT_EQ(HVMainForm->GetCANComunicator(), nullptr);
    bool rampedDown = false;
    for (const QByteArray &f : hostFrames()) {
        const int frameId = f.split(':')[0].toInt(nullptr, 16);
        rampedDown |= frameId == 0x210 && f.endsWith(": cc 00 00");  // the module at address 2
        for (uint16_t id : waiting)
            EXPECT_FALSE((frameId & 0x7F8) == (id & 0x7F8) && !f.endsWith(": d8 00")) << f.toStdString();
    }
    EXPECT_TRUE(rampedDown);
    for (uint16_t id : waiting)
        firmware::forgetWaitingInBootLoader(id);
}

// The exit question stops every poller while it is open and Cancel restarts them; a module that entered its
// boot loader under its refreshing window (here an object-set module, taken into its loader by the start
// command its application obeys) puts no box over the question, and Yes ends the program.
TEST_F(DefaultSetTest, TheExitQuestionIsAskedAloneWhileAWindowsModuleSitsInItsBootLoader)
{
    connect(frametest::defaultDescription(), 12);
    HVMainForm->FormMouseDown(mapColumnX(17) + 1, mapBankY(17) + 5, Qt::LeftButton);
    THV638xxxf *w = HV638xxxf;
    w->activateNow();
    ASSERT_TRUE(waitFor([&] { return w->refreshTicks() > 1; }, 10000));
    HVMainForm->GesStatTimer->start(200);
    QStringList asked;
    unsigned exitAnswer = platform::Cancel;
    int ticksMeanwhile = 0;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        asked << (r.text.trimmed().isEmpty() ? r.caption : r.text);
        if (r.caption != frametest::kExitQuestion)
            return platform::Abort;
        const int before = w->refreshTicks();
        waitFor([] { return false; }, 1000);  // the user reads the question
        ticksMeanwhile = w->refreshTicks() - before;
        return exitAnswer;
    });
    HVMainForm->ToolButton4Click();
    EXPECT_EQ(ticksMeanwhile, 0);
    EXPECT_EQ(*HVMainForm->ExitConfirmed, 0);
    EXPECT_TRUE(w->TimerHVChRefresh->isActive());
    EXPECT_TRUE(HVMainForm->GesStatTimer->isActive());
    EXPECT_TRUE(HVMainForm->LogOnTimer->isActive());

    CanMsg start{2, {0x15, 0x00}};
    access::TimeText time;
    access::presetTime(time);
    access::Communication->Write2Can(uint16_t(0x200 | (17 << 3)), &start, time);
    exitAnswer = platform::Yes;
    HVMainForm->ToolButton4Click();
    EXPECT_EQ(asked, QStringList(2, frametest::kExitQuestion));
    EXPECT_EQ(*HVMainForm->ExitConfirmed, 1);
    EXPECT_EQ(HVMainForm->GetCANComunicator(), nullptr);
}

// ---- one health state per module: what the readers do with it ----

namespace {

class HealthTest : public DefaultSetTest {
protected:
    bool waitWatchTicks(int n, int ms)
    {
        const int until = watchTicks + n;
        return waitFor([&] { return watchTicks >= until; }, ms);
    }
    access::CommandObject *objectAt(int address)
    {
        const int i = indexOfAddress(address);
        return i < 0 ? nullptr : HVMainForm->moduleList()->entry(i).object;
    }
    // A window on the module at `address`, refreshing.
    ModuleWindow *refreshingWindowOf(int address)
    {
        ModuleWindow *w = openWindowOf(address);
        if (!w)
            return nullptr;
        w->activateNow();
        const int before = w->refreshTicks();
        return waitFor([&] { return w->refreshTicks() > before + 1; }, 10000) ? w : nullptr;
    }
    static bool stillRefreshes(ModuleWindow *w)
    {
        const int before = w->refreshTicks();
        return waitFor([&] { return w->refreshTicks() > before + 2; }, 10000) && !w->refreshStoppedAfterAbort();
    }
    // Whether the module at `address` is drawn as answering.
    bool drawnGood(int address)
    {
        const ModuleEntryInfo e = HVMainForm->moduleList()->entry(indexOfAddress(address));
        return frametest::colourOf(e.name) == fullMapColour(true, e.selected, true);
    }
};

}  // namespace

// One module falls silent, every box answered Ignore. A paint draws what it finds and asks nothing, however often
// the pointer moves over the map; the watch asks the module at most once per watch period; a window of another
// module of the same family refreshes all along. Back again, the module is taken in by itself.
TEST_F(HealthTest, AfterIgnorePointerMovesAskNothingAndTheWatchAtMostOncePerPeriod)
{
    start(300);
    answer = platform::Ignore;
    ModuleWindow *other = refreshingWindowOf(2);  // the 24-bit module: a family of its own
    ModuleWindow *neighbour = refreshingWindowOf(4);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(neighbour, nullptr);
    setSilent(0, true);  // address 1
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    ASSERT_TRUE(waitFor([&] { return onlyDrawnSilent(1); }, 10000));

    // With the ticks held off (the general-status timer on, so that paints read the bus), 24 pointer moves: no
    // box, the map as it was.
    HVMainForm->GesStatTimer->start(600000);
    HVMainForm->WatchTimer->stop();
    int held = boxes;
    EXPECT_GE(pointerMoves(1), 24);
    EXPECT_EQ(boxes, held);
    EXPECT_TRUE(onlyDrawnSilent(1));

    // The timers on, pointer moves between the watch ticks: a box per watch period at most.
    HVMainForm->GesStatTimer->start(300);
    HVMainForm->WatchTimer->start();
    held = boxes;
    const int ticksBefore = watchTicks;
    for (int r = 0; r < 4; ++r) {
        pointerMoves(1);
        ASSERT_TRUE(waitWatchTicks(1, 10000));
    }
    EXPECT_LE(boxes - held, watchTicks - ticksBefore + 1);
    EXPECT_TRUE(stillRefreshes(other));
    EXPECT_TRUE(stillRefreshes(neighbour));

    setSilent(0, false);
    EXPECT_TRUE(waitFor([&] { return !objectAt(1)->watched(); }, 20000));
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
}

// A module that answers every request 30 or 40 ms late (at or past the 30 ms time-out): pointer moves over the map,
// whose paints read the bus with one request each, draw it good at every paint and never take it for silent; its
// window goes on refreshing and no box comes. A classic module (the general-status tick reads it) and an object-set one.
TEST_F(HealthTest, AModuleAnsweringLateStaysAnsweringThroughPointerMoves)
{
    struct Case {
        const char *name;
        size_t device;
        int address;
        int delay;
    };
    start(300);
    for (const Case &c : {Case{"classic, 30 ms", 0, 1, 30}, Case{"classic, 40 ms", 0, 1, 40},
                          Case{"object-set, 30 ms", 11, 18, 30}, Case{"object-set, 40 ms", 11, 18, 40}}) {
        SCOPED_TRACE(c.name);
        ModuleWindow *w = refreshingWindowOf(c.address);
        ASSERT_NE(w, nullptr);
        const int held = boxes;
        bus->withDevice<hvsim::Device>(c.device, [&c](hvsim::Device &d) { d.faults.answerDelayMs = c.delay; });
        int takenForSilent = 0;
        EXPECT_GE(pointerMoves(2, [&] { takenForSilent += objectAt(c.address)->watched() || !drawnGood(c.address); }),
                  24);
        EXPECT_EQ(takenForSilent, 0);
        EXPECT_TRUE(stillRefreshes(w));
        EXPECT_FALSE(objectAt(c.address)->watched());
        EXPECT_EQ(boxes, held);
        bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.answerDelayMs = 0; });
        w->close();
    }
}

// A silent module's box stops that module's window only: a window of the same family on another module goes on
// refreshing, after Abort and after Ignore.
TEST_F(HealthTest, ASilentModuleNeverStopsAnotherModulesWindow)
{
    struct Case {
        const char *name;
        int windowAddress;
        size_t silentDevice;
        int silentAddress;
        unsigned given;
    };
    const Case cases[] = {{"two-channel window, neighbour silent, Abort", 10, 7, 11, platform::Abort},
                          {"two-channel window, neighbour silent, Ignore", 10, 7, 11, platform::Ignore},
                          {"object-set window, neighbour silent, Abort", 17, 11, 18, platform::Abort}};
    start(300);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.given;
        ModuleWindow *w = refreshingWindowOf(c.windowAddress);
        ASSERT_NE(w, nullptr);
        const int held = boxes;
        bus->withDevice<hvsim::Device>(c.silentDevice, [](hvsim::Device &d) { d.faults.silent = true; });
        {
            // A read of the silent module (a tick of its own) asks the box.
            const access::RequestPass tick;
            HVMainForm->moduleList()->readStatus(indexOfAddress(c.silentAddress));
        }
        EXPECT_EQ(boxes, held + 1);
        EXPECT_TRUE(objectAt(c.silentAddress)->watched());
        EXPECT_TRUE(stillRefreshes(w));
        bus->withDevice<hvsim::Device>(c.silentDevice, [](hvsim::Device &d) { d.faults.silent = false; });
        ASSERT_TRUE(waitFor([&] { return !objectAt(c.silentAddress)->watched(); }, 20000));
        w->close();
    }
}

// A module given up on answers again, on time or 30 or 40 ms late (the time-out is 30 ms), while the
// general-status timer is stopped (as a crate switch-off stops it): the watch takes it in again by itself, and the
// next read of the general-status tick takes its answer through the silent retries, without a box. One answering
// 300 ms late answers no read in time: it stays given up and asks nothing more.
TEST_F(HealthTest, AGivenUpModuleAnsweringLateComesBackWithTheGeneralStatusTimerStopped)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    HVMainForm->GesStatTimer->stop();
    answer = platform::Abort;
    access::CommandObject *m = objectAt(1);
    ASSERT_NE(m, nullptr);
    for (int delay : {0, 30, 40, 300}) {
        SCOPED_TRACE(delay);
        setSilent(0, true);
        // An answer of the run before may still be on its way: read until the module is given up on.
        ASSERT_TRUE(waitFor([&] {
            const access::RequestPass tick;
            HVMainForm->moduleList()->readStatus(indexOfAddress(1));
            return m->givenUp();
        }, 10000));
        bus->withDevice<hvsim::ClassicModule>(0, [delay](hvsim::ClassicModule &d) {
            d.faults.silent = false;
            d.faults.answerDelayMs = delay;
        });
        const int held = boxes;
        if (delay == 300) {
            // A watch period apart from the answer's delay: an answer due when the next request goes out would pass
            // for that request's.
            HVMainForm->setGeneralStatusPeriod(1000);
            ASSERT_TRUE(waitWatchTicks(4, 10000));
            HVMainForm->GesStatTimerTimer();
            EXPECT_TRUE(m->givenUp());
            EXPECT_EQ(boxes, held);
            continue;
        }
        EXPECT_TRUE(waitFor([&] { return !m->watched(); }, 20000));
        EXPECT_FALSE(HVMainForm->GesStatTimer->isActive());
        // Back, it is read with its silent retries again, whoever took its answer.
        HVMainForm->GesStatTimerTimer();
        EXPECT_EQ(m->transferState(), access::TransferDone);
        EXPECT_EQ(boxes, held);
    }
    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &d) { d.faults.answerDelayMs = 0; });
}

// A module given up on after Abort answers again, every request 40 or 300 ms late (the time-out is 30 ms), while other
// readers keep draining the bus: a window on another module and the general-status tick, beside the watch. An answer
// a read awaited brings it back: at 40 ms it is drawn good within a watch period, whether the watch or the user's
// command asks it first, and stays so, the tick reading it through its silent retries without a box. An answer that
// another reader's drain finds after the read that asked gave up on it brings nothing back: at 300 ms the module
// stays given up and asks no box.
TEST_F(HealthTest, AGivenUpModuleAnsweringLateBesideOtherReadersAsksNoBox)
{
    struct Case {
        const char *name;
        int delay;
        int periodMs;  // a watch period apart from the delay: an answer due as the next request goes out is no late one
        bool userFirst;
        bool back;
    };
    const Case cases[] = {{"40 ms, the watch first", 40, 300, false, true},
                          {"40 ms, the user's command first", 40, 300, true, true},
                          {"300 ms", 300, 1000, false, false}};
    start(300);
    answer = platform::Abort;
    ModuleWindow *other = refreshingWindowOf(4);
    ASSERT_NE(other, nullptr);
    access::CommandObject *m = objectAt(1);
    ASSERT_NE(m, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HVMainForm->setGeneralStatusPeriod(c.periodMs);
        setSilent(0, true);
        ASSERT_TRUE(waitFor([&] { return m->givenUp(); }, 20000));  // the tick's box, answered Abort
        const int held = boxes;
        bus->withDevice<hvsim::ClassicModule>(0, [&c](hvsim::ClassicModule &d) {
            d.faults.silent = false;
            d.faults.answerDelayMs = c.delay;
        });
        if (c.userFirst) {
            const access::RequestPass command(access::RequestPass::Asking::Command);
            HVMainForm->moduleList()->readStatus(indexOfAddress(1));
        }
        ASSERT_TRUE(waitWatchTicks(2, 10000));  // a whole watch period
        QCoreApplication::processEvents();
        EXPECT_EQ(!m->watched(), c.back);
        EXPECT_EQ(drawnGood(1), c.back);
        // And so it stays over four watch periods, the tick beside them.
        int turned = 0;
        for (int p = 0; p < 4; ++p) {
            ASSERT_TRUE(waitWatchTicks(1, 10000));
            turned += m->watched() == c.back;
        }
        EXPECT_EQ(turned, 0);
        EXPECT_EQ(boxes, held);
        EXPECT_TRUE(stillRefreshes(other));
        bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &d) { d.faults.answerDelayMs = 0; });
        ASSERT_TRUE(waitFor([&] { return !m->watched(); }, 20000));
    }
}

// A command of the user that reaches a module given up on brings its frozen window back at once, before any tick.
TEST_F(HealthTest, ACommandThatReachesAGivenUpModuleUnfreezesItsWindow)
{
    start(300);
    answer = platform::Abort;
    ModuleWindow *w = refreshingWindowOf(1);
    ASSERT_NE(w, nullptr);
    setSilent(0, true);
    ASSERT_TRUE(waitFor([&] { return w->refreshStoppedAfterAbort(); }, 20000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    setSilent(0, false);
    {
        const access::RequestPass command(access::RequestPass::Asking::Command);
        HVMainForm->moduleList()->readStatus(indexOfAddress(1));
    }
    EXPECT_TRUE(waitFor([&] { return !w->refreshStoppedAfterAbort(); }, 1000));
    EXPECT_TRUE(stillRefreshes(w));
}

// A command of the user that writes without reading back (All on: the on mask written, nothing read) to a module given
// up on is judged at once, with the general-status tick and the watch stopped, by one read of the module as the
// command ends: answering again, the module has the mask, is drawn good and its window refreshes again; still lost,
// the command asks the one box a user's command gives a module given up on, and after Abort the module stays given
// up and its window stopped. A classic module and an object-set one.
TEST_F(HealthTest, AWriteOnlyCommandToAGivenUpModuleIsJudgedAtOnce)
{
    struct Case {
        const char *name;
        int address;
        size_t device;
        bool answers;
    };
    const Case cases[] = {{"classic, answering again", 1, 0, true},
                          {"object-set, answering again", 18, 11, true},
                          {"classic, still lost", 1, 0, false},
                          {"object-set, still lost", 18, 11, false}};
    start(300);
    answer = platform::Abort;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HVMainForm->GesStatTimer->start(300);
        HVMainForm->WatchTimer->start();
        auto *w = dynamic_cast<ClassicModuleWindow *>(refreshingWindowOf(c.address));
        ASSERT_NE(w, nullptr);
        bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.silent = true; });
        ASSERT_TRUE(waitFor([&] { return w->refreshStoppedAfterAbort(); }, 20000));
        ASSERT_TRUE(objectAt(c.address)->givenUp());
        // Nothing but the command asks the module.
        HVMainForm->GesStatTimer->stop();
        HVMainForm->WatchTimer->stop();
        const int held = boxes;
        if (c.answers)
            bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.silent = false; });
        w->run(ClassicCmd::AllOn);
        QCoreApplication::processEvents();
        if (c.answers) {
            EXPECT_EQ(boxes, held);
            EXPECT_FALSE(objectAt(c.address)->watched());
            EXPECT_FALSE(w->refreshStoppedAfterAbort());
            EXPECT_TRUE(drawnGood(c.address));
            EXPECT_TRUE(stillRefreshes(w));
            if (c.address == 1) {  // every channel was off
                uint16_t on = 0;
                bus->withDevice<hvsim::ClassicModule>(c.device, [&](hvsim::ClassicModule &m) { on = m.onMask(); });
                EXPECT_EQ(on, 0xFFFF);
            }
        } else {
            EXPECT_EQ(boxes, held + 1);
            EXPECT_TRUE(objectAt(c.address)->givenUp());
            EXPECT_TRUE(w->refreshStoppedAfterAbort());
            EXPECT_FALSE(drawnGood(c.address));
        }
        bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.silent = false; });
        HVMainForm->WatchTimer->start();
        ASSERT_TRUE(waitFor([&] { return !objectAt(c.address)->watched(); }, 20000));
        w->close();
    }
}

// Several modules silent on a bus that still takes frames: Abort in the first box, and the further modules that
// fail in the same pass are given up without a box of their own; the ones that answer are read.
TEST_F(HealthTest, SeveralSilentModulesAskOneBoxPerPass)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    answer = platform::Abort;
    for (size_t d = 0; d < 6; ++d)  // every classic module, addresses 1 to 8
        setSilent(d, true);
    HVMainForm->GesStatTimerTimer();
    EXPECT_EQ(boxes, 1);
    // The one asked is given up; each other one met once under the box's answer has missed once, no verdict yet.
    int givenUp = 0;
    for (int a : {1, 2, 3, 4, 5}) {  // the classic modules the tick reads
        givenUp += objectAt(a)->givenUp();
        EXPECT_TRUE(objectAt(a)->givenUp() || objectAt(a)->health() == access::Health::MissedOnce) << a;
    }
    EXPECT_EQ(givenUp, 1);
    // The next tick, still under the Abort: each misses again and is given up, without a box of its own.
    HVMainForm->GesStatTimerTimer();
    EXPECT_EQ(boxes, 1);
    for (int a : {1, 2, 3, 4, 5})
        EXPECT_TRUE(objectAt(a)->givenUp()) << a;
    for (int a : {10, 11, 12, 16, 17, 18})
        EXPECT_FALSE(objectAt(a)->watched()) << a;
}

// Several modules fall silent at once on a healthy bus (part of it lost). The first reader to meet them asks the one
// box of the loss, answered Abort, whichever it is (the general-status tick, a profile save, a window on one of
// them); under that answer the readers after it ask nothing and give the silent modules they meet up quietly. The
// modules that answer are still read, and all come back by themselves.
TEST_F(HealthTest, SeveralSilentModulesAskOneBoxWhicheverReaderMeetsThemFirst)
{
    enum Reader { Tick, Save, Window };
    const char *const names[] = {"general-status tick", "profile save", "window on address 1"};
    const std::vector<Reader> orders[] = {{Tick, Save, Window}, {Save, Window, Tick}, {Window, Tick, Save}};
    const int silent[] = {1, 2, 3, 4, 5, 8}, answering[] = {10, 11, 12, 16, 17, 18};
    auto silence = [&](bool on) {
        for (size_t d = 0; d < std::size(silent); ++d)  // the devices of addresses 1 to 8
            bus->withDevice<hvsim::Device>(d, [on](hvsim::Device &m) { m.faults.silent = on; });
    };
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    answer = platform::Abort;
    const QString profile = QDir::current().filePath(QStringLiteral("several.prf"));
    for (const auto &order : orders) {
        SCOPED_TRACE(std::string(names[order[0]]) + " first");
        HVMainForm->GesStatTimer->stop();
        HVMainForm->WatchTimer->stop();
        const int held = boxes;
        silence(true);
        ModuleWindow *w = nullptr;
        for (Reader r : order) {
            SCOPED_TRACE(names[r]);
            const int before = boxes;
            switch (r) {
            case Tick:
                HVMainForm->GesStatTimerTimer();
                break;
            case Save:
                prompts.answerFile(profile, 0);
                HVMainForm->Saveaprofile1Click();
                break;
            case Window: {
                w = openWindowOf(1);
                ASSERT_NE(w, nullptr);
                w->activateNow();
                const int ticks = w->refreshTicks();
                // Its refresh has met the module once it asked, or went on without asking.
                waitFor([&] { return boxes > before || w->refreshTicks() > ticks + 2; }, 10000);
                break;
            }
            }
            EXPECT_EQ(boxes - before, r == order[0] ? 1 : 0);
        }
        for (int a : silent)
            EXPECT_TRUE(objectAt(a)->givenUp()) << a;
        for (int a : answering)
            EXPECT_FALSE(objectAt(a)->watched()) << a;
        const int asked = boxes - held;
        // Back again, every one is taken in by the watch, which asks no box, and the window refreshes.
        silence(false);
        HVMainForm->WatchTimer->start();
        EXPECT_TRUE(waitFor([&] {
            return std::none_of(std::begin(silent), std::end(silent), [&](int a) { return objectAt(a)->watched(); });
        }, 20000));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(stillRefreshes(w));
        EXPECT_EQ(boxes - held, asked);
        w->close();
        // The next order's loss is one of its own: the watch period after this one's box has passed.
        ASSERT_TRUE(waitWatchTicks(3, 10000));
    }
}

// The map is the modules' health: with the bus lost every module is drawn not answering as soon as the box is
// answered, the object-set modules (which the general-status tick does not read) among them.
TEST_F(HealthTest, ALostBusDrawsEveryModuleNotAnsweringAtOnce)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    ASSERT_TRUE(waitFor([&] { return allDrawn(true); }, 10000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    answer = platform::Abort;
    bus->node().stop();
    HVMainForm->GesStatTimerTimer();
    EXPECT_EQ(boxes, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(allDrawn(false));
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    HVMainForm->WatchTimer->start();
    HVMainForm->GesStatTimer->start();
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
    EXPECT_EQ(boxes, 1);
}

// The whole bus lost and met first by the general-status tick, whose box stands for the modules after it: whatever
// the user answers, that one box is the loss's; the watch asks none while the bus stays lost, and with the bus back
// every module is drawn good again.
TEST_F(HealthTest, ALostBusMetFirstByTheGeneralStatusTickAsksOneBoxWhateverTheAnswer)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    for (const unsigned given : {unsigned(platform::Ignore), unsigned(platform::Abort)}) {
        SCOPED_TRACE(given == platform::Ignore ? "Ignore" : "Abort");
        ASSERT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
        HVMainForm->GesStatTimer->stop();
        HVMainForm->WatchTimer->stop();
        answer = given;
        boxes = 0;
        bus->node().stop();
        HVMainForm->GesStatTimerTimer();
        EXPECT_EQ(boxes, 1);
        HVMainForm->WatchTimer->start();
        ASSERT_TRUE(waitWatchTicks(4, 20000));
        EXPECT_EQ(boxes, 1);
        std::string error;
        ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
        HVMainForm->GesStatTimer->start(300);
    }
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
}

// The crate window's buttons are the user's own commands: with the crate controller given up on, "release" asks it
// and shows what it answers (not empty texts), and the controller answers again.
TEST_F(HealthTest, TheCrateWindowsButtonsAskAGivenUpCrate)
{
    start(300);
    TCrateContr *w = openCrateWindow();
    ASSERT_NE(w, nullptr);
    w->CrateParamRefresh->stop();
    HVMainForm->WatchTimer->stop();
    w->GetCrate()->giveUp();
    ASSERT_TRUE(w->GetCrate()->givenUp());
    QString release;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.caption == QLatin1String("device number and firmware release"))
            release = r.text;
        return platform::Ok;
    });
    w->ToolButton10Click();
    EXPECT_FALSE(release.trimmed().isEmpty());
    EXPECT_FALSE(w->GetCrate()->givenUp());
}

// Several modules lost on a bus that still takes frames (part of it lost), whoever meets them first: the
// general-status tick (with a box) or pointer moves over the map (whose paints ask none). Whatever the user answers,
// one box for the loss, then at most one per watch period; after Abort, none but the watch's one for what the
// paints found. Lost: the classic modules of addresses 1 to 8, the object-set bank and the crate unit; or the
// object-set bank and the crate unit alone, which the general-status tick never reads: the first reader that may ask
// is the hint of a lost module the paints have not met yet, or else the watch; one box either way.
TEST_F(HealthTest, SeveralLostModulesAskOneBoxThenAtMostOnePerWatchPeriod)
{
    struct Case {
        const char *name;
        bool paintsFirst;
        unsigned given;
        bool objectSetOnly;
    };
    const Case cases[] = {{"tick first, Ignore", false, platform::Ignore, false},
                          {"tick first, Abort", false, platform::Abort, false},
                          {"paints first, Ignore", true, platform::Ignore, false},
                          {"object-set bank and crate unit, paints first, Abort", true, platform::Abort, true}};
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The devices of the lost modules and their addresses.
        const std::vector<size_t> lost = c.objectSetOnly ? std::vector<size_t>{9, 10, 11, kCrate}
                                                         : std::vector<size_t>{0, 1, 2, 3, 4, 5, 9, 10, 11, kCrate};
        const std::vector<int> lostAddresses =
            c.objectSetOnly ? std::vector<int>{16, 17, 18} : std::vector<int>{1, 2, 3, 4, 5, 8, 16, 17, 18};
        auto lose = [&](bool on) {
            for (size_t d : lost)
                bus->withDevice<hvsim::Device>(d, [on](hvsim::Device &m) { m.faults.silent = on; });
        };
        answer = c.given;
        HVMainForm->GesStatTimer->stop();
        HVMainForm->WatchTimer->stop();
        boxes = 0;
        lose(true);
        if (c.paintsFirst) {
            HVMainForm->GesStatTimer->start(600000);  // on, so that the paints read the classic modules too
            pointerMoves(2);
            // A paint asks nothing; the hint of the first lost module under the pointer may, once for the whole
            // loss: its answer stands for every module the loss took.
            EXPECT_LE(boxes, 1);
            if (c.objectSetOnly) {
                for (int a : lostAddresses)
                    EXPECT_EQ(objectAt(a)->health(), boxes ? access::Health::GivenUp : access::Health::Silent) << a;
            }
        } else {
            HVMainForm->GesStatTimerTimer();
            EXPECT_EQ(boxes, 1);
        }
        const int first = boxes;
        // Four watch periods with the general-status tick beside them.
        HVMainForm->GesStatTimer->start(300);
        HVMainForm->WatchTimer->start();
        const int periodsBefore = watchTicks;
        ASSERT_TRUE(waitWatchTicks(4, 10000));
        const int periods = watchTicks - periodsBefore;
        if (c.given == platform::Abort)
            EXPECT_LE(boxes - first, c.paintsFirst ? 1 : 0);  // the watch's one box for what the paints found
        else
            EXPECT_LE(boxes - first, (periods + 1) / 2);  // the watch right after a box asks none
        if (c.objectSetOnly) {
            EXPECT_EQ(boxes, 1);
            for (int a : lostAddresses)
                EXPECT_TRUE(objectAt(a)->givenUp()) << a;
        }
        // The tick reads the classic modules only; the paints read all on the map.
        for (int a : lostAddresses)
            EXPECT_TRUE(objectAt(a)->watched() || (!c.paintsFirst && a >= 16)) << a;
        EXPECT_TRUE(objectAt(10)->health() == access::Health::Answering);
        lose(false);
        EXPECT_TRUE(waitFor([&] {
            return std::none_of(lostAddresses.begin(), lostAddresses.end(), [&](int a) { return objectAt(a)->watched(); });
        }, 20000));
        // The next case's loss is one of its own: the watch period after this one's box has passed.
        ASSERT_TRUE(waitWatchTicks(3, 10000));
    }
}

// While a module's box is open nothing is sent to it, whatever runs inside the box's loop: the general-status tick,
// the watch, pointer moves over the map, its own window's refresh.
TEST_F(HealthTest, NothingIsSentToAModuleWhileItsBoxIsOpen)
{
    start(300);
    ModuleWindow *w = refreshingWindowOf(1);
    ASSERT_NE(w, nullptr);
    const uint16_t word = uint16_t(objectAt(1)->GetIdentifier() & 0x7FC);
    int sentDuringBox = -1;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        ++boxes;
        bus->node().takeTrace();
        const int periods = watchTicks;
        waitFor([&] { return watchTicks >= periods + 4; }, 10000);
        pointerMoves(1);
        sentDuringBox = 0;
        for (const auto &t : bus->node().takeTrace())
            sentDuringBox += !t.sent && (t.frame.id & 0x7FC) == word;
        return platform::Abort;
    });
    setSilent(0, true);
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    EXPECT_EQ(sentDuringBox, 0);
    setSilent(0, false);
}

// A module that loses one answer in twenty, under pointer moves whose paints read it once each: a lost answer is a
// first miss, not a verdict. It is never drawn not answering, and its window goes on refreshing.
TEST_F(HealthTest, OneLostPaintAnswerIsNoVerdict)
{
    start(300);
    ModuleWindow *w = refreshingWindowOf(18);  // object-set: the paints read its status word
    ASSERT_NE(w, nullptr);
    HVMainForm->WatchTimer->stop();
    bus->withDevice<hvsim::Device>(11, [](hvsim::Device &d) { d.faults.dropEvery = 20; });
    int takenForSilent = 0;
    EXPECT_GE(pointerMoves(3, [&] { takenForSilent += objectAt(18)->watched() || !drawnGood(18); }), 72);
    EXPECT_EQ(takenForSilent, 0);
    EXPECT_TRUE(stillRefreshes(w));
    EXPECT_EQ(boxes, 0);
}

// The first box of a lost bus: while it is open, every module is drawn not answering, not only the one it asks about.
TEST_F(HealthTest, WhileTheFirstBoxOfALostBusIsOpenEveryModuleIsDrawnNotAnswering)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    ASSERT_TRUE(waitFor([&] { return allDrawn(true); }, 10000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    bool drawnLost = false;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        ++boxes;
        QCoreApplication::processEvents();
        drawnLost = allDrawn(false);
        return platform::Abort;
    });
    bus->node().stop();
    HVMainForm->GesStatTimerTimer();
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(drawnLost);
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
}

// A crate read that goes unanswered is the health's like any other read: twice in a row and the crate unit is taken
// for silent (the watch's); it answers again and is taken back.
TEST_F(HealthTest, AnUnansweredCrateReadReachesTheHealth)
{
    start(300);
    TCrateContr *w = openCrateWindow();
    ASSERT_NE(w, nullptr);
    w->CrateParamRefresh->stop();
    HVMainForm->WatchTimer->stop();
    access::TCrate *crate = w->GetCrate();
    bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.faults.silent = true; });
    for (int i = 0; i < 2; ++i) {
        const access::RequestPass refresh;
        crate->GetVcc24();
    }
    EXPECT_TRUE(crate->watched());
    EXPECT_EQ(boxes, 0);
    bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.faults.silent = false; });
    HVMainForm->WatchTimer->start();
    EXPECT_TRUE(waitFor([&] { return !crate->watched(); }, 10000));
}

// A profile save meets a module after Ignore (silent to the health, answering again on the bus): it asks it as the
// health says, once per read, and the answer puts the module in the file.
TEST_F(HealthTest, AProfileSaveAsksASilentModuleAndSavesWhatItAnswers)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    objectAt(1)->report(access::HealthEvent::BoxIgnore);  // as a box answered Ignore left it
    ASSERT_TRUE(objectAt(1)->watched());
    const QString profile = QDir::current().filePath(QStringLiteral("silent.prf"));
    QStringList questions;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        questions << r.text;
        return r.text == QLatin1String("Communication error!") ? unsigned(platform::Abort) : unsigned(platform::No);
    });
    prompts.answerFile(profile, 0);
    HVMainForm->Saveaprofile1Click();
    EXPECT_TRUE(questions.isEmpty()) << questions.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(objectAt(1)->watched());
    EXPECT_TRUE(QFile::exists(profile));
}

// A module answering every request 300 ms late (the time-out is 30 ms) meets a profile save or open: their reads follow
// one another faster than its answers come, so a later read's wait finds the answer to an earlier request of the same
// item. The box answered for it (Ignore or Abort) stands for the rest of the save or open: one box for the whole of
// it, and the module is not drawn good after it.
TEST_F(HealthTest, AModuleAnswering300MsLateAsksOneBoxInAProfileSaveOrOpen)
{
    struct Case {
        const char *name;
        size_t device;
        int address;
        unsigned given;
    };
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    const QString profile = QDir::current().filePath(QStringLiteral("late.prf"));
    prompts.answerFile(profile, 0);
    HVMainForm->Saveaprofile1Click();  // every module answering: the profile the opens set
    ASSERT_TRUE(QFile::exists(profile));
    for (const bool open : {false, true})
        for (const Case &c : {Case{"classic, Ignore", 0, 1, platform::Ignore},
                              Case{"object-set 17, Ignore", 10, 17, platform::Ignore},
                              Case{"object-set 18, Ignore", 11, 18, platform::Ignore},
                              Case{"object-set 18, Abort", 11, 18, platform::Abort}}) {
            SCOPED_TRACE(std::string(open ? "open, " : "save, ") + c.name);
            access::CommandObject *m = objectAt(c.address);
            ASSERT_NE(m, nullptr);
            bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.answerDelayMs = 300; });
            int asked = 0;
            prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
                if (r.text != QLatin1String("Communication error!"))
                    return open ? platform::Ok : platform::No;  // a save without the module keeps the profile
                ++asked;
                return c.given;
            });
            prompts.answerFile(profile, 0);
            if (open)
                HVMainForm->Openaprofile1Click();
            else
                HVMainForm->Saveaprofile1Click();
            EXPECT_EQ(asked, 1);
            EXPECT_TRUE(m->watched());
            QCoreApplication::processEvents();
            EXPECT_FALSE(drawnGood(c.address));
            // On time again for the next case: the watch takes it back.
            bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.answerDelayMs = 0; });
            HVMainForm->WatchTimer->start();
            ASSERT_TRUE(waitFor([&] { return !m->watched(); }, 20000));
            // The next case's loss is one of its own: the watch period after this one's box has passed.
            ASSERT_TRUE(waitWatchTicks(3, 10000));
            HVMainForm->WatchTimer->stop();
        }
}

// A module answering every request 300 ms late, every box answered Ignore, its own window open, the general-status
// tick and the map's paints reading beside it: the answers to requests of one reader reach the next reader's wait.
// One box for the loss, then at most one per watch period.
TEST_F(HealthTest, AModuleAnswering300MsLateAnsweredIgnoreAsksAtMostOneBoxPerWatchPeriod)
{
    struct Case {
        const char *name;
        size_t device;
        int address;
    };
    start(1000);
    answer = platform::Ignore;
    for (const Case &c : {Case{"classic", 0, 1}, Case{"object-set 17", 10, 17}}) {
        SCOPED_TRACE(c.name);
        ModuleWindow *w = refreshingWindowOf(c.address);
        ASSERT_NE(w, nullptr);
        access::CommandObject *m = objectAt(c.address);
        const int held = boxes;
        bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.answerDelayMs = 300; });
        ASSERT_TRUE(waitFor([&] { return boxes > held; }, 20000));
        const int ticksBefore = watchTicks;
        for (int p = 0; p < 6; ++p) {
            pointerMoves(1);
            ASSERT_TRUE(waitWatchTicks(1, 10000));
        }
        EXPECT_LE(boxes - held, watchTicks - ticksBefore + 1);
        bus->withDevice<hvsim::Device>(c.device, [](hvsim::Device &d) { d.faults.answerDelayMs = 0; });
        ASSERT_TRUE(waitFor([&] { return !m->watched(); }, 20000));
        w->close();
        ASSERT_TRUE(waitWatchTicks(3, 20000));  // the next case's loss is one of its own
    }
}

// A module that drops every second answer beside a lost one whose box stays open for several watch periods: the reads
// made meanwhile (the general-status tick, pointer moves, its own window) ask nothing, and neither do those under the
// box's answer after it; a first miss in any of them is no verdict. It is never given up nor drawn not answering,
// and its window goes on refreshing.
TEST_F(HealthTest, AModuleDroppingEverySecondAnswerIsNoLossWhileABoxIsOpenNorAfterIt)
{
    start(300);
    HVMainForm->WatchTimer->start();
    ModuleWindow *w = refreshingWindowOf(4);
    ASSERT_NE(w, nullptr);
    bus->withDevice<hvsim::Device>(3, [](hvsim::Device &d) { d.faults.dropEvery = 2; });
    int takenForLost = 0, looks = 0;
    auto look = [&] {
        QCoreApplication::processEvents();
        takenForLost += objectAt(4)->watched() || !drawnGood(4);
        ++looks;
    };
    // Right after each general-status tick too, as the tick drew it (its read of the module is one in two lost).
    QObject::connect(HVMainForm->GesStatTimer, &QTimer::timeout, HVMainForm, look);
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        ++boxes;
        const int until = watchTicks + 6;
        while (watchTicks < until) {
            pointerMoves(1, look);
            QTest::qWait(50);
        }
        return platform::Abort;
    });
    setSilent(0, true);  // module 1, which the general-status tick reads
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    const int until = watchTicks + 4;  // the box's Abort stands for two of them
    while (watchTicks < until) {
        pointerMoves(1, look);
        QTest::qWait(50);
    }
    EXPECT_GT(looks, 20);
    EXPECT_EQ(takenForLost, 0);
    EXPECT_TRUE(stillRefreshes(w));
    EXPECT_EQ(boxes, 1);
    setSilent(0, false);
}

// The object-set modules and the crate unit lost; the first reader to meet them is a hint (the pointer rests on module
// 17), whose box is the loss's one: under its answer neither the paints nor the watch ask again within the watch
// period counted from it, and after Abort nothing asks again at all.
TEST_F(HealthTest, ALossMetFirstByAHintAsksOneBoxPerWatchPeriodCountedFromIt)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    for (unsigned given : {unsigned(platform::Abort), unsigned(platform::Ignore)}) {
        SCOPED_TRACE(given == platform::Abort ? "Abort" : "Ignore");
        HVMainForm->WatchTimer->start();
        answer = given;
        std::vector<int> boxAt;  // the watch tick of each box
        prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
            if (r.text != QLatin1String("Communication error!"))
                return platform::NoButton;
            boxAt.push_back(watchTicks);
            return answer;
        });
        auto lose = [&](bool on) {
            for (size_t d : {size_t(9), size_t(10), size_t(11), kCrate})
                bus->withDevice<hvsim::Device>(d, [on](hvsim::Device &m) { m.faults.silent = on; });
        };
        lose(true);
        HVMainForm->FormMouseMove(mapColumnX(17) + 2, mapBankY(17) + 6);
        ASSERT_EQ(boxAt.size(), 1u);
        const int from = boxAt.front();
        while (watchTicks < from + 8) {
            pointerMoves(1);
            QTest::qWait(50);
        }
        std::map<int, int> perPeriod;  // watch periods counted from the first box
        for (int at : boxAt)
            ++perPeriod[at - from];
        for (const auto &[period, n] : perPeriod)
            EXPECT_LE(n, 1) << "period " << period;
        EXPECT_EQ(perPeriod.count(1), 0u) << "a second box one watch period after the first";
        if (given == platform::Abort)
            EXPECT_EQ(boxAt.size(), 1u);
        lose(false);
        const int lostAddresses[] = {16, 17, 18};
        EXPECT_TRUE(waitFor([&] {
            return std::none_of(std::begin(lostAddresses), std::end(lostAddresses),
                                [&](int a) { return objectAt(a)->watched(); });
        }, 20000));
        waitWatchTicks(3, 10000);  // the next row's loss is a loss of its own
    }
}

// A module not answering that answers again is back at the first read that reaches it, without the watch: a classic
// module whose box was answered Ignore is read by the next general-status tick (one request, no box) and drawn good
// by it.
TEST_F(HealthTest, AModuleAnsweringAgainIsBackAtTheFirstGeneralStatusTickThatReachesIt)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    HVMainForm->GesStatTimer->stop();
    HVMainForm->WatchTimer->stop();
    answer = platform::Ignore;
    setSilent(0, true);  // module 1
    HVMainForm->GesStatTimerTimer();
    ASSERT_EQ(boxes, 1);
    ASSERT_TRUE(objectAt(1)->watched());
    HVMainForm->GesStatTimerTimer();  // still silent: one request, no box
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(objectAt(1)->watched());
    setSilent(0, false);
    HVMainForm->GesStatTimerTimer();
    EXPECT_FALSE(objectAt(1)->watched());
    QCoreApplication::processEvents();
    EXPECT_TRUE(drawnGood(1));
    EXPECT_EQ(boxes, 1);
}
