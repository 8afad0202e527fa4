// Ending a program on SIGTERM and SIGINT: a self-pipe wakes the event loop, which runs the program's end.
#include "termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_requested{false};
std::function<void()> g_onTerminate;
bool g_ran = false;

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
    if (g_ran || !g_onTerminate)
        return;
    g_ran = true;
    g_onTerminate();
}

}  // namespace

void installTerminationHandler(std::function<void()> onTerminate)
{
    g_onTerminate = std::move(onTerminate);
    g_ran = false;
    g_requested = false;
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

}  // namespace platform
