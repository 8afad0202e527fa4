// USB-CANmodul API stand-in over platform/canbus.
#include "usbcanapi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUsbCan, "ovra.usbcanapi", QtWarningMsg)

namespace usbcanapi {

namespace {

// A channel is closed, opening, open, or closing. Its adapter is opened, and its receive hook removed,
// without the state lock: opening an adapter needs the transport thread and a removal waits for a running
// callback, and a callback (on the transport thread, or a reader's) may read a channel, which takes that
// lock (a read of a channel that is not open yet, or closing, finds it closed and ends at once). A channel
// or device that is opening or closing cannot be opened again until that has ended: no callback of the old
// one runs then.
struct Channel {
    std::shared_ptr<canbus::Adapter> adapter;
    int hook = 0;
    InitCanParam init{};
    bool open = false;
    bool opening = false;
    bool closing = false;
};

struct Device {
    bool open = false;
    int closing = 0;  // channels of this device being opened, or whose hook is still being removed
    Callback callback = nullptr;
    void *arg = nullptr;
    int64_t originUs = 0;  // module clock 0
    Channel channels[2];
};

struct State {
    std::mutex mutex;
    Device devices[8];
    std::optional<int> deviceCount;
    std::optional<uint8_t> statusResult;
    uint16_t statusCan = 0, statusSecond = 0;
    int64_t clockShiftUs = 0;
    std::map<int, InitCanParam> lastInits;
};

State &state()
{
    static State s;
    return s;
}

int existingDevices(State &s)
{
    if (s.deviceCount)
        return *s.deviceCount;
    if (const char *env = std::getenv("OVRA_USBCAN_DEVICES"))
        if (*env)
            return std::atoi(env);
    return int(std::min<size_t>((canbus::configuredAdapters().size() + 1) / 2, 8));
}

// Handles are device number + 1 (0 and 0xFF are never valid).
Device *byHandle(State &s, uint8_t handle)
{
    if (handle < 1 || handle > 8 || !s.devices[handle - 1].open)
        return nullptr;
    return &s.devices[handle - 1];
}

uint32_t moduleMs(State &s, const Device &d, int64_t steadyUs)
{
    return uint32_t(uint64_t(steadyUs - d.originUs + s.clockShiftUs) / 1000);
}

uint8_t openDevice(State &s, int nr, Callback cb, void *arg, uint8_t *handle)
{
    if (nr < 0 || nr >= 8 || nr >= existingDevices(s))
        return kErrIllHw;
    Device &d = s.devices[nr];
    if (d.open || d.closing)
        return kErrHwInUse;
    d.open = true;
    d.callback = cb;
    d.arg = arg;
    d.originUs = canbus::steadyClockUs();
    if (handle)
        *handle = uint8_t(nr + 1);
    return kSuccessful;
}

// A channel taken out of use whose receive hook is still to be removed.
struct Closing {
    Device *device = nullptr;
    Channel *channel = nullptr;
    std::shared_ptr<canbus::Adapter> adapter;
    int hook = 0;
};

// Takes the channel out of use (state lock held); its hook goes in finishClosing.
Closing beginClosing(Device &d, Channel &c)
{
    Closing k;
    if (!c.open)
        return k;
    c.open = false;
    k.device = &d;
    k.channel = &c;
    k.adapter = std::move(c.adapter);
    k.hook = c.hook;
    if (k.adapter) {
        c.closing = true;
        ++d.closing;
    }
    return k;
}

// Without the state lock: removes the hooks (waiting for callbacks that run on other threads) and lets
// the adapters go, then marks the channels closed.
void finishClosing(State &s, std::span<Closing> list)
{
    for (Closing &k : list)
        if (k.adapter) {
            k.adapter->removeReceiveHook(k.hook);
            k.adapter.reset();
        }
    std::lock_guard<std::mutex> lock(s.mutex);
    for (Closing &k : list)
        if (k.channel && k.channel->closing) {
            k.channel->closing = false;
            --k.device->closing;
        }
}

}  // namespace

uint32_t tickCountMs()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return uint32_t(uint64_t(canbus::steadyClockUs() + s.clockShiftUs) / 1000);
}

uint8_t UcanInitHardware(uint8_t *handle, uint8_t deviceNr, Callback callback)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (deviceNr != kAnyDevice)
        return openDevice(s, deviceNr, callback, nullptr, handle);
    for (int nr = 0; nr < 8; ++nr)
        if (nr < existingDevices(s) && !s.devices[nr].open)
            return openDevice(s, nr, callback, nullptr, handle);
    return kErrIllHw;
}

