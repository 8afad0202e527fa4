// A module personality with a boot loader in front of its application (by default the classic one:
// entry on the module identifier, commands and answers on the identifier with bit 0 set). While the
// loader runs, the application neither answers nor announces; after a programming it restarts and logs
// on again. The loader's answers pass through the module's fault switches, and it can switch the
// module's power (power-loss faults); a silent module's loader hears nothing.
//
// A Loader offers: a constructor (line, BootLoader::Ids, announces), reply, setPower, active(),
// onFrame(frame, bus), onTick(bus) (true when the application restarted) and powerUp().
#pragma once

#include "bootloader.h"

#include <type_traits>

namespace hvsim {

template <class Application, class Loader = BootLoader>
class WithBootLoader : public Application {
public:
    // Applications made from address and device class.
    WithBootLoader(const DeviceLine &line, int address, int deviceClass)
        requires std::is_constructible_v<Application, int, int>
        : Application(address, deviceClass), m_boot(line, idsOf(uint16_t(0x200 | ((address & 0x3F) << 3))), true)
    {
        connect();
    }
    // Applications made from the description line.
    explicit WithBootLoader(const DeviceLine &line)
        requires std::is_constructible_v<Application, const DeviceLine &>
        : Application(line), m_boot(line, idsOf(this->moduleId()), true)
    {
        connect();
    }

    Loader &bootLoader() { return m_boot; }
    const Loader &bootLoader() const { return m_boot; }

    void onFrame(const Frame &frame, BusPort &bus) override
    {
        if (!this->powered())
            return;
        if (!this->faults.silent && m_boot.onFrame(frame, bus))
            return;
        Application::onFrame(frame, bus);
    }

    void setPowered(bool on) override
    {
        const bool wasOn = this->powered();
        Application::setPowered(on);
        if (on && !wasOn)
            m_boot.powerUp();
    }

protected:
    // Families call this first in their tick; false: the boot loader runs and the tick ends there.
    bool applicationTick(BusPort &bus)
    {
        if (m_boot.onTick(bus))
            this->restartLogOn();
        return !m_boot.active() && !this->faults.silent;
    }

private:
    void connect()
    {
        m_boot.reply = [this](BusPort &bus, const Frame &f) { this->answer(bus, f); };
        m_boot.setPower = [this](bool on) { this->setPowered(on); };
    }
    static BootLoader::Ids idsOf(uint16_t id) { return {id, uint16_t(id | 1), uint16_t(id | 1)}; }
    Loader m_boot;
};

}  // namespace hvsim
