// Service access codes of the module windows.
#include "accesscodes.h"

#include "platform/support/settings.h"

namespace hvcontrol {

// Checks a typed text against the service codes. An empty text is refused before the settings are
// consulted; enter assigns all five flags from the same text, so a flag set by an earlier entry
// does not survive a mismatch.
bool serviceCodeMatches(const ServiceCode &code, const QString &typed)
{
    return !typed.isEmpty() && platform::Settings(QStringLiteral("ovradesk"))
                                   .secretMatches(QLatin1String(code.setting), typed, QLatin1String(code.defaultDigest));
}

void ServiceAccess::enter(const QString &typed)
{
    firmware = serviceCodeMatches(kFirmwareCode, typed);
    adjustment = serviceCodeMatches(kAdjustmentCode, typed);
    setup = serviceCodeMatches(kSetupCode, typed);
    koru = serviceCodeMatches(kKoRuCode, typed);
    wattages = serviceCodeMatches(kWattagesCode, typed);
}

}  // namespace hvcontrol
