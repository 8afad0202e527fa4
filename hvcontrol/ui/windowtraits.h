// What each module window is, as one table: the windows build themselves from their row, and dialogs or
// the frame that need a window's channel count or Scr.cfg pair read it here instead of from the window.
#pragma once

#include "ui/modulewindow.h"

namespace hvcontrol {

// The row of a window (every ModuleWindowId but Count has one).
const ModuleWindowTraits &moduleWindowTraits(access::ModuleWindowId id);

}  // namespace hvcontrol
