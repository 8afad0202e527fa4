// Program-wide state of xakvo and its replaceable hooks.
#include "appstate.h"

#include "prompt/beep.h"

#include <cstdlib>

// Stores the program-wide flag word, the selected channel and replaceable callbacks; title refresh
// and exit keep their function here, while the beep hook is handed on to the platform layer.
std::uint32_t fCmdLine = FCMD_DEFAULT;
int selectedChannel = -1;

namespace {
std::function<void()> g_titleRefresh;
std::function<void(int)> g_exit;
}  // namespace

namespace lvsupply {
void setTitleRefresh(std::function<void()> refresh) { g_titleRefresh = std::move(refresh); }
void refreshTitle() {
    // Calling an empty std::function throws, so it is tested first.
    if (g_titleRefresh)
        g_titleRefresh();
}

void setProcessExit(std::function<void(int)> handler) { g_exit = std::move(handler); }
void exitProcess(int code) {
    if (g_exit)
        g_exit(code);
    else
        std::exit(code);
}

void setBeep(std::function<void()> beep) { platform::setBeepHook(std::move(beep)); }
void beep() { platform::beep(); }
}  // namespace lvsupply
