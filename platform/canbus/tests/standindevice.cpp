// The "standincan" bus plugin, linked into the test as a static plugin.
#include "standindevice.h"

#include <QCanBusDevice>
#include <QCanBusFactory>
#include <QCanBusFrame>
#include <QObject>
#include <QtPlugin>

#include <atomic>

namespace {

std::atomic<bool> g_interfaceReported{false};
std::atomic<bool> g_interfaceBusOff{false};
std::atomic<int> g_resets{0};

class StandInDevice;
std::atomic<StandInDevice *> g_device{nullptr};

class StandInDevice : public QCanBusDevice {
public:
    ~StandInDevice() override
    {
        StandInDevice *self = this;
        g_device.compare_exchange_strong(self, nullptr);
    }
    void deliver(const QCanBusFrame &frame) { enqueueReceivedFrames({frame}); }

    bool hasBusStatus() const override { return g_interfaceReported; }
    CanBusStatus busStatus() override
    {
        return g_interfaceBusOff ? CanBusStatus::BusOff : CanBusStatus::Good;
    }
    void resetController() override { ++g_resets; }

protected:
    bool open() override
    {
        setState(QCanBusDevice::ConnectedState);
        g_device = this;
        return true;
    }
    void close() override { setState(QCanBusDevice::UnconnectedState); }
    bool writeFrame(const QCanBusFrame &) override { return true; }
    QString interpretErrorFrame(const QCanBusFrame &) override { return {}; }
};

}  // namespace

class StandInCanBusPlugin : public QObject, public QCanBusFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QCanBusFactory" FILE "standincan.json")
    Q_INTERFACES(QCanBusFactory)

public:
    QCanBusDevice *createDevice(const QString &, QString *) const override { return new StandInDevice(); }
    QList<QCanBusDeviceInfo> availableDevices(QString *) const override { return {}; }
};

Q_IMPORT_PLUGIN(StandInCanBusPlugin)

namespace standin {

void setInterfaceState(bool reported, bool busOff)
{
    g_interfaceBusOff = busOff;
    g_interfaceReported = reported;
}

bool sendErrorFrame(uint32_t errorClass)
{
    StandInDevice *d = g_device;
    if (!d)
        return false;
    QCanBusFrame f(QCanBusFrame::ErrorFrame);
    f.setError(QCanBusFrame::FrameErrors::fromInt(int(errorClass)));
    f.setPayload(QByteArray(8, 0));
    QMetaObject::invokeMethod(d, [d, f] { d->deliver(f); }, Qt::QueuedConnection);
    return true;
}

int resets() { return g_resets; }

void forget()
{
    g_interfaceReported = g_interfaceBusOff = false;
    g_resets = 0;
}

}  // namespace standin

#include "standindevice.moc"
