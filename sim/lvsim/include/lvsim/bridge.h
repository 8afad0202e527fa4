// Puts a simulated controller behind the simulated USB bridge: a Unix-domain socket "<name>.sock" in a
// folder, speaking the bridge socket protocol (I product strings, D bytes, L line, M modem, F flush).
#pragma once

#include "lvsim/controller.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace sim::lvsim {

class Bridge {
public:
    // Listens at folder/name.sock (the folder is created). The controller must outlive the bridge.
    Bridge(Controller &controller, std::string folder, std::string name);
    ~Bridge();
    Bridge(const Bridge &) = delete;
    Bridge &operator=(const Bridge &) = delete;

    bool start(std::string *error = nullptr);
    void stop();
    // Unplug: closes the connection and removes the socket; plug() listens again.
    void unplug();
    bool plug();
    bool plugged() const { return m_listenFd >= 0; }
    std::string socketPath() const { return m_path; }
    int connections() const { return m_connections.load(); }
    bool connected() const { return m_connected.load(); }
    // Answers the stall and repeat faults still hold back (copies still to be sent included).
    int heldAnswers() const { return m_held.load(); }
    // A bridge that stops reading its end of the link: the host's bytes stay in the socket until it reads
    // again (the host's writes then fill it and time out); answers already on their way still go out.
    void setReading(bool reading);
    bool reading() const { return m_reading.load(); }

private:
    void run();
    void closeAll();

    Controller &m_controller;
    std::string m_folder, m_name, m_path;
    std::atomic<int> m_listenFd{-1};
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_unplug{false};
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_held{0};
    std::atomic<bool> m_reading{true};
};

}  // namespace sim::lvsim
