// The program's command line as the windows read it.
#include "cmdline.h"

#include <QCoreApplication>
#include <QStringList>

namespace hvcontrol {

QString firstCommandLineParameter()
{
    const QStringList args = QCoreApplication::arguments();
    return args.size() > 1 ? args[1] : QString();
}

bool threadOptionGiven()
{
    return firstCommandLineParameter().compare(QLatin1String("thread"), Qt::CaseInsensitive) == 0;
}

}  // namespace hvcontrol
