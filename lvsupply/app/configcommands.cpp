// Configuration file and channel configuration entries of the main window. Plain placeholders until
// the configuration dialogs and the file commands are part of the program.
#include "commandhooks.h"
#include "mainwindow.h"

namespace xakvo::hooks {

void readConfigurationFile(MainWindow &window)
{
    makePlaceholder(&window, "Read Power Supply Configuration from File", "ReadConfigurationFile")->show();
}

void saveConfigurationFile(MainWindow &window)
{
    makePlaceholder(&window, "Save Power Supply Configuration to File", "SaveConfigurationFile")->show();
}

QWidget *createOutputConfiguration(MainWindow &window)
{
    return makePlaceholder(&window, "Output Configuration", "OutputConfiguration");
}

void outputCalibration(MainWindow &window)
{
    window.toggleDialog(DialogSlot::Calibration,
                        [&] { return makePlaceholder(&window, "Output Calibration", "OutputCalibration"); });
}

}  // namespace xakvo::hooks
