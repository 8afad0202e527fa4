// CAN transport: the adapter (frame queues, clocks, bus status, the line a waiting thread takes), over the
// device its back end makes on the transport thread.
#include "canbus_p.h"

#include <QCanBus>
#include <QTimer>

#include <poll.h>

#include <cerrno>

namespace canbus {

int64_t steadyClockUs()
{
    return steadyUs();
}

BusStatus statusFromErrorCounters(int transmitErrors, int receiveErrors)
{
    const int worst = std::max(transmitErrors, receiveErrors);
    if (worst >= 256)
        return BusStatus::BusOff;
    if (worst >= 128)
        return BusStatus::Error;
    if (worst >= 96)
        return BusStatus::Warning;
    return BusStatus::Ok;
}

BusStatus statusFromErrorFrame(uint32_t errorClass, const uint8_t *data, uint8_t len, BusStatus previous)
{
    enum : uint32_t { kController = 0x04, kBusOff = 0x40, kRestarted = 0x100, kCounters = 0x200 };
    enum : uint8_t { kRxWarning = 0x04, kTxWarning = 0x08, kRxPassive = 0x10, kTxPassive = 0x20, kActive = 0x40 };
    if (errorClass & kBusOff)
        return BusStatus::BusOff;
    if (errorClass & kRestarted)
        return BusStatus::Ok;
    if ((errorClass & kController) && len > 1) {
        const uint8_t state = data[1];
        if (state & (kRxPassive | kTxPassive))
            return BusStatus::Error;
        if (state & (kRxWarning | kTxWarning))
            return BusStatus::Warning;
        if (state & kActive)
            return BusStatus::Ok;
    }
    if ((errorClass & kCounters) && len >= 8)
        return statusFromErrorCounters(data[6], data[7]);
    return previous;
}

// ---------------------------------------------------------------------------------------------
// Adapter

// Sends through our own client's writer; false when it is not connected, or its send queue is full.
bool Adapter::Impl::writeLine(const Frame &f)
{
    if (rawSocket)
        return written(writer->write(canRecord(f)));
    // Counted before it leaves: the server's report on it may come back before this thread runs on.
    sentToServer(1);
    if (written(writer->write(FrameLine(virtualChannel, f))))
        return true;
    sentToServer(-1);
    return false;
}

bool Adapter::Impl::written(LineWriter::Result r)
{
    const bool full = r == LineWriter::Result::Full;
    if (queueFull.load(std::memory_order_relaxed) != full)
        queueFull = full;
    return r == LineWriter::Result::Sent;
}

void Adapter::Impl::dropDevice()
{
    if (!dev)
        return;
    QCanBusDevice *d = dev;
    dev = nullptr;
    QObject::disconnect(d, nullptr, nullptr, nullptr);
    if (d->state() != QCanBusDevice::UnconnectedState)
        d->disconnectDevice();
    d->deleteLater();
    isConnected = false;
}

void Adapter::Impl::setupTimers()
{
    retryTimer = new QTimer();
    retryTimer->setInterval(300);
    QObject::connect(retryTimer, &QTimer::timeout, retryTimer, [this] { retry(); });
    sendTimer = new QTimer();
    sendTimer->setSingleShot(true);
    sendTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(sendTimer, &QTimer::timeout, sendTimer, [this] { flushScheduled(); });
    statusTimer = new QTimer();
    statusTimer->setInterval(250);
    QObject::connect(statusTimer, &QTimer::timeout, statusTimer, [this] { pollStatus(); });
    statusTimer->start();
}

void Adapter::Impl::teardown()
{
    dropDevice();
    delete retryTimer;
    delete sendTimer;
    delete statusTimer;
    retryTimer = sendTimer = statusTimer = nullptr;
}

void Adapter::Impl::onState(QCanBusDevice::CanBusDeviceState s)
{
    if (s == QCanBusDevice::ConnectedState) {
        if (!virtualChannel.isEmpty())
            countFromNewConnection(everConnected);
        everConnected = true;
        queueFull = false;
        busStatus = int(currentErrorState().value_or(BusStatus::Ok));
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            isConnected = true;
        }
        stateCond.notify_all();
        if (retryTimer)
            retryTimer->stop();
        flushOutbox();
    } else if (s == QCanBusDevice::UnconnectedState) {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            isConnected = false;
            firstAttemptFailed = firstAttemptFailed || !everConnected;
        }
        stateCond.notify_all();
        // The bus server went away (or the adapter dropped out): try again until it is back.
        if (everConnected && !closed && retryTimer && !retryTimer->isActive())
            retryTimer->start();
    }
}

