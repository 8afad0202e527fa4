// The module window behind a family row's window key. The windows register themselves by key (ui layer);
// the frame adds the one thing only it knows: which windows keep the module list, and their globals.
#pragma once

#include "ui/accessfwd.h"
#include "access/services.h"

#include <functional>

namespace hvcontrol {

class ModuleWindow;

struct WindowRoute {
    ModuleWindow *window = nullptr;  // null while the form does not exist
    // Hands the window the module list; empty for windows that keep none.
    std::function<void(TCANComunicator *list)> setModuleList;
};

WindowRoute windowRoute(access::ModuleWindowId id);

}  // namespace hvcontrol
