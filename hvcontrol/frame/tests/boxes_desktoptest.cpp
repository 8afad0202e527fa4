// Boxes and dialogs as the user sees them under a real window manager: grabbed from the screen, each shows
// what it paints (its text readable) while it waits for an answer, and so does the window behind it once
// the box has gone.
#include "busfixture.h"

#include "frame/bitrate.h"
#include "frame/cratebox.h"
#include "frame/modulemap.h"
#include "frame/startuppause.h"
#include "frame/systemcrate.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"

#include "ui/cmdline.h"

#include "platform/testsupport/boxlooks.h"
#include "platform/testsupport/wmactions.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <functional>

using namespace hvcontrol;
using namespace frametest;
using platform::test::paintedShare;

namespace {

bool exposed(QWidget *w)
{
    return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
}

class BoxesDesktop : public BusFixture {
protected:
    // Two modules on the bus, the program's own boxes; the user opens the modules' windows from the map, and
    // they refresh by themselves: one on its timer, one from a worker thread (the program runs with "thread").
    void openTheRefreshingWindows()
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under a window manager";
        connect("module address=1 class=0 channels=16 vnom=2000 inom=2000\n"
                "module address=17 class=21 channels=16 vnom=3000 inom=3000\n",
                2);
        platform::setPrompt(&boxes);
        HVMainForm->show();
        for (int address : {1, 17})
            HVMainForm->FormMouseDown(mapColumnX(address) + 1, mapBankY(address) + 5, Qt::LeftButton);
        ASSERT_TRUE(
            waitFor([] { return HV638xxx && exposed(HV638xxx) && HV638xxxf && exposed(HV638xxxf); }, 10000));
    }
    // A slow module (every answer 25 ms late) whose window, opened from the map, refreshes on its timer;
    // a crate on the bus beside it.
    void openASlowModuleWindowRefreshingOnItsTimer()
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under a window manager";
        overrideFirstCommandLineParameter(QString());  // not "thread": the window refreshes on its timer
        connect("module address=17 class=21 channels=16 vnom=3000 inom=3000 delay=25\n"
                "module address=16 class=1 channels=8 vnom=3000 inom=3000\n"
                "crate address=0x10 sub=0x7F0 bank=2 banks=2\n",
                2);
        HVMainForm->show();
        HVMainForm->FormMouseDown(mapColumnX(17) + 1, mapBankY(17) + 5, Qt::LeftButton);
        ASSERT_TRUE(
            waitFor([] { return HV638xxxf && exposed(HV638xxxf) && HV638xxxf->refreshTicks() > 1; }, 10000));
    }
    // The crate list with its one crate listed, the Bit rate button shown by its access code (the startup
    // pauses at their full length until the test ends).
    void openTheCrateListWithItsBitRateButton()
    {
        setStartupPauseScale(1.0);
        CrateContr->SetModuleList(HVMainForm->GetCANComunicator());
        CrateWin->show();
        ASSERT_TRUE(
            waitFor([] { return CrateWin->isActiveWindow() && CrateWin->CListBoxSUBID->count() == 1; }, 10000));
        prompts.answerInput(QStringLiteral("SetupsRbw"));
        CrateWin->ToolButton2Click();
    }
    void expectTheBitRateDialogPaintedWhileASlowModuleWindowRefreshes(QWidget *from,
                                                                      const std::function<bool()> &open);
    void TearDown() override
    {
        setStartupPauseScale(0.05);
        overrideFirstCommandLineParameter(std::nullopt);
        platform::setPrompt(&prompts);
        BusFixture::TearDown();
    }

    platform::QtPrompt boxes;
};

// The share painted once it reaches 0.95 within a generous bound, else the last seen.
double painted(QWidget *w)
{
    double share = -1;
    waitFor([&] { return (share = paintedShare(w)) > 0.95; }, 5000);
    return share;
}

}  // namespace

TEST_F(BoxesDesktop, TheBitRateDialogOfTheCrateListAndTheListBehindItArePainted)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under a window manager";
    connect("module address=16 class=1 channels=8 vnom=3000 inom=3000\n"
            "crate address=0x10 sub=0x7F0 bank=2 banks=2\n",
            1);
    openTheCrateListWithItsBitRateButton();
    if (HasFatalFailure())
        return;
    EXPECT_GT(painted(CrateWin), 0.95) << "the list before the dialog";

    double dialogShare = -2;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (!exposed(BtrForm) || !BtrForm->isActiveWindow())
            return;
        answer.stop();
        dialogShare = painted(BtrForm);
        BtrForm->ComboBox1->setCurrentText(QStringLiteral("250"));
        BtrForm->Button1->click();
        platform::test::userClick(BtrForm->Button2);
    });
    answer.start();
    ASSERT_TRUE(platform::test::userClick(CrateWin->ToolButton5));
    ASSERT_TRUE(waitFor([&] { return dialogShare > -2 && !BtrForm->isVisible(); }, 20000));
    answer.stop();
    EXPECT_GT(dialogShare, 0.95) << "the Bit rate dialog";
    EXPECT_GT(painted(CrateWin), 0.95) << "the list once the dialog has gone";
}

