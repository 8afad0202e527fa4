// A module personality with the classic boot loader in front of its application: entry on the module
// identifier, commands and answers on the identifier with bit 0 set. While the loader runs, the
// application neither answers nor announces; after the last record it restarts and logs on again.
#pragma once

#include "bootloader.h"

namespace hvsim {

template <class Application>
class WithBootLoader : public Application {
public:
    WithBootLoader(const DeviceLine &line, int address, int deviceClass)
        : Application(address, deviceClass),
          m_boot(line, idsOf(uint16_t(0x200 | ((address & 0x3F) << 3))), true)
    {
        m_boot.reply = [this](BusPort &bus, const Frame &f) { this->answer(bus, f); };
        m_boot.setPower = [this](bool on) { this->setPowered(on); };
    }

    BootLoader &bootLoader() { return m_boot; }
    const BootLoader &bootLoader() const { return m_boot; }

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
    static BootLoader::Ids idsOf(uint16_t id) { return {id, uint16_t(id | 1), uint16_t(id | 1)}; }
    BootLoader m_boot;
};

}  // namespace hvsim
