// A start-up that finds no driver and cannot open its CAN line: the user goes on, the program runs without a
// module list, and its timers, map and exit cope with that.
#include "formfixture.h"

#include "frame/modulemap.h"

#include "access/ccommunication.h"
#include "hvsim/simbus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

using namespace hvcontrol;
using frametest::FrameFixture;
using frametest::writeFile;

TEST_F(FrameFixture, FailedStartUpRunsOnWithoutModuleList)
{
    hvsim::SimBus bus("module address=4 class=6 channels=8 vnom=3000 inom=3000\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    qputenv("OVRA_PCAN_ABSENT_DRIVERS", "pcan_usb");
    setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
    setStartupPauseScale(0.05);
    // A USB adapter on line 5, where no adapter is configured.
    writeFile(QStringLiteral("CFG/Can.cfg"), "3\n0\n0\n125\n1\n0\n5\n");
    createForms();
    THVMainForm *m = HVMainForm;

    int dialogShown = 0;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (CAN_HW_Dialog->isVisible()) {
            ++dialogShown;
            CAN_HW_Dialog->reject();
        }
    });
    closer.start();
    // Cancel goes on after the missing driver (and after an illegal-hardware question, should one come).
    prompts.setMessageHandler([](const platform::MessageRequest &) { return unsigned(platform::Cancel); });

    m->ActivateTimer1Timer();
    const auto asked = prompts.messages();
    ASSERT_GE(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, QStringLiteral("No driver found for CAN device!"));
    EXPECT_EQ(asked[0].buttons, unsigned(platform::Ok | platform::Cancel));
    EXPECT_EQ(dialogShown, 1);
    EXPECT_EQ(m->GetCANComunicator(), nullptr);
    EXPECT_FALSE(m->StatLabel1->text().isEmpty());
    EXPECT_FALSE(m->StatLabel1->text().contains(QLatin1String("has been connected")));
    EXPECT_EQ(m->connectedLine(), 5);
    EXPECT_TRUE(m->LogOnTimer->isActive());
    EXPECT_FALSE(m->ReadStatTimer->isActive());

    // The log-on timer keeps ticking without a list; the status tick and the map do nothing.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 200)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    m->GesStatTimerTimer();
    m->FormMouseDown(mapColumnX(4) + 1, mapBankY(4) + 5, Qt::LeftButton);
    EXPECT_TRUE(m->ModuleMap->cells().empty());

    prompts.setMessageHandler({});
    prompts.answerMessage(platform::Yes);
    m->ToolButton4Click();
    EXPECT_EQ(*m->ExitConfirmed, 1);
    EXPECT_FALSE(m->isVisible());
    hvcontrol::destroyForms(forms);
    delete access::Communication;
    access::Communication = nullptr;
    qunsetenv("OVRA_PCAN_ABSENT_DRIVERS");
}
