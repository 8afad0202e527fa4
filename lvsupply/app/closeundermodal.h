// The window manager's close of the main window while a modal dialog is open.
#pragma once

class QWidget;

namespace xakvo {

// Qt drops a window system's close request for a window that a modal dialog blocks (the Read dialog, a file
// dialog, a box): the user's close of the main window would be lost, under the "Communication Problem" box
// too. Installed for the main window, such a request closes it as its own close does (the program ends,
// the exchange under way with it). X11 only; elsewhere nothing is installed.
void installCloseUnderModal(QWidget *mainWindow);
void uninstallCloseUnderModal();

}  // namespace xakvo
