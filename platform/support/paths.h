// Paths: the program's own folder and case-insensitive look-up of working-folder files.
#pragma once

#include <QString>

namespace platform {

// Folder of the running program (where ovradesk finds its CAN library).
QString programFolder();

// Resolves a relative path such as "CFG/Can.cfg" under base, matching every component without regard to
// case. An existing file or folder is returned with its real spelling; components that do not exist keep
// the spelling given (so a new file is created as the caller spells it). Backslashes count as separators.
QString resolvePath(const QString &base, const QString &relative);

// As resolvePath, then creates the missing parent folders; returns the full file path.
QString resolvePathForWrite(const QString &base, const QString &relative);

}  // namespace platform
