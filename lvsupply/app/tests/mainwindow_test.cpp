// The main window and the measurement dialog driven end to end against the simulated controller.
#include "appstate.h"
#include "channels.h"
#include "communicate.h"
#include "dialogutilities.h"
#include "firmwareupdate.h"
#include "mainwindow.h"
#include "measuredialog.h"
#include "siusb.h"
#include "startup.h"
#include "programfixture.h"
#include "testapp.h"

#include "coffwriter.h"
#include "lvsim/fixture.h"
#include "prompt/prompt.h"
#include "support/settings.h"
#include "testsupport/testwait.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <gtest/gtest.h>

using namespace xakvo;

namespace {

const auto waitFor = [](auto condition, int ms = 5000) { return platform::test::waitPumping(condition, ms); };

// Lets the event loop run for a while (used to show that something does NOT happen).
constexpr auto runEvents = &platform::test::pumpFor;

// Switch frames (write, idCmd 3, one word) the controller received for an addressee.
std::vector<std::uint16_t> switchValues(const sim::lvsim::Controller &c, std::uint8_t addressee)
{
    std::vector<std::uint16_t> values;
    for (const auto &r : const_cast<sim::lvsim::Controller &>(c).requests())
        if (r.size() == 5 && r[0] == addressee && r[1] == 0x31)
            values.push_back(std::uint16_t(r[2] | (r[3] << 8)));
    return values;
}

bool measurementRequests(const std::vector<std::vector<std::uint8_t>> &requests)
{
    for (const auto &r : requests)
        if (r.size() >= 2 && (r[1] & 0x80))
            return true;
    return false;
}

class XakvoWindow : public test::ProgramFixture {
protected:
    void start(const std::string &description, const std::string &commandLine = "")
    {
        sim.add(description);
        window = startProgram(commandLine);
        ASSERT_TRUE(window);
    }
    sim::lvsim::Controller &controller() { return sim.controller(); }
    int lineY(int id) { return Connections::channel[id].screenLine + MainWindow::kLineStep / 2; }
    bool polled() { return window->pollCounter() >= 2; }
};

TEST_F(XakvoWindow, StartsWithDefaultsAndPollsEveryPresentChannel)
{
    start("product 0010\nchannel 0\nchannel 4");
    EXPECT_EQ(fCmdLine, 0x0A00u);
    EXPECT_EQ(portWord, "COM4");
    EXPECT_EQ(window->windowTitle(), "XakVO controlling QT730 channel U0");
    EXPECT_EQ(window->height(), 342);
    EXPECT_EQ(window->action(CMD_SCOPE), nullptr);
    EXPECT_EQ(window->action(CMD_INHIBIT_ON), nullptr);
    ASSERT_TRUE(waitFor([&] { return polled(); }));
    ASSERT_EQ(window->lines().size(), 2u);
    EXPECT_EQ(window->lines()[0].rfind("U0   Usense:", 0), 0u);
    EXPECT_EQ(window->lines()[1].rfind("U4   Usense:", 0), 0u);
    EXPECT_EQ(Connections::channel[4].screenLine, MainWindow::kLineStep);
}

TEST_F(XakvoWindow, ExpertModeFromCommandLine)
{
    start("product 0010\nchannel 1", "COM3 0x20");
    EXPECT_EQ(portWord, "COM3");
    EXPECT_EQ(window->height(), 378);
    EXPECT_EQ(window->windowTitle(), "XakVO controlling QT730 channel U1 (fCmdLine=20)");
    EXPECT_NE(window->action(CMD_SCOPE), nullptr);
    EXPECT_NE(window->action(CMD_INHIBIT_OFF), nullptr);
    ASSERT_TRUE(waitFor([&] { return polled(); }));
    // The statistics line comes first, the channel line below it.
    EXPECT_EQ(window->lines()[0].rfind("Measurement ", 0), 0u);
    EXPECT_EQ(Connections::channel[1].screenLine, MainWindow::kLineStep);
}

// At the default font the statistics line is never cut: the window is as wide as the line needs.
TEST_F(XakvoWindow, ExpertStatisticsLineFitsTheWindow)
{
    start("product 0012\nchannel 0", "COM3 0x20");
    ASSERT_TRUE(waitFor([&] { return polled(); }));
    const QFontMetrics metrics(window->channelView()->font());
    const QString line = QString::fromStdString(window->lines()[0]);
    ASSERT_TRUE(line.contains("Module Write Errors: "));
    EXPECT_LE(metrics.horizontalAdvance(line), window->channelView()->width());
    EXPECT_GE(window->width(), 800);
}

TEST_F(XakvoWindow, LeftClickTogglesExactlyTheClickedChannel)
{
    start("product 0012\nchannel 0\nchannel 3\nchannel 15");
    ASSERT_TRUE(waitFor([&] { return polled(); }));
    controller().clearRequests();
    QTest::mouseClick(window->channelView(), Qt::LeftButton, {}, QPoint(20, lineY(3)));
    EXPECT_EQ(switchValues(controller(), 0x83), std::vector<std::uint16_t>{1});
    ASSERT_TRUE(waitFor([&] { return Connections::channel[3].measure0.status & STATUS_ON; }));
    EXPECT_TRUE(controller().channel(3).on);
    EXPECT_FALSE(controller().channel(0).on);
    EXPECT_FALSE(controller().channel(15).on);

    QTest::mouseClick(window->channelView(), Qt::LeftButton, {}, QPoint(20, lineY(3)));
    EXPECT_EQ(switchValues(controller(), 0x83), (std::vector<std::uint16_t>{1, 2}));
    EXPECT_FALSE(controller().channel(3).on);
    for (std::uint8_t other : {0x80, 0x8F, 0x00, 0x01, 0x02})
        EXPECT_TRUE(switchValues(controller(), other).empty());

    // Below the last line nothing is hit.
    controller().clearRequests();
    QTest::mouseClick(window->channelView(), Qt::LeftButton, {}, QPoint(20, 10 * MainWindow::kLineStep));
    runEvents(50);
    for (const auto &r : controller().requests())
        EXPECT_NE(r[1], 0x31);
}

// U0 on, the controller silent and the "Communication Problem" box up over the poll: a click on U0's line
// and "all off" from the menu wait for the exchange under the box and are sent, in order, once the
// controller answers again; the click toggles U0 as it then stands.
TEST_F(XakvoWindow, CommandsWhileTheBoxIsUpAreSentAfterTheExchange)
{
    start("product 0010\nchannel 0\nchannel 3");
    ASSERT_TRUE(waitFor([&] { return polled(); }));
    QTest::mouseClick(window->channelView(), Qt::LeftButton, {}, QPoint(20, lineY(0)));
    ASSERT_TRUE(waitFor([&] { return Connections::channel[0].measure0.status & STATUS_ON; }));
    sim::lvsim::Faults silent;
    silent.noAnswer = -1;
    controller().setFaults(silent);
    controller().clearRequests();
    bool clicked = false;
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget *box = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "ComTimeout" && w->isVisible())
                box = w;
        if (!box || clicked)
            return;
        clicked = true;
        QTest::mouseClick(window->channelView(), Qt::LeftButton, {}, QPoint(20, lineY(0)));
        window->command(CMD_ALL_OFF);
        controller().setFaults({});  // the controller answers again
    });
    user.start();
    ASSERT_TRUE(waitFor([&] { return clicked; }, 10000));
    EXPECT_TRUE(waitFor([&] { return switchValues(controller(), 0x00).size() == 1; }))
        << "the commands given while the box was up were lost";
    user.stop();
    EXPECT_EQ(switchValues(controller(), 0x80), std::vector<std::uint16_t>{SWITCH_OFF});
    EXPECT_EQ(switchValues(controller(), 0x00), std::vector<std::uint16_t>{SWITCH_OFF});
    EXPECT_FALSE(controller().channel(0).on);
}

