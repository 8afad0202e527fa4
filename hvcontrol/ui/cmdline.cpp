// The program's command line as the windows read it.
#include "cmdline.h"

#include "platform/support/settings.h"

#include <QCoreApplication>
#include <QStringList>

#include "ui/accesscodes.h"

namespace hvcontrol {

namespace {
std::optional<QString> &overridden()
{
    static std::optional<QString> word;
    return word;
}

bool hiddenWordGiven(const ServiceCode &code)
{
    return serviceCodeMatches(code, firstCommandLineParameter().toLower());
}
}  // namespace

void overrideFirstCommandLineParameter(std::optional<QString> word) { overridden() = std::move(word); }

bool calibrationWordGiven()
{
    return hiddenWordGiven({"CalibrationWord", "be70c9c644a8d8c8049149d094e44fd767b18f51a7c3644d7f1e488d05e15d05"});
}

bool quickStatusWordGiven()
{
    return hiddenWordGiven({"StatusWord", "357025bd8dce1074b0d6feea4cdbffc033f29024122df7b3d07705cca5336c33"});
}

QString firstCommandLineParameter()
{
    if (overridden())
        return *overridden();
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
