// Display-resolution table: res.cfg parsing, defaults, path look-up and value formatting.
#include "access/cinit.h"

#include "support/settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <clocale>

using namespace hvcontrol::access;

namespace {
// Builds a table without touching the disk: the path names no file, so the constructor finds
// nothing to read, and the text then goes straight into ReadResCfg. Tests that use it depend on
// the parser alone and not on the path look-up.
CInit parsed(const QByteArray &text)
{
    CInit t(QStringLiteral("/nonexistent/res.cfg"));
    t.ReadResCfg(text);
    return t;
}

// Empties and recreates the folder on each call, so files left by an earlier run cannot satisfy a
// test. Two tests that pass the same name would wipe each other's files. OVRA_TEST_TMP moves the
// base folder.
QString testDir(const char *name)
{
    const QString base = qEnvironmentVariable("OVRA_TEST_TMP", QDir::tempPath() + QStringLiteral("/hvaccess"));
    const QString dir = base + QLatin1Char('/') + QLatin1String(name);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}
}  // namespace

TEST(ResolutionTable, MissingOrEmptyFileGivesThreeDigitsInBaseUnit)
{
    // A missing file and an empty text must give the same defaults. The class numbers run past 255
    // because a look-up with a large number must also return the default.
    for (const CInit &t : {CInit(QStringLiteral("/nonexistent/res.cfg")), parsed("")}) {
        for (unsigned c : {0u, 7u, 254u, 255u, 1000u}) {
            EXPECT_EQ(t.GetVoltageDigits(c), 3);
            EXPECT_EQ(t.GetCurrentDigits(c), 3);
            EXPECT_EQ(t.GetVoltageExponent(c), 0.0);
            EXPECT_EQ(t.GetCurrentExponent(c), 0.0);
        }
    }
}

TEST(ResolutionTable, ReadsUnitsAndDigits)
{
    // Lines that give no usable class stand between good ones, and class 5 after them must still
    // be read. The literal is split after \xB5 because the A that follows would otherwise be taken
    // as another hex digit of the escape.
    const CInit t = parsed("; header\r\n[voltage]\r\n"
                           "class 3  digits 4  kV\r\n"
                           "class 4  digits 5  V\r\n"
                           "class 300 digits 2 kV\r\n"
                           "digits 2 without a class\r\n"
                           "class 5 digits 12 V\r\n"
                           "[current]\r\n"
                           "class 3 digits 2 \xB5" "A and mA\r\n"
                           "class 4 digits 6 mA\r\n"
                           "class 5 digits 4 A\r\n"
                           "class 6 digits 3 \xC2\xB5" "A\r\n"
                           "[end]\r\n"
                           "class 7 digits 1 kV\r\n");
    EXPECT_EQ(t.GetVoltageExponent(3), 3.0);
    EXPECT_EQ(t.GetVoltageDigits(3), 4);
    EXPECT_EQ(t.GetVoltageExponent(4), 0.0);
    EXPECT_EQ(t.GetVoltageDigits(4), 5);
    EXPECT_EQ(t.GetVoltageDigits(5), 1);  // "12" is stored as its first character
    EXPECT_EQ(t.GetCurrentExponent(3), -6.0);  // micro wins over milli on one line
    EXPECT_EQ(t.GetCurrentDigits(3), 2);
    EXPECT_EQ(t.GetCurrentExponent(4), -3.0);
    EXPECT_EQ(t.GetCurrentExponent(5), 0.0);
    EXPECT_EQ(t.GetCurrentExponent(6), -6.0);  // the micro sign also in UTF-8
    EXPECT_EQ(t.GetVoltageDigits(7), 3);       // after [end]: default
}

TEST(ResolutionTable, LongLinesContinueAsTheNextLine)
{
    // 39 characters per piece: the unit after the cut belongs to the next piece, which has no class.
    const CInit t = parsed("[voltage]\nclass 9 digits 5                          kV\n[current]\n[end]\n");
    // The 5 differs from the default of 3, so the first piece was read, while the exponent stays
    // at its default of 0 because kV fell into the second piece.
    EXPECT_EQ(t.GetVoltageDigits(9), 5);
    EXPECT_EQ(t.GetVoltageExponent(9), 0.0);
}

