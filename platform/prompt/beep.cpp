// The system beep and its hook.
#include "beep.h"

#include <QApplication>

namespace platform {

namespace {
std::function<void()> g_hook;
}

void setBeepHook(std::function<void()> hook) { g_hook = std::move(hook); }

void beep()
{
    if (g_hook)
        g_hook();
    else if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::beep();
}

}  // namespace platform
