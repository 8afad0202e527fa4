// The crate list under a real window manager, which activates the list again once the modal bit-rate
// dialog has closed: the bit rate of all crates goes out without a crate scan between its frames.
#include "busfixture.h"

#include "frame/bitrate.h"
#include "frame/cratebox.h"
#include "frame/startuppause.h"
#include "frame/systemcrate.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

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

class CrateDesktop : public BusFixture {};

}  // namespace

TEST_F(CrateDesktop, TheListActivatedAgainAfterTheBitRateDialogScansOnlyAfterTheSequence)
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

    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(waitFor([] { return CrateWin->isActiveWindow(); }, 10000));
        hostFrames();
        bool dialogSeen = false;
        // Answered once the window manager has given the dialog the focus (the list loses it meanwhile).
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (!BtrForm->isVisible() || !BtrForm->isActiveWindow() || CrateWin->isActiveWindow())
                return;
            answer.stop();
            dialogSeen = true;
            BtrForm->ComboBox1->setCurrentText(QStringLiteral("250"));
            BtrForm->Button1->click();
            BtrForm->Button2->click();
        });
        answer.start();
        CrateWin->ToolButton5Click();
        ASSERT_TRUE(dialogSeen);
        // The window manager gives the list back its activation, which scans once (inside the sequence it
        // is held until the sequence ends).
        const QList<QByteArray> sequence{"0: 02",      "0: 02",      "0: 10", "0: 10", "7e8: 43 fa",
                                         "7f0: 43 fa", "7f8: 43 fa", "0: 10", "0: 10"};
        QList<QByteArray> seen;
        const bool scanned = waitFor([&] {
            for (const QByteArray &f : hostFrames())
                if (f.startsWith("0:") || f.startsWith("7e8:") || f.startsWith("7f0:") || f.startsWith("7f8:"))
                    seen << f;
            return seen.contains("7e8: R");
        }, 10000);
        const std::string shown = seen.join('|').toStdString();
        ASSERT_TRUE(scanned) << "the list was not activated again: " << shown;
        EXPECT_EQ(seen.mid(0, sequence.size()), sequence) << shown;
        EXPECT_EQ(seen.mid(sequence.size()).count("7e8: R"), 1) << shown;
        EXPECT_EQ(CrateWin->CListBoxSUBID->count(), 3);
    }
    setStartupPauseScale(0.05);
}
