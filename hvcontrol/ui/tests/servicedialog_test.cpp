// Service dialog base: guarded poll timers, their registration with the access layer, Scr.cfg, ports.
#include "uifixture.h"

#include "access/logging.h"
#include "testsupport/testwait.h"
#include "ui/logging.h"
#include "ui/ports.h"
#include "ui/servicedialog.h"

#include <QMessageBox>
#include <QTimer>

using namespace hvcontrol;
using uitest::UiFixture;

namespace {

// Two 5 ms timers share one handler, so the test can see whether one timer's tick runs inside the
// other's. Only Timer1 is given an access-layer id; Timer2 is known to the dialog alone.
class PollDialog : public ServiceDialogOf<access::THVModul16Std> {
public:
    explicit PollDialog(int scrPair = 0) : ServiceDialogOf(QStringLiteral("Supplies"), QStringLiteral("Poll"), scrPair)
    {
        Timer1 = addPollTimer(QStringLiteral("Timer1"), 5, [this] { tick(); }, access::DialogTimerId::SupplyTimer);
        Timer2 = addPollTimer(QStringLiteral("Timer2"), 5, [this] { tick(); });
    }
    QTimer *Timer1;
    QTimer *Timer2;
    // Counts the ticks that reached the handler; polls the guard holds back show up in
    // skippedPolls() instead.
    int entered = 0;
    int depth = 0, maxDepth = 0;

private:
    void tick()
    {
        ++entered;
        // Depth is raised before the comparison, so a lone tick records 1 and a tick nested in the
        // box's loop would record 2.
        maxDepth = std::max(maxDepth, ++depth);
        if (entered == 1) {
            // A communication-error box inside the tick: its nested loop lets the dialog's other timer
            // fall due many times before the user answers (a timer never re-enters its own handler).
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), QStringLiteral("No answer"),
                            QMessageBox::Ok, this);
            // The box is the context object, so the pending call is dropped if the box goes first.
            // At 5 ms a poll, 150 ms leaves room for about 30 due ticks.
            QTimer::singleShot(150, &box, &QMessageBox::accept);
            box.exec();
        }
        --depth;
    }
};

class ProgressStandIn : public QDialog, public Provides<ProgressPort> {
public:
    // QDialog is the first base and therefore already constructed when Provides receives this.
    ProgressStandIn() : Provides<ProgressPort>(this) {}
    void SetSteps(unsigned short s) override { steps = s; }
    unsigned short steps = 0;
};

}  // namespace

TEST_F(UiFixture, PollTickIsNotReenteredWhileABoxIsOpen)
{
    PollDialog dialog;
    dialog.SetModule(&modul16);
    dialog.Timer1->start();
    dialog.Timer2->start();
    // The first tick returns only after its box closes, so reaching three entries with a depth of
    // 1 shows that polling resumes afterwards.
    EXPECT_TRUE(platform::test::waitPumping([&] { return dialog.entered >= 3; }));
    EXPECT_EQ(dialog.maxDepth, 1);
    EXPECT_GT(dialog.skippedPolls(), 0);
    // Closing the dialog stops its timers.
    dialog.done(QDialog::Accepted);
    EXPECT_FALSE(dialog.Timer1->isActive());
    EXPECT_FALSE(dialog.Timer2->isActive());
}

TEST_F(UiFixture, PollTimersAreRegisteredWithTheAccessLayerWhileTheDialogLives)
{
    // On the heap, so that the dialog can be destroyed mid-test and the look-up repeated without
    // it.
    auto *dialog = new PollDialog;
    access::TimerControl *control = access::Services::dialogTimer(access::DialogTimerId::SupplyTimer);
    ASSERT_NE(control, nullptr);
    control->setEnabled(true);
    EXPECT_TRUE(dialog->Timer1->isActive());
    control->setEnabled(false);
    EXPECT_FALSE(dialog->Timer1->isActive());
    delete dialog;
    EXPECT_EQ(access::Services::dialogTimer(access::DialogTimerId::SupplyTimer), nullptr);
}

TEST_F(UiFixture, DialogPositionComesFromItsScrCfgPair)
{
    EXPECT_EQ(PollDialog(9).pos(), QPoint(1, 1));  // no file: top 1, left 1
    // Eight pairs of zeros fill 1 to 8, so 17 and 18 are pair 9: top 17, left 18, which is
    // QPoint(18, 17) as x comes first. The path's letter case differs from CFG/Scr.cfg and must
    // still be found.
    writeFile(QStringLiteral("cfg/SCR.CFG"), QByteArray("0 0 ").repeated(8) + "17 18 0 0\n");
    EXPECT_EQ(PollDialog(9).pos(), QPoint(18, 17));
}

TEST_F(UiFixture, PortsReachTheLastCreatedProviderAndForgetAGoneOne)
{
    EXPECT_EQ(port<ProgressPort>(), nullptr);
    // Stays alive to the end of the test, so the final null shows that there is no fallback to an
    // earlier provider.
    ProgressStandIn first;
    auto *second = new ProgressStandIn;
    ASSERT_EQ(port<ProgressPort>(), second);
    port<ProgressPort>()->SetSteps(20);
    EXPECT_EQ(second->steps, 20);
    EXPECT_EQ(port<ProgressPort>()->dialog(), second);
    delete second;
    // As with the program's globals, the earlier one does not come back.
    EXPECT_EQ(port<ProgressPort>(), nullptr);
}

TEST(Logging, EveryComponentIsQuietUnlessAskedButWarns)
{
    // Logging rules set outside the program, such as QT_LOGGING_RULES, also change these flags and
    // can make the checks fail.
    const QLoggingCategory *categories[] = {&access::lcAccess(), &lcUi(), &lcWindows(), &lcService(), &lcFrame()};
    for (const QLoggingCategory *c : categories) {
        SCOPED_TRACE(c->categoryName());
        EXPECT_TRUE(QByteArray(c->categoryName()).startsWith("ovra.hv."));
        EXPECT_FALSE(c->isDebugEnabled());
        EXPECT_FALSE(c->isInfoEnabled());
        EXPECT_TRUE(c->isWarningEnabled());
    }
}
