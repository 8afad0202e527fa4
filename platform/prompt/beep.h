// The default system beep of both programs. A hook replaces the sound (tests count the beeps with it).
#pragma once

#include <functional>

namespace platform {

// Sounds the beep, or calls the hook when one is set; silent without a widget application.
void beep();
// Installs a hook in place of the sound; an empty function restores the sound.
void setBeepHook(std::function<void()> hook);

}  // namespace platform
