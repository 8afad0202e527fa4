// The bus node's device thread.
#include "hvsim/node.h"

#include "hvsim/description.h"
#include "families/crate.h"
#include "canbus/canbus.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace hvsim {

namespace {

// Runs the simulated devices on one thread that sleeps until a frame arrives, a delayed answer is
// due or the next tick comes. Received frames go to the devices through deliver; what devices send
// goes through sendFrom to the adapter and into the local queue, which drainLocal hands to the
// other devices. Delayed answers wait in a map ordered by due time. One mutex guards this state,
// and callers on other threads take it through the BusNode methods.
int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

canbus::Frame toBus(const Frame &f)
{
    canbus::Frame b;
    b.id = f.id & 0x7FF;
    b.len = f.len > 8 ? 8 : f.len;
    for (int i = 0; i < 8; ++i)
        b.data[i] = f.data[i];
    b.remote = f.remote;
    return b;
}

Frame fromBus(const canbus::Frame &b)
{
    Frame f;
    f.id = uint16_t(b.id & 0x7FF);
    f.len = b.len;
    for (int i = 0; i < 8; ++i)
        f.data[i] = b.data[i];
    f.remote = b.remote;
    return f;
}

}  // namespace

struct BusNode::Impl {
    struct Port : BusPort {
        Impl *node = nullptr;
        Device *device = nullptr;
        void send(const Frame &frame) override { node->sendFrom(device, frame); }
        void sendAfter(const Frame &frame, int delayMs) override
        {
            // Due times are on the nowMs clock, milliseconds since t0, which run compares against.
            // The node's mutex must be held here, as it is during device callbacks.
            if (delayMs <= 0)
                send(frame);
            else
                node->delayed.emplace(nowMs() + delayMs, std::make_pair(device, frame));
        }
        int64_t nowMs() const override { return steadyMs() - node->t0; }
    };

    // Recursive because a crate's forEachDevice locks it through withDevices, and the device
    // thread already holds it during onFrame and onTick.
    std::recursive_mutex mutex;  // devices, ports, delayed, local, trace
    std::vector<std::unique_ptr<Device>> devices;
    // Same devices in the same order as the owning vector, as plain pointers for withDevices.
    std::vector<Device *> raw;
    std::map<Device *, std::unique_ptr<Port>> ports;
    // Equal due times keep their insertion order, so answers due in the same millisecond leave as
    // they were queued.
    std::multimap<int64_t, std::pair<Device *, Frame>> delayed;
    std::deque<std::pair<Device *, Frame>> local;  // frames of devices for the other devices
    bool tracing = false;
    std::vector<TraceEntry> trace;

    std::shared_ptr<canbus::Adapter> adapter;
    int hook = 0;
    canbus::Event wake;
    std::atomic<bool> stopFlag{false};
    std::thread thread;
    int64_t t0 = steadyMs();

    Port &portOf(Device *d)
    {
        auto &p = ports[d];
        if (!p) {
            p = std::make_unique<Port>();
            p->node = this;
            p->device = d;
        }
        return *p;
    }

    // Bus pacing: when the bus is free again (steady clock, microseconds).
    std::atomic<int> bitRate{0};
    // Guarded by the mutex, unlike the atomic bitRate.
    std::chrono::steady_clock::time_point busFree{};

    // The frame occupies the bus from when it is free; returns when it has been carried.
    std::chrono::steady_clock::time_point occupy(const Frame &frame)
    {
        // Read once, so a change to 0 from another thread cannot slip in between the test and the
        // division.
        const int kbit = bitRate;
        const auto now = std::chrono::steady_clock::now();
        if (kbit <= 0)
            return now;
        // A remote frame carries no data bytes whatever its length field says.
        const int bits = frame.remote ? BusNode::frameBits(0) : BusNode::frameBits(frame.len);
        // Starting from the later of the two times keeps an idle bus from saving up credit. At 125
        // kbit/s a 1-byte request takes 55 bits or 440 us, and a 3-byte answer right behind it
        // another 71 bits or 568 us.
        busFree = std::max(busFree, now) + std::chrono::microseconds(int64_t(bits) * 1000 / kbit);
        return busFree;
    }

    void sendFrom(Device *from, const Frame &frame)
    {
        // A null sender is an injected frame. For a delayed answer the power state counts at its
        // due time, not when it was queued.
        if (from && !from->powered())
            return;
        // Sleeps with the mutex held, so pacing also holds up withDevices and inject.
        if (bitRate > 0)
            std::this_thread::sleep_until(occupy(frame));
        if (adapter)
            adapter->send(toBus(frame));
        if (tracing)
            trace.push_back({true, frame});
        // Queued rather than delivered here, so a device that answers inside onFrame does not run
        // the others' onFrame within its own call.
        local.emplace_back(from, frame);
    }

    void deliver(Device *from, const Frame &frame)
    {
        for (Device *d : raw)
            if (d != from && d->powered())
                d->onFrame(frame, portOf(d));
    }

    void drainLocal()
    {
        while (!local.empty()) {
            auto item = local.front();
            local.pop_front();
            deliver(item.first, item.second);
        }
    }

