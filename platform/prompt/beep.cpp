// The system beep and its hook; no widget here, the Qt boxes bring the sound.
#include "beep.h"

namespace platform {

namespace {
std::function<void()> g_hook;
void (*g_sound)() = nullptr;
}  // namespace

void setBeepHook(std::function<void()> hook) { g_hook = std::move(hook); }
void setDefaultBeep(void (*sound)()) { g_sound = sound; }

void beep()
{
    if (g_hook)
        g_hook();
    else if (g_sound)
        g_sound();
}

}  // namespace platform
