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
        platform::setPrompt(&platform::noQuestionsPrompt());
        // A Cancel that would end the process at once (the USB device boxes) returns to its caller
        // instead, so that the program still tears down through main.
        lvsupply::setProcessExit([](int) {});
        endProgram();
        QApplication::closeAllWindows();
    });
}

namespace {
bool g_eventLoopRunning = false;
}

int runEventLoop()
{
    if (terminationRequested())
        return 0;
    g_eventLoopRunning = true;
    const int rc = QApplication::exec();
    g_eventLoopRunning = false;
    return rc;
}

void endProgram()
{
    // A retry loop of the GUI thread (or a worker's) stops at its next failed attempt or as soon as its box
    // lets it go on, instead of waiting for CANCEL, and shows no box again; whatever would still talk to
    // the controller (the rest of the poll, of the scan) is refused at once.
    lvsupply::endExchanges();
    // Not quit(): a window may refuse to close, and a box left visible would keep the program alive. Before
    // the loop runs (the scan) there is nothing to end: runEventLoop does not start it.
    if (g_eventLoopRunning)
        QCoreApplication::exit(0);
}

bool terminationRequested() { return platform::terminationRequested() || lvsupply::exchangesEnded(); }

}  // namespace xakvo
