// Program settings in INI format; secrets only as hashes.
#include "settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

// Keeps a program's settings in one INI file, whose path is fixed here for the object's life. Each
// read or write opens its own QSettings on that path, so no open file object is shared between
// calls. Typed reads and secretMatches() go through value(), setSecret() through setValue().
Settings::Settings(const QString &program)
{
    const QByteArray dir = qgetenv("OVRA_CONFIG_DIR");
    if (!dir.isEmpty()) {
        m_path = QDir(QString::fromLocal8Bit(dir)).filePath(program + QStringLiteral(".ini"));
    } else {
        QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.config");
        m_path = base + QLatin1Char('/') + program + QLatin1Char('/') + program + QStringLiteral(".ini");
    }
}

QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    QSettings s(m_path, QSettings::IniFormat);
    return s.value(key, defaultValue);
}

QString Settings::text(const QString &key, const QString &defaultValue) const
{
    return value(key, defaultValue).toString();
}

int Settings::integer(const QString &key, int defaultValue) const
{
    bool ok = false;
    int v = value(key, defaultValue).toInt(&ok);
    // An entry that is present but not a number, such as "abc", also gives the default.
    return ok ? v : defaultValue;
}

void Settings::setValue(const QString &key, const QVariant &v)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSettings s(m_path, QSettings::IniFormat);
    s.setValue(key, v);
    s.sync();
}

QString Settings::sha256Hex(const QString &plain)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(plain.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool Settings::secretMatches(const QString &key, const QString &typed, const QString &defaultDigest) const
{
    // Checked before hashing, because empty text has a valid digest too and would match if that
    // one were stored.
    if (typed.isEmpty())
        return false;
    // sha256Hex() gives lower-case digits, so a digest entered by hand in capitals or with spaces
    // around it still matches.
    const QString stored = text(key, defaultDigest).trimmed().toLower();
    return sha256Hex(typed) == stored;
}

void Settings::setSecret(const QString &key, const QString &plain) { setValue(key, sha256Hex(plain)); }

}  // namespace platform
