// Logging categories of ovradesk above the access layer.
#include "logging.h"

namespace hvcontrol {
Q_LOGGING_CATEGORY(lcUi, "ovra.hv.ui", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWindows, "ovra.hv.windows", QtWarningMsg)
Q_LOGGING_CATEGORY(lcService, "ovra.hv.service", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFrame, "ovra.hv.frame", QtWarningMsg)
}  // namespace hvcontrol