uint8_t UcanInitHardwareEx(uint8_t *handle, uint8_t deviceNr, Callback callback, void *arg)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (deviceNr == kAnyDevice) {
        for (int nr = 0; nr < 8; ++nr)
            if (nr < existingDevices(s) && !s.devices[nr].open)
                return openDevice(s, nr, callback, arg, handle);
        return kErrIllHw;
    }
    return openDevice(s, deviceNr, callback, arg, handle);
}

uint8_t UcanInitCanEx2(uint8_t handle, uint8_t channel, const InitCanParam *param)
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    Device *d = byHandle(s, handle);
    if (!d)
        return kErrIllHandle;
    if (channel > 1 || !param || param->size != sizeof(InitCanParam))
        return kErrIllParam;
    Channel &c = d->channels[channel];
    if (c.open || c.opening || c.closing)
        return kErrHwInUse;
    const int index = (handle - 1) * 2 + channel;
    const auto names = canbus::configuredAdapters();
    if (index >= int(names.size()))
        return kErrIllHw;
    // Opened without the state lock (see Channel); the device stays reserved meanwhile.
    c.opening = true;
    ++d->closing;
    lock.unlock();
    std::string err;
    auto adapter = canbus::Adapter::open(names[size_t(index)], &err);
    lock.lock();
    c.opening = false;
    --d->closing;
    if (!adapter) {
        qCWarning(lcUsbCan, "%s", err.c_str());
        return kErrResource;
    }
    if (!d->open) {  // the device was closed meanwhile
        lock.unlock();
        adapter.reset();
        return kErrIllHandle;
    }
    adapter->setDirectSend(true);  // a request leaves from the caller's thread
    c.adapter = adapter;
    c.init = *param;
    c.open = true;
    s.lastInits[index] = *param;
    const Callback cb = d->callback;
    void *arg = d->arg;
    c.hook = adapter->addReceiveHook([cb, arg, handle, channel] {
        if (cb)
            cb(handle, kEventReceive, channel, arg);
    });
    return kSuccessful;
}

uint8_t UcanDeinitCanEx(uint8_t handle, uint8_t channel)
{
    State &s = state();
    Closing k[1];
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        Device *d = byHandle(s, handle);
        if (!d)
            return kErrIllHandle;
        if (channel > 1)
            return kErrIllParam;
        k[0] = beginClosing(*d, d->channels[channel]);
    }
    finishClosing(s, k);
    return kSuccessful;
}

uint8_t UcanDeinitHardware(uint8_t handle)
{
    State &s = state();
    Closing k[2];
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        Device *d = byHandle(s, handle);
        if (!d)
            return kErrIllHandle;
        k[0] = beginClosing(*d, d->channels[0]);
        k[1] = beginClosing(*d, d->channels[1]);
        d->open = false;
        d->callback = nullptr;
    }
    finishClosing(s, k);
    return kSuccessful;
}

namespace {

std::shared_ptr<canbus::Adapter> channelAdapter(State &s, uint8_t handle, uint8_t channel, uint8_t *result,
                                                int64_t *originUs)
{
    std::lock_guard<std::mutex> lock(s.mutex);
    Device *d = byHandle(s, handle);
    if (!d) {
        *result = kErrIllHandle;
        return nullptr;
    }
    if (channel > 1 || !d->channels[channel].open) {
        *result = kErrIllParam;
        return nullptr;
    }
    *result = kSuccessful;
    *originUs = d->originUs - s.clockShiftUs;
    return d->channels[channel].adapter;
}

}  // namespace

uint8_t UcanWriteCanMsgEx(uint8_t handle, uint8_t channel, const CanMsgStruct *msg, uint32_t *count)
{
    State &s = state();
    uint8_t result;
    int64_t origin;
    auto a = channelAdapter(s, handle, channel, &result, &origin);
    if (!a)
        return result;
    const uint32_t n = count ? *count : 1;
    uint32_t sent = 0;
    for (; sent < n; ++sent) {
        canbus::Frame f;
        f.id = msg[sent].id & 0x7FF;
        f.remote = msg[sent].format & kFormatRemote;
        f.len = std::min<uint8_t>(msg[sent].len, 8);
        std::memcpy(f.data, msg[sent].data, 8);
        if (!a->send(f))
            break;
    }
    if (count)
        *count = sent;
    // No room in the send queue, or a line that is not connected (its interface down, its bus server gone).
    return sent == n ? kSuccessful : a->transmitQueueFull() ? kErrResource : kErrIllHw;
}

