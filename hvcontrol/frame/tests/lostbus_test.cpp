// A module or the whole bus lost under open windows, through the program against hvsim: an Abort answered
// in a poll tick inside a command's box ends that tick's asking only; after the bus comes back, the
// windows, the status line and the map follow it without anybody pressing anything.
#include "busfixture.h"
#include "classicfixture.h"

#include "families/crate.h"
#include "families/nim2.h"
#include "frame/modulelistport.h"
#include "frame/modulemap.h"
#include "frame/systemcrate.h"
#include "access/hvframes.h"
#include "access/requestcycle.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "service/firmware/classicsequence.h"
#include "ui/servicedialog.h"
#include "access/cancom.h"
#include "access/requestpass.h"
#include "windows/hvviset8ch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QSet>
#include <QTimer>
#include <QtTest/QTest>
#include <map>
#include <set>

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
    // Moves the pointer over every listed module and between them, `rounds` times.
    int pointerMoves(int rounds)
    {
        int moves = 0;
        for (int r = 0; r < rounds; ++r)
            for (int i = 0; HVMainForm->moduleList() && i < HVMainForm->moduleList()->count(); ++i) {
                const int a = int(access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord));
                HVMainForm->FormMouseMove(mapColumnX(a) + 2 + r % 3, mapBankY(a) + 6);
                HVMainForm->FormMouseMove(mapColumnX(a) + 60, mapBankY(a) + 20);  // between cells
                moves += 2;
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
    int boxes = 0;
    int ticks = 0;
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
    constexpr size_t kCrate = 12;  // the crate unit follows the twelve modules of the set
    bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.setSupplies(2048, 2048, 1024); });
    TCrateContr *w = CrateContr;
    ASSERT_NE(w, nullptr);
    w->GetCrate()->setPowerWaitMs(10);
    w->SetModuleList(HVMainForm->GetCANComunicator());
    w->FormActivate();
    ASSERT_TRUE(waitFor([&] { return w->Vcc24->text() == QLatin1String("24.0"); }, 10000)) << w->Vcc24->text().toStdString();

    bus->node().stop();
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    ASSERT_TRUE(waitTicks(2, 20000));
    EXPECT_EQ(boxes, 1);

    bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.setSupplies(1024, 2048, 1024); });
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
    EXPECT_TRUE(waitFor([&] { return w->Vcc24->text() == QLatin1String("12.0"); }, 20000)) << w->Vcc24->text().toStdString();
    // The alarm frame is drained by whichever read comes first: the module reads of the general-status tick would
    // take it on their own behalf, so the tick waits.
    HVMainForm->GesStatTimer->stop();
    bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.raiseAlarm(3); });
    EXPECT_TRUE(waitFor([&] { return w->Comment->text() == QLatin1String("Alarm temperature PS"); }, 20000))
        << w->Comment->text().toStdString();
    EXPECT_FALSE(w->GetCrate()->givenUp());
    EXPECT_EQ(boxes, 1);
    w->CrateParamRefresh->stop();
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
// and the typed value stays in the field, marked as not applied.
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
    EXPECT_FALSE(w->Vset[4]->isModified());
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
    EXPECT_TRUE(w->Vset[5]->isModified());
    EXPECT_TRUE(w->Vset[5]->property("notApplied").toBool());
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
