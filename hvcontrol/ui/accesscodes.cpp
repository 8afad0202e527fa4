// Service access codes of the module windows.
#include "accesscodes.h"

#include "platform/support/settings.h"

namespace hvcontrol {

bool serviceCodeMatches(const ServiceCode &code, const QString &typed)
{
    if (typed.isEmpty())
        return false;
    const QString stored = platform::Settings(QStringLiteral("ovradesk"))
                               .text(QLatin1String(code.setting), QLatin1String(code.defaultDigest))
                               .trimmed()
                               .toLower();
    return platform::Settings::sha256Hex(typed) == stored;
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