// The Bit rate dialog comes up while the window of a slow module (every answer 25 ms late) refreshes on its
// timer, a pass possibly holding the GUI thread; the window manager, held up for a moment as on a loaded
// machine, puts the dialog on the screen only later than the window's refresh interval. Read from the screen
// from the moment it appears, the dialog shows its own face, not what lay beneath. While it is up, nothing
// reads the bus: the window's refresh is held from the moment the dialog shows until it goes. `from` is the
// window the user opens it from (activated first), `open` what the user does there.
void BoxesDesktop::expectTheBitRateDialogPaintedWhileASlowModuleWindowRefreshes(QWidget *from,
                                                                               const std::function<bool()> &open)
{
    const int ticksBefore = HV638xxxf->refreshTicks();
    from->activateWindow();
    ASSERT_TRUE(waitFor([&] { return from->isActiveWindow(); }, 10000));
    // The pointer rests away from every window: the dialog's looks are not those of a button under it.
    QCursor::setPos(from->screen()->geometry().bottomRight() - QPoint(5, 5));
    // The window manager is held longer than the module window's inactive refresh interval (300 ms), so a
    // pass has begun before it exposes the dialog, and less than the program waits for that expose.
    platform::test::BoxLooks user(1500, 420);
    ASSERT_TRUE(user.available()) << "runs under tools/desktop.sh";
    QStringList unpainted{QStringLiteral("not answered")};
    int ticksInside = -1;
    int ticksAtShow = -1;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (ticksAtShow < 0 && BtrForm->isVisible())
            ticksAtShow = HV638xxxf->refreshTicks();
        if (!user.seen(BtrForm))
            return;
        answer.stop();
        unpainted = user.seen(BtrForm)->unpaintedFrom(400);
        ticksInside = HV638xxxf->refreshTicks() - (ticksAtShow < 0 ? ticksBefore : ticksAtShow);
        platform::test::userClick(BtrForm->Button2);
    });
    answer.start();
    ASSERT_TRUE(open());
    EXPECT_TRUE(waitFor([&] { return ticksInside >= 0 && !BtrForm->isVisible(); }, 30000));
    answer.stop();
    EXPECT_GE(ticksAtShow, 0) << "the dialog was never seen shown";
    EXPECT_EQ(ticksInside, 0) << "the module window read the bus while the dialog was up";
    EXPECT_TRUE(unpainted.isEmpty()) << unpainted.join(", ").toStdString();
}

TEST_F(BoxesDesktop, TheBitRateDialogOfTheCrateListIsPaintedAtOnceWhileASlowModuleWindowRefreshes)
{
    openASlowModuleWindowRefreshingOnItsTimer();
    if (HasFatalFailure())
        return;
    openTheCrateListWithItsBitRateButton();
    if (HasFatalFailure())
        return;
    expectTheBitRateDialogPaintedWhileASlowModuleWindowRefreshes(
        CrateWin, [] { return platform::test::userClick(CrateWin->ToolButton5); });
}

TEST_F(BoxesDesktop, TheBitRateDialogOfTheServiceMenuIsPaintedAtOnceWhileASlowModuleWindowRefreshes)
{
    openASlowModuleWindowRefreshingOnItsTimer();
    if (HasFatalFailure())
        return;
    expectTheBitRateDialogPaintedWhileASlowModuleWindowRefreshes(HVMainForm, [] {
        return QMetaObject::invokeMethod(HVMainForm, [] { HVMainForm->Bitrate1Click(); }, Qt::QueuedConnection);
    });
}

// A window that refreshes on its timer, and one that refreshes from a worker thread (the program runs with
// "thread"): the one box the lost bus brings is painted, and the other window asks no second one.
TEST_F(BoxesDesktop, ACommunicationErrorBoxOfARefreshingWindowIsPainted)
{
    openTheRefreshingWindows();
    if (HasFatalFailure())
        return;
    std::vector<double> shares;
    platform::test::BoxAnswerer answer(
        QMessageBox::Abort,
        [](QMessageBox *box) { return exposed(box) && box->text() == QStringLiteral("Communication error!"); },
        [&](QMessageBox *box) { shares.push_back(painted(box)); }, 10);
    answer.start();
    bus.reset();  // the simulator stops
    EXPECT_TRUE(waitFor([&] { return !shares.empty(); }, 30000));
    waitFor([] { return false; }, 3000);  // both windows refresh on
    answer.stop();
    EXPECT_EQ(shares.size(), 1u);
    for (double s : shares)
        EXPECT_GT(s, 0.95);
}

// The same lost bus, the window manager held up for a moment as each box is shown (as on a loaded machine):
// the other window's refresh may begin before the box is on the screen. Read from the screen by the test's
// own thread from the moment it appears, each box shows its text, not what lay beneath until that
// refresh has ended.
TEST_F(BoxesDesktop, ACommunicationErrorBoxThatReachesTheScreenLateIsPainted)
{
    openTheRefreshingWindows();
    if (HasFatalFailure())
        return;
    platform::test::BoxLooks user;
    ASSERT_TRUE(user.available()) << "runs under tools/desktop.sh";
    std::vector<QStringList> unpainted;
    const platform::test::BoxLooks::Box *answered = nullptr;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->text() != QStringLiteral("Communication error!") || !user.seen(box) ||
            user.seen(box) == answered)
            return;
        answered = user.seen(box);
        unpainted.push_back(answered->unpaintedFrom(400));
        platform::test::userClick(box->button(QMessageBox::Abort));
    });
    answer.start();
    bus.reset();  // the simulator stops
    // Abort gives the modules up: the other window may ask no more.
    EXPECT_TRUE(waitFor([&] { return !unpainted.empty() && !QApplication::activeModalWidget(); }, 30000));
    answer.stop();
    for (const QStringList &box : unpainted)
        EXPECT_TRUE(box.isEmpty()) << box.join(", ").toStdString();
}
