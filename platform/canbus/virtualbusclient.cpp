// CAN transport: our own client of a virtual bus, and the acknowledgement model its server's reports feed.
#include "canbus_p.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUrl>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace canbus {

namespace {

// Our own client of a virtual bus (the line protocol of virtualbus.h). It stands in for the
// plugin's client on a bus that this process can reach: we choose its socket options (frames
// leave at once: no Nagle delay behind the previous frame) and it asks the server to report the
// frames that nobody took, which a real controller sees as missing acknowledgements.
// QTcpSocket only makes the connection: once it stands, the socket is read by the line reader
// (from any thread) and written by the line writer, and the device watches it for its end.
class VirtualBusDevice : public OwnSocketDevice {
public:
    VirtualBusDevice(const QString &host, quint16 port, int channel, std::shared_ptr<LineWriter> writer,
                     std::shared_ptr<LineReader> reader)
        : OwnSocketDevice(std::move(writer), std::move(reader)), m_host(host), m_port(port),
          m_channel("can" + QByteArray::number(channel))
    {
    }
    const QByteArray &channel() const { return m_channel; }

protected:
    bool open() override
    {
        setState(QCanBusDevice::ConnectingState);
        m_socket = new QTcpSocket(this);
        // A bus server is reached directly: no system proxy look-up (it runs on threads of its own).
        m_socket->setProxy(QNetworkProxy::NoProxy);
        QObject::connect(m_socket, &QAbstractSocket::connected, this, [this] {
            m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_writer->attach(int(m_socket->socketDescriptor()));
            m_writer->write("connect:" + m_channel + "\nreports:" + m_channel + "\n");
            // Handed over once the socket has finished its own connection work.
            QMetaObject::invokeMethod(this, [this] { takeOver(); }, Qt::QueuedConnection);
        });
        QObject::connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            setError(m_socket->errorString(), QCanBusDevice::ConnectionError);
            lost();
        });
        QObject::connect(m_socket, &QAbstractSocket::disconnected, this, [this] { lost(); });
        m_socket->connectToHost(m_host, m_port);
        return true;
    }

    // Called in the closing state (QCanBusDevice::disconnectDevice()).
    void close() override
    {
        // Only a connection that the reader and writer have taken over stands.
        const int fd = m_reader->fd() >= 0 ? ::dup(m_reader->fd()) : -1;
        if (fd >= 0)
            m_writer->write("disconnect:" + m_channel + "\n");
        lost();
        if (fd < 0)
            return;
        // A node that has left the bus takes no frame sent after it left. The server reads its clients' lines in
        // its own order, so a frame another client sends once we are gone could still be read before our leave
        // and be counted as taken by us. We are gone once the server has closed our connection, which it does
        // when it has read all that we sent: our end stops writing and waits for that.
        ::shutdown(fd, SHUT_WR);
        const QDeadlineTimer deadline(kLeaveWaitMs);
        char sink[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                break;  // closed by the server (or failed): our leave has been read
            const qint64 left = deadline.remainingTime();
            if (left == 0)
                break;
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, int(left));
        }
        ::close(fd);
    }

    QByteArray wire(const Frame &f) const override { return QByteArrayView(FrameLine(m_channel, f)).toByteArray(); }
    QString endText(int) const override { return QStringLiteral("The bus server closed the connection."); }

    void lost() override
    {
        dropSocket();
        OwnSocketDevice::lost();
    }

private:
    // How long leaving the bus waits for the server to close the connection (it does so at once).
    static constexpr int kLeaveWaitMs = 1000;

    // The connection stands: the line reader reads the socket from now on, starting with what the
    // socket may have buffered meanwhile; the QTcpSocket lets go of it without closing the connection.
    void takeOver()
    {
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray early = m_socket->readAll();
        m_reader->attach(int(m_socket->socketDescriptor()), early);
        dropSocket();
        watch();
    }

    // Our descriptors are copies: closing the QTcpSocket's own ends nothing of the connection.
    void dropSocket()
    {
        if (!m_socket)
            return;
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }

    QString m_host;
    quint16 m_port;
    QByteArray m_channel;
    QTcpSocket *m_socket = nullptr;
};

}  // namespace