TEST_F(XakvoWindow, SwitchMenuAddressesGroupsAndAll)
{
    start("product 0010");
    controller().clearRequests();
    struct Case {
        int command;
        std::uint8_t addressee;
        std::uint16_t value;
    } cases[] = {
        {CMD_ALL_ON, 0, 1}, {CMD_ALL_OFF, 0, 2}, {CMD_GROUP1_ON, 1, 1},
        {CMD_GROUP1_OFF, 1, 2}, {CMD_GROUP2_ON, 2, 1}, {CMD_GROUP2_OFF, 2, 2},
    };
    for (const Case &c : cases)
        window->command(c.command);
    EXPECT_EQ(switchValues(controller(), 0), (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(switchValues(controller(), 1), (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(switchValues(controller(), 2), (std::vector<std::uint16_t>{1, 2}));
}

TEST_F(XakvoWindow, RightClickSelectsAndSelectOutputWraps)
{
    start("product 0010\nchannel 2\nchannel 7");
    EXPECT_EQ(selectedChannel, 2);
    ASSERT_TRUE(waitFor([&] { return polled(); }));
    QTest::mouseClick(window->channelView(), Qt::RightButton, {}, QPoint(20, lineY(7)));
    EXPECT_EQ(selectedChannel, 7);
    EXPECT_TRUE(window->dialogOpen(DialogSlot::UserConfiguration));  // opened by the right click
    window->command(CMD_SELECT_OUTPUT);
    EXPECT_EQ(selectedChannel, 2);  // wraps past 126 to the first present channel
    EXPECT_EQ(window->windowTitle(), "XakVO controlling QT730 channel U2");
    window->command(CMD_SELECT_OUTPUT);
    EXPECT_EQ(selectedChannel, 7);
}

TEST_F(XakvoWindow, StopPausesEveryExchangeUntilStart)
{
    start("product 0010\nchannel 0");
    ASSERT_TRUE(waitFor([&] { return polled(); }));
    QAction *stop = window->action(CMD_STOP);
    window->command(CMD_STOP);
    EXPECT_EQ(stop->text(), "&Start");
    controller().clearRequests();
    const unsigned counter = window->pollCounter();
    runEvents(350);
    EXPECT_TRUE(controller().requests().empty());
    EXPECT_EQ(window->pollCounter(), counter);

    window->command(CMD_STOP);
    EXPECT_EQ(stop->text(), "&Stop");
    ASSERT_TRUE(waitFor([&] { return measurementRequests(controller().requests()); }));
    EXPECT_GT(window->pollCounter(), counter);
}

// A dialog that runs the poll again from inside the poll's repaint, as a nested event loop would.
class ReentrantProbe : public QWidget, public ChannelDialog {
public:
    ReentrantProbe(MainWindow *w, sim::lvsim::Controller &c) : m_window(w), m_controller(c) {}
    void channelMessage(int message) override
    {
        if (message != MSG_REFRESH || !m_window->pollRunning())
            return;
        const unsigned counter = m_window->pollCounter();
        m_controller.clearRequests();
        m_window->TimerProc();
        nestedExchanges += int(m_controller.requests().size());
        nestedPolls += int(m_window->pollCounter() - counter);
        ++calls;
    }
    int calls = 0, nestedExchanges = 0, nestedPolls = 0;

private:
    MainWindow *m_window;
    sim::lvsim::Controller &m_controller;
};

TEST_F(XakvoWindow, PollIsNotReenteredFromInsideItself)
{
    start("product 0010\nchannel 0\nchannel 1");
    auto *probe = new ReentrantProbe(window.get(), controller());
    window->dialog(DialogSlot::Measurement) = probe;
    ASSERT_TRUE(waitFor([&] { return probe->calls >= 2; }));
    EXPECT_EQ(probe->nestedExchanges, 0);
    EXPECT_EQ(probe->nestedPolls, 0);
    EXPECT_FALSE(window->pollRunning());
    delete probe;
}

TEST_F(XakvoWindow, GKeyOpensTheScopeOutsideExpertMode)
{
    start("product 0010\nchannel 0");
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_G);
    auto *scope = window->findChild<QWidget *>("ScopeView");
    ASSERT_NE(scope, nullptr);
    EXPECT_TRUE(scope->isVisible());
}

TEST_F(XakvoWindow, MeasurementDialogFollowsTheSelectedChannel)
{
    start("product 0010\nchannel 2\nchannel 7");
    window->command(CMD_DVM);
    auto *dvm = qobject_cast<MeasurementDialog *>(window->dialog(DialogSlot::Measurement).data());
    ASSERT_NE(dvm, nullptr);
    EXPECT_EQ(dvm->windowTitle(), "U2 Output");
    auto *sense = dvm->findChild<QLabel *>("1088");
    ASSERT_NE(sense, nullptr);

    // Switch channel 7 on; its sense voltage rises and the dialog shows the polled value.
    MODULE::Switch(ID_CHANNEL + 7, SWITCH_ON);
    window->command(CMD_SELECT_OUTPUT);
    EXPECT_EQ(dvm->windowTitle(), "U7 Output");
    EXPECT_EQ(dvm->channel(), 7);
    ASSERT_TRUE(waitFor([&] { return Connections::channel[7].measure0.uSense > 0 && window->pollCounter() > 2; }));
    const KEB &ch = Connections::channel[7];
    EXPECT_EQ(sense->text(), QString::asprintf("%.3f", ch.rawToVoltage(ch.measure0.uSense)));

    // A disabled dialog hears nothing from the main window.
    dvm->setEnabled(false);
    window->command(CMD_SELECT_OUTPUT);
    EXPECT_EQ(selectedChannel, 2);
    EXPECT_EQ(dvm->windowTitle(), "U7 Output");
    // Enabled again, the next repaint moves its fields to the selected channel; the caption changes
    // only with a selection.
    dvm->setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return dvm->channel() == 2; }));
    EXPECT_EQ(dvm->windowTitle(), "U7 Output");

    // The right click selects too, and the open dialog follows.
    QTest::mouseClick(window->channelView(), Qt::RightButton, {}, QPoint(20, lineY(7)));
    EXPECT_EQ(dvm->windowTitle(), "U7 Output");
    EXPECT_EQ(dvm->channel(), 7);
    QTest::mouseClick(window->channelView(), Qt::RightButton, {}, QPoint(20, lineY(2)));
    EXPECT_EQ(dvm->windowTitle(), "U2 Output");

    // DVM closes the open dialog and opens a fresh one on the selected channel.
    window->command(CMD_DVM);
    EXPECT_FALSE(window->dialogOpen(DialogSlot::Measurement));
    window->command(CMD_DVM);
    ASSERT_TRUE(window->dialogOpen(DialogSlot::Measurement));
    EXPECT_EQ(window->dialog(DialogSlot::Measurement)->windowTitle(), "U2 Output");
}

