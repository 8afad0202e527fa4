// The program's command line as the windows read it.
#include "cmdline.h"

#include "platform/support/settings.h"

#include <QCoreApplication>
#include <QStringList>

#include "ui/accesscodes.h"

namespace hvcontrol {

namespace {
// Tells which special modes the program was started in by testing one word, the first command-line
// parameter. The tests fetch it anew through firstCommandLineParameter(), where an override set
// earlier hides the real arguments, so a replacement takes effect at the next call.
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
    // The braces build one ServiceCode, which selects the file-local overload rather than the
    // two-string one.
    return hiddenWordGiven({"CalibrationWord", "be70c9c644a8d8c8049149d094e44fd767b18f51a7c3644d7f1e488d05e15d05"});
}

bool quickStatusWordGiven()
{
    return hiddenWordGiven({"StatusWord", "357025bd8dce1074b0d6feea4cdbffc033f29024122df7b3d07705cca5336c33"});
}

bool pwmCalibrationWordGiven()
{
    // Folded to upper case, unlike the lower case of the shared helper, because a digest fits one
    // spelling only.
    return serviceCodeMatches({"PwmCalibrationWord", "ecc9f05332b94c7a1e1208de768c1733249f542045889a44fb17ed70ffddbfe7"},
                              firstCommandLineParameter().toUpper());
}

bool finalCalibrationWordGiven()
{
    return serviceCodeMatches({"FinalCalibrationWord", "ecf08f774c9e0cbb6f6c96ee2a1c906d616a5fef201949cc55f9cd53671e593b"},
                              firstCommandLineParameter().toUpper());
}

QString firstCommandLineParameter()
{
    // An override holding an empty string still counts and reads as no parameter.
    if (overridden())
        return *overridden();
    // Entry 0 is the program name.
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