uint8_t UcanReadCanMsgEx(uint8_t handle, uint8_t *channel, CanMsgStruct *msgs, uint32_t *count)
{
    State &s = state();
    const uint8_t ch = channel ? *channel : 0;
    uint8_t result;
    int64_t origin;
    auto a = channelAdapter(s, handle, ch, &result, &origin);
    if (!a)
        return result;
    const uint32_t max = count ? *count : 1;
    if (count)
        *count = 0;
    canbus::Frame frames[64];
    uint32_t total = 0;
    // A read that returns fewer frames than asked has emptied the adapter's queue: one more would find
    // nothing (and cost a look at the line).
    while (total < max) {
        const size_t asked = std::min<size_t>(max - total, 64);
        const size_t n = a->read(frames, asked);
        for (size_t i = 0; i < n; ++i, ++total) {
            CanMsgStruct &m = msgs[total];
            m.id = frames[i].id;
            m.format = uint8_t(frames[i].error ? 0x20 : frames[i].extended ? kFormatExtended
                                                    : frames[i].remote ? kFormatRemote : kFormatStandard);
            m.len = frames[i].len;
            std::memcpy(m.data, frames[i].data, 8);
            m.time = uint32_t(uint64_t(std::max<int64_t>(0, a->originUs() + frames[i].timeUs - origin)) / 1000);
        }
        if (n < asked)
            break;
    }
    if (count)
        *count = total;
    return total ? kSuccessful : kWarnNoData;
}

uint8_t UcanGetStatusEx(uint8_t handle, uint8_t channel, Status *status)
{
    State &s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        std::optional<uint8_t> result = s.statusResult;
        uint16_t can = s.statusCan, second = s.statusSecond;
        if (!result)
            if (const char *env = std::getenv("OVRA_USBCAN_STATUS"))
                if (*env) {
                    char *end = nullptr;
                    result = uint8_t(std::strtoul(env, &end, 0));
                    if (end && *end == ':')
                        can = uint16_t(std::strtoul(end + 1, nullptr, 0));
                }
        if (result) {
            if (status)
                *status = {can, second};
            return *result;
        }
    }
    uint8_t result;
    int64_t origin;
    auto a = channelAdapter(s, handle, channel, &result, &origin);
    if (!a)
        return result;
    Status st{0, 0};
    if (a->takeDropped())
        st.canStatus |= kCanOverrun;
    if (a->transmitQueueFull())
        st.canStatus |= kCanXmtFull;
    switch (a->status()) {
    case canbus::BusStatus::Ok: break;
    case canbus::BusStatus::Warning: st.canStatus |= kCanWarnLimit; break;
    case canbus::BusStatus::Error: st.canStatus |= kCanBusHeavy; break;
    default: st.canStatus |= kCanBusOff; break;
    }
    if (status)
        *status = st;
    return kSuccessful;
}

uint8_t UcanGetModuleTime(uint8_t handle, uint32_t *ms)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Device *d = byHandle(s, handle);
    if (!d)
        return kErrIllHandle;
    if (ms)
        *ms = moduleMs(s, *d, canbus::steadyClockUs());
    return kSuccessful;
}

namespace testing {

void reset()
{
    State &s = state();
    std::vector<Closing> closing;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto &d : s.devices) {
            closing.push_back(beginClosing(d, d.channels[0]));
            closing.push_back(beginClosing(d, d.channels[1]));
            d.open = false;
        }
    }
    finishClosing(s, closing);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.deviceCount.reset();
    s.statusResult.reset();
    s.clockShiftUs = 0;
    s.lastInits.clear();
}

void setDeviceCount(std::optional<int> count)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.deviceCount = count;
}

void setStatus(std::optional<uint8_t> result, uint16_t canStatus, uint16_t second)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.statusResult = result;
    s.statusCan = canStatus;
    s.statusSecond = second;
}

void advanceClocks(uint32_t ms)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.clockShiftUs += int64_t(ms) * 1000;
}

std::optional<InitCanParam> lastInit(int device, int channel)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.lastInits.find(device * 2 + channel);
    if (it == s.lastInits.end())
        return std::nullopt;
    return it->second;
}

bool deviceOpen(int device)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return device >= 0 && device < 8 && s.devices[device].open;
}

}  // namespace testing

}  // namespace usbcanapi
