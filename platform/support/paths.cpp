// Case-insensitive resolution of the working-folder files that the programs spell several ways.
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

// Finds the program's folder and turns loosely spelled relative paths into the spelling on disk.
// resolvePath() walks down from the base one component at a time, and resolvePathForWrite() adds
// the creation of the parent folders.
QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object the folder comes from Linux's link to the running executable,
    // with the file name cut off.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

QString resolvePath(const QString &base, const QString &relative)
{
    QString rel = relative;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (rel.startsWith(QStringLiteral("./")))
        rel.remove(0, 2);
    const QStringList parts = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = base.isEmpty() ? QStringLiteral(".") : base;
    bool exists = QFileInfo(current).isDir();
    for (const QString &part : parts) {
        QString next = part;
        // Once exists is false, this and all later components are copied as given.
        if (part == QStringLiteral(".."))
            exists = false;  // never reinterpret a parent step; keep it literal
        if (exists) {
            const QDir dir(current);
            const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            bool found = false;
            // An exact match goes first, so where both "CFG" and "cfg" exist the caller's spelling
            // picks the folder.
            for (const QString &e : entries) {
                if (e == part) { found = true; next = e; break; }
            }
            if (!found) {
                for (const QString &e : entries) {
                    if (e.compare(part, Qt::CaseInsensitive) == 0) { found = true; next = e; break; }
                }
            }
            exists = found;
        }
        current = current + QLatin1Char('/') + next;
    }
    return QDir::cleanPath(current);
}

QString resolvePathForWrite(const QString &base, const QString &relative)
{
    const QString path = resolvePath(base, relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

}  // namespace platform
