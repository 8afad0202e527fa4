// Logging categories of ovradesk above the access layer, one per component: "ovra.hv.ui",
// "ovra.hv.windows", "ovra.hv.service" and "ovra.hv.frame". Debug and info are off unless the user turns
// them on (QT_LOGGING_RULES="ovra.hv.*.debug=true"); warnings go to stderr and are kept for what a user
// has to act on.
#pragma once

#include <QLoggingCategory>

namespace hvcontrol {
Q_DECLARE_LOGGING_CATEGORY(lcUi)
Q_DECLARE_LOGGING_CATEGORY(lcWindows)
Q_DECLARE_LOGGING_CATEGORY(lcService)
Q_DECLARE_LOGGING_CATEGORY(lcFrame)
}  // namespace hvcontrol
