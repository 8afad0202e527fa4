// ovrascan: the CAN access exports over the USB-CANmodul API (selector = device * 2 + channel).
#include "../library.h"
#include "usbcanapi/usbcanapi.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace canaccess;
using namespace usbcanapi;

namespace {

// Module clock differences are taken modulo 2^24 ms; the base is taken again well before that.
constexpr uint32_t kResyncTicks = 0xF80000;

struct ScanState : Library {
    std::atomic<uint8_t> handle[8];  // read by the receive thread while lines open and close
    uint8_t cell[8];  // device number while open, else 0xFF; its address is the callback context
    bool channelOpen[8][2] = {};
    std::mutex baseMutex;
    uint32_t baseTick = 0;
    ScanState() : Library(true)
    {
        for (auto &h : handle)
            h = kInvalidHandle;
        std::memset(cell, 0xFF, sizeof cell);
    }
    ~ScanState() override { core.stop(); }

    int read(int selector, RxFrame *out, int max) override
    {
        const int dev = (selector >> 1) & 7;
        uint8_t channel = uint8_t(selector & 1);
        const uint8_t h = handle[dev];
        if (h == kInvalidHandle)
            return 0;
        CanMsgStruct msgs[32];
        uint32_t count = uint32_t(std::min(max, 32));
        const uint8_t result = UcanReadCanMsgEx(h, &channel, msgs, &count);
        if (result != kSuccessful && result <= 0x80)
            return 0;
        for (uint32_t i = 0; i < count; ++i) {
            RxFrame &f = out[i];
            f.id = uint16_t(msgs[i].id & 0x7FF);
            f.data = msgs[i].format == kFormatStandard;
            f.len = msgs[i].len;
            std::memcpy(f.bytes, msgs[i].data, 8);
            f.time.ms = msgs[i].time & 0xFFFFFF;
            f.time.us = 0;
        }
        return int(count);
    }
    int receiveBatch() const override { return 8; }
    // At most eight bytes; an empty frame is handed out too.
    bool deliver(const RxFrame &f, CanMsg *msg) override
    {
        msg->len = f.len > 8 ? 8 : f.len;
        std::memcpy(msg->data, f.bytes, 8);
        return true;
    }

    void afterReceive(int selector) override
    {
        uint32_t since;
        {
            std::lock_guard<std::mutex> lock(baseMutex);
            since = tickCountMs() - baseTick;
        }
        if (since > kResyncTicks)
            takeTimeBase((selector >> 1) & 7);
    }

    void takeTimeBase(int dev)
    {
        uint32_t ms = 0;
        UcanGetModuleTime(handle[dev], &ms);
        RawTime clock;
        clock.ms = ms & 0xFFFFFF;
        const TimeBase b = timeBaseNow(clock);
        {
            std::lock_guard<std::mutex> lock(baseMutex);
            baseTick = tickCountMs();
        }
        core.setTimeBase(b);
    }

    uint8_t send(int selector, uint32_t id, bool remote, const uint8_t *data, uint8_t len, uint32_t,
                 RawTime *) override
    {
        CanMsgStruct m{};
        m.id = id & 0x7FF;
        m.format = remote ? kFormatRemote : kFormatStandard;
        m.len = remote ? 0 : (len > 8 ? 8 : len);
        if (data && !remote)
            std::memcpy(m.data, data, m.len);
        return UcanWriteCanMsgEx(handle[(selector >> 1) & 7], uint8_t(selector & 1), &m, nullptr);
    }
    // Write2Can returns the API's result byte: 0 for a frame the module took, kErrResource for one its send
    // queue had no room for.
    bool refused(uint8_t sendResult) const override { return sendResult == kErrResource; }

    RequestShape shape(Request which) const override
    {
        switch (which) {
        case Request::WriteRead: return {.kind = KindWriteRead, .directMax = 8};
        case Request::WriteReadFileTime: return {.kind = KindWriteRead, .directMax = 8, .fileTimed = true};
        case Request::Open: return {.kind = KindOpen, .directMax = 1, .directOwnId = true};
        case Request::DbtFileTime: return {.kind = KindDbt, .adaptCap = 90, .fileTimed = true};
        case Request::Remote: return {.kind = KindRemote, .remote = true};
        }
        return {};
    }

    bool waitReceived(uint8_t ms) override { return core.waitList(ms / 2) || core.waitList(ms / 2); }

