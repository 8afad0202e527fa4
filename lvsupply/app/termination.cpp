// Ending xakvo on SIGTERM and SIGINT.
#include "termination.h"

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
        QApplication::closeAllWindows();
        QCoreApplication::exit(0);
    });
}

bool terminationRequested() { return platform::terminationRequested(); }

}  // namespace xakvo
