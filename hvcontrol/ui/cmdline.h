// The program's command line as the windows read it.
#pragma once

#include <optional>

#include <QString>

namespace hvcontrol {

// First command-line parameter, as given (empty when there is none).
QString firstCommandLineParameter();
// True when the first command-line parameter is "thread" (compared without regard to case): the 16- and
// 8-channel classic windows then refresh from a worker thread.
bool threadOptionGiven();
// Replaces the first parameter for the rest of the run (tests; an empty optional restores the real one).
void overrideFirstCommandLineParameter(std::optional<QString> word);

// The hidden service words of the first parameter, compared in lower case against their settings (hashed;
// the defaults are digests of the words, so the words are not in the program). Only the result is kept.
// Calibration display: raw values, the PWM calibration button.
bool calibrationWordGiven();
// Status words in hexadecimal, reset without asking.
bool quickStatusWordGiven();
// Bus modes of the object-set modules, compared in upper case: PWM calibration (mode 1) and final
// calibration (mode 3).
bool pwmCalibrationWordGiven();
bool finalCalibrationWordGiven();
// True when the first command-line parameter, lower-cased, is the hidden word whose SHA-256 digest the
// program's settings keep under key (defaultDigest when they hold none).
bool hiddenWordGiven(const QString &key, const QString &defaultDigest);

}  // namespace hvcontrol
