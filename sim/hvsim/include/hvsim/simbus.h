// Test fixture: the simulator in-process on its own virtual CAN bus.
//
//   hvsim::SimBus bus("module address=3 class=6\n");
//   ASSERT_TRUE(bus.ok()) << bus.error();
//   // OVRA_CANBUS now names bus.canbusName(), "virtualcan:tcp://127.0.0.1:<port>/can0", so a CAN
//   // access library loaded (or initialised) after this point joins the same bus.
//   bus.withDevice<hvsim::GenericModule>(0, [](hvsim::GenericModule &m) { m.faults.silent = true; });
//
// The fixture runs a virtual bus server on a free loopback port (each fixture its own port, so
// tests run in parallel) and a bus node on it. It works in a process with or without a
// QApplication, and beside libraries that carry their own copy of platform/canbus: none of them
// creates or destroys a Q(Core)Application. The destructor stops the node and the server; create
// the fixture before the library is initialised and release the library's adapters first.
//
// Not modelled: arbitration, bit timing, bus load, error frames.
#pragma once

#include "hvsim/device.h"
#include "hvsim/node.h"

#include "canbus/virtualbus.h"

#include <functional>
#include <string>

namespace hvsim {

class SimBus {
public:
    // channel: the virtual interface "can0" or "can1". setEnv: point OVRA_CANBUS at this bus.
    explicit SimBus(const std::string &description, int channel = 0, bool setEnv = true);
    ~SimBus();

    bool ok() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }
    std::string canbusName() const;  // "virtualcan:tcp://127.0.0.1:<port>/canN"
    uint16_t port() const { return m_server.port(); }
    BusNode &node() { return m_node; }

    // Thread-safe access to the devices (in description order) while the node is held.
    void withDevices(const std::function<void(std::vector<Device *> &)> &fn) { m_node.withDevices(fn); }
    template <class T>
    void withDevice(size_t index, const std::function<void(T &)> &fn)
    {
        m_node.withDevices([&](std::vector<Device *> &devs) {
            if (index < devs.size())
                if (T *t = dynamic_cast<T *>(devs[index]))
                    fn(*t);
        });
    }

    // Takes the bus server away (clients see it go, as when the simulator process ends).
    void stopServer() { m_server.stop(); }

private:
    canbus::VirtualBusServer m_server;
    BusNode m_node;
    int m_channel;
    std::string m_error;
};

}  // namespace hvsim
