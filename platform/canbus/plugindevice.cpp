// CAN transport: the device a QtSerialBus plugin makes, and what every device shares through it (its
// creation, its frames and error frames, its bus status).
#include "canbus_p.h"

#include <QCanBus>
#include <QCanBusFrame>

namespace canbus {

// The frame a QCanBusFrame carries (an error frame: its error class bits as the identifier; an invalid
// one: an error frame of no class).
Frame frameOf(const QCanBusFrame &qf)
{
    Frame f;
    f.error = qf.frameType() == QCanBusFrame::ErrorFrame || qf.frameType() == QCanBusFrame::InvalidFrame;
    f.id = qf.frameType() == QCanBusFrame::ErrorFrame ? uint32_t(qf.error().toInt()) : f.error ? 0 : qf.frameId();
    f.extended = qf.hasExtendedFrameFormat();
    f.remote = qf.frameType() == QCanBusFrame::RemoteRequestFrame;
    const QByteArray payload = qf.payload();
    f.len = uint8_t(std::min<qsizetype>(payload.size(), 8));
    std::memcpy(f.data, payload.constData(), f.len);
    return f;
}

bool Adapter::Impl::createDevice(QString *error)
{
    // A write that finds our own client's socket ended (the kernel tells a socket's error once, to a
    // send as well) ends the line as a read would: the transport thread takes the device down and reconnects.
    // Told under the writer's lock, which the reconnect takes first (OwnSocketDevice::lost): an end met by a
    // sender that the machine then holds never marks the line that was reopened meanwhile unconnected.
    writer->setEndedSink([this] {
        reader->endSeen();
        connectionEnded();
    });
    QString err;
    QCanBusDevice *d = nullptr;
    if (plugin == QLatin1String("virtualcan")) {
        d = ownVirtualBusClient(&err);
        if (!d) {
            *error = err;
            return false;
        }
    }
    if (plugin == QLatin1String("socketcan"))
        d = rawCanDevice();
    if (!d)
        d = QCanBus::instance()->createDevice(unsharedCopy(plugin), unsharedCopy(iface), &err);
    if (!d) {
        *error = err.isEmpty() ? QStringLiteral("cannot create the device") : unsharedCopy(err);
        return false;
    }
    if (d->error() != QCanBusDevice::NoError) {
        *error = unsharedCopy(d->errorString());
        delete d;
        return false;
    }
    dev = d;
    QObject::connect(d, &QCanBusDevice::framesReceived, d, [this] { onFrames(); });
    QObject::connect(d, &QCanBusDevice::stateChanged, d, [this](QCanBusDevice::CanBusDeviceState s) {
        onState(s);
    });
    QObject::connect(d, &QCanBusDevice::errorOccurred, d, [this](QCanBusDevice::CanBusError e) {
        if (e == QCanBusDevice::ConnectionError && dev) {
            std::lock_guard<std::mutex> lock(stateMutex);
            lastError = unsharedCopy(dev->errorString());
        }
    });
    if (!d->connectDevice()) {
        *error = unsharedCopy(d->errorString());
        dropDevice();
        return false;
    }
    return true;
}

void Adapter::Impl::pollStatus()
{
    writer->flushPending();
    if (!dev || !isConnected) {
        busStatus = int(BusStatus::Unconnected);
        return;
    }
    if (const auto state = currentErrorState()) {
        busStatus = int(*state);
        return;
    }
    switch (dev->hasBusStatus() ? dev->busStatus() : QCanBusDevice::CanBusStatus::Unknown) {
    case QCanBusDevice::CanBusStatus::Good: busStatus = int(BusStatus::Ok); break;
    case QCanBusDevice::CanBusStatus::Warning: busStatus = int(BusStatus::Warning); break;
    case QCanBusDevice::CanBusStatus::Error: busStatus = int(BusStatus::Error); break;
    case QCanBusDevice::CanBusStatus::BusOff: busStatus = int(BusStatus::BusOff); break;
    default: {
        // Nothing from the controller: error-active, unless a reset left it unjudged (it keeps
        // the state it had until it says otherwise).
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!resetUnjudged)
            busStatus = int(BusStatus::Ok);
        break;
    }
    }
}

// The frames a plugin's device received (our own clients hand them in through their reader).
void Adapter::Impl::onFrames()
{
    if (!dev)
        return;
    std::vector<Frame> frames;
    while (dev->framesAvailable() > 0)
        frames.push_back(frameOf(dev->readFrame()));
    if (!frames.empty() && takeIn(errorFramesSeen(frames)))
        wakeReaders();
}

// The controller's error frames among received frames tell the bus state; a frame that says
// nothing of the state keeps the one last seen. They go on with the identifier 0.
std::vector<Frame> &Adapter::Impl::errorFramesSeen(std::vector<Frame> &frames)
{
    for (Frame &f : frames) {
        if (!f.error)
            continue;
        const BusStatus seen = currentErrorState().value_or(BusStatus(busStatus.load()));
        setErrorState(statusFromErrorFrame(f.id, f.data, f.len, seen));
        f.id = 0;
    }
    return frames;
}

bool Adapter::Impl::writeNow(const Frame &f)
{
    if (!dev || !isConnected)
        return false;
    if (ownClient())
        return writeLine(f);
    QCanBusFrame qf(f.id, QByteArray(reinterpret_cast<const char *>(f.data), f.remote ? 0 : std::min<int>(f.len, 8)));
    qf.setExtendedFrameFormat(f.extended);
    if (f.remote)
        qf.setFrameType(QCanBusFrame::RemoteRequestFrame);
    return dev->writeFrame(qf);
}

}  // namespace canbus
