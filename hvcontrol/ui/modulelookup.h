// Module look-up by display name for the windows' module selectors. The frame owns the module list and
// installs the look-up; windows and dialogs only ever ask through here.
#pragma once

#include <QString>
#include <functional>

namespace hvcontrol {

namespace access {
class CommandObject;
}

// Command object of the first module-list entry with that name, or null (GUI thread).
using ModuleLookup = std::function<access::CommandObject *(const QString &name)>;

// Installs the look-up (the main window does at creation); an empty one uninstalls it.
void setModuleLookup(ModuleLookup lookup);

// Command object of the first module-list entry with that name; null without a look-up or such an entry.
access::CommandObject *findModuleByName(const QString &name);

}  // namespace hvcontrol