TEST_F(XakvoWindow, WithoutChannelsNothingIndexesTheUnsetSelection)
{
    prompts.answerMessage(platform::Ignore);  // "No Modules found"
    start("product 0010\nchannel 100");
    EXPECT_TRUE(prompts.messageTexts().contains("No Modules found"));
    EXPECT_EQ(selectedChannel, -1);
    EXPECT_EQ(window->windowTitle(), "XakVO controlling QT730: Looking for modules...");
    window->command(CMD_SELECT_OUTPUT);
    EXPECT_EQ(selectedChannel, -1);
    window->command(CMD_DVM);
    ASSERT_TRUE(window->dialogOpen(DialogSlot::Measurement));
    EXPECT_EQ(window->dialog(DialogSlot::Measurement)->windowTitle(), "U00 Measurement");
    ASSERT_TRUE(waitFor([&] { return polled(); }));
    EXPECT_TRUE(window->lines().empty());
}

TEST_F(XakvoWindow, TestModeWritesEveryPollAndFlipsTheConfigurationSource)
{
    start("product 0010\nchannel 0", "COM4 0xA10");
    ASSERT_TRUE(waitFor([&] { return window->pollCounter() >= 1; }));
    window->command(CMD_STOP);  // hold the count still while looking at it
    const unsigned polls = window->pollCounter();
    for (int j = 0; j < 12; ++j) {
        SCOPED_TRACE(j);
        const auto values = switchValues(controller(), std::uint8_t(0x80 + j));
        EXPECT_EQ(values.size(), polls);
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](std::uint16_t v) { return v == 1360; }));
    }
    EXPECT_EQ(bool(fCmdLine & FCMD_CONFIG_FROM_MEMORY), polls % 2 == 1);
}

