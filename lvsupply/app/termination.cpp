// Ending xakvo on SIGTERM and SIGINT.
#include "termination.h"

#include "appstate.h"
#include "communicate.h"

#include "prompt/prompt.h"
#include "support/termination.h"

#include <QApplication>

namespace xakvo {

void installTerminationHandler()
{
    platform::installTerminationHandler([] {
        // A retry loop of the GUI thread (or a worker's) stops at its next failed attempt instead of
        // waiting for CANCEL; closing the main window stops the poll.
        lvsupply::abortRetries();
        platform::setPrompt(&platform::noQuestionsPrompt());
        // A Cancel that would end the process at once (the USB device boxes) returns to its caller
        // instead, so that the program still tears down through main.
        lvsupply::setProcessExit([](int) {});
        QApplication::closeAllWindows();
        QCoreApplication::exit(0);
    });
}

bool terminationRequested() { return platform::terminationRequested(); }

}  // namespace xakvo
