// CAN transport over the kernel's raw CAN socket (here a stand-in for it that fails as the kernel's does):
// frame records both ways, reads and writes while the transport thread is held, the interface going down
// or away and coming back whoever reads the end, a full send queue, and the controller's state at open.
#include "canbus/canbus.h"
#include "canbus/canbus_p.h"
#include "testsupport/rawcanstandin.h"
#include "testsupport/canframe.h"
#include "testsupport/testwait.h"
#include "testsupport/transporthold.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <linux/can.h>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

using namespace std::chrono;

namespace {

using canbus::BusStatus;
using platform::test::holdTransportThread;
using platform::test::RawCanStandIn;
using platform::test::waitUntil;

using platform::test::frame;

// An adapter on the stand-in's socket that sends directly (null, with the failure recorded, when none opens).
std::shared_ptr<canbus::Adapter> openDirect(const RawCanStandIn &socket)
{
    std::string err;
    auto a = socket.ok() ? canbus::Adapter::open("socketcan:can0", &err) : nullptr;
    if (!a) {
        ADD_FAILURE() << "no adapter on the stand-in: " << err;
        return nullptr;
    }
    a->setDirectSend(true);
    return a;
}

}  // namespace

// "socketcan:<interface>" speaks the kernel's raw CAN socket records (here over a stand-in for that socket):
// frames of every kind both ways, the controller's error frames setting the bus state, and the end of the
// socket ending the connection.
TEST(RawCanSocket, CarriesTheKernelsFrameRecordsBothWays)
{
    using canbus::BusStatus;
    platform::test::RawCanStandIn socket;
    ASSERT_TRUE(socket.ok());
    std::string err;
    auto a = canbus::Adapter::open("socketcan:can0", &err);
    ASSERT_TRUE(a) << err;
    struct Row {
        const char *name;
        canbus::Frame frame;
        can_frame record;
    };
    canbus::Frame remote = frame(0x7E8, 0), extended = frame(0x1234567, 0x5A), empty = frame(0x300, 0);
    remote.remote = true;
    remote.len = 0;
    extended.extended = true;
    empty.len = 0;
    canbus::Frame eight = frame(0x208, 0xC0);
    eight.len = 8;
    for (uint8_t i = 1; i < 8; ++i)
        eight.data[i] = i;
    const Row rows[] = {
        {"data", eight, can_frame{0x208, {8}, 0, 0, 0, {0xC0, 1, 2, 3, 4, 5, 6, 7}}},
        {"remote", remote, can_frame{0x7E8 | CAN_RTR_FLAG, {0}, 0, 0, 0, {}}},
        {"extended", extended, can_frame{0x1234567 | CAN_EFF_FLAG, {1}, 0, 0, 0, {0x5A}}},
        {"empty", empty, can_frame{0x300, {0}, 0, 0, 0, {}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(a->send(r.frame));
        can_frame out{};
        ASSERT_TRUE(socket.take(&out, 2000));
        EXPECT_EQ(out.can_id, r.record.can_id);
        EXPECT_EQ(out.len, r.record.len);
        EXPECT_EQ(std::memcmp(out.data, r.record.data, r.record.len), 0);

        ASSERT_TRUE(socket.put(r.record));
        canbus::Frame in;
        ASSERT_TRUE(waitUntil([&] { return a->read(&in, 1) == 1; }, 2000));
        EXPECT_EQ(in.id, r.frame.id);
        EXPECT_EQ(in.len, r.frame.len);
        EXPECT_EQ(in.remote, r.frame.remote);
        EXPECT_EQ(in.extended, r.frame.extended);
        EXPECT_FALSE(in.error);
        EXPECT_EQ(std::memcmp(in.data, r.frame.data, r.frame.len), 0);
    }
    // A length byte above 8 carries 8 bytes.
    ASSERT_TRUE(socket.put(can_frame{0x101, {15}, 0, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}}));
    canbus::Frame in;
    ASSERT_TRUE(waitUntil([&] { return a->read(&in, 1) == 1; }, 2000));
    EXPECT_EQ(in.len, 8);

    // The controller's error frames reach the reader as such and tell the state.
    ASSERT_TRUE(socket.put(can_frame{CAN_ERR_FLAG | 0x40, {8}, 0, 0, 0, {}}));  // bus-off
    EXPECT_TRUE(waitUntil([&] { return a->status() == BusStatus::BusOff; }, 2000));
    ASSERT_TRUE(waitUntil([&] { return a->read(&in, 1) == 1; }, 2000));
    EXPECT_TRUE(in.error);
    ASSERT_TRUE(socket.put(can_frame{CAN_ERR_FLAG | 0x100, {8}, 0, 0, 0, {}}));  // restarted
    EXPECT_TRUE(waitUntil([&] { return a->status() == BusStatus::Ok; }, 2000));

    socket.unplug();
    EXPECT_TRUE(waitUntil([&] { return !a->connected() && a->status() == BusStatus::Unconnected; }, 2000));
    EXPECT_FALSE(a->send(frame(0x102, 1)));
}

// On the raw CAN socket as on our virtual bus, a frame that has reached this machine is read at once and
// a frame sent directly leaves at once, however long the transport thread waits for a processor.
TEST(RawCanSocket, IsReadAndWrittenWhileTheTransportThreadIsHeld)
{
    platform::test::RawCanStandIn socket;
    ASSERT_TRUE(socket.ok());
    std::string err;
    auto a = canbus::Adapter::open("socketcan:can0", &err);
    ASSERT_TRUE(a) << err;
    a->setDirectSend(true);
    ASSERT_TRUE(holdTransportThread(300));
    ASSERT_TRUE(socket.put(platform::test::RawCanStandIn::record(0x208, {0xC0})));
    canbus::Frame in;
    EXPECT_TRUE(waitUntil([&] { return a->read(&in, 1) == 1; }, 100)) << "read while the transport thread is held";
    ASSERT_TRUE(a->send(frame(0x209, 0xC0)));
    can_frame out{};
    EXPECT_TRUE(socket.take(&out, 100)) << "sent while the transport thread is held";
    ASSERT_TRUE(platform::test::waitTransportReleased());
}

// The interface going down and up (how a user changes its bit rate, or restarts a controller after bus-off),
// or the adapter unplugged and plugged in again: the kernel tells the socket once, to whichever call comes
// first. Whoever that is, the adapter reads as unconnected at once, reopens the line as it does when the
// transport thread reads the end itself, and reads and sends again once the interface is back.
TEST(RawCanSocket, AnInterfaceThatGoesAndComesBackIsFollowedWhoeverTakesItsError)
{
    struct Way {
        const char *name;
        std::function<void(RawCanStandIn &)> leave, back;
    };
    const Way ways[] = {
        {"down and up", [](RawCanStandIn &s) { s.takeDown(); }, [](RawCanStandIn &s) { s.bringUp(); }},
        {"unplugged and plugged in", [](RawCanStandIn &s) { s.unplug(); }, [](RawCanStandIn &s) { s.plugIn(); }},
    };
    struct Taker {
        const char *name;
        // Takes the socket's error while the transport thread is held (nothing: the transport thread takes it).
        std::function<void(canbus::Adapter &)> take;
    };
    const Taker takers[] = {
        {"the transport thread", nullptr},
        {"a thread waiting on the line",
         [](canbus::Adapter &a) { EXPECT_EQ(a.awaitFrames(steady_clock::now() + milliseconds(100)), 0); }},
        {"another reader",
         [](canbus::Adapter &a) {
             canbus::Frame f;
             EXPECT_EQ(a.read(&f, 1), 0u);
         }},
        {"a send", [](canbus::Adapter &a) { EXPECT_FALSE(a.send(frame(0x209, 1))); }},
    };
    for (const Way &way : ways)
        for (const Taker &taker : takers) {
            SCOPED_TRACE(std::string(way.name) + ", the error taken by " + taker.name);
            RawCanStandIn socket;
            auto a = openDirect(socket);
            ASSERT_TRUE(a);
            // Bus-off before it goes; taken down and up (or replugged) the controller starts afresh, and a
            // virtual CAN interface (as here) tells no state of its own: error-active once it is back.
            ASSERT_TRUE(socket.put(can_frame{CAN_ERR_FLAG | 0x40, {8}, 0, 0, 0, {}}));
            ASSERT_TRUE(waitUntil([&] { return a->status() == BusStatus::BusOff; }, 1000));
            canbus::Frame errorFrame;
            ASSERT_EQ(a->read(&errorFrame, 1), 1u);
            if (taker.take) {
                ASSERT_TRUE(holdTransportThread(300));
                way.leave(socket);
                taker.take(*a);
            } else {
                way.leave(socket);
                EXPECT_TRUE(waitUntil([&] { return !a->connected(); }, 1000));
            }
            EXPECT_FALSE(a->connected());
            EXPECT_EQ(a->status(), BusStatus::Unconnected);
            EXPECT_FALSE(a->send(frame(0x209, 2)));
            ASSERT_TRUE(platform::test::waitTransportReleased());
            // Gone for longer than the adapter's retries: it stays unconnected meanwhile.
            std::this_thread::sleep_for(milliseconds(700));
            EXPECT_FALSE(a->connected());
            EXPECT_EQ(a->status(), BusStatus::Unconnected);
            way.back(socket);
            ASSERT_TRUE(waitUntil([&] { return a->connected(); }, 2000)) << "not reconnected within 2 s";
            EXPECT_EQ(a->status(), BusStatus::Ok);
            ASSERT_TRUE(socket.put(RawCanStandIn::record(0x208, {0xC0})));
            canbus::Frame in;
            EXPECT_TRUE(waitUntil([&] { return a->read(&in, 1) == 1 && in.id == 0x208; }, 1000));
            EXPECT_TRUE(a->send(frame(0x209, 3)));
            can_frame out{};
            EXPECT_TRUE(socket.take(&out, 1000) && out.can_id == 0x209 && out.data[0] == 3);
        }
}

// A frame that the socket cannot queue (its buffer full behind a bus end that stopped reading: EAGAIN; the
// interface's transmit queue full: ENOBUFS) is refused at once, to this sender and to every other one, and
// the adapter says why; the line stays up, and sends go through again once there is room.
TEST(RawCanSocket, AFullSendQueueRefusesAFrameAtOnceAndSaysWhy)
{
    struct Row {
        const char *name;
        std::function<void(RawCanStandIn &)> fill, drain;
    };
    const Row rows[] = {
        {"EAGAIN: the socket's buffer full", [](RawCanStandIn &) {},
         [](RawCanStandIn &s) {
             can_frame cf;
             while (s.take(&cf, 0)) {
             }
         }},
        {"ENOBUFS: the transmit queue full", [](RawCanStandIn &s) { s.setTransmitQueueFull(true); },
         [](RawCanStandIn &s) {
             s.setTransmitQueueFull(false);
             can_frame cf;
             while (s.take(&cf, 0)) {
             }
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RawCanStandIn socket;
        auto a = openDirect(socket);
        ASSERT_TRUE(a);
        row.fill(socket);
        // Nobody reads the bus end: frames go until the queue is full. Every send returns at once, the
        // refused one too; a sender that waited for room would hold every other sender behind it.
        auto sender = std::async(std::launch::async, [&] {
            int sent = 0;
            microseconds longest{0};
            for (int i = 0; i < 100000; ++i) {
                const auto start = steady_clock::now();
                const bool ok = a->send(frame(0x209, uint8_t(i)));
                longest = std::max(longest, duration_cast<microseconds>(steady_clock::now() - start));
                if (!ok)
                    break;
                ++sent;
            }
            auto other = std::async(std::launch::async, [&] { return a->send(frame(0x20A, 0)); });
            const bool otherReturned = other.wait_for(seconds(2)) == std::future_status::ready;
            return std::tuple(sent, longest, otherReturned && !other.get());
        });
        if (sender.wait_for(seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "a send to a full queue had not returned after 5 s";
            std::_Exit(1);  // the sender cannot be joined
        }
        const auto [sent, longest, otherRefused] = sender.get();
        EXPECT_LT(sent, 100000) << "no frame was refused";
        EXPECT_LT(longest, milliseconds(50)) << "the longest send";
        EXPECT_TRUE(otherRefused) << "another thread's send while the queue is full";
        EXPECT_TRUE(a->transmitQueueFull());
        EXPECT_TRUE(a->connected());
        EXPECT_EQ(a->status(), BusStatus::Ok);
        // Room again: the next frame leaves, and the adapter no longer says the queue is full.
        row.drain(socket);
        EXPECT_TRUE(a->send(frame(0x20B, 0)));
        EXPECT_FALSE(a->transmitQueueFull());
        can_frame out{};
        bool seen = false;
        while (!seen && socket.take(&out, 1000))
            seen = out.can_id == 0x20B;
        EXPECT_TRUE(seen);
    }
}

// The controller's state at open is its own, as the kernel's interface state tells it (the kernel sends an
// error frame only when the state changes, and a controller left bus-off stays so across a restart of the
// program). A reset on a raw socket cannot restart the controller: it asks its state anew and says so.
TEST(RawCanSocket, TheStateAtOpenIsTheControllersOwnAndAResetSaysWhatItDid)
{
    struct Row {
        const char *name;
        std::optional<BusStatus> controller;
        BusStatus expected;
    };
    const Row rows[] = {
        {"bus-off", BusStatus::BusOff, BusStatus::BusOff},
        {"error-passive", BusStatus::Error, BusStatus::Error},
        {"error-warning", BusStatus::Warning, BusStatus::Warning},
        {"error-active", BusStatus::Ok, BusStatus::Ok},
        {"no state told (vcan)", std::nullopt, BusStatus::Ok},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RawCanStandIn socket;
        ASSERT_TRUE(socket.ok());
        socket.setControllerState(row.controller);
        std::string err;
        auto a = canbus::Adapter::open("socketcan:can0", &err);
        ASSERT_TRUE(a) << err;
        EXPECT_EQ(a->status(), row.expected);
        std::this_thread::sleep_for(milliseconds(300));  // the adapter's status look has run
        EXPECT_EQ(a->status(), row.expected);
    }
    RawCanStandIn socket;
    socket.setControllerState(BusStatus::BusOff);
    std::string err;
    auto a = canbus::Adapter::open("socketcan:can0", &err);
    ASSERT_TRUE(a) << err;
    std::string said = a->resetController();
    EXPECT_NE(said.find("not reset"), std::string::npos) << said;
    EXPECT_NE(said.find("bus-off"), std::string::npos) << said;
    EXPECT_NE(said.find("ip link set can0 type can restart"), std::string::npos) << said;
    EXPECT_EQ(a->status(), BusStatus::BusOff);
    // Restarted outside the program: the reset has the controller asked anew, and the status follows its answer.
    socket.setControllerState(BusStatus::Ok);
    a->resetController();
    EXPECT_TRUE(waitUntil([&] { return a->status() == BusStatus::Ok; }, 2000));
    said = a->resetController();
    EXPECT_NE(said.find("error-active"), std::string::npos) << said;
    EXPECT_EQ(a->status(), BusStatus::Ok);
}

// A reset never waits for the kernel's answer on the caller's thread (the GUI thread resets at every "BUSOFF"
// status read): the state told is the one known, the controller is asked on the transport thread. The log gets a
// line when what the reset says changes, not one a reset; an unconnected line is not asked at all.
TEST(RawCanSocket, AResetAsksTheControllerOffTheCallersThreadAndLogsOnlyChanges)
{
    RawCanStandIn socket;
    ASSERT_TRUE(socket.ok());
    socket.setControllerState(BusStatus::BusOff);
    std::string err;
    auto a = canbus::Adapter::open("socketcan:can0", &err);
    ASSERT_TRUE(a) << err;
    // The kernel's answer takes 300 ms (a busy machine, a slow driver).
    socket.setControllerAnswerDelay(300);
    int logged = 0;
    static int *s_logged = &logged;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &c, const QString &m) {
        if (c.category && std::strcmp(c.category, "ovra.canbus") == 0 && m.contains(QLatin1String("not reset")))
            ++*s_logged;
    });
    for (int i = 0; i < 20; ++i) {
        const auto start = steady_clock::now();
        const std::string said = a->resetController();
        EXPECT_LT(steady_clock::now() - start, milliseconds(50)) << "reset " << i;
        EXPECT_NE(said.find("bus-off"), std::string::npos) << said;
    }
    EXPECT_EQ(a->status(), BusStatus::BusOff);
    socket.takeDown();
    EXPECT_TRUE(waitUntil([&] { return a->status() == BusStatus::Unconnected; }, 2000));
    for (int i = 0; i < 20; ++i) {
        const std::string said = a->resetController();
        EXPECT_NE(said.find("not connected"), std::string::npos) << said;
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(logged, 2) << "lines on standard error for 40 resets saying two things";
}

// A sender that finds the line ended tells it while it holds the line's writer, which the line's reopening takes
// first (it detaches and attaches the writer): a sender that the machine holds between meeting the end and
// telling it never marks the line that was reopened meanwhile unconnected, which nothing would reopen again.
TEST(RawCanSocket, AnEndASenderMetIsToldBeforeTheLineIsReopened)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    canbus::LineWriter writer;
    writer.attach(ends[0], [](int, const void *, size_t) -> ssize_t {
        errno = ENETDOWN;  // the interface went down: told to this send
        return -1;
    });
    std::atomic<bool> telling{false};
    std::atomic<int64_t> toldAtUs{0};
    writer.setEndedSink([&] {
        telling = true;
        std::this_thread::sleep_for(milliseconds(300));  // the sender held by the machine
        toldAtUs = canbus::steadyClockUs();
    });
    auto sender = std::async(std::launch::async, [&] { return writer.write("x"); });
    ASSERT_TRUE(waitUntil([&] { return telling.load(); }, 2000));
    // The reopening: the old line detached, the new one attached.
    writer.detach();
    writer.attach(ends[1], [](int, const void *, size_t size) { return ssize_t(size); });
    const int64_t reopenedAtUs = canbus::steadyClockUs();
    EXPECT_EQ(sender.get(), canbus::LineWriter::Result::Ended);
    EXPECT_GE(reopenedAtUs, toldAtUs.load()) << "the line was reopened before the end met by the sender was told";
    EXPECT_EQ(writer.write("y"), canbus::LineWriter::Result::Sent);
    ::close(ends[0]);
    ::close(ends[1]);
}

namespace {

// rtnetlink messages as the kernel writes them: a header, the link, attributes (4-byte aligned, nested ones
// holding theirs).
struct NetlinkMessage {
    QByteArray bytes;
    static QByteArray attribute(unsigned short type, const QByteArray &payload)
    {
        rtattr a{};
        a.rta_type = type;
        a.rta_len = static_cast<unsigned short>(RTA_LENGTH(payload.size()));
        QByteArray out(reinterpret_cast<const char *>(&a), sizeof a);
        out += payload;
        out.append(QByteArray(RTA_ALIGN(out.size()) - out.size(), '\0'));
        return out;
    }
    static QByteArray u32(uint32_t v) { return QByteArray(reinterpret_cast<const char *>(&v), sizeof v); }
    static QByteArray text(const char *s) { return QByteArray(s, qsizetype(std::strlen(s) + 1)); }
    // A link message of interface index 7 with the flags and attributes given.
    static QByteArray link(unsigned flags, const QByteArray &attributes, unsigned short type = RTM_NEWLINK)
    {
        ifinfomsg info{};
        info.ifi_family = AF_UNSPEC;
        info.ifi_type = 280;  // ARPHRD_CAN
        info.ifi_index = 7;
        info.ifi_flags = flags;
        nlmsghdr h{};
        h.nlmsg_type = type;
        h.nlmsg_seq = 1;
        h.nlmsg_len = uint32_t(NLMSG_LENGTH(sizeof info) + attributes.size());
        QByteArray out(reinterpret_cast<const char *>(&h), sizeof h);
        out += QByteArray(reinterpret_cast<const char *>(&info), sizeof info);
        out += attributes;
        return out;
    }
    // The attributes of a CAN link in the state given, with others around the nested ones as the kernel sends them.
    static QByteArray canLink(uint32_t state)
    {
        const QByteArray data = attribute(IFLA_CAN_CLOCK, u32(80000000) + u32(0)) + attribute(IFLA_CAN_STATE, u32(state)) +
                                attribute(IFLA_CAN_RESTART_MS, u32(0));
        const QByteArray info = attribute(IFLA_INFO_KIND, text("can")) + attribute(IFLA_INFO_DATA | NLA_F_NESTED, data);
        return attribute(IFLA_IFNAME, text("can0")) + attribute(IFLA_MTU, u32(16)) +
               attribute(IFLA_LINKINFO | NLA_F_NESTED, info) + attribute(IFLA_TXQLEN, u32(10));
    }
};

}  // namespace

// The controller's state from the kernel's rtnetlink answer, and the request that asks it.
TEST(RawCanNetlink, TheLinksCanStateIsReadFromTheKernelsAnswer)
{
    const QByteArray request = canbus::linkStateRequest(7);
    ASSERT_EQ(request.size(), qsizetype(NLMSG_LENGTH(sizeof(ifinfomsg))));
    nlmsghdr h;
    ifinfomsg info;
    std::memcpy(&h, request.constData(), sizeof h);
    std::memcpy(&info, request.constData() + NLMSG_HDRLEN, sizeof info);
    EXPECT_EQ(h.nlmsg_len, uint32_t(request.size()));
    EXPECT_EQ(h.nlmsg_type, RTM_GETLINK);
    EXPECT_EQ(h.nlmsg_flags, NLM_F_REQUEST);
    EXPECT_EQ(info.ifi_family, AF_UNSPEC);
    EXPECT_EQ(info.ifi_index, 7);

    using M = NetlinkMessage;
    const QByteArray busOff = M::link(IFF_UP | IFF_RUNNING, M::canLink(CAN_STATE_BUS_OFF));
    nlmsgerr ack{};
    nlmsghdr ackHeader{};
    ackHeader.nlmsg_type = NLMSG_ERROR;
    ackHeader.nlmsg_len = uint32_t(NLMSG_LENGTH(sizeof ack));
    const QByteArray error = QByteArray(reinterpret_cast<const char *>(&ackHeader), sizeof ackHeader) +
                             QByteArray(reinterpret_cast<const char *>(&ack), sizeof ack);
    struct Row {
        const char *name;
        QByteArray answer;
        std::optional<BusStatus> state;
    } rows[] = {
        {"error-active", M::link(IFF_UP, M::canLink(CAN_STATE_ERROR_ACTIVE)), BusStatus::Ok},
        {"error-warning", M::link(IFF_UP, M::canLink(CAN_STATE_ERROR_WARNING)), BusStatus::Warning},
        {"error-passive", M::link(IFF_UP, M::canLink(CAN_STATE_ERROR_PASSIVE)), BusStatus::Error},
        {"bus-off", busOff, BusStatus::BusOff},
        {"stopped", M::link(IFF_UP, M::canLink(CAN_STATE_STOPPED)), std::nullopt},
        {"sleeping", M::link(IFF_UP, M::canLink(CAN_STATE_SLEEPING)), std::nullopt},
        {"interface down", M::link(0, M::canLink(CAN_STATE_ERROR_ACTIVE)), std::nullopt},
        {"no CAN state (vcan)",
         M::link(IFF_UP, M::attribute(IFLA_IFNAME, M::text("vcan0")) +
                             M::attribute(IFLA_LINKINFO, M::attribute(IFLA_INFO_KIND, M::text("vcan")))),
         std::nullopt},
        {"after another message", error + busOff, BusStatus::BusOff},
        {"an error only", error, std::nullopt},
        {"cut in the nested attributes", busOff.first(busOff.size() - 20), std::nullopt},
        {"cut in the link", busOff.first(NLMSG_HDRLEN + 4), std::nullopt},
        {"cut in the header", busOff.first(8), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(canbus::controllerStateOfLink(row.answer.constData(), size_t(row.answer.size())), row.state);
    }
    // A nested attribute that claims more than its parent holds is no state.
    QByteArray lying = busOff;
    const qsizetype at = lying.indexOf(M::attribute(IFLA_CAN_STATE, M::u32(CAN_STATE_BUS_OFF)));
    ASSERT_GT(at, 0);
    const unsigned short tooLong = 200;
    std::memcpy(lying.data() + at, &tooLong, sizeof tooLong);
    EXPECT_EQ(canbus::controllerStateOfLink(lying.constData(), size_t(lying.size())), std::nullopt);
}
