// Registry of the window and dialog services the command classes reach.
#include "services.h"

#include <array>
#include <mutex>

namespace hvcontrol::access {

namespace {
struct Registry {
    std::mutex mutex;
    std::array<ModuleWindowService *, size_t(ModuleWindowId::Count)> windows{};
    std::array<TimerControl *, size_t(DialogTimerId::Count)> timers{};
    MainWindowService *main = nullptr;
    CanHardwareService *hardware = nullptr;
};

Registry &registry()
{
    static Registry r;
    return r;
}
}  // namespace

void Services::setModuleWindow(ModuleWindowId id, ModuleWindowService *window)
{
    std::lock_guard lock(registry().mutex);
    registry().windows.at(size_t(id)) = window;
}

ModuleWindowService *Services::moduleWindow(ModuleWindowId id)
{
    std::lock_guard lock(registry().mutex);
    return registry().windows.at(size_t(id));
}

void Services::setDialogTimer(DialogTimerId id, TimerControl *timer)
{
    std::lock_guard lock(registry().mutex);
    registry().timers.at(size_t(id)) = timer;
}

TimerControl *Services::dialogTimer(DialogTimerId id)
{
    std::lock_guard lock(registry().mutex);
    return registry().timers.at(size_t(id));
}

void Services::setMainWindow(MainWindowService *window)
{
    std::lock_guard lock(registry().mutex);
    registry().main = window;
}

MainWindowService *Services::mainWindow()
{
    std::lock_guard lock(registry().mutex);
    return registry().main;
}

void Services::setCanHardware(CanHardwareService *hardware)
{
    std::lock_guard lock(registry().mutex);
    registry().hardware = hardware;
}

uint16_t Services::canLine()
{
    CanHardwareService *hw;
    {
        std::lock_guard lock(registry().mutex);
        hw = registry().hardware;
    }
    return hw ? uint16_t(hw->GetCANLine() & 0x0F) : 0;
}

void Services::clear()
{
    std::lock_guard lock(registry().mutex);
    Registry &r = registry();
    r.windows.fill(nullptr);
    r.timers.fill(nullptr);
    r.main = nullptr;
    r.hardware = nullptr;
}

}  // namespace hvcontrol::access
