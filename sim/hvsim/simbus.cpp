// SimBus test fixture.
#include "hvsim/simbus.h"

#include <cstdlib>

namespace hvsim {

// Starts the server, adds the devices and then joins the node, in that order because the bus name
// needs the server's port. The first failure ends the sequence and leaves its text in m_error. The
// destructor stops the node before the server.
SimBus::SimBus(const std::string &description, int channel, bool setEnv) : m_channel(channel)
{
    std::string err;
    if (!m_server.start(0, &err)) {
        m_error = err;
        return;
    }
    if (!m_node.addDevices(description, &err)) {
        m_error = "description: " + err;
        return;
    }
    if (!m_node.start(canbusName(), &err)) {
        m_error = err;
        return;
    }
    if (setEnv)
        ::setenv("OVRA_CANBUS", canbusName().c_str(), 1);
}

SimBus::~SimBus()
{
    m_node.stop();
    m_server.stop();
}

std::string SimBus::canbusName() const
{
    return "virtualcan:tcp://127.0.0.1:" + std::to_string(m_server.port()) + "/can" + std::to_string(m_channel);
}

}  // namespace hvsim
