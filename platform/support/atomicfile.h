// Whole-file writes that never leave a half-written settings file behind.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Writes data to a temporary file beside path and renames it over path, so that a reader sees either the
// old file or the new one. Returns an empty string on success, else what went wrong (for the user).
QString writeFileAtomically(const QString &path, const QByteArray &data);

}  // namespace platform
