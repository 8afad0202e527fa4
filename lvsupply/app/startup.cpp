// Start-up of xakvo.
#include "startup.h"

#include "appstate.h"
#include "channels.h"
#include "communicate.h"
#include "firmwareupdate.h"
#include "mainwindow.h"
#include "retrybox.h"
#include "siusb.h"
#include "statusline.h"
#include "syslog.h"
#include "termination.h"

#include "support/windowpaint.h"


namespace xakvo {

std::string portWord = kDefaultPort;

std::string joinArguments(int argc, char **argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}

namespace {
// The start-up lines and the self-test of the levels: for the debug log, never on standard error.
void logBanner()
{
    using lvsupply::logging::debugOnly;
    debugOnly(LOG_INFO, ("*** XaVO starting " + std::string(78, '*')).c_str());
    for (const char *name : {"SYSLOG", "syslog"}) {
        debugOnly(LOG_DEBUG, (std::string("TEST: ") + name + " LOG_DEBUG").c_str());
        debugOnly(LOG_INFO, (std::string("TEST: ") + name + " LOG_INFO").c_str());
        debugOnly(LOG_WARNING, (std::string("TEST: ") + name + " LOG_WARNING").c_str());
        debugOnly(LOG_ERR, (std::string("TEST: ") + name + " LOG_ERR").c_str());
    }
}
}  // namespace

std::unique_ptr<MainWindow> startProgram(const std::string &commandLine)
{
    logBanner();
    const CommandLine cmd = parseCommandLine(commandLine);
    if (cmd.portRefused)
        syslog(LOG_WARNING, "port name longer than %d characters ignored, using %s", int(kMaxPortWord),
               cmd.port.c_str());
    portWord = cmd.port;
    fCmdLine = cmd.flags;

    auto window = std::make_unique<MainWindow>();
    installRetryBox(window.get());
    MainWindow *w = window.get();
    lvsupply::setTitleRefresh([w] { w->refreshTitle(); });
    window->show();
    window->refreshTitle();
    // The link's opening and the scan below hold the GUI thread before the event loop runs.
    platform::paintBeforeGoingOn(window.get());
    // Before the scan, which may meet the silence such an update leaves.
    tellOfAnUnfinishedUpdate();

    if (!(fCmdLine & FCMD_NO_HARDWARE)) {
        if (!siusb.init()) {
            lvsupply::setTitleRefresh({});
            uninstallRetryBox();
            return nullptr;
        }
        lvsupply::installExchanges();
    } else {
        lvsupply::installStubs();
    }
    if (Connections::Scan() < 0) {
        lvsupply::setTitleRefresh({});
        uninstallRetryBox();
        return nullptr;
    }
    window->repaintChannels();
    window->startPoll();
    return window;
}

int runProgram(const std::string &commandLine)
{
    auto window = startProgram(commandLine);
    // Closed during the start-up (the scan's box lets events through): the event loop is not run at all.
    const int rc = window ? runEventLoop() : 0;
    window.reset();
    finishProgram();
    return rc;
}

void finishProgram()
{
    lvsupply::setTitleRefresh({});
    uninstallRetryBox();
    if (!(fCmdLine & FCMD_NO_HARDWARE) && hUSBDevice)
        siusb.close();
}

}  // namespace xakvo
