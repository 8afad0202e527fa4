// The one path of every user's command while an exchange runs: input held and given afterwards.
#pragma once

namespace xakvo {

// While an exchange of the GUI thread lets events through (its "Communication Problem" box, its drain of
// late answers), every mouse button, key, wheel and shortcut event meant for any window of the program
// (main window, dialogs, the file dialogs) is held, and given to its window, in order, once that exchange
// has ended: a command given then (a click on a line, a menu, ON/OFF, OK, a save or a read) is carried out
// after it, never refused beside it. Left alone: input for the box itself (its CANCEL, Escape) and for a
// modal box opened on top of the exchange (it could not end before the box does), and window events
// (paint, move, a window's close). GUI thread.
void installInputHold();
void uninstallInputHold();
// Events held now (tests).
int heldInputEvents();

}  // namespace xakvo
