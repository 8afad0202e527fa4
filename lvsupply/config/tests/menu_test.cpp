// The main window's menu entries open the configuration dialogs and pass the exponent change on, and a
// file read through the menu is not undone by the dialogs that are open.
#include "configfixture.h"

#include "configfile.h"
#include "mainwindow.h"
#include "outputcalibration.h"
#include "outputconfiguration.h"
#include "readconfigdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <memory>

using namespace lvsupply;

namespace {

// "&Read Power Supply Configuration from File" as a user goes through its modal dialog: the file typed,
// the output configuration data ticked as well, OK.
void readThroughTheMenu(xakvo::MainWindow &window, const std::string &file)
{
    bool answered = false;
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<ReadConfigDialog *>(QApplication::activeModalWidget());
        if (!dialog || answered)
            return;
        answered = true;
        control<QLineEdit>(dialog, 1119)->setText(QString::fromStdString(file));
        control<QCheckBox>(dialog, 1095)->setChecked(true);
        control<QPushButton>(dialog, 1)->click();
    });
    user.start();
    window.command(xakvo::CMD_READ_FILE);
    ASSERT_TRUE(answered);
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace

// The main window of the described controller in expert mode, channel 0 selected.
class MenuTest : public ConfigTest {
protected:
    std::unique_ptr<xakvo::MainWindow> window;

    void TearDown() override
    {
        window.reset();  // its dialogs and poll go before the link does
        ConfigTest::TearDown();
    }

    // Opens the window and runs the commands that open dialogs.
    void open(const std::string &description, std::initializer_list<int> commands)
    {
        start(description);
        selectedChannel = 0;
        fCmdLine |= FCMD_EXPERT;
        configFileState() = ConfigFileState{};
        window = std::make_unique<xakvo::MainWindow>();
        for (int command : commands)
            window->command(command);
    }

    template <typename D = QWidget>
    D *dialog(xakvo::DialogSlot slot)
    {
        D *d = qobject_cast<D *>(window->dialog(slot).data());
        EXPECT_NE(d, nullptr) << int(slot);
        return d;
    }
};

TEST_F(MenuTest, MenuEntriesOpenTheDialogsAndExponentChangesRescale)
{
    open("product 0010\nchannel 0 vexp -10", {xakvo::CMD_OUTPUT_CONFIGURATION, xakvo::CMD_CALIBRATION});
    auto *configuration = dialog<OutputConfigurationDialog>(xakvo::DialogSlot::UserConfiguration);
    auto *calibration = dialog<OutputCalibrationDialog>(xakvo::DialogSlot::Calibration);
    ASSERT_TRUE(configuration && calibration);
    auto *unom = configuration->findChild<QLineEdit *>("1007");
    EXPECT_EQ(unom->text(), "5.000");

    // A voltage exponent one higher doubles every voltage the configuration dialog shows.
    calibration->findChild<QLineEdit *>("1080")->setText("-9");
    calibration->apply();
    EXPECT_EQ(unom->text(), "10.000");

    // The entry closes an open calibration dialog.
    window->command(xakvo::CMD_CALIBRATION);
    EXPECT_TRUE(window->dialog(xakvo::DialogSlot::Calibration).isNull());
}

// The option boxes and failure actions of the open dialogs show what the read put into the module: their
// next apply (OK, ON, a click on an option box) keeps it.
TEST_F(MenuTest, AFileReadIsNotUndoneByTheOpenChannelDialogs)
{
    open("product 0010\nchannel 0 vexp -10", {xakvo::CMD_OUTPUT_CONFIGURATION, xakvo::CMD_CALIBRATION});
    QWidget *configuration = dialog(xakvo::DialogSlot::UserConfiguration);
    QWidget *calibration = dialog(xakvo::DialogSlot::Calibration);
    ASSERT_TRUE(configuration && calibration);

    std::ofstream(path("protect.pscfg"))
        << "<PsConfig><Output><U0>"
           "<Configuration><Flags inputStageBias=\"1\" isPcbCx=\"1\"/></Configuration>"
           "<User><ErrorAction power=\"1\" timeout=\"3\"/><Flags switchOffNoRamp=\"1\"/></User>"
           "</U0></Output></PsConfig>";
    readThroughTheMenu(*window, path("protect.pscfg"));
    const auto user = simUser(0);
    const auto system = simSystem(0);
    ASSERT_EQ(fieldValue(user.data(), field(UsrField::errorAction)), 0xC400);
    ASSERT_EQ(fieldValue(user.data(), field(UsrField::flags)) & 0xF, 0x1);
    ASSERT_EQ(fieldValue(system.data(), field(SysField::flags)), 0x21);
    EXPECT_TRUE(control<QCheckBox>(configuration, 1117)->isChecked());
    EXPECT_EQ(control<QComboBox>(configuration, 1094)->currentIndex(), 3);
    EXPECT_TRUE(control<QCheckBox>(calibration, 1123)->isChecked());

    ctl->clearRequests();
    control<QPushButton>(configuration, 1)->click();  // OK
    control<QPushButton>(calibration, 1)->click();    // OK (Enter)
    control<QPushButton>(configuration, 4)->click();  // ON
    EXPECT_TRUE(waitFor([&] { return ctl->channel(0).on; }));
    EXPECT_TRUE(ackWrites().empty());
    EXPECT_EQ(simUser(0), user);
    EXPECT_EQ(simSystem(0), system);
    EXPECT_TRUE(prompt.messageTexts().isEmpty()) << prompt.messageTexts().join("|").toStdString();
}

// A module-id change in Output Calibration moves the selected channel: the open configuration and measurement
// dialogs follow it to its new id (their ON addresses it there), the title names it, and a save holds it.
TEST_F(MenuTest, OtherDialogsFollowAModuleIdChange)
{
    open("product 0010\nchannel 0\nchannel 3",
         {xakvo::CMD_OUTPUT_CONFIGURATION, xakvo::CMD_DVM, xakvo::CMD_CALIBRATION});
    QWidget *configuration = dialog(xakvo::DialogSlot::UserConfiguration);
    QWidget *measurement = dialog(xakvo::DialogSlot::Measurement);
    QWidget *calibration = dialog(xakvo::DialogSlot::Calibration);
    ASSERT_TRUE(configuration && measurement && calibration);

    calibration->findChild<QLineEdit *>("1082")->setText("12");
    control<QPushButton>(calibration, 1)->click();
    ASSERT_EQ(selectedChannel, 12);
    ASSERT_TRUE(ctl->channel(12).present);
    EXPECT_EQ(configuration->windowTitle(), "U12 Output Configuration");
    EXPECT_EQ(measurement->windowTitle(), "U12 Output");
    EXPECT_TRUE(window->windowTitle().contains("U12")) << window->windowTitle().toStdString();

    control<QPushButton>(configuration, 4)->click();  // ON
    EXPECT_TRUE(waitFor([&] { return ctl->channel(12).on; }));
    EXPECT_TRUE(prompt.messageTexts().isEmpty()) << prompt.messageTexts().join("|").toStdString();

    ASSERT_TRUE(saveConfiguration(path("moved.pscfg")));
    std::ifstream in(path("moved.pscfg"));
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("<U12"), std::string::npos);
    EXPECT_EQ(text.find("<U0"), std::string::npos);
}
