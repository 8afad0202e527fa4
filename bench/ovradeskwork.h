// The work folder of an ovradesk benchmark: made the current folder, with a Can.cfg for the virtual adapter (USB
// adapter, CAN line 0, 125 kbit/s), as the program's first start writes it.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace bench {

// Before the application object: offscreen, with the program's settings in the work folder.
inline void setOvradeskEnvironment(const QString &folder)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("OVRA_CONFIG_DIR", folder.toLocal8Bit());
}

inline bool enterOvradeskWork(const QString &folder)
{
    QDir::setCurrent(folder);
    QDir().mkpath(QStringLiteral("CFG"));
    QFile can(QStringLiteral("CFG/Can.cfg"));
    return can.open(QIODevice::WriteOnly) && can.write("3\n0\n0\n125\n1\n0\n0\n") >= 0;
}

}  // namespace bench
