// The program's command line as the windows read it.
#pragma once

#include <QString>

namespace hvcontrol {

// First command-line parameter, as given (empty when there is none).
QString firstCommandLineParameter();
// True when the first command-line parameter is "thread" (compared without regard to case): the 16- and
// 8-channel classic windows then refresh from a worker thread.
bool threadOptionGiven();
// True when the first command-line parameter, lower-cased, is the hidden word whose SHA-256 digest the
// program's settings keep under key (defaultDigest when they hold none).
bool hiddenWordGiven(const QString &key, const QString &defaultDigest);

}  // namespace hvcontrol
