// The program's help: Hlp/ovradesk.hlp, topic "Handling", in the desktop's viewer.
#pragma once

namespace hvcontrol {

// Opens the help file when it exists and the desktop can show it; otherwise says that none is installed.
void openProgramHelp();

}  // namespace hvcontrol
