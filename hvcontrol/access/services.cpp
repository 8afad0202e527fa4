// Registry of the window and dialog services the command classes reach.
#include "services.h"

#include <array>
#include <mutex>
#include <type_traits>

namespace hvcontrol::access {

namespace {
// Keeps one process-wide table of plain service pointers, filled by the setters and read by the
// getters. Both go through store() and load(), which hold the mutex just long enough to copy one
// pointer; unset slots read as nullptr.
struct Registry {
    std::mutex mutex;
    std::array<ModuleWindowService *, size_t(ModuleWindowId::Count)> windows{};
    std::array<TimerControl *, size_t(DialogTimerId::Count)> timers{};
    MainWindowService *main = nullptr;
    CanHardwareService *hardware = nullptr;
};

Registry &registry()
{
    // Built on the first call, so registration works however early it comes.
    static Registry r;
    return r;
}

// Every slot is read and written under the registry lock.
template <class T>
void store(T &slot, std::type_identity_t<T> value)
{
    std::lock_guard lock(registry().mutex);
    slot = value;
}

template <class T>
T load(const T &slot)
{
    std::lock_guard lock(registry().mutex);
    return slot;
}
}  // namespace

void Services::setModuleWindow(ModuleWindowId id, ModuleWindowService *window)
{
    // at() throws std::out_of_range for an id such as Count, which has no slot.
    store(registry().windows.at(size_t(id)), window);
}

ModuleWindowService *Services::moduleWindow(ModuleWindowId id) { return load(registry().windows.at(size_t(id))); }

void Services::setDialogTimer(DialogTimerId id, TimerControl *timer) { store(registry().timers.at(size_t(id)), timer); }

TimerControl *Services::dialogTimer(DialogTimerId id) { return load(registry().timers.at(size_t(id))); }

void Services::setMainWindow(MainWindowService *window) { store(registry().main, window); }

MainWindowService *Services::mainWindow() { return load(registry().main); }

void Services::setCanHardware(CanHardwareService *hardware) { store(registry().hardware, hardware); }

int Services::canHardwareType()
{
    // The lock is already released when the service is called, so the service may use the registry
    // itself.
    CanHardwareService *hw = load(registry().hardware);
    return hw ? hw->hardwareType() : -1;
}

uint16_t Services::canLine()
{
    CanHardwareService *hw = load(registry().hardware);
    // The mask keeps the line within 0..15: 0x12 gives 2.
    return hw ? uint16_t(hw->GetCANLine() & 0x0F) : 0;
}

void Services::clear()
{
    // One lock covers the whole reset; calling store() under it would lock the non-recursive mutex
    // twice.
    std::lock_guard lock(registry().mutex);
    Registry &r = registry();
    r.windows.fill(nullptr);
    r.timers.fill(nullptr);
    r.main = nullptr;
    r.hardware = nullptr;
}

}  // namespace hvcontrol::access
