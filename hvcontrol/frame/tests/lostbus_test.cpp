// A module or the whole bus lost under open windows, through the program against hvsim: an Abort answered
// in a poll tick inside a command's box ends that tick's asking only; after the bus comes back, the
// windows, the status line and the map follow it without anybody pressing anything.
#include "classicfixture.h"

#include "families/nim2.h"
#include "frame/modulemap.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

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
