// A start-up that finds no driver and cannot open its CAN line: the user goes on, the program runs without a
// module list, and its timers, map and exit cope with that.
#include "formfixture.h"

#include "frame/modulemap.h"

#include "access/ccommunication.h"
#include "hvsim/simbus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

using namespace hvcontrol;
using frametest::FrameFixture;
using frametest::waitFor;
using frametest::writeFile;

namespace {

// Answers the CAN dialog whenever it shows (`answer` closes it) and counts its showings.
class CanDialogAnswer {
public:
    explicit CanDialogAnswer(std::function<void()> answer)
    {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this, answer] {
            if (!CAN_HW_Dialog->isVisible())
                return;
            ++shown;
            answer();
        });
        m_poll.start();
    }
    int shown = 0;

private:
    QTimer m_poll;
};

}  // namespace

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

    CanDialogAnswer closer([] { CAN_HW_Dialog->reject(); });
    // Cancel goes on after the missing driver (and after an illegal-hardware question, should one come).
    prompts.setMessageHandler([](const platform::MessageRequest &) { return unsigned(platform::Cancel); });

    m->ActivateTimer1Timer();
    const auto asked = prompts.messages();
    ASSERT_GE(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, QStringLiteral("No driver found for CAN device!"));
    EXPECT_EQ(asked[0].buttons, unsigned(platform::Ok | platform::Cancel));
    EXPECT_EQ(closer.shown, 1);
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

namespace {

struct StartCase {
    const char *name;
    const char *canCfg;  // nullptr: no CFG/Can.cfg
    int pickedType;      // the adapter type the user picks in the CAN dialog (with 125 kbit/s); -1 leaves it
    bool dialogShown;
    bool warned;         // the unreadable file is reported before the dialog
    const char *connected;
};

class StartUp : public FrameFixture, public ::testing::WithParamInterface<StartCase> {};

}  // namespace

