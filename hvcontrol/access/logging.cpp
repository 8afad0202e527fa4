// Logging category of the access layer.
#include "logging.h"

namespace hvcontrol::access {
Q_LOGGING_CATEGORY(lcAccess, "ovra.hv.access", QtWarningMsg)
}
