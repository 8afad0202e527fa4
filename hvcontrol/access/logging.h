// Logging category of the access layer: "ovra.hv.access". Debug and info are off unless the user turns
// them on (QT_LOGGING_RULES="ovra.hv.*.debug=true"); warnings go to stderr.
#pragma once

#include <QLoggingCategory>

namespace hvcontrol::access {
Q_DECLARE_LOGGING_CATEGORY(lcAccess)
}
