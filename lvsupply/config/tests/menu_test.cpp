// The main window's menu entries open the configuration dialogs and pass the exponent change on.
#include "configfixture.h"

#include "mainwindow.h"
#include "outputcalibration.h"
#include "outputconfiguration.h"

#include <QLineEdit>

using namespace lvsupply;

TEST_F(ConfigTest, MenuEntriesOpenTheDialogsAndExponentChangesRescale)
{
    start("product 0010\nchannel 0 vexp -10");
    selectedChannel = 0;
    fCmdLine |= FCMD_EXPERT;
    xakvo::MainWindow window;
    window.command(xakvo::CMD_OUTPUT_CONFIGURATION);
    window.command(xakvo::CMD_CALIBRATION);
    auto *configuration = qobject_cast<OutputConfigurationDialog *>(
        window.dialog(xakvo::DialogSlot::UserConfiguration).data());
    auto *calibration = qobject_cast<OutputCalibrationDialog *>(window.dialog(xakvo::DialogSlot::Calibration).data());
    ASSERT_NE(configuration, nullptr);
    ASSERT_NE(calibration, nullptr);
    auto *unom = configuration->findChild<QLineEdit *>("1007");
    EXPECT_EQ(unom->text(), "5.000");

    // A voltage exponent one higher doubles every voltage the configuration dialog shows.
    calibration->findChild<QLineEdit *>("1080")->setText("-9");
    calibration->apply();
    EXPECT_EQ(unom->text(), "10.000");

    // The entry closes an open calibration dialog.
    window.command(xakvo::CMD_CALIBRATION);
    EXPECT_TRUE(window.dialog(xakvo::DialogSlot::Calibration).isNull());
}
