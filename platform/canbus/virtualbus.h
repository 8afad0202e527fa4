// A virtual CAN bus server for tests and simulators: the line protocol of QtSerialBus's
// "virtualcan" plugin on a loopback TCP port of our choosing, on its own thread (no Qt).
//
// Clients send "connect:canN", "disconnect:canN" and "canN:<id>#<flags>#<hex data>"; every frame
// line goes to the other clients connected to the same canN as "<id>#<flags>#<hex data>".
// A client that sent "reports:canN" has its frames on canN numbered from 1 and is told the fate of
// those that can change its error state: "unacked:canN <number>" for each frame that no other client
// took (a frame nobody acknowledges), "acked:canN <number>" for the first one that another client took
// after a frame nobody took (and for its first frame after "reports:"). Frames taken in a row cost no
// report. "judge:canN <number>" (sent at a controller reset) asks for the fate of the first frame
// numbered above <number> whichever it is; when such a frame has passed already, the fate of the last
// one comes at once. Reports leave in the order of the frames. A reporting client's last frame that nobody
// took is repeated on the bus as a lone controller repeats it: the first client to connect to that canN
// takes it, and the sender is told "acked:canN <number>" then. Every socket sends without delay.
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
