// The module window behind a family row's window key: the frame's one place that maps keys to the window
// globals. The module map opens windows, the status poll writes their safety-loop labels and the exit
// stops their refresh workers through it.
#pragma once

#include "ui/accessfwd.h"
#include "access/services.h"

#include <functional>

namespace hvcontrol {

class ModuleWindow;

struct WindowRoute {
    ModuleWindow *window = nullptr;  // null while the form does not exist
    // Gives the window a module: the object as its own class (ModuleEntryInfo::object).
    std::function<void(void *object)> setModule;
    // Hands the window the module list; empty for windows that keep none.
    std::function<void(TCANComunicator *list)> setModuleList;
};

WindowRoute windowRoute(access::ModuleWindowId id);

}  // namespace hvcontrol
