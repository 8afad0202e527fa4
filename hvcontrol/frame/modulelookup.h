// Module look-up by display name for the windows' module selectors (the main window's FindModule).
#pragma once

#include <QString>

namespace hvcontrol {

// Command object of the first module-list entry with that name; null without a main window, a module list
// or such an entry.
void *findModuleByName(const QString &name);

}  // namespace hvcontrol