void Adapter::Impl::retry()
{
    if (closed || isConnected)
        return;
    dropDevice();
    QString err;
    createDevice(&err);
}

// Received frames into the receive queue (the full queue drops and counts them); true when
// they went into an empty one. Readers take frames until none is left before they wait
// again, so only the step from an empty to a non-empty queue needs a wake-up.
bool Adapter::Impl::takeIn(std::vector<Frame> &frames)
{
    const int64_t t = now();
    bool firstIn, wake;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const bool wasEmpty = rx.empty();
        for (Frame &f : frames) {
            f.timeUs = t;
            if (rx.size() >= limit) {
                ++dropped;
                continue;
            }
            rx.push_back(f);
        }
        firstIn = wasEmpty && !rx.empty();
        // A thread waiting in awaitFrames learns of frames that another one took in (which that one
        // may read itself at once, an answer among them).
        wake = awaiting && awaiter != std::this_thread::get_id();
    }
    if (wake)
        wakeAwaiter();
    return firstIn;
}

void Adapter::Impl::wakeReaders()
{
    const std::thread::id me = std::this_thread::get_id();
    std::vector<std::shared_ptr<Hook>> now;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        now = hooks;
        for (auto &h : now)
            h->callers.push_back(me);
    }
    for (auto &h : now) {
        bool call;
        {
            std::lock_guard<std::mutex> lock(hookMutex);
            call = !h->removed;
        }
        if (call)
            h->fn();
        {
            std::lock_guard<std::mutex> lock(hookMutex);
            h->callers.erase(std::find(h->callers.begin(), h->callers.end(), me));
        }
        hookCallsEnded.notify_all();
    }
}

// Whichever thread saw the connection end: no longer connected from now on (the status says so
// at once, sends fail); the transport thread reconnects when it sees the end itself.
void Adapter::Impl::connectionEnded()
{
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        isConnected = false;
    }
    busStatus = int(BusStatus::Unconnected);
}

void Adapter::Impl::flushOutbox()
{
    std::vector<std::pair<int64_t, Frame>> out;
    // Held while writing: a caller that sends directly must not overtake these frames.
    std::lock_guard<std::mutex> lock(mutex);
    out.swap(outbox);
    const int64_t t = now();
    bool rearm = false;
    for (auto &p : out) {
        if (p.first > t) {
            scheduled.emplace(p.first, p.second);
            rearm = true;
        } else {
            writeNow(p.second);
        }
    }
    if (rearm)
        armSendTimer();
}

void Adapter::Impl::flushScheduled()
{
    const int64_t t = now();
    while (!scheduled.empty() && scheduled.begin()->first <= t + 500) {
        writeNow(scheduled.begin()->second);
        scheduled.erase(scheduled.begin());
    }
    armSendTimer();
}

void Adapter::Impl::armSendTimer()
{
    if (scheduled.empty() || !sendTimer)
        return;
    const int64_t waitUs = scheduled.begin()->first - now();
    sendTimer->start(int(std::max<int64_t>(0, (waitUs + 999) / 1000)));
}

