// The "standincan" bus plugin, linked into the test as a static plugin.
#include "standindevice.h"

#include <QCanBusDevice>
#include <QCanBusFactory>
#include <QCanBusFrame>
#include <QObject>
#include <QTimer>
#include <QtPlugin>

#include <atomic>

namespace {

// The test's calls and the device meet only in these atomics: the test stores an interface state
// that the status calls load, and the device counts resets for the test to read. An error frame
// crosses as its class bits alone, which a timer on the device's thread takes and turns into a
// frame. There is one slot, so a second error stored before the timer's next turn replaces the
// first.
std::atomic<bool> g_interfaceReported{false};
std::atomic<bool> g_interfaceBusOff{false};
std::atomic<int> g_resets{0};
std::atomic<uint32_t> g_pendingErrorClass{0};  // an error frame for the device to deliver, 0: none

class StandInDevice;
std::atomic<StandInDevice *> g_device{nullptr};

class StandInDevice : public QCanBusDevice {
public:
    ~StandInDevice() override
    {
        StandInDevice *self = this;
        // Cleared only while it still names this device: one opened since keeps its entry.
        g_device.compare_exchange_strong(self, nullptr);
    }
    bool hasBusStatus() const override { return g_interfaceReported; }
    CanBusStatus busStatus() override
    {
        return g_interfaceBusOff ? CanBusStatus::BusOff : CanBusStatus::Good;
    }
    void resetController() override { ++g_resets; }

protected:
    bool open() override
    {
        // Error frames are made and delivered on the device's own thread: nothing of Qt's is handed
        // between threads, which the race checker could not see synchronised.
        auto *poll = new QTimer(this);
        QObject::connect(poll, &QTimer::timeout, this, [this] {
            // Taken and cleared in one step: each stored error is delivered once, and one stored
            // just after waits for the next turn.
            if (const uint32_t errorClass = g_pendingErrorClass.exchange(0)) {
                QCanBusFrame f(QCanBusFrame::ErrorFrame);
                f.setError(QCanBusFrame::FrameErrors::fromInt(int(errorClass)));
                f.setPayload(QByteArray(8, 0));
                enqueueReceivedFrames({f});
            }
        });
        poll->start(5);
        setState(QCanBusDevice::ConnectedState);
        // Published last, so sendErrorFrame() first succeeds when the timer is running and the
        // state is connected.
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
    // Stored before the report is switched on: a thread that sees the new report also sees its
    // bus-off value.
    g_interfaceBusOff = busOff;
    g_interfaceReported = reported;
}

bool sendErrorFrame(uint32_t errorClass)
{
    if (!g_device)
        return false;
    g_pendingErrorClass = errorClass;
    return true;
}

int resets() { return g_resets; }

void forget()
{
    g_interfaceReported = g_interfaceBusOff = false;
    g_resets = 0;
    // Drops an error the timer has not taken yet, which would otherwise reach the next test.
    g_pendingErrorClass = 0;
}

}  // namespace standin

#include "standindevice.moc"