    void run()
    {
        // Zero makes the first pass tick without waiting.
        int64_t nextTick = 0;
        std::vector<canbus::Frame> batch(256);
        while (!stopFlag) {
            int64_t now = steadyMs() - t0;
            int waitMs = int(std::max<int64_t>(0, nextTick - now));
            {
                // Held only to look at the queue and released before the wait, so other threads
                // can get at the devices meanwhile.
                std::lock_guard<std::recursive_mutex> lock(mutex);
                // With the tick 8 ms away and an answer due in 3 ms, the wait is 3 ms.
                if (!delayed.empty())
                    waitMs = int(std::min<int64_t>(waitMs, std::max<int64_t>(0, delayed.begin()->first - now)));
            }
            if (waitMs > 0)
                wake.wait(waitMs);
            if (stopFlag)
                break;
            std::lock_guard<std::recursive_mutex> lock(mutex);
            for (;;) {
                const size_t n = adapter ? adapter->read(batch.data(), batch.size()) : 0;
                for (size_t i = 0; i < n; ++i) {
                    if (batch[i].extended || batch[i].error)
                        continue;
                    const Frame f = fromBus(batch[i]);
                    // Only moves busFree on, without sleeping; an answer to this frame then waits
                    // in sendFrom until the request has been carried.
                    occupy(f);
                    if (tracing)
                        trace.push_back({false, f});
                    deliver(nullptr, f);
                    // Drained after each frame, so devices see the answers to it before the next
                    // received frame.
                    drainLocal();
                }
                // A full batch may have left more behind, so only a short read ends the loop.
                if (n < batch.size())
                    break;
            }
            // Taken again because paced sends may have slept since the wait.
            now = steadyMs() - t0;
            while (!delayed.empty() && delayed.begin()->first <= now) {
                auto item = delayed.begin()->second;
                delayed.erase(delayed.begin());
                // A device lost meanwhile (silent) sends nothing more, not even the answers it held back.
                if (!item.first || !item.first->faults.silent)
                    sendFrom(item.first, item.second);
            }
            drainLocal();
            if (now >= nextTick) {
                // Counted from now, so a stall is not followed by a burst of catch-up ticks.
                nextTick = now + 10;
                for (Device *d : raw)
                    if (d->powered())
                        d->onTick(portOf(d));
                drainLocal();
            }
        }
    }
};

BusNode::BusNode() : d(std::make_unique<Impl>()) {}

BusNode::~BusNode()
{
    stop();
}

bool BusNode::addDevices(const std::string &description, std::string *error)
{
    std::vector<DeviceLine> lines;
    if (!parseDescription(description, &lines, error))
        return false;
    // All devices are made before one is added, so a bad line leaves the node unchanged.
    std::vector<std::unique_ptr<Device>> made;
    for (const auto &line : lines) {
        std::string err;
        auto dev = createDevice(line, &err);
        if (!dev) {
            if (error) *error = err;
            return false;
        }
        made.push_back(std::move(dev));
    }
    for (auto &dev : made)
        addDevice(std::move(dev));
    return true;
}

void BusNode::addDevice(std::unique_ptr<Device> device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    if (auto *crate = dynamic_cast<CrateUnit *>(device.get()))  // a crate powers the modules of its banks
        crate->forEachDevice = [this](const auto &fn) { withDevices([&](auto &all) { for (Device *x : all) fn(*x); }); };
    d->raw.push_back(device.get());
    d->devices.push_back(std::move(device));
}

bool BusNode::start(const std::string &busSpec, std::string *error)
{
    // A running node stays on its present bus and busSpec is ignored.
    if (d->thread.joinable())
        return true;
    d->adapter = canbus::Adapter::open(busSpec, error);
    if (!d->adapter)
        return false;
    // Modules answer from the node's own thread, whatever the transport thread of the process is doing
    // (a simulator inside a test process shares it with the program under test).
    d->adapter->setDirectSend(true);
    // Without the wake-up a received frame could lie until the next tick. The hook holds a plain
    // pointer to Impl, so stop must remove it.
    d->hook = d->adapter->addReceiveHook([impl = d.get()] { impl->wake.set(); });
    d->stopFlag = false;
    d->thread = std::thread([impl = d.get()] { impl->run(); });
    return true;
}

void BusNode::stop()
{
    if (d->thread.joinable()) {
        // Set before the wake-up, so the woken thread finds it. The adapter is closed only after
        // the join, because run still reads from it until then.
        d->stopFlag = true;
        d->wake.set();
        d->thread.join();
    }
    if (d->adapter) {
        d->adapter->removeReceiveHook(d->hook);
        d->adapter->close();
        d->adapter.reset();
    }
}

bool BusNode::running() const
{
    return d->thread.joinable();
}

void BusNode::withDevices(const std::function<void(std::vector<Device *> &)> &fn)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    fn(d->raw);
}

void BusNode::setTracing(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->tracing = on;
}

std::vector<BusNode::TraceEntry> BusNode::takeTrace()
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    std::vector<TraceEntry> out;
    out.swap(d->trace);
    return out;
}

void BusNode::setBitRate(int kbit)
{
    d->bitRate = std::max(0, kbit);
}

// Lengths outside 0..8 are clamped: 0 gives 47 bits, 8 gives 47 + 64 = 111.
int BusNode::frameBits(int len)
{
    // start of frame, identifier, RTR, IDE, r0, DLC, data, CRC with delimiter, ACK slot and
    // delimiter, end of frame, inter-frame space
    return 1 + 11 + 1 + 1 + 1 + 4 + 8 * std::min(std::max(len, 0), 8) + 16 + 2 + 7 + 3;
}

void BusNode::inject(const Frame &frame)
{
    {
        std::lock_guard<std::recursive_mutex> lock(d->mutex);
        d->sendFrom(nullptr, frame);
    }
    // Local delivery happens on the device thread, which might otherwise sleep until its next
    // tick. Before start the frame stays in the local queue until that thread runs.
    d->wake.set();
}

}  // namespace hvsim
