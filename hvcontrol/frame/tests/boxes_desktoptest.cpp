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

#include "platform/support/wmactions.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

using namespace hvcontrol;
using namespace frametest;
using platform::test::paintedShare;

namespace {

class BoxesDesktop : public BusFixture {};

bool exposed(QWidget *w)
{
    return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
}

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
    setStartupPauseScale(1.0);
    CrateContr->SetModuleList(HVMainForm->GetCANComunicator());
    CrateWin->show();
    ASSERT_TRUE(waitFor([] { return CrateWin->isActiveWindow() && CrateWin->CListBoxSUBID->count() == 1; }, 10000));
    prompts.answerInput(QStringLiteral("SetupsRbw"));
    CrateWin->ToolButton2Click();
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
    setStartupPauseScale(0.05);
}

// A window that refreshes on its timer, and one that refreshes from a worker thread (the program runs with
// "thread"): the box the lost bus brings is painted either way.
TEST_F(BoxesDesktop, ACommunicationErrorBoxOfARefreshingWindowIsPainted)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under a window manager";
    connect("module address=1 class=0 channels=16 vnom=2000 inom=2000\n"
            "module address=17 class=21 channels=16 vnom=3000 inom=3000\n",
            2);
    platform::QtPrompt boxes;
    platform::setPrompt(&boxes);
    HVMainForm->show();
    // The user opens the modules' windows from the map; they refresh by themselves.
    for (int address : {1, 17})
        HVMainForm->FormMouseDown(mapColumnX(address) + 1, mapBankY(address) + 5, Qt::LeftButton);
    ASSERT_TRUE(waitFor([] { return HV638xxx && exposed(HV638xxx) && HV638xxxf && exposed(HV638xxxf); }, 10000));
    std::vector<double> shares;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !exposed(box) || box->text() != QStringLiteral("Communication error!"))
            return;
        answer.stop();
        shares.push_back(painted(box));
        platform::test::userClick(box->button(QMessageBox::Abort));
        answer.start();
    });
    answer.start();
    bus.reset();  // the simulator stops
    EXPECT_TRUE(waitFor([&] { return shares.size() >= 2; }, 30000)) << shares.size();
    answer.stop();
    for (double s : shares)
        EXPECT_GT(s, 0.95);
    platform::setPrompt(&prompts);
}
