// Program settings (one INI file per program) and secrets stored as SHA-256 hashes.
#pragma once

#include <QString>
#include <QVariant>

namespace platform {

// The settings file of a program: $OVRA_CONFIG_DIR/<program>.ini when that variable is set (tests),
// else <user config folder>/<program>/<program>.ini. A missing key gives its default.
class Settings {
public:
    explicit Settings(const QString &program);
    QString filePath() const { return m_path; }

    QVariant value(const QString &key, const QVariant &defaultValue = {}) const;
    QString text(const QString &key, const QString &defaultValue = {}) const;
    int integer(const QString &key, int defaultValue) const;
    void setValue(const QString &key, const QVariant &value);

    // Secrets (access codes, hidden words) are kept as hex SHA-256 digests under the key; defaultDigest is
    // the digest taken when the key is missing, so the plain word never sits in the program. Compares the
    // typed text without ever storing or logging it; an empty text never matches.
    bool secretMatches(const QString &key, const QString &typed, const QString &defaultDigest) const;
    void setSecret(const QString &key, const QString &plain);

    static QString sha256Hex(const QString &plain);

private:
    QString m_path;
};

}  // namespace platform
