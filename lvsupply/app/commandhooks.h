// The menu entries whose dialogs live in their own units. Each entry is one function, so that the unit
// providing the dialog replaces the file that defines it (configcommands.cpp, toolcommands.cpp).
#pragma once

class QWidget;

namespace xakvo {
class MainWindow;

namespace hooks {
// configcommands.cpp: configuration file and channel configuration dialogs.
void readConfigurationFile(MainWindow &window);  // "&Read Power Supply Configuration from File" (modal)
void saveConfigurationFile(MainWindow &window);  // "&Save Power Supply Configuration to File"
// Makes the modeless Output Configuration dialog for the selected channel (null: could not be made).
QWidget *createOutputConfiguration(MainWindow &window);
// "Output&Calibration": the calibration dialog with its wizard.
void outputCalibration(MainWindow &window);

// toolcommands.cpp: network settings, firmware update, scope and trace.
QWidget *createNetworkSettings(MainWindow &window);
QWidget *createFirmwareUpdate(MainWindow &window);
void scope(MainWindow &window);
// After every repaint of the channel lines: one scope sample of the selected channel while it runs.
void scopeSample(MainWindow &window);
void trace(MainWindow &window);
}  // namespace hooks
}  // namespace xakvo
