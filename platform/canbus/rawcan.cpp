// CAN transport: our own client of the kernel's raw CAN socket of an interface.
#include "canbus_p.h"

#include <net/if.h>
#include <sys/socket.h>

#include <linux/can.h>
#include <linux/can/raw.h>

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

int openRawCanSocket(const std::string &iface, std::string *error)
{
    RawCanOpener opener;
    {
        std::lock_guard<std::mutex> lock(g_rawCanOpenerMutex);
        opener = g_rawCanOpener;
    }
    return opener ? opener(iface, error) : kernelRawCanSocket(iface, error);
}

namespace {

// The kernel's raw CAN socket of an interface, read and written by this library itself (not through
// the bus plugin, which reads it on the transport thread alone): a reader that finds the receive
// queue empty takes what the socket holds, as on our virtual bus, so an answer that has reached this
// machine is taken whatever the transport thread is doing. The controller's error frames come with
// the frames and tell the bus state.
class RawCanDevice : public OwnSocketDevice {
public:
    RawCanDevice(const QString &iface, std::shared_ptr<LineWriter> writer, std::shared_ptr<LineReader> reader)
        : OwnSocketDevice(std::move(writer), std::move(reader)), m_iface(iface.toStdString())
    {
    }

protected:
    bool open() override
    {
        std::string why;
        const int fd = openRawCanSocket(m_iface, &why);
        if (fd < 0) {
            setError(QString::fromStdString(why), QCanBusDevice::ConnectionError);
            return false;
        }
        m_writer->attach(fd);
        m_reader->attach(fd, {}, LineReader::Format::Records);
        ::close(fd);  // the writer and the reader hold copies
        watch();
        return true;
    }

    void close() override { lost(); }

    // A raw socket has no say over its controller (restarting one takes the interface's settings): the
    // kernel restarts a bus-off controller itself where the interface is set up to, and tells it with
    // an error frame. The adapter keeps the state last seen until then.
    void resetController() override {}

    QByteArray wire(const Frame &f) const override { return canRecord(f); }
    QString endText() const override { return QStringLiteral("The CAN interface went away."); }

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
    return d;
}

}  // namespace canbus
