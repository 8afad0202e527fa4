// The crate list under a real window manager, which activates the list again once the modal bit-rate
// dialog has closed: that activation, awaited inside the sequence, leaves the bit rate of all crates going
// out without a crate scan between its frames, and scans once after it.
#include "busfixture.h"

#include <gtest/gtest-spi.h>

#include "frame/bitrate.h"
#include "frame/cratebox.h"
#include "frame/startuppause.h"
#include "frame/systemcrate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

using namespace hvcontrol;
using namespace frametest;

namespace {

// Three crates, each with a module in its first block.
const std::string kThreeCrates = "module address=16 class=1 channels=8 vnom=3000 inom=3000\n"
                                 "module address=32 class=6 channels=8 vnom=3000 inom=3000\n"
                                 "module address=48 class=7 channels=8 vnom=4000 inom=2000\n"
                                 "crate address=0x10 sub=0x7F0 bank=2 banks=2\n"
                                 "crate address=0x11 sub=0x7E8 bank=4 banks=2\n"
                                 "crate address=0x12 sub=0x7F8 bank=6 banks=2\n";

class CrateDesktop : public BusFixture {
protected:
    // The list of three crates shown and active, the bit-rate button open.
    void showTheList()
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under a window manager";
        connect(kThreeCrates, 3);
        // The sequence's own 20 ms pauses between the crates, in which the window manager's activation arrives.
        setStartupPauseScale(1.0);
        CrateContr->SetModuleList(HVMainForm->GetCANComunicator());
        CrateWin->show();
        ASSERT_TRUE(waitFor([] { return CrateWin->isActiveWindow(); }, 10000));
        ASSERT_TRUE(waitFor([] { return CrateWin->CListBoxSUBID->count() == 3; }, 5000));
        prompts.answerInput(QStringLiteral("SetupsRbw"));
        CrateWin->ToolButton2Click();
        ASSERT_FALSE(CrateWin->ToolButton5->isHidden());
    }

    // The window manager has given the bit-rate dialog the focus (the list loses it meanwhile).
    static bool dialogActivated() { return BtrForm->isActiveWindow() && !CrateWin->isActiveWindow(); }

    // One bit rate for all crates through the dialog, answered once it is activated; a dialog never
    // activated is closed without Apply after giveUpMs, so that the run fails instead of waiting for ever.
    void setTheBitRateOfAllCrates(int giveUpMs, const std::function<bool()> &activated = dialogActivated);
};

// The sequence: NMT stop and reset, each crate's bit rate with a pause after it, NMT reset.
const QList<QByteArray> kSequence{"0: 02", "0: 02", "0: 10", "0: 10", "7e8: 43 fa", "7f0: 43 fa", "7f8: 43 fa", "0: 10", "0: 10"};

void CrateDesktop::setTheBitRateOfAllCrates(int giveUpMs, const std::function<bool()> &dialogActive)
{
    ASSERT_TRUE(waitFor([] { return CrateWin->isActiveWindow(); }, 10000));
    hostFrames();
    QList<QByteArray> seen;
    const auto collect = [&] {
        for (const QByteArray &f : hostFrames())
            if (f.startsWith("0:") || f.startsWith("7e8:") || f.startsWith("7f0:") || f.startsWith("7f8:"))
                seen << f;
    };
    bool dialogSeen = false, activated = false;
    qsizetype framesBeforeActivation = -1;
    QString activeInstead;
    QElapsedTimer shownFor;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (!BtrForm->isVisible())
            return;
        if (!shownFor.isValid())
            shownFor.start();
        if (!dialogActive()) {
            if (shownFor.elapsed() > giveUpMs) {
                answer.stop();
                BtrForm->Button2->click();
            }
            return;
        }
        answer.stop();
        dialogSeen = true;
        BtrForm->ComboBox1->setCurrentText(QStringLiteral("250"));
        BtrForm->Button1->click();
        BtrForm->Button2->click();
        // The first turn of the event loop after the dialog is the pause after the first crate's bit
        // rate: the list's activation is awaited there, inside the sequence, whenever the window manager
        // sends it. The list asks for it as well: under load the window manager's own hand-back after the
        // dialog was seen to leave the list active for the window manager and no window active in the
        // program.
        QTimer::singleShot(0, [&] {
            collect();
            framesBeforeActivation = seen.size();
            CrateWin->activateWindow();
            activated = waitFor([] { return CrateWin->isActiveWindow(); }, 10000);
            if (QWidget *w = QApplication::activeWindow())
                activeInstead = w->objectName();
        });
    });
    answer.start();
    CrateWin->ToolButton5Click();
    ASSERT_TRUE(dialogSeen) << "the window manager did not activate the bit-rate dialog";
    ASSERT_TRUE(activated) << "the window manager did not activate the list again after the dialog (active: "
                           << activeInstead.toStdString() << ")";
    // The activation came between the sequence's frames; the sequence went out whole, and then the one
    // scan the activation asked for (its NMT stop and the crate scan).
    waitFor([&] {
        collect();
        return seen.mid(kSequence.size()).contains("7e8: R");
    }, 10000);
    const std::string shown = seen.join('|').toStdString();
    EXPECT_GT(framesBeforeActivation, 0) << shown;
    EXPECT_LT(framesBeforeActivation, kSequence.size()) << shown;
    EXPECT_EQ(seen.mid(0, kSequence.size()).join('|').toStdString(), kSequence.join('|').toStdString()) << shown;
    EXPECT_EQ(seen.mid(kSequence.size()).count("7e8: R"), 1) << shown;
    EXPECT_EQ(CrateWin->CListBoxSUBID->count(), 3);
}

}  // namespace

TEST_F(CrateDesktop, TheListActivatedAgainAfterTheBitRateDialogScansOnlyAfterTheSequence)
{
    showTheList();
    if (HasFatalFailure())
        return;
    for (int run = 0; run < 3 && !HasFatalFailure(); ++run) {
        SCOPED_TRACE(run);
        setTheBitRateOfAllCrates(10000);
    }
    setStartupPauseScale(0.05);
}

// A bit-rate dialog that is never activated ends the run quickly with the reason, and no crate is told a bit
// rate. (The program hands a modal dialog the focus itself, so the window manager cannot be made to withhold
// it: the run is told that the dialog never becomes active.)
TEST_F(CrateDesktop, ADialogNeverActivatedFailsTheRunWithTheReasonInsteadOfHanging)
{
    showTheList();
    if (HasFatalFailure())
        return;
    // Should the run not give the dialog up, this closes it, so that this test fails instead of hanging.
    bool closedByGuard = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        closedByGuard = BtrForm->isVisible();
        BtrForm->Button2->click();
    });
    guard.start(30000);
    hostFrames();
    QElapsedTimer took;
    took.start();
    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter intercept(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                            &failures);
        setTheBitRateOfAllCrates(1000, [] { return false; });
    }
    EXPECT_FALSE(closedByGuard) << "the run did not give the dialog up";
    EXPECT_LT(took.elapsed(), 10000);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.GetTestPartResult(0).fatally_failed());
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("the window manager did not activate the bit-rate dialog"),
              std::string::npos)
        << failures.GetTestPartResult(0).message();
    EXPECT_FALSE(BtrForm->isVisible());
    for (const QByteArray &f : hostFrames())
        EXPECT_FALSE(f.contains(": 43 ")) << "a bit rate went out: " << f.toStdString();
    setStartupPauseScale(0.05);
}
