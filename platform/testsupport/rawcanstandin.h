// A stand-in for the kernel's raw CAN socket, for tests on a kernel without CAN: while it lives, an adapter
// "socketcan:<interface>" opens a socket that carries the kernel's CAN frame records (struct can_frame, one
// a message) and fails as the kernel's raw CAN socket does, and the test speaks on the other end as the
// bus and the interface would:
// - the socket is non-blocking: a read with nothing there finds EAGAIN, never an end of stream;
// - the interface going down, or away, is an error that the socket holds and tells once (ENETDOWN,
//   ENODEV), to whichever call comes first, a read or a send, and the socket turns readable for it;
// - while the interface is down no frame arrives and a send fails with ENETDOWN; a socket opened on it
//   then holds ENETDOWN from the start (as the kernel's bind does);
// - an interface that went away leaves its sockets unbound for good (nothing arrives, a send fails
//   with ENXIO), and no socket opens on it until it is back;
// - a full send queue: EAGAIN once the bus end stops reading and the socket's buffer is full (a few
//   hundred frames, as the kernel's socket buffer), ENOBUFS while the interface's transmit queue is full;
// - the controller's state, as the kernel's interface state tells it.
// Each open is a socket of its own, as the kernel's; they share one bus end (the frames of an old socket
// that was not read are not lost with it, which no test relies on).
#pragma once

#include "canbus/canbus.h"

#include <linux/can.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::test {

class RawCanStandIn {
public:
    RawCanStandIn() : m_shared(std::make_shared<Shared>())
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        m_shared->adapterEnd = fds[0];
        m_shared->busEnd = fds[1];
        std::shared_ptr<Shared> shared = m_shared;
        canbus::setRawCanOpener([shared](const std::string &iface, std::string *error) { return shared->open(iface, error); });
    }
    ~RawCanStandIn()
    {
        canbus::setRawCanOpener({});
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        for (int *fd : {&m_shared->adapterEnd, &m_shared->busEnd})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }
    RawCanStandIn(const RawCanStandIn &) = delete;
    RawCanStandIn &operator=(const RawCanStandIn &) = delete;

    bool ok() const { return m_shared->busEnd >= 0; }
    // The bus's end, to wait on for what the adapter sends (take() reads it).
    int busEnd() const { return m_shared->busEnd; }

    // A frame from the bus: false when the interface delivers none (down, or gone).
    bool put(const can_frame &cf)
    {
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            if (m_shared->link != Link::Up)
                return false;
        }
        return ::send(m_shared->busEnd, &cf, sizeof cf, MSG_NOSIGNAL) == ssize_t(sizeof cf);
    }
    // The next record the adapter sent, waiting up to timeoutMs; false when none came.
    bool take(can_frame *cf, int timeoutMs)
    {
        pollfd p{m_shared->busEnd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1 && ::recv(m_shared->busEnd, cf, sizeof *cf, MSG_DONTWAIT) == ssize_t(sizeof *cf);
    }

    // "ip link set can0 down" and "up" (how a user changes the bit rate, or restarts a controller).
    void takeDown() { m_shared->event(Link::Down, ENETDOWN); }
    void bringUp() { m_shared->event(Link::Up, 0); }
    // The adapter unplugged, and plugged in again.
    void unplug() { m_shared->event(Link::Gone, ENODEV); }
    void plugIn() { m_shared->event(Link::Up, 0); }
    // The interface's transmit queue full (every send fails with ENOBUFS), or not.
    void setTransmitQueueFull(bool full)
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->refusal = full ? ENOBUFS : 0;
    }
    // The controller's state as the kernel's interface state tells it (nullopt: it tells none, as vcan).
    void setControllerState(std::optional<canbus::BusStatus> state)
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->controller = state;
    }
    // How long the kernel takes to tell the controller's state.
    void setControllerAnswerDelay(int ms) { m_shared->answerDelayMs = ms; }
    // Sockets opened so far.
    int opens() const
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        return int(m_shared->sockets);
    }

    static can_frame record(canid_t id, std::initializer_list<uint8_t> bytes)
    {
        can_frame cf{};
        cf.can_id = id;
        for (uint8_t b : bytes)
            cf.data[cf.len++] = b;
        return cf;
    }

private:
    enum class Link { Up, Down, Gone };

    // Shared with the sockets the adapter holds, which may outlive the stand-in (they then find no bus).
    struct Shared : std::enable_shared_from_this<Shared> {
        mutable std::mutex mutex;
        int adapterEnd = -1;
        int busEnd = -1;
        Link link = Link::Up;
        uint64_t sockets = 0;  // the newest socket's number: the interface's events reach it (older ones are closed)
        int pending = 0;       // the error the newest socket holds, told once
        bool unbound = false;  // the newest socket lost its interface
        int refusal = 0;       // what a send meets while the transmit queue is full
        std::optional<canbus::BusStatus> controller;
        std::atomic<int> answerDelayMs{0};

        canbus::RawCanSocket open(const std::string &iface, std::string *error)
        {
            std::lock_guard<std::mutex> lock(mutex);
            canbus::RawCanSocket s;
            if (link == Link::Gone || adapterEnd < 0) {
                *error = "no CAN interface \"" + iface + "\"";
                return s;
            }
            s.fd = ::dup(adapterEnd);
            if (s.fd < 0) {
                *error = std::strerror(errno);
                return s;
            }
            const uint64_t number = ++sockets;
            unbound = false;
            pending = 0;
            if (link == Link::Down)
                holdLocked(ENETDOWN);
            auto self = shared_from_this();
            s.receive = [self, number](int fd, void *buf, size_t size) { return self->receive(number, fd, buf, size); };
            s.send = [self, number](int fd, const void *buf, size_t size) { return self->send(number, fd, buf, size); };
            s.controllerState = [self] {
                if (const int ms = self->answerDelayMs)
                    ::usleep(useconds_t(ms) * 1000);
                std::lock_guard<std::mutex> l(self->mutex);
                return self->controller;
            };
            return s;
        }

        void event(Link to, int error)
        {
            std::lock_guard<std::mutex> lock(mutex);
            link = to;
            if (to == Link::Gone)
                unbound = true;
            if (error && sockets)
                holdLocked(error);
        }

        // The newest socket holds error: it turns readable (a record of one byte, which no read returns).
        void holdLocked(int error)
        {
            pending = error;
            if (busEnd >= 0)
                (void)!::send(busEnd, "!", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }

        ssize_t receive(uint64_t number, int fd, void *buf, size_t size)
        {
            bool deaf;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (number == sockets && pending) {
                    errno = pending;
                    pending = 0;
                    return -1;
                }
                deaf = number != sockets || unbound;
            }
            for (;;) {
                const ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
                if (n == 1 || (n > 0 && deaf))  // a wake-up for an error; a frame for a socket without interface
                    continue;
                if (n == 0) {  // the stand-in is gone: a raw socket has no end of stream
                    errno = EAGAIN;
                    return -1;
                }
                return n;
            }
        }

        ssize_t send(uint64_t number, int fd, const void *buf, size_t size)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (number == sockets && pending) {
                    errno = pending;
                    pending = 0;
                    return -1;
                }
                const int error = number != sockets || unbound ? ENXIO : link == Link::Down ? ENETDOWN : refusal;
                if (error) {
                    errno = error;
                    return -1;
                }
            }
            const ssize_t n = ::send(fd, buf, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            return n < 0 && errno == EPIPE ? ssize_t(size) : n;  // no bus end: the frame goes nowhere
        }
    };

    std::shared_ptr<Shared> m_shared;
};

}  // namespace platform::test
