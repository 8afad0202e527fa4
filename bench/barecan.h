// The bare transport that the benchmarks measure the library and the windows against: a QCanBusDevice
// of QtSerialBus's virtualcan plugin on the same kind of bus, driven by the calling thread's event loop.
#pragma once

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace bench {

// Opens the plugin's device on iface ("tcp://127.0.0.1:<port>/can0") and waits until it is connected
// and known to the bus server. Null (with a note on standard error) when it cannot.
inline std::unique_ptr<QCanBusDevice> openBare(const QString &iface)
{
    QString err;
    std::unique_ptr<QCanBusDevice> dev(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), iface, &err));
    if (!dev || !dev->connectDevice()) {
        std::fprintf(stderr, "bare device: %s\n", qPrintable(err));
        return nullptr;
    }
    QElapsedTimer wait;
    wait.start();
    while (dev->state() != QCanBusDevice::ConnectedState && wait.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    for (int i = 0; i < 5; ++i)  // let the interface registration reach the bus server
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return dev;
}

// Requests with their answers through a bare device, the thread asleep in its event loop until the
// answer (or the time-out) arrives: the least a paced request/answer can cost in processor time.
class BareRequester {
public:
    explicit BareRequester(QCanBusDevice *dev) : m_dev(dev) { m_guard.setSingleShot(true); }

    // Sends request and waits up to timeoutMs for a frame on answerId whose first byte is the request's.
    bool request(const QCanBusFrame &request, uint32_t answerId, int timeoutMs = 30)
    {
        if (!m_dev)
            return false;
        const char first = request.payload().isEmpty() ? 0 : request.payload()[0];
        m_guard.start(timeoutMs);
        m_dev->writeFrame(request);
        bool answered = false;
        for (;;) {
            while (m_dev->framesAvailable()) {
                const QCanBusFrame f = m_dev->readFrame();
                answered = answered || (f.frameId() == answerId && !f.payload().isEmpty() && f.payload()[0] == first);
            }
            if (answered || !m_guard.isActive())
                break;
            // The untimed form: it sleeps until an event comes (the timed one only polls).
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        m_guard.stop();
        return answered;
    }

private:
    QCanBusDevice *m_dev;
    QTimer m_guard;
};

}  // namespace bench
