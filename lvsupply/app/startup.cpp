// Start-up of xakvo.
#include "startup.h"

#include "appstate.h"
#include "channels.h"
#include "communicate.h"
#include "mainwindow.h"
#include "retrybox.h"
#include "siusb.h"
#include "statusline.h"
#include "syslog.h"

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
void logBanner()
{
    syslog(LOG_INFO, "%s", ("*** XaVO starting " + std::string(78, '*')).c_str());
    syslog(LOG_DEBUG, "%s", "TEST: SYSLOG LOG_DEBUG");
    syslog(LOG_INFO, "%s", "TEST: SYSLOG LOG_INFO");
    syslog(LOG_WARNING, "%s", "TEST: SYSLOG LOG_WARNING");
    syslog(LOG_ERR, "%s", "TEST: SYSLOG LOG_ERR");
    syslog(LOG_DEBUG, "TEST: syslog LOG_DEBUG");
    syslog(LOG_INFO, "TEST: syslog LOG_INFO");
    syslog(LOG_WARNING, "TEST: syslog LOG_WARNING");
    syslog(LOG_ERR, "TEST: syslog LOG_ERR");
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

void finishProgram()
{
    lvsupply::setTitleRefresh({});
    uninstallRetryBox();
    if (!(fCmdLine & FCMD_NO_HARDWARE) && hUSBDevice)
        siusb.close();
}

}  // namespace xakvo