void Adapter::Impl::sentToServer(int64_t count)
{
    std::lock_guard<std::mutex> lock(errorMutex);
    sentFrames = uint64_t(int64_t(sentFrames) + count);
}

// The server's report on frame number `frame` of ours: taken by another node or not.
void Adapter::Impl::reported(bool taken, uint64_t frame)
{
    std::lock_guard<std::mutex> lock(errorMutex);
    if (frame <= staleReports)
        return;
    if (!taken) {
        if (transmitErrors < 128)
            transmitErrors += 8 * ((128 - transmitErrors + 7) / 8);
    } else if (transmitErrors >= 128) {
        transmitErrors = 0;
    } else if (transmitErrors > 0) {
        --transmitErrors;
    }
    setErrorStateLocked(statusFromErrorCounters(transmitErrors, 0));
}

// A new connection to the bus server: no report is owed on frames of the last one. After a lost connection
// nothing says that any node takes our frames (the server that went away may have been the last node, and the
// new one may be served by this very process): the controller is off the bus until the server reports on a
// frame of the new connection, whatever the state was before the loss.
void Adapter::Impl::countFromNewConnection(bool again)
{
    std::lock_guard<std::mutex> lock(errorMutex);
    sentFrames = staleReports = 0;
    if (again)
        errorState = BusStatus::BusOff;
}

void Adapter::Impl::resetCounters()
{
    uint64_t judgeAfter;
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        transmitErrors = 0;
        judgeAfter = staleReports = sentFrames;
        if (virtualChannel.isEmpty()) {
            errorState.reset();
            resetUnjudged = true;
            return;
        }
    }
    // The server reports the next frame only if it can change the state it knows of; ask it to
    // judge the first one after the reset whatever it finds. The line carries the number, so it
    // may pass frames that are still on their way in either direction.
    writer->write("judge:" + virtualChannel + ' ' + QByteArray::number(qulonglong(judgeAfter)) + '\n');
}

// A virtual bus, wherever its server runs, is joined with our own client, so that sending and
// the acknowledgement model are the same for every host. A bus on this machine that nobody
// serves yet is served by this runtime.
QCanBusDevice *Adapter::Impl::ownVirtualBusClient(QString *error)
{
    const QUrl url(iface.contains(QLatin1String("://")) ? iface : QStringLiteral("tcp:///") + iface);
    const QString host = url.host();
    const bool local = host.isEmpty() || QHostAddress(host).isLoopback() || host == QLatin1String("localhost");
    const QString file = url.fileName();
    bool ok = false;
    const int channel = file.startsWith(QLatin1String("can")) ? file.mid(3).toInt(&ok) : -1;
    if (!ok || channel < 0 || channel > 1) {  // a virtual bus has the interfaces can0 and can1
        *error = QStringLiteral("Invalid interface '%1'.").arg(iface);
        return nullptr;
    }
    const quint16 port = quint16(url.port(35468));
    // Another address of this machine (its LAN address) is reached through this machine's kernel as
    // well, which takes or refuses the connection at once; only a loopback bus is served from here.
    localServer = local || QNetworkInterface::allAddresses().contains(QHostAddress(host));
    if (local)
        rt->hostVirtualBus(port);
    reader->setSink({[this](std::vector<Frame> &frames) { return takeIn(frames); },
                     [this](bool taken, uint64_t frame) { reported(taken, frame); },
                     [this] { connectionEnded(); }});
    auto *d = new VirtualBusDevice(local ? QStringLiteral("127.0.0.1") : unsharedCopy(host), port, channel, writer,
                                   reader);
    d->onFirstIn = [this] { wakeReaders(); };
    if (virtualChannel != d->channel())  // set once, before any caller sends (a reconnect keeps it)
        virtualChannel = d->channel();
    return d;
}

}  // namespace canbus