std::shared_ptr<Adapter> Adapter::open(const std::string &name, std::string *error, int connectTimeoutMs)
{
    std::string dummy;
    if (!error)
        error = &dummy;
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= name.size()) {
        *error = "CAN adapter \"" + name + "\": expected <plugin>:<interface>, e.g. virtualcan:can0";
        return nullptr;
    }
    auto impl = std::make_shared<Impl>();
    impl->name = name;
    impl->plugin = QString::fromStdString(name.substr(0, colon));
    impl->iface = QString::fromStdString(name.substr(colon + 1));
    impl->t0Us = steadyUs();
    impl->rt = Runtime::acquire();

    bool created = false;
    QString err;
    impl->rt->thread().call([&] {
        const QStringList plugins = QCanBus::instance()->plugins();
        if (!plugins.contains(impl->plugin) && impl->plugin != QLatin1String("socketcan")) {
            err = QStringLiteral("no CAN plugin \"%1\" (available: %2)").arg(impl->plugin, plugins.join(QStringLiteral(", ")));
            return;
        }
        impl->setupTimers();
        created = impl->createDevice(&err);
        if (!created)
            impl->teardown();
    });
    if (!created) {
        *error = "CAN adapter \"" + name + "\": " + err.toStdString();
        impl->rt->thread().call([&] { impl->teardown(); });
        return nullptr;
    }
    // The connection is judged by its outcome, not by the clock of this process. A connection to a
    // server on this machine has one at once (the kernel takes or refuses it without the server's
    // threads), and what stands between is only this process's threads having their turns: on a busy
    // machine they may wait longer than any time-out, and the connection still stands. Only a
    // server elsewhere, which may never answer, is given up on after the time-out.
    bool failed;
    {
        std::unique_lock<std::mutex> lock(impl->stateMutex);
        const auto decided = [&] { return impl->isConnected.load() || impl->firstAttemptFailed; };
        if (impl->localServer)
            impl->stateCond.wait(lock, decided);
        else
            impl->stateCond.wait_for(lock, std::chrono::milliseconds(connectTimeoutMs), decided);
        failed = impl->firstAttemptFailed;
    }
    if (!impl->isConnected) {
        QString why;
        {
            std::lock_guard<std::mutex> lock(impl->stateMutex);
            why = impl->lastError;
        }
        *error = "CAN adapter \"" + name + "\": not connected" +
                 (failed ? std::string() : " within " + std::to_string(connectTimeoutMs) + " ms") +
                 (why.isEmpty() ? std::string(" (is the bus server or interface up?)") : " (" + why.toStdString() + ")");
        impl->closed = true;
        impl->rt->thread().call([&] { impl->teardown(); });
        return nullptr;
    }
    if (impl->plugin == QLatin1String("virtualcan")) {
        // The client announces its interface to the bus server right after connecting; give that
        // line time to reach the server, or frames that others send meanwhile pass us by.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::shared_ptr<Adapter> a(new Adapter());
    a->m_name = name;
    a->d = impl;
    return a;
}

Adapter::~Adapter()
{
    close();
}

void Adapter::close()
{
    if (!d || d->closed.exchange(true))
        return;
    d->wakeAwaiter();
    auto impl = d;
    impl->rt->thread().call([impl] {
        // Frames still waiting for their send time are dropped with the adapter.
        impl->flushOutbox();
        impl->teardown();
    });
    std::unique_lock<std::mutex> lock(impl->hookMutex);
    const auto hooks = std::move(impl->hooks);
    impl->hooks.clear();
    for (const auto &h : hooks)
        impl->retire(h, lock);
}

bool Adapter::send(const Frame &frame, int64_t sendAtUs)
{
    if (!d || d->closed || !d->isConnected)
        return false;
    bool first;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        first = d->outbox.empty();
        // With direct sending on our own client a frame due now leaves from here, unless frames
        // handed over earlier still wait for the transport thread (they keep their order).
        if (first && d->directSend && d->ownClient() && sendAtUs <= d->now())
            return d->writeLine(frame);
        d->outbox.emplace_back(sendAtUs, frame);
    }
    if (first) {
        auto impl = d;
        d->rt->thread().post([impl] { impl->flushOutbox(); });
    }
    return true;
}

size_t Adapter::read(Frame *out, size_t max)
{
    // An empty queue first takes in what has reached this machine (our own clients): a reader never
    // misses an answer because the transport thread has not had its turn yet.
    bool firstIn = false;
    bool empty;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        empty = d->rx.empty();
    }
    if (empty)
        firstIn = d->reader->drain().firstIn;
    size_t n = 0;
    bool left;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        while (n < max && !d->rx.empty()) {
            out[n++] = d->rx.front();
            d->rx.pop_front();
        }
        left = !d->rx.empty();
    }
    // Frames this call took in and left in the queue wake the readers as if they had just arrived.
    if (firstIn && left)
        d->wakeReaders();
    return n;
}

