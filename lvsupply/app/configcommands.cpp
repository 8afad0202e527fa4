// Configuration file and channel configuration entries of the main window.
#include "commandhooks.h"
#include "mainwindow.h"

#include "configfile.h"
#include "outputcalibration.h"
#include "outputconfiguration.h"
#include "readconfigdialog.h"

namespace xakvo::hooks {

void readConfigurationFile(MainWindow &window)
{
    lvsupply::ReadConfigDialog dialog(&window);
    // A read changes what the modules hold behind the open channel dialogs: they show it again, or their
    // option boxes and failure actions, as shown before the read, would be written back at their next apply.
    if (dialog.exec() == QDialog::Accepted)
        window.notifyDialogs(MSG_CHANNEL_CHANGED);
}

void saveConfigurationFile(MainWindow &window)
{
    lvsupply::saveConfigurationCommand();
}

QWidget *createOutputConfiguration(MainWindow &window)
{
    return new lvsupply::OutputConfigurationDialog(&window);
}

void outputCalibration(MainWindow &window)
{
    window.toggleDialog(DialogSlot::Calibration, [&] {
        auto *dialog = new lvsupply::OutputCalibrationDialog(&window);
        // Changed exponents change every scaled value the configuration dialog shows.
        dialog->setExponentChanged(
            [&window] { window.notifyDialog(DialogSlot::UserConfiguration, MSG_CHANNEL_CHANGED); });
        // A moved channel is the selected one under its new id: the other dialogs follow it there, as they
        // follow a change of the selected channel, and the title names it.
        dialog->setModuleIdChanged([&window] {
            window.notifyDialog(DialogSlot::UserConfiguration, MSG_CHANNEL_CHANGED);
            window.notifyDialog(DialogSlot::Measurement, MSG_CHANNEL_CHANGED);
            window.refreshTitle();
        });
        return dialog;
    });
}

}  // namespace xakvo::hooks
