// The module a service dialog acts on: the one shown by the window that serves the module's device class
// (the family table names that window), never a module another window shows.
#pragma once

#include "access/families.h"
#include "access/services.h"
#include "platform/prompt/prompt.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace hvcontrol::service {

// The window registered for the family of the device class; null for classes no window serves.
inline access::ModuleWindowService *servingWindow(uint8_t deviceClass)
{
    const access::ModuleFamily &family = access::moduleFamily(deviceClass);
    return family.window ? access::Services::moduleWindow(*family.window) : nullptr;
}

// The module that window shows, as its command class; null when there is none or it is of another class.
template <class Module>
Module *servedModule(uint8_t deviceClass)
{
    access::ModuleWindowService *window = servingWindow(deviceClass);
    return window ? dynamic_cast<Module *>(window->GetModule()) : nullptr;
}

// A dialog that polls the module of the window serving a device class keeps that window's refresh stopped
// while it is open (the two would talk to one module object), and restarts it when it closes, unless the
// window was closed meanwhile or shows no module. A second window can open the dialog while it is open and
// so change the class it serves: every window paused is kept until the close, so none stays frozen.
class PausedRefreshes {
public:
    void pause(uint8_t deviceClass)
    {
        const std::optional<access::ModuleWindowId> id = access::moduleFamily(deviceClass).window;
        access::ModuleWindowService *w = id ? access::Services::moduleWindow(*id) : nullptr;
        if (!w)
            return;
        w->TimerHVChRefresh().setEnabled(false);
        if (std::find(m_paused.begin(), m_paused.end(), *id) == m_paused.end())
            m_paused.push_back(*id);
    }
    void resumeAll()
    {
        for (const access::ModuleWindowId id : m_paused)
            if (access::ModuleWindowService *w = access::Services::moduleWindow(id); w && w->GetModule() && w->isShown())
                w->TimerHVChRefresh().setEnabled(true);
        m_paused.clear();
    }

private:
    std::vector<access::ModuleWindowId> m_paused;
};

// The bit rates (kbit/s) the configuration dialogs let a module take.
constexpr bool allowedBitRate(long long kbits)
{
    return kbits == 20 || kbits == 50 || kbits == 100 || kbits == 125 || kbits == 250;
}
// The refusal of any other bit rate.
inline void refuseBitRate()
{
    platform::messageBox(QStringLiteral("Wrong bitrate, only 20, 50, 100, 125 or 250 kbit/s allowed!"),
                         QStringLiteral("ovraHVM"));
}

// Fixed-point text with at least minInt integer digits (zero-padded) and the given decimals: the
// patterns "00.00" (2, 2), "0.000" (1, 3) and "##0." (1, 0).
inline QString patternText(double value, int minInt, int decimals)
{
    QString text = QString::number(value < 0 ? -value : value, 'f', decimals);
    const int point = decimals > 0 ? int(text.indexOf(QLatin1Char('.'))) : int(text.size());
    if (point < minInt)
        text.prepend(QString(minInt - point, QLatin1Char('0')));
    const bool zero = text.count(QLatin1Char('0')) + (decimals > 0 ? 1 : 0) == text.size();
    return value < 0 && !zero ? QLatin1Char('-') + text : text;
}

}  // namespace hvcontrol::service
