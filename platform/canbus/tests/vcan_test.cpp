// The kernel's own raw CAN socket on a virtual CAN interface (vcan) that is up, where the kernel has one.
#include "canbus/canbus.h"
#include "testsupport/testwait.h"
#include "testsupport/transporthold.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/can.h>
#include <net/if_arp.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using platform::test::holdTransportThread;
using platform::test::waitUntil;

// A CAN interface of this machine that is up and has no hardware behind it (vcan), or empty.
std::string virtualCanInterface()
{
    std::string found;
    if (DIR *dir = opendir("/sys/class/net")) {
        while (dirent *e = readdir(dir)) {
            const std::string base = std::string("/sys/class/net/") + e->d_name;
            int type = 0;
            unsigned flags = 0;
            std::ifstream(base + "/type") >> type;
            std::ifstream(base + "/flags") >> std::hex >> flags;
            if (found.empty() && type == ARPHRD_CAN && (flags & IFF_UP) && access((base + "/device").c_str(), F_OK) != 0)
                found = e->d_name;
        }
        closedir(dir);
    }
    return found;
}

// The test's own raw socket on the interface (the kernel's records, not the adapter's reading of them).
int rawSocket(const std::string &iface)
{
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = int(::if_nametoindex(iface.c_str()));
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Frames go out as the kernel's records and come in from them, and a frame on the interface is read at
// once while the transport thread is held.
TEST(VirtualCan, TheAdapterReadsAndWritesTheKernelsRawCanSocket)
{
    const int probe = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (probe < 0)
        GTEST_SKIP() << "this machine lacks the kernel's CAN family (no raw CAN socket: " << std::strerror(errno) << ")";
    ::close(probe);
    const std::string iface = virtualCanInterface();
    if (iface.empty())
        GTEST_SKIP() << "this machine lacks a virtual CAN interface that is up "
                        "(ip link add dev vcan0 type vcan; ip link set vcan0 up)";
    const int peer = rawSocket(iface);
    ASSERT_GE(peer, 0) << std::strerror(errno);

    std::string err;
    auto a = canbus::Adapter::open("socketcan:" + iface, &err);
    ASSERT_TRUE(a) << err;
    a->setDirectSend(true);
    canbus::Frame out;
    out.id = 0x209;
    out.len = 2;
    out.data[0] = 0xC0;
    out.data[1] = 0x01;
    ASSERT_TRUE(a->send(out));
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    can_frame cf{};
    ASSERT_EQ(::recv(peer, &cf, sizeof cf, 0), ssize_t(sizeof cf));
    EXPECT_EQ(cf.can_id, 0x209u);
    EXPECT_EQ(cf.len, 2);
    EXPECT_EQ(cf.data[0], 0xC0);

    ASSERT_TRUE(holdTransportThread(300));
    can_frame answer{};
    answer.can_id = 0x7E8 | CAN_RTR_FLAG;
    ASSERT_EQ(::send(peer, &answer, sizeof answer, 0), ssize_t(sizeof answer));
    canbus::Frame in;
    EXPECT_TRUE(waitUntil([&] { return a->read(&in, 1) == 1; }, 100)) << "read while the transport thread is held";
    EXPECT_EQ(in.id, 0x7E8u);
    EXPECT_TRUE(in.remote);
    ASSERT_TRUE(platform::test::waitTransportReleased());
    a->close();
    ::close(peer);
}
