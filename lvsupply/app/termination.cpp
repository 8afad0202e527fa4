// Ending xakvo on SIGTERM and SIGINT.
#include "termination.h"

#include "appstate.h"
#include "communicate.h"

#include "prompt/prompt.h"

#include <QApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace xakvo {

namespace {

// After the signal nobody is asked anything: every box takes the answer that closing it would give.
class NoQuestions : public platform::Prompt {
public:
    unsigned message(const platform::MessageRequest &request) override
    {
        for (unsigned b : {platform::Cancel, platform::No, platform::Abort})
            if (request.buttons & b)
                return b;
        return platform::defaultAnswer(request.buttons, request.defaultButton);
    }
    std::optional<QString> input(const platform::InputRequest &) override { return std::nullopt; }
    std::optional<QString> file(const platform::FileRequest &) override { return std::nullopt; }
    std::optional<QColor> color(const QColor &, const QString &) override { return std::nullopt; }
};

NoQuestions g_noQuestions;
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_requested{false};

// The only work a signal handler may do: note the signal and wake the event loop.
void onSignal(int)
{
    g_requested = true;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);
}

void endProgram()
{
    char drain[16];
    while (::read(g_pipe[0], drain, sizeof drain) > 0) {
    }
    // A retry loop of the GUI thread (or a worker's) stops at its next failed attempt instead of
    // waiting for CANCEL; closing the main window stops the poll.
    lvsupply::abortRetries();
    platform::setPrompt(&g_noQuestions);
    // A Cancel that would end the process at once (the USB device boxes) returns to its caller
    // instead, so that the program still tears down through main.
    lvsupply::setProcessExit([](int) {});
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}

}  // namespace

void installTerminationHandler()
{
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { endProgram(); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

bool terminationRequested() { return g_requested.load(); }

}  // namespace xakvo
