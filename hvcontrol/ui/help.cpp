// The program's help.
#include "help.h"

#include "platform/prompt/prompt.h"
#include "platform/support/paths.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace hvcontrol {

// Resolves the path against the working folder on each call, so a changed folder changes which
// file is found; a failed open falls through to the same box as a missing file.
void openProgramHelp()
{
    const QString path = platform::resolvePath(QDir::currentPath(), QStringLiteral("Hlp/ovradesk.hlp"));
    if (QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return;
    platform::messageBox(QStringLiteral("No help file is installed (Hlp/ovradesk.hlp, topic \"Handling\")."),
                         QStringLiteral("ovradesk"));
}

}  // namespace hvcontrol
