// The password box of the service entries.
#include "servicemenu.h"

#include "platform/prompt/prompt.h"

namespace hvcontrol {

QString askPassword()
{
    platform::InputRequest request;
    request.caption = QStringLiteral("Please enter password:");
    request.password = true;
    return platform::prompt().input(request).value_or(QString());
}

}  // namespace hvcontrol
