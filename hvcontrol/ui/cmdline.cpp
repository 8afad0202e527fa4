// The program's command line as the windows read it.
#include "cmdline.h"

#include "platform/support/settings.h"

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

bool hiddenWordGiven(const QString &key, const QString &defaultDigest)
{
    const QString word = firstCommandLineParameter().toLower();
    return platform::Settings(QStringLiteral("ovradesk")).secretMatches(key, word, defaultDigest);
}

}  // namespace hvcontrol
