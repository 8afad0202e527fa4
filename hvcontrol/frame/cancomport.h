// The main window's view of the access layer's module list (TCANComunicator).
#pragma once

#include "modulelistport.h"

#include <memory>

namespace hvcontrol {

// Creates a new module list over the bound CAN library (the list enables the bus-status timer through the
// main window's log-on service when one is registered).
std::unique_ptr<ModuleListPort> createCanComPort();

}  // namespace hvcontrol
