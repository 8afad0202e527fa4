// A stand-in for the kernel's raw CAN socket, for tests on a kernel without CAN: while it lives, an adapter
// "socketcan:<interface>" gets one end of a socket pair that carries the kernel's CAN frame records
// (struct can_frame, one a message), and the test speaks on the other end as the bus would.
#pragma once

#include "canbus/canbus.h"

#include <linux/can.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace platform::test {

class RawCanStandIn {
public:
    RawCanStandIn()
    {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, m_fds) != 0)
            m_fds[0] = m_fds[1] = -1;
        const int adapterEnd = m_fds[0];
        canbus::setRawCanOpener([adapterEnd](const std::string &, std::string *error) {
            const int fd = ::dup(adapterEnd);
            if (fd < 0)
                *error = "no stand-in socket";
            return fd;
        });
    }
    ~RawCanStandIn()
    {
        canbus::setRawCanOpener({});
        for (int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
    }
    RawCanStandIn(const RawCanStandIn &) = delete;
    RawCanStandIn &operator=(const RawCanStandIn &) = delete;

    bool ok() const { return m_fds[1] >= 0; }
    // The bus's end: what the adapter sends comes out here, what is put in reaches the adapter.
    int busEnd() const { return m_fds[1]; }

    bool put(const can_frame &cf) { return ::send(m_fds[1], &cf, sizeof cf, MSG_NOSIGNAL) == ssize_t(sizeof cf); }
    // The next record the adapter sent, waiting up to timeoutMs; false when none came.
    bool take(can_frame *cf, int timeoutMs)
    {
        pollfd p{m_fds[1], POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1 && ::recv(m_fds[1], cf, sizeof *cf, MSG_DONTWAIT) == ssize_t(sizeof *cf);
    }
    // The adapter's end goes away, as an interface that vanishes.
    void closeBusEnd()
    {
        ::close(m_fds[1]);
        m_fds[1] = -1;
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
    int m_fds[2] = {-1, -1};
};

}  // namespace platform::test