    // The module clock of the first open device counts whole milliseconds: a wait of n ms ends
    // when it has moved by more than n, so a tick right after the start never shortens it. The
    // clock of this machine bounds the wait: a module whose time cannot be read (gone mid-wait)
    // holds the caller no longer than the time asked.
    void delayMs(uint32_t ms) override
    {
        for (int dev = 0; dev < 8; ++dev) {
            if (handle[dev] == 0 || handle[dev] == kInvalidHandle)
                continue;
            const uint8_t h = handle[dev];
            const auto hostStart = std::chrono::steady_clock::now();
            uint32_t start = 0;
            const bool started = UcanGetModuleTime(h, &start) == kSuccessful;
            waitOnClock(uint64_t(ms) * 1000, [&] {
                uint32_t now = start;
                const uint64_t moduleUs =
                    started && UcanGetModuleTime(h, &now) == kSuccessful ? uint64_t(now - start) * 1000 : 0;
                const auto hostUs = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - hostStart);
                return std::max(moduleUs, uint64_t(hostUs.count()));
            });
            return;
        }
        delayWithoutAdapter(ms);
    }

    // The module clock counts milliseconds; short waits use the host's steady clock.
    void delayUs(uint16_t us) override { pauseUs(us); }
    void pauseUs(uint64_t us) override
    {
        const auto start = std::chrono::steady_clock::now();
        waitOnClock(us, [&] {
            return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                                .count());
        });
    }

    bool anyChannelOpen() const
    {
        for (auto &d : channelOpen)
            if (d[0] || d[1])
                return true;
        return false;
    }
};

std::mutex g_mutex;  // guards g_state (creation, deletion) and the open/close steps
std::shared_ptr<ScanState> g_state;
std::atomic<ScanState *> g_live{nullptr};  // what the adapter callback signals

std::shared_ptr<ScanState> current()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_state;
}

// Receive callback of the adapter API, on whichever thread took the frames in (the adapter's
// transport thread, or a caller of this library that read the adapter): only signals the
// selector's event, which the receive thread or a waiting caller answers by reading.
void onUcanEvent(uint8_t, uint32_t event, uint8_t channel, void *arg)
{
    if (event != kEventReceive || !arg)
        return;
    const uint8_t dev = *static_cast<const uint8_t *>(arg);
    if (dev == 0xFF)
        return;
    // Hooks are removed before the state goes, so a callback never sees a freed state.
    if (ScanState *s = g_live.load())
        s->core.receiveEvent(dev * 2 + (channel & 1))->set();
}

void busTiming(uint8_t kbit, uint8_t *btr0, uint8_t *btr1)
{
    switch (kbit) {
    case 20: *btr0 = 0xE7; *btr1 = 0xB4; break;
    case 50: *btr0 = 0xCF; *btr1 = 0xB4; break;
    case 100: *btr0 = 0xC7; *btr1 = 0xB4; break;
    case 250: *btr0 = 0x03; *btr1 = 0x23; break;
    default: *btr0 = 0xC7; *btr1 = 0x23; break;  // 125 kbit/s and anything else
    }
}

}  // namespace