TEST_F(XakvoWindow, NoHardwareModeOpensNoDevice)
{
    sim.add("product 0010");
    prompts.answerMessage(platform::Ignore);  // nothing answers the scan
    window = startProgram("COM4 0xA01");
    ASSERT_TRUE(window);
    EXPECT_EQ(hUSBDevice, nullptr);
    // Two polls have run (a loaded machine may take longer than two periods for them).
    ASSERT_TRUE(waitFor([&] { return window->pollCounter() >= 2; }));
    EXPECT_TRUE(controller().requests().empty());
}

TEST_F(XakvoWindow, ExitStopsThePollBeforeTearingDown)
{
    start("product 0010\nchannel 0");
    ASSERT_TRUE(waitFor([&] { return polled(); }));
    window->command(CMD_EXIT);
    EXPECT_FALSE(window->pollTimer().isActive());
    EXPECT_FALSE(window->isVisible());
    controller().clearRequests();
    runEvents(250);
    EXPECT_TRUE(controller().requests().empty());
}

TEST_F(XakvoWindow, InfoBoxShowsProgramAndVersion)
{
    start("product 0010\nchannel 0");
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Slash, Qt::AltModifier);
    auto *info = window->findChild<QDialog *>("Info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->findChild<QLabel *>("1087")->text(), "XakVO Version 2.0.572.0");
}

}  // namespace

