// The default system beep of both programs. A hook replaces the sound (tests count the beeps with it).
#pragma once

#include <functional>

namespace platform {

// Sounds the beep: the hook when one is set, else the sound of the linked box implementation (none
// without one).
void beep();
// Installs a hook in place of the sound; an empty function restores the sound.
void setBeepHook(std::function<void()> hook);
// The sound itself; the Qt boxes install theirs when they are linked.
void setDefaultBeep(void (*sound)());

}  // namespace platform