// The adapter types on ports (ISA, dongle, EPP) connect through the hardware registration, and a missing or
// unreadable Can.cfg brings up the CAN dialog, whose contents the start-up then goes on with.
TEST_P(StartUp, ConnectsWithTheSettingsOfFileOrDialog)
{
    const StartCase c = GetParam();
    hvsim::SimBus bus("module address=4 class=6 channels=8 vnom=3000 inom=3000\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
    setStartupPauseScale(0.05);
    if (c.canCfg)
        writeFile(QStringLiteral("CFG/Can.cfg"), c.canCfg);
    createForms();
    THVMainForm *m = HVMainForm;

    CanDialogAnswer closer([&] {
        if (c.pickedType >= 0) {
            // A fresh dialog has no bit rate: the user picks one with the adapter.
            CAN_HW_Dialog->HwTypBox->setCurrentRow(c.pickedType);
            CAN_HW_Dialog->BtrRate->setEditable(true);
            CAN_HW_Dialog->BtrRate->setEditText(QStringLiteral("125"));
        }
        CAN_HW_Dialog->OKClick();
    });
    prompts.setMessageHandler([](const platform::MessageRequest &) { return unsigned(platform::Ok); });

    m->ActivateTimer1Timer();
    EXPECT_EQ(closer.shown, c.dialogShown ? 1 : 0);
    const auto asked = prompts.messages();
    ASSERT_EQ(asked.size(), c.warned ? 1u : 0u) << prompts.messageTexts().join('|').toStdString();
    if (c.warned) {
        EXPECT_TRUE(asked[0].text.contains(QLatin1String("cannot be read"))) << asked[0].text.toStdString();
    }
    EXPECT_TRUE(m->StatLabel1->text().endsWith(QLatin1String(c.connected))) << m->StatLabel1->text().toStdString();
    ASSERT_NE(m->GetCANComunicator(), nullptr);
    EXPECT_TRUE(m->LogOnTimer->isActive());
    EXPECT_EQ(m->ReadStatusOnPaint, 1);
    EXPECT_TRUE(waitFor([&] { return m->moduleList()->count() == 1; }, 10000));

    prompts.setMessageHandler({});
    prompts.answerMessage(platform::No);
    m->ToolButton4Click();
    EXPECT_EQ(m->GetCANComunicator(), nullptr);
    hvcontrol::destroyForms(forms);
    delete access::Communication;
    access::Communication = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StartUp,
    ::testing::Values(
        StartCase{"IsaType0", "0\n0x378\n7\n125\n1\n0\n0\n", -1, false, false, " has been connected to ovranet!"},
        StartCase{"DongleType1", "1\n0x378\n7\n125\n1\n0\n0\n", -1, false, false, " has been connected to ovranet!"},
        StartCase{"EppType2", "2\n0x278\n5\n125\n1\n0\n0\n", -1, false, false, " has been connected to ovranet!"},
        StartCase{"CfgMissing", nullptr, 3, true, false, " has been connected to ovranet on the PEAK hardware!"},
        StartCase{"CfgFaulty", "3\nzz\n0\n125\n1\n0\n0\n", -1, true, true,
                  " has been connected to ovranet on the PEAK hardware!"}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

struct IllegalCase {
    const char *name;
    const char *canCfg;
    const char *caption;
    const char *textStart;
    platform::PromptButton answer;
};

class IllegalHardware : public FrameFixture, public ::testing::WithParamInterface<IllegalCase> {};

}  // namespace

// An initialisation that fails because the adapter cannot be opened leaves the bus status "ILLHW": the start-up
// asks once (USB and PCI adapters with the missing-driver caption and the hint to pick another channel, the
// adapters on ports with the illegal-hardware caption). OK closes the main window and the start-up stops there;
// Cancel brings up the CAN dialog, and the program runs on without a module list.
TEST_P(IllegalHardware, StartUpAsksOnceAndOkEndsOrCancelOpensTheCanDialog)
{
    const IllegalCase c = GetParam();
    const QByteArray oldCanbus = qgetenv("OVRA_CANBUS");
    qputenv("OVRA_CANBUS", "nosuchplugin:can0");  // one adapter, which cannot be opened
    setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
    setStartupPauseScale(0.05);
    writeFile(QStringLiteral("CFG/Can.cfg"), c.canCfg);
    createForms();
    THVMainForm *m = HVMainForm;
    m->show();

    CanDialogAnswer closer([] { CAN_HW_Dialog->reject(); });
    prompts.setMessageHandler([&](const platform::MessageRequest &) { return unsigned(c.answer); });
    m->ActivateTimer1Timer();
    prompts.setMessageHandler({});

    const auto asked = prompts.messages();
    ASSERT_EQ(asked.size(), 1u) << prompts.messageTexts().join('|').toStdString();
    EXPECT_EQ(asked[0].caption, QLatin1String(c.caption));
    EXPECT_TRUE(asked[0].text.startsWith(QLatin1String(c.textStart))) << asked[0].text.toStdString();
    // The box names the reason the library gave, not only the driver it suspects.
    EXPECT_TRUE(m->StatLabel1->text().contains(QLatin1String("no CAN plugin \"nosuchplugin\"")))
        << m->StatLabel1->text().toStdString();
    EXPECT_TRUE(asked[0].text.endsWith(QStringLiteral("\r\n\r\n") + m->StatLabel1->text())) << asked[0].text.toStdString();
    EXPECT_EQ(asked[0].buttons, unsigned(platform::Ok | platform::Cancel));
    EXPECT_EQ(m->StatLabel3->text(), QStringLiteral("ILLHW"));
    EXPECT_EQ(m->GetCANComunicator(), nullptr);
    if (c.answer == platform::Ok) {
        EXPECT_EQ(closer.shown, 0);
        EXPECT_EQ(*m->ExitConfirmed, 1);
        EXPECT_FALSE(m->isVisible());
        EXPECT_FALSE(m->LogOnTimer->isActive()) << "the start-up stopped";
    } else {
        EXPECT_EQ(closer.shown, 1);
        EXPECT_TRUE(m->isVisible());
        EXPECT_TRUE(m->LogOnTimer->isActive());
        EXPECT_EQ(m->ReadStatusOnPaint, 1);
        prompts.answerMessage(platform::No);
        m->ToolButton4Click();
    }
    hvcontrol::destroyForms(forms);
    delete access::Communication;
    access::Communication = nullptr;
    qputenv("OVRA_CANBUS", oldCanbus);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, IllegalHardware,
    ::testing::Values(
        IllegalCase{"UsbOk", "3\n0\n0\n125\n1\n0\n0\n", "No driver found for CAN device!",
                    "Please instal a valid driver, see also via Windows Control Panel, CAN Hardware or USB CANmodule "
                    "Control that a corresponding driver has been installed!\r\nPlease check that an existing CAN "
                    "channel has been selected!\r\nPush 'OK' to terminate the program or push 'Cancel' to change to "
                    "the CAN hardware dialog!",
                    platform::Ok},
        IllegalCase{"UsbCancel", "3\n0\n0\n125\n1\n0\n0\n", "No driver found for CAN device!",
                    "Please instal a valid driver", platform::Cancel},
        IllegalCase{"IsaOk", "0\n0x378\n7\n125\n1\n0\n0\n", "Illegal CAN hardware found",
                    "Please, close the program ovradesk and select via Windows Control Panel the corresponding "
                    "CAN-Hardware!",
                    platform::Ok},
        IllegalCase{"IsaCancel", "0\n0x378\n7\n125\n1\n0\n0\n", "Illegal CAN hardware found", "Please, close the program",
                    platform::Cancel}),
    [](const auto &info) { return std::string(info.param.name); });