TEST(ResolutionTable, FormatsValues)
{
    const CInit t = parsed("[voltage]\nclass 3 digits 4 kV\n[current]\nclass 3 digits 3 mA\nclass 4 digits 1 mA\n[end]\n");
    // Decimals are the class's digits less the integer digits of the nominal value in the table's
    // unit. Here 3000 V is 3 kV, one integer digit, so 4 - 1 = 3 decimals and 2500 V gives 2.500.
    EXPECT_EQ(t.FormatValue('V', 3000, 2500, 3), QStringLiteral("2.500"));
    EXPECT_EQ(t.FormatValue('C', 0.004, 0.0015, 3), QStringLiteral("1.50"));
    EXPECT_EQ(t.FormatValue('C', 0.0004, 0.0002, 3), QStringLiteral("0.20"));  // nominal below one unit
    // Resistance takes five decimals here, although the nominal value is 0 and class 3 has its own
    // digits.
    EXPECT_EQ(t.FormatValue('R', 0, 1.5, 3), QStringLiteral("1.50000"));
    EXPECT_EQ(t.FormatValue('X', 1, 1, 3), QString());
    // The nominal 0.04 A is 40 mA, two integer digits against one configured, so the decimals stop
    // at 0 instead of going negative.
    EXPECT_EQ(t.FormatValue('C', 0.04, 0.012, 4), QStringLiteral("12"));  // more integer digits than digits
    // Class 0 has no entry, so the default of 3 digits applies, and a nominal of 0.5 still counts
    // as one integer digit, which leaves two decimals.
    EXPECT_EQ(t.FormatValue('V', 0.5, 0.25, 0), QStringLiteral("0.25"));  // nominal not above 1
}

// Switches the process's number locale to one with a decimal comma (as Qt does from LC_ALL=de_DE.UTF-8),
// building the locale into a temporary folder when the system has none installed.
bool useCommaLocale(const QTemporaryDir &dir)
{
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8"})
        if (std::setlocale(LC_NUMERIC, name))
            return true;
    // The exit code is not looked at; whether the build worked shows in the final setlocale call.
    // LOCPATH must be set before that call, as it tells the C library where to find the new
    // locale.
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                  QStringLiteral("UTF-8"), dir.filePath(QStringLiteral("de_DE.UTF-8"))});
    localedef.waitForFinished(120000);
    qputenv("LOCPATH", dir.path().toLocal8Bit());
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(ResolutionTable, FormatsInTheCLocaleUnderACommaLocale)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (!useCommaLocale(dir))
        GTEST_SKIP() << "no locale with a decimal comma can be made here (localedef and the de_DE source needed)";
    // Without this probe the checks below could pass simply because the locale switch had no
    // effect.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");  // the process now formats with a comma
    const CInit t = parsed("[voltage]\nclass 3 digits 4 kV\n[current]\nclass 3 digits 3 mA\n[end]\n");
    EXPECT_EQ(t.FormatValue('V', 3000, 2500, 3), QStringLiteral("2.500"));
    EXPECT_EQ(t.FormatValue('C', 0.004, 0.0015, 3), QStringLiteral("1.50"));
    EXPECT_EQ(t.FormatValue('C', 0.0004, 0.0002, 3), QStringLiteral("0.20"));
    EXPECT_EQ(t.FormatValue('R', 0, 1.5, 3), QStringLiteral("1.50000"));
    // The locale and the environment belong to the whole process, so later tests would inherit the
    // comma if they were not put back.
    std::setlocale(LC_NUMERIC, "C");
    qunsetenv("LOCPATH");
}

TEST(ResolutionTable, FindsResCfgThroughThePathSetting)
{
    const QString config = testDir("config");
    const QString install = testDir("install");
    QDir(install).mkpath(QStringLiteral("CFG"));
    // Folder and file are spelled in mixed case on purpose: the look-up must find them on a
    // case-sensitive file system too.
    QFile f(install + QStringLiteral("/CFG/Res.CFG"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[voltage]\nclass 2 digits 6 kV\n[current]\n[end]\n");
    f.close();
    // The order matters: the variable is set before the settings object is made, and Path is
    // stored before the table is built, because the default constructor takes no path and can
    // learn the install folder only from the setting.
    qputenv("OVRA_CONFIG_DIR", config.toLocal8Bit());
    platform::Settings(QStringLiteral("ovradesk")).setValue(QStringLiteral("Path"), install);
    const CInit t;
    EXPECT_EQ(t.GetVoltageDigits(2), 6);
    EXPECT_EQ(t.GetVoltageExponent(2), 3.0);
    EXPECT_EQ(CInit::GetPath(QStringLiteral("cfg/x")), install + QStringLiteral("/cfg/x"));
    qunsetenv("OVRA_CONFIG_DIR");
}
