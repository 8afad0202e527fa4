// A virtual CAN bus server for tests and simulators: the line protocol of QtSerialBus's
// "virtualcan" plugin on a loopback TCP port of our choosing, on its own thread (no Qt).
//
// Clients send "connect:canN", "disconnect:canN" and "canN:<id>#<flags>#<hex data>"; every frame
// line goes to the other clients connected to the same canN as "<id>#<flags>#<hex data>".
// A client that sent "unacked:canN" gets the line "unacked:canN" back for each of its frames on
// canN that no other client took (a frame nobody acknowledges); one that sent "acked:canN" gets
// "acked:canN" for each one that another client took. Both reports leave in the order of the
// frames. Every socket sends without delay.
// Not modelled: arbitration, bus load, error frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace canbus {

class VirtualBusServer {
public:
    VirtualBusServer() = default;
    ~VirtualBusServer();
    VirtualBusServer(const VirtualBusServer &) = delete;
    VirtualBusServer &operator=(const VirtualBusServer &) = delete;

    // Listens on address:port (an IPv4 address of this machine, loopback unless a test needs
    // another); port 0 picks a free one. False with a text when it cannot.
    bool start(uint16_t port, std::string *error = nullptr, const std::string &address = "127.0.0.1");
    uint16_t port() const { return m_port; }
    // Closes the listening socket and every client connection (clients see the server go away).
    void stop();
    bool running() const { return m_thread.joinable(); }

private:
    void run();

    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    uint16_t m_port = 0;
    std::thread m_thread;
};

}  // namespace canbus