namespace canaccess {

std::shared_ptr<Library> library()
{
    return current();
}

void delayWithoutAdapter(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace canaccess

// Stops the receive thread when the library is unloaded while it still runs. Created after the
// adapter API's own state, so it is destroyed before that state goes.
struct Unloader {
    ~Unloader()
    {
        std::shared_ptr<ScanState> drop;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // Close the devices first: that withdraws the callbacks, and waits for one in flight.
            if (g_state)
                for (int dev = 0; dev < 8; ++dev)
                    if (g_state->handle[dev] != kInvalidHandle)
                        UcanDeinitHardware(g_state->handle[dev]);
            drop.swap(g_state);
            g_live = nullptr;
        }
        if (drop)
            drop->core.stop();
    }
};

extern "C" {

OVRACAN_EXPORT CanBool ConnectCANHw2Driver(uint8_t)
{
    uint8_t h = kInvalidHandle;
    if (UcanInitHardware(&h, kAnyDevice, nullptr) != kSuccessful)
        return 0;
    UcanDeinitHardware(h);
    return 1;
}

OVRACAN_EXPORT CanBool InitCanSystem(uint8_t, uint16_t, uint16_t, uint8_t, uint32_t, char *clientName)
{
    if (clientName)
        std::strcpy(clientName, "No client ");
    return 0;
}

OVRACAN_EXPORT CanBool InitCan(uint16_t canLine, uint8_t kbit, uint32_t, char *)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_state) {
        g_state = std::make_shared<ScanState>();
        g_live = g_state.get();
        g_state->core.start();
    }
    ScanState &s = *g_state;
    const int dev = (canLine >> 1) & 7;
    const uint8_t channel = uint8_t(canLine & 1);
    if (s.handle[dev] == kInvalidHandle) {
        s.cell[dev] = uint8_t(dev);
        uint8_t h = kInvalidHandle;
        if (UcanInitHardwareEx(&h, uint8_t(dev), onUcanEvent, &s.cell[dev]) != kSuccessful) {
            s.handle[dev] = kInvalidHandle;
            s.cell[dev] = 0xFF;
            return 0;
        }
        s.handle[dev] = h;
    }
    InitCanParam p{};
    p.size = sizeof(InitCanParam);
    p.mode = 0;
    busTiming(kbit, &p.btr0, &p.btr1);
    p.outputControl = 0x1A;
    p.acceptanceMask = 0xFFFFFFFF;
    p.acceptanceCode = 0;
    p.baudrateEx = 0;
    p.rxBufferEntries = 4096;
    p.txBufferEntries = 4096;
    if (UcanInitCanEx2(s.handle[dev], channel, &p) != kSuccessful) {
        UcanDeinitCanEx(s.handle[dev], channel);
        if (s.cell[dev] != 0xFF && !s.channelOpen[dev][channel ^ 1]) {
            UcanDeinitHardware(s.handle[dev]);
            s.handle[dev] = kInvalidHandle;
            s.cell[dev] = 0xFF;
        }
        return 0;
    }
    s.channelOpen[dev][channel] = true;
    s.takeTimeBase(dev);
    static Unloader unloader;
    return 1;
}

static void release(uint16_t canLine)
{
    std::shared_ptr<ScanState> drop;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_state)
            return;
        ScanState &s = *g_state;
        const int dev = (canLine >> 1) & 7;
        const uint8_t channel = uint8_t(canLine & 1);
        if (s.handle[dev] != kInvalidHandle) {
            // A device that is gone (unplugged) has nothing left open: the line is free for a new start.
            const uint8_t result = UcanDeinitCanEx(s.handle[dev], channel);
            if (result == kSuccessful || result == kErrIllHandle)
                s.channelOpen[dev][channel] = false;
        }
        if (s.handle[dev] != kInvalidHandle && !s.channelOpen[dev][0] && !s.channelOpen[dev][1]) {
            UcanDeinitHardware(s.handle[dev]);
            s.handle[dev] = kInvalidHandle;
            s.cell[dev] = 0xFF;
        }
        if (s.anyChannelOpen())
            return;
        drop = g_state;
        g_state.reset();
        g_live = nullptr;
    }
    drop->core.stop();  // the last user of the state frees it
}

OVRACAN_EXPORT void ReInitCanSystem(uint16_t canLine)
{
    release(canLine);
}

OVRACAN_EXPORT void ReInitCanClient(uint16_t canLine, char *)
{
    release(canLine);
}

OVRACAN_EXPORT const char *GetCanStatus(uint16_t canLine)
{
    auto s = current();
    if (!s)
        return statusText("");
    const int dev = (canLine >> 1) & 7;
    Status st{0, 0};
    const uint8_t result = UcanGetStatusEx(s->handle[dev], uint8_t(canLine & 1), &st);
    const uint64_t dropped = s->core.takeDropped();
    switch (result) {
    case 0:
        // The status is a set of bits: the bus's own state ranks over the queues' (a full transmit queue, a
        // lost frame), so an error-passive or bus-off controller whose queue is full still reads as such.
        if (st.canStatus & kCanBusOff)
            return statusText("BUSOFF");
        if (st.canStatus & kCanBusHeavy)
            return statusText("BUSHEAVY");
        if (st.canStatus & kCanWarnLimit)
            return statusText("BUSLIGHT");
        switch (st.canStatus) {
        case 0: return statusText(dropped ? "OVERRUN" : "OK");
        case 2: return statusText("OVERRUN");
        case 4: return statusText("BUSLIGHT");
        case 8: return statusText("BUSHEAVY");
        case 16: return statusText("BUSOFF");
        default: return statusText(std::to_string(st.usbStatus));
        }
    case 5: return statusText("ILLHW");
    case 6: return statusText("ILLHNDL");
    case 7: return statusText("ILLPARAM");
    case 12: return statusText("MAXINST");
    default: return statusText(std::to_string(st.usbStatus));
    }
}

OVRACAN_EXPORT const char *GetDLLVer(void)
{
    return "1.02s";
}

}  // extern "C"
