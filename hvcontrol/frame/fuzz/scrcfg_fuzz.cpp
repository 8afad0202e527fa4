// CFG/Scr.cfg is a file from outside: any bytes must give every window a position (read from the file in
// a folder of the fuzzer's own) without fault.
#include "reach.h"
#include "ui/scrcfg.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {
ovrafuzz::Reach g_position("readScreenPosition: a position read from the file");

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The folder the file is written to (the reader looks in the working folder's CFG).
const QString &folder()
{
    static QTemporaryDir dir;
    static const bool entered = dir.isValid() && QDir().mkpath(dir.filePath(QStringLiteral("CFG"))) &&
                                QDir::setCurrent(dir.path());
    check(entered);
    static const QString path = dir.path();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QFile file(QDir(folder()).filePath(QStringLiteral("CFG/Scr.cfg")));
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (size > 0)
        check(file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size)) == static_cast<qint64>(size));
    file.close();
    for (int k = 1; k <= 24; ++k) {
        int top = -7, left = -7;
        check(hvcontrol::readScreenPosition(k, top, left));
        if (top != 0 || left != 0)
            g_position.hit();
        // The window takes the pair as read.
        const QPoint p = hvcontrol::screenPosition(k, 1, 1);
        check(p.x() == left && p.y() == top);
    }
    return 0;
}
