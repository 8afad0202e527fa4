// CAN transport: our own client of the kernel's raw CAN socket of an interface.
#include "canbus_p.h"

#include <net/if.h>
#include <sys/time.h>
#include <sys/socket.h>

#include <linux/can.h>
#include <linux/can/netlink.h>
#include <linux/can/raw.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstring>

namespace canbus {

// A frame as the kernel's raw CAN socket carries it, and back. An error frame of the controller keeps
// its error class bits as its identifier.
QByteArray canRecord(const Frame &f)
{
    can_frame cf{};
    cf.can_id = f.extended ? (f.id & CAN_EFF_MASK) | CAN_EFF_FLAG : f.id & CAN_SFF_MASK;
    if (f.remote)
        cf.can_id |= CAN_RTR_FLAG;
    cf.len = std::min<uint8_t>(f.len, 8);
    if (!f.remote)
        std::memcpy(cf.data, f.data, cf.len);
    return QByteArray(reinterpret_cast<const char *>(&cf), sizeof cf);
}

Frame frameOfRecord(const char *record)
{
    can_frame cf;
    std::memcpy(&cf, record, sizeof cf);
    Frame f;
    f.error = cf.can_id & CAN_ERR_FLAG;
    f.extended = !f.error && (cf.can_id & CAN_EFF_FLAG);
    f.remote = !f.error && (cf.can_id & CAN_RTR_FLAG);
    f.id = f.error ? cf.can_id & CAN_ERR_MASK : cf.can_id & (f.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    f.len = std::min<uint8_t>(cf.len, 8);
    std::memcpy(f.data, cf.data, f.len);
    return f;
}

namespace {

std::mutex g_rawCanOpenerMutex;
RawCanOpener g_rawCanOpener;

// The kernel's raw CAN socket, bound to the interface, non-blocking; -1 with a text when there is none.
int kernelRawCanSocket(const std::string &iface, std::string *error)
{
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        *error = std::string("the kernel offers no raw CAN socket (") + std::strerror(errno) + ")";
        return -1;
    }
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = int(iface.size() < IFNAMSIZ ? ::if_nametoindex(iface.c_str()) : 0);
    if (addr.can_ifindex == 0) {
        *error = "no CAN interface \"" + iface + "\"";
        ::close(fd);
        return -1;
    }
    // The controller's own error frames (error-warning, error-passive, bus-off, restarted) tell the bus state.
    const can_err_mask_t errors = CAN_ERR_MASK;
    if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        *error = "CAN interface \"" + iface + "\": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

RawCanSocket openRawCanSocket(const std::string &iface, std::string *error)
{
    RawCanOpener opener;
    {
        std::lock_guard<std::mutex> lock(g_rawCanOpenerMutex);
        opener = g_rawCanOpener;
    }
    if (opener)
        return opener(iface, error);
    RawCanSocket socket;
    socket.fd = kernelRawCanSocket(iface, error);
    return socket;
}

namespace {

// The nested attribute of type `type` in the attributes at data (len bytes), or null.
const rtattr *findAttribute(const void *data, int len, unsigned short type)
{
    for (auto *a = static_cast<const rtattr *>(data); RTA_OK(a, len); a = RTA_NEXT(a, len))
        if ((a->rta_type & NLA_TYPE_MASK) == type)
            return a;
    return nullptr;
}

}  // namespace

QByteArray linkStateRequest(int index)
{
    struct {
        nlmsghdr header;
        ifinfomsg link;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.link.ifi_family = AF_UNSPEC;
    request.link.ifi_index = index;
    return QByteArray(reinterpret_cast<const char *>(&request), qsizetype(request.header.nlmsg_len));
}

std::optional<BusStatus> controllerStateOfLink(const char *answer, size_t size)
{
    // The messages are read from a copy aligned as the kernel's buffer is: the attributes are read in place.
    std::vector<nlmsghdr> aligned((size + sizeof(nlmsghdr) - 1) / sizeof(nlmsghdr));
    if (size)
        std::memcpy(aligned.data(), answer, size);
    ssize_t n = ssize_t(size);
    for (auto *h = aligned.data(); n > 0 && NLMSG_OK(h, size_t(n)); h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type != RTM_NEWLINK)
            continue;
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            return std::nullopt;  // cut short: no link in it
        const auto *link = static_cast<const ifinfomsg *>(NLMSG_DATA(h));
        if (!(link->ifi_flags & IFF_UP))
            return std::nullopt;  // stopped: its interface is down, which the socket tells
        const rtattr *info = findAttribute(IFLA_RTA(link), int(IFLA_PAYLOAD(h)), IFLA_LINKINFO);
        const rtattr *data = info ? findAttribute(RTA_DATA(info), int(RTA_PAYLOAD(info)), IFLA_INFO_DATA) : nullptr;
        const rtattr *can = data ? findAttribute(RTA_DATA(data), int(RTA_PAYLOAD(data)), IFLA_CAN_STATE) : nullptr;
        if (!can || RTA_PAYLOAD(can) < sizeof(uint32_t))
            return std::nullopt;
        uint32_t value;
        std::memcpy(&value, RTA_DATA(can), sizeof value);
        switch (value) {
        case CAN_STATE_ERROR_ACTIVE: return BusStatus::Ok;
        case CAN_STATE_ERROR_WARNING: return BusStatus::Warning;
        case CAN_STATE_ERROR_PASSIVE: return BusStatus::Error;
        case CAN_STATE_BUS_OFF: return BusStatus::BusOff;
        default: return std::nullopt;  // stopped, sleeping: no state of the bus
        }
    }
    return std::nullopt;
}

// The controller's state as the kernel keeps it for a CAN interface (its link's CAN state, asked over
// rtnetlink), or nullopt when the interface tells none (a virtual CAN interface has no controller).
std::optional<BusStatus> kernelControllerState(const std::string &iface)
{
    const int index = int(iface.size() < IFNAMSIZ ? ::if_nametoindex(iface.c_str()) : 0);
    if (index == 0)
        return std::nullopt;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return std::nullopt;
    const timeval wait{1, 0};  // the kernel answers at once; never hang on it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const QByteArray request = linkStateRequest(index);
    char answer[16384];
    const ssize_t n = ::send(fd, request.constData(), size_t(request.size()), 0) < 0 ? -1 : ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    return n > 0 ? controllerStateOfLink(answer, size_t(n)) : std::nullopt;
}

namespace {

// The kernel's raw CAN socket of an interface, read and written by this library itself (not through
// the bus plugin, which reads it on the transport thread alone): a reader that finds the receive
// queue empty takes what the socket holds, as on our virtual bus, so an answer that has reached this
// machine is taken whatever the transport thread is doing. The controller's error frames come with
// the frames and tell the bus state; its state at the start is the kernel's (see onOpen).
class RawCanDevice : public OwnSocketDevice {
public:
    RawCanDevice(const QString &iface, std::shared_ptr<LineWriter> writer, std::shared_ptr<LineReader> reader)
        : OwnSocketDevice(std::move(writer), std::move(reader)), m_iface(iface.toStdString())
    {
    }
    // The socket is open, and not yet read: the adapter learns how to ask its controller's state.
    std::function<void(const RawCanSocket &)> onOpen;

protected:
    bool open() override
    {
        std::string why;
        const RawCanSocket socket = openRawCanSocket(m_iface, &why);
        if (socket.fd < 0) {
            setError(QString::fromStdString(why), QCanBusDevice::ConnectionError);
            return false;
        }
        if (onOpen)
            onOpen(socket);
        m_writer->attach(socket.fd, socket.send);
        m_reader->attach(socket.fd, {}, LineReader::Format::Records, socket.receive);
        ::close(socket.fd);  // the writer and the reader hold copies
        watch();
        return true;
    }

    void close() override { lost(); }

    // A raw socket has no say over its controller (restarting one takes the interface's settings): the
    // kernel restarts a bus-off controller itself where the interface is set up to, and tells it with
    // an error frame. See Adapter::Impl::resetRawController.
    void resetController() override {}

    QByteArray wire(const Frame &f) const override { return canRecord(f); }
    QString endText(int error) const override
    {
        const QString iface = QString::fromStdString(m_iface);
        switch (error) {
        case ENETDOWN: return QStringLiteral("The CAN interface %1 is down.").arg(iface);
        case ENODEV: return QStringLiteral("The CAN interface %1 went away.").arg(iface);
        default: return QStringLiteral("The CAN interface %1 failed: %2").arg(iface, QString::fromLocal8Bit(std::strerror(error)));
        }
    }

private:
    std::string m_iface;
};

}  // namespace

void setRawCanOpener(RawCanOpener opener)
{
    std::lock_guard<std::mutex> lock(g_rawCanOpenerMutex);
    g_rawCanOpener = std::move(opener);
}

// The kernel's raw CAN socket of the interface, read and written by our own client.
QCanBusDevice *Adapter::Impl::rawCanDevice()
{
    if (!rawSocket)  // set once, before any caller sends (a reconnect keeps it)
        rawSocket = true;
    reader->setSink({[this](std::vector<Frame> &frames) { return takeIn(errorFramesSeen(frames)); }, nullptr,
                     [this] { connectionEnded(); }});
    auto *d = new RawCanDevice(iface, writer, reader);
    d->onFirstIn = [this] { wakeReaders(); };
    // The controller's state from the start is its own: the kernel sends an error frame only when it
    // changes, and a controller left bus-off stays so across a restart of the program.
    d->onOpen = [this](const RawCanSocket &socket) {
        {
            std::lock_guard<std::mutex> lock(errorMutex);
            const std::string name = iface.toStdString();
            controllerState = socket.controllerState ? socket.controllerState : [name] { return kernelControllerState(name); };
        }
        // A controller that tells no state (a virtual CAN interface) is error-active on every new socket.
        if (!readControllerState()) {
            std::lock_guard<std::mutex> lock(errorMutex);
            errorState.reset();
        }
    };
    return d;
}

std::optional<BusStatus> Adapter::Impl::readControllerState()
{
    std::function<std::optional<BusStatus>()> ask;
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        ask = controllerState;
    }
    const std::optional<BusStatus> state = ask ? ask() : std::nullopt;
    if (state)
        setErrorState(*state);
    return state;
}

// A raw socket cannot reset its controller: the reset says so, with the state the controller is known to be in
// (its error frames, its state at open), and has it asked anew. Asked on the transport thread: a reset comes
// from the GUI thread too (every "BUSOFF" status read resets), which must not wait for the kernel's answer; the
// status follows the answer. The log gets a line when what the reset says changes, not one a reset.
std::string Adapter::Impl::resetRawController()
{
    std::optional<BusStatus> state;
    if (isConnected) {
        state = currentErrorState();
        // One ask at a time, however often the status is read. Runs before the adapter's close, which the
        // transport thread runs after it.
        if (!stateAsked.exchange(true))
            rt->thread().post([this] {
                if (!closed && dev && isConnected)
                    readControllerState();
                stateAsked = false;
            });
    }
    const std::string ifname = iface.toStdString();
    std::string text = name + ": not reset (a raw CAN socket has no say over its controller); ";
    if (!isConnected) {
        text += "the line is not connected (the interface is down or gone); it is opened again once it is back";
    } else if (!state) {
        text += "the kernel tells no state of it";
    } else if (*state == BusStatus::BusOff) {
        text += "the kernel reports it bus-off: it is restarted by \"ip link set " + ifname +
                " type can restart\", or by the kernel itself where restart-ms is set";
    } else {
        static const char *const kNames[] = {"error-active", "error-warning", "error-passive"};
        text += std::string("the kernel reports it ") + (int(*state) < 3 ? kNames[int(*state)] : "stopped");
    }
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (text == lastResetText)
            return text;
        lastResetText = text;
    }
    qCWarning(lcCanBus, "%s", text.c_str());
    return text;
}

}  // namespace canbus