// The program as main runs it, its main window closed by the user while it polls, while the "Communication
// Problem" box is up over a silent controller's poll, while that box is up over the start-up scan, while the
// scan drops late answers without a box, and while a firmware update erases the flash: the program ends within
// a second or two, the box does not come back, nothing more reaches the controller, an update stops and
// leaves the controller in its application, and the device is closed. A program that did not end is ended by
// the test after 5 s (and fails).
TEST(XakvoExit, ClosingTheMainWindowEndsTheProgramInEveryState)
{
    enum class State { Polling, BoxUpWhilePolling, BoxUpWhileScanning, ScanningWithoutBox, Updating };
    const struct Case {
        const char *name;
        State state;
    } cases[] = {{"polling", State::Polling},
                 {"box up while polling", State::BoxUpWhilePolling},
                 {"box up while scanning", State::BoxUpWhileScanning},
                 {"scanning, late answers dropped, no box", State::ScanningWithoutBox},
                 {"firmware update erasing the flash", State::Updating}};
    QApplication &app = testApp();
    // As in the program: closing its last window would end the event loop by itself.
    app.setQuitOnLastWindowClosed(true);
    // The update's flash kernel and firmware file, found through the program's settings.
    const QString folder = qEnvironmentVariable("OVRA_TEST_TMP", QDir::tempPath()) + "/exit-update";
    QDir(folder).removeRecursively();  // an earlier run's settings say its update did not complete
    QDir().mkpath(folder + "/config");
    const QByteArray configBefore = qgetenv("OVRA_CONFIG_DIR");
    qputenv("OVRA_CONFIG_DIR", (folder + "/config").toLocal8Bit());
    ASSERT_TRUE(sim::lvsim::standInKernel().write((folder + "/F2810SerialFlash.out").toStdString()));
    ASSERT_TRUE(sim::lvsim::demoFirmware("DEMO 2.0.1").write((folder + "/demo.out").toStdString()));
    platform::Settings("xakvo").setValue("firmware/kernelFolder", folder);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Connections::reset();
        selectedChannel = -1;
        lvsupply::resetRetryState();
        platform::ScriptedPrompt prompts;
        platform::PromptGuard guard{&prompts};
        sim::lvsim::SimFixture sim;
        auto &c = sim.add("product 0010\nchannel 0\nchannel 3");
        sim::lvsim::Faults silent;
        silent.noAnswer = -1;
        if (k.state == State::BoxUpWhileScanning)
            c.setFaults(silent);
        if (k.state == State::ScanningWithoutBox) {
            // The first presence read is answered 600 ms late, then its copies 50 ms apart: the next read
            // drops them, letting events through, with fewer retries than bring the box.
            sim::lvsim::Faults stall;
            stall.stallMs = 600;
            stall.queuedAnswerSpacingMs = 50;
            c.setFaults(stall);
        }
        int beepsAfterClose = 0;
        bool closed = false;
        lvsupply::setBeep([&] { beepsAfterClose += closed ? 1 : 0; });
        auto topLevel = [](const char *name) -> QWidget * {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == name && w->isVisible())
                    return w;
            return nullptr;
        };
        // The flash kernel has taken the erase command (a 30 s wait for its answer begins).
        auto erasing = [&] {
            for (const auto &p : c.dsp().packets())
                if (p.fromHost && p.bytes.size() >= 10 && p.bytes[8] == 0 && p.bytes[9] == 10)
                    return true;
            return false;
        };
        QElapsedTimer sinceClose;
        std::size_t requestsAtClose = 0;
        bool forced = false;
        bool updateStarted = false;
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto *window = qobject_cast<MainWindow *>(topLevel("MainWindow"));
            if (!closed) {
                if (k.state == State::BoxUpWhilePolling && window && window->pollCounter() >= 2 &&
                    c.faults().noAnswer == 0)
                    c.setFaults(silent);
                if (k.state == State::Updating && window && window->pollCounter() >= 2 && !updateStarted) {
                    updateStarted = true;
                    window->command(CMD_FIRMWARE_UPDATE);
                    QWidget *d = window->dialog(DialogSlot::FirmwareUpdate);
                    prompts.answerFile(folder + "/demo.out");
                    qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_BROWSE))->click();
                    qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_OK))->click();
                }
                bool ready = false;
                switch (k.state) {
                case State::Polling:
                    ready = window && window->pollCounter() >= 2;
                    break;
                case State::BoxUpWhilePolling:
                case State::BoxUpWhileScanning:
                    ready = topLevel("ComTimeout") != nullptr;
                    break;
                case State::ScanningWithoutBox:
                    // Only the exchange's drop of late answers lets this timer run before the poll starts.
                    ready = window && sim.bridge().heldAnswers() > 0 && !topLevel("ComTimeout");
                    break;
                case State::Updating:
                    ready = updateStarted && erasing();
                    break;
                }
                if (!ready || !window)
                    return;
                closed = true;
                requestsAtClose = c.requests().size();
                sinceClose.start();
                // A running update is asked about first: the user says to stop it.
                if (k.state == State::Updating)
                    prompts.answerMessage(platform::Yes);
                // As the window manager's close button asks it: through the window system.
                window->windowHandle()->close();
            } else if (sinceClose.elapsed() > 5000) {  // again on every tick: the event loop may start later
                forced = true;
                lvsupply::abortRetries();
                QApplication::closeAllWindows();
                QCoreApplication::exit(99);
            }
        });
        closer.start();
        const int rc = runProgram("");
        const qint64 took = sinceClose.elapsed();
        closer.stop();
        ASSERT_TRUE(closed);
        EXPECT_FALSE(forced) << "the program did not end by itself";
        EXPECT_EQ(rc, 0);
        EXPECT_LT(took, 2000);
        EXPECT_EQ(beepsAfterClose, 0) << "the box came back";
        EXPECT_EQ(topLevel("ComTimeout"), nullptr);
        // At most the attempt under way when the window closed.
        EXPECT_LE(c.requests().size(), requestsAtClose + 1);
        EXPECT_TRUE(waitFor([&] { return !sim.bridge().connected(); }, 2000)) << "the device is still open";
        if (k.state == State::ScanningWithoutBox)
            EXPECT_FALSE(Connections::channel[3].present()) << "the scan was not cut short";
        if (k.state == State::Updating) {
            ASSERT_EQ(prompts.messages().size(), 1u);
            EXPECT_TRUE(prompts.messages()[0].text.contains("Stop the update and exit?"));
            // Reset into its application before the device was closed, not left in the flash kernel.
            EXPECT_EQ(c.dsp().mode(), sim::lvsim::DspMode::Application);
            EXPECT_FALSE(c.rts());
            EXPECT_FALSE(lvsupply::linkHeld());
        }
        lvsupply::setBeep({});
    }
    app.setQuitOnLastWindowClosed(false);
    if (configBefore.isNull())
        qunsetenv("OVRA_CONFIG_DIR");
    else
        qputenv("OVRA_CONFIG_DIR", configBefore);
}