bool Adapter::takeLine()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->awaiting)
            return false;
        d->awaiting = true;
        d->awaiter = std::this_thread::get_id();
    }
    // Our own client's line, out of the transport thread's watch until it is given back.
    d->heldLine = d->ownClient() && d->isConnected && !d->closed ? d->reader->claim() : -1;
    return true;
}

void Adapter::giveLineBack()
{
    if (d->heldLine >= 0)
        d->reader->release();
    d->heldLine = -1;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->awaiting = false;
}

int Adapter::awaitFrames(std::chrono::steady_clock::time_point until)
{
    bool taken;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!d->rx.empty())
            return 1;
        if (d->awaiting && d->awaiter != std::this_thread::get_id())
            return -1;
        taken = d->awaiting;
    }
    if (!taken)
        takeLine();
    bool queued = false;
    while (!d->closed) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
        const int line = d->heldLine;
        pollfd watched[2] = {{d->wakeFd, POLLIN, 0}, {line, POLLIN, 0}};
        if (::ppoll(watched, line >= 0 ? 2 : 1, &timeout, nullptr) < 0 && errno != EINTR)
            break;
        const bool woken = watched[0].revents != 0;
        if (woken) {
            uint64_t count;
            (void)!::read(d->wakeFd, &count, sizeof count);
        }
        if (line >= 0 && watched[1].revents) {
            const LineReader::Result r = d->reader->drain();
            if (r.firstIn)
                d->wakeReaders();
            // A line that ended, or was replaced (a reconnect), is the transport thread's to handle: handed
            // back at once, and this thread waits to be woken only.
            if (!r.open || d->reader->fd() != line) {
                d->reader->release();
                d->heldLine = -1;
            }
        }
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            queued = !d->rx.empty();
        }
        if (queued || woken)
            break;
    }
    if (!taken)
        giveLineBack();
    return queued ? 1 : 0;
}

size_t Adapter::pending() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->rx.size();
}

int Adapter::addReceiveHook(std::function<void()> hook)
{
    auto h = std::make_shared<Impl::Hook>();
    h->fn = std::move(hook);
    std::lock_guard<std::mutex> lock(d->hookMutex);
    h->token = d->nextToken++;
    d->hooks.push_back(h);
    return h->token;
}

void Adapter::removeReceiveHook(int token)
{
    std::unique_lock<std::mutex> lock(d->hookMutex);
    for (auto it = d->hooks.begin(); it != d->hooks.end(); ++it)
        if ((*it)->token == token) {
            const std::shared_ptr<Impl::Hook> h = *it;
            d->hooks.erase(it);
            d->retire(h, lock);
            return;
        }
}

void Adapter::setDirectSend(bool on)
{
    d->directSend = on;
}

int64_t Adapter::clockUs() const
{
    return d->now();
}

int64_t Adapter::originUs() const
{
    return d->t0Us;
}

BusStatus Adapter::status() const
{
    if (!d->isConnected)
        return BusStatus::Unconnected;
    return BusStatus(d->busStatus.load());
}

std::string Adapter::resetController(bool *reset)
{
    if (reset)
        *reset = d && !d->closed && !d->rawSocket;
    if (!d || d->closed)
        return m_name + ": closed";
    // A raw CAN socket resets nothing, so it keeps the state it knows.
    if (d->rawSocket)
        return d->resetRawController();
    d->resetCounters();
    if (!d->virtualChannel.isEmpty())
        return m_name + ": error counters cleared; the state stays until the bus judges a frame sent after the reset";
    auto impl = d;
    d->rt->thread().post([impl] {
        if (impl->dev && impl->isConnected)
            impl->dev->resetController();
    });
    return m_name + ": controller reset asked of the plugin's device";
}

bool Adapter::transmitQueueFull() const
{
    return d->queueFull;
}

uint64_t Adapter::takeDropped()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    uint64_t n = d->dropped;
    d->dropped = 0;
    return n;
}

bool Adapter::connected() const
{
    return d->isConnected;
}

void Adapter::setQueueLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->limit = limit ? limit : 1;
}

}  // namespace canbus
