// ovrascan: the CAN access exports over the USB-CANmodul API (selector = device * 2 + channel).
#include "../core.h"
#include "usbcanapi/usbcanapi.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

using namespace canaccess;
using namespace usbcanapi;

namespace {

// Module clock differences are taken modulo 2^24 ms; the base is taken again well before that.
constexpr uint32_t kResyncTicks = 0xF80000;

struct ScanState : Backend {
    std::atomic<uint8_t> handle[8];  // read by the receive thread while lines open and close
    uint8_t cell[8];  // device number while open, else 0xFF; its address is the callback context
    bool channelOpen[8][2] = {};
    std::mutex baseMutex;
    uint32_t baseTick = 0;
    Core core{*this, true};

    ScanState()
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
        TimeBase b;
        uint32_t ms = 0;
        UcanGetModuleTime(handle[dev], &ms);
        b.clock.ms = ms & 0xFFFFFF;
        const auto wall = std::chrono::system_clock::now();
        const std::time_t secs = std::chrono::system_clock::to_time_t(wall);
        std::tm local{};
        localtime_r(&secs, &local);
        b.hours = local.tm_hour;
        b.minutes = local.tm_min;
        b.seconds = local.tm_sec;
        b.millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count() % 1000);
        b.fileTime = fileTimeNow();
        {
            std::lock_guard<std::mutex> lock(baseMutex);
            baseTick = tickCountMs();
        }
        core.setTimeBase(b);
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

// Receive callback of the adapter API (on its thread): only signals the selector's event.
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

uint8_t send(ScanState &s, uint16_t idWord, bool remote, const uint8_t *data, uint8_t len)
{
    const int sel = idWord >> 12;
    CanMsgStruct m{};
    m.id = idWord & 0x7FF;
    m.format = remote ? kFormatRemote : kFormatStandard;
    m.len = remote ? 0 : (len > 8 ? 8 : len);
    if (data && !remote)
        std::memcpy(m.data, data, m.len);
    return UcanWriteCanMsgEx(s.handle[(sel >> 1) & 7], uint8_t(sel & 1), &m, nullptr);
}

PendingRequest pendingOf(uint16_t idWord, const CanMsg *msg, bool remote)
{
    PendingRequest r;
    r.selector = idWord >> 12;
    r.id = idWord & 0x7FF;
    r.remote = remote;
    r.len = remote || !msg ? 0 : (msg->len > 8 ? 8 : msg->len);
    if (msg && !remote)
        std::memcpy(r.data, msg->data, 8);
    return r;
}

void deliver(const RxFrame &a, CanMsg *msg)
{
    msg->len = a.len > 8 ? 8 : a.len;
    std::memcpy(msg->data, a.bytes, 8);
}

const char *statusText(const std::string &text)
{
    thread_local std::string buffer;  // valid until the calling thread's next call
    buffer = text;
    return buffer.c_str();
}

}  // namespace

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
        if (s.handle[dev] != kInvalidHandle && UcanDeinitCanEx(s.handle[dev], channel) == kSuccessful)
            s.channelOpen[dev][channel] = false;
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

OVRACAN_EXPORT CanBool CanLogOnOff(uint16_t *idWord, uint8_t *generalStatus, uint8_t *deviceClass, char *timeText)
{
    auto sp = current();
    if (!sp || !idWord)
        return 0;
    ScanState &s = *sp;
    auto serial = s.core.serialise();
    PendingRequest r;
    r.selector = *idWord >> 12;
    s.core.arm(KindLogOn, r);
    auto fill = [&](const RxFrame &f) {
        *idWord = f.id & 0x7FF;
        if (generalStatus) *generalStatus = f.bytes[1];
        if (deviceClass && f.len == 3) *deviceClass = f.bytes[2];
        copyOut(timeText, s.core.timeText(f.time));
    };
    RxFrame a;
    RxFrame frames[32];
    if (s.core.waitAnswer(int(s.core.timeoutMs.load()), &a)) {
        const int n = s.read(r.selector, frames, 32);
        for (int i = 0; i < n; ++i)
            s.core.enqueue(frames[i], r.selector);
        fill(a);
        return 1;
    }
    const int n = s.read(r.selector, frames, 32);
    bool found = false;
    for (int i = 0; i < n; ++i) {
        if (!frames[i].data)
            continue;
        if (!found && frames[i].len >= 2 && frames[i].len <= 3 && frames[i].bytes[0] == 0xD8) {
            found = true;
            fill(frames[i]);
        } else {
            s.core.enqueue(frames[i], r.selector);
        }
    }
    if (n > 0)
        return found;
    QueueEntry e;
    if (!s.core.take(&e))
        return 0;
    if (e.data[0] == 0xD8 && (e.len == 2 || e.len == 3)) {
        *idWord = e.idWord;
        if (generalStatus) *generalStatus = e.data[1];
        if (deviceClass && e.len == 3) *deviceClass = e.data[2];
        copyOut(timeText, e.timeText);
        return 1;
    }
    RxFrame back;
    back.id = e.idWord & 0x7FF;
    back.len = e.len;
    std::memcpy(back.bytes, e.data, 8);
    back.time = e.time;
    s.core.enqueue(back, e.idWord >> 12);
    return 0;
}

OVRACAN_EXPORT CanBool Write2Can(uint16_t idWord, CanMsg *msg, char *)
{
    auto s = current();
    if (!s || !msg)
        return 0;
    return send(*s, idWord, false, msg->data, msg->len);
}

OVRACAN_EXPORT void LogOnOff(uint16_t idWord, uint8_t on, char *timeText)
{
    CanMsg m{};
    m.len = 2;
    m.data[0] = 0xD8;
    m.data[1] = on ? 1 : 0;
    Write2Can(idWord, &m, timeText);
}

static CanBool readDirect(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime)
{
    auto s = current();
    if (!s || !idWord || !msg)
        return 0;
    RxFrame f;
    if (s->read(*idWord >> 12, &f, 1) != 1 || !f.data)
        return 0;
    *idWord = uint16_t((*idWord & 0xF000) | f.id);
    deliver(f, msg);
    copyOut(timeText, s->core.timeText(f.time));
    s->core.fileTimeOut(f.time, fileTime);
    return 1;
}

OVRACAN_EXPORT CanBool ReadfCan(uint16_t *idWord, CanMsg *msg, char *timeText)
{
    return readDirect(idWord, msg, timeText, nullptr);
}

OVRACAN_EXPORT CanBool ReadfCanFTime(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime)
{
    return readDirect(idWord, msg, timeText, fileTime);
}

static CanBool readQueue(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime)
{
    auto s = current();
    QueueEntry e;
    if (!s || !s->core.take(&e))
        return 0;
    if (idWord) *idWord = e.idWord;
    if (msg) {
        msg->len = e.len;
        std::memcpy(msg->data, e.data, 8);
    }
    copyOut(timeText, e.timeText);
    s->core.fileTimeOut(e.time, fileTime);
    return 1;
}

OVRACAN_EXPORT CanBool ReadfBuff(uint16_t *idWord, CanMsg *msg, char *timeText)
{
    return readQueue(idWord, msg, timeText, nullptr);
}

OVRACAN_EXPORT CanBool ReadfBuffFTime(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime)
{
    return readQueue(idWord, msg, timeText, fileTime);
}

// Request, wait (the time-out in two halves), then up to directMax frames read directly.
static bool exchange(ScanState &s, RequestKind kind, uint16_t idWord, CanMsg *msg, bool remote, int directMax,
                     RxFrame *a)
{
    const PendingRequest r = pendingOf(idWord, msg, remote);
    s.core.arm(kind, r);  // armed before sending: a fast answer must find its request
    send(s, idWord, remote, r.data, r.len);
    std::this_thread::yield();
    if (s.core.waitAnswer(int(s.core.timeoutMs.load()), a))
        return true;
    bool matched = false;
    if (directMax > 0)
        s.core.directMatch(kind, r, directMax, &matched, a);
    return matched;
}

OVRACAN_EXPORT CanBool WriteReadfCan(uint16_t idWord, CanMsg *msg, char *timeText)
{
    auto s = current();
    if (!s || !msg)
        return 0;
    auto serial = s->core.serialise();
    RxFrame a;
    if (!exchange(*s, KindWriteRead, idWord, msg, false, 8, &a))
        return 0;
    deliver(a, msg);
    copyOut(timeText, s->core.timeText(a.time));
    return 1;
}

OVRACAN_EXPORT CanBool WriteReadfCanFTime(uint16_t idWord, CanMsg *msg, OvraFileTime *fileTime)
{
    auto s = current();
    if (!s || !msg)
        return 0;
    auto serial = s->core.serialise();
    RxFrame a;
    if (!exchange(*s, KindWriteRead, idWord, msg, false, 8, &a))
        return 0;
    deliver(a, msg);
    s->core.fileTimeOut(a.time, fileTime);
    return 1;
}

OVRACAN_EXPORT CanBool WriteReadfCanOpen(uint16_t idWord, CanMsg *msg, char *timeText)
{
    auto sp = current();
    if (!sp || !msg)
        return 0;
    ScanState &s = *sp;
    auto serial = s.core.serialise();
    const PendingRequest r = pendingOf(idWord, msg, false);
    s.core.arm(KindOpen, r);
    send(s, idWord, false, r.data, r.len);
    RxFrame a;
    if (!s.core.waitAnswer(int(s.core.timeoutMs.load()), &a)) {
        RxFrame f;
        if (s.read(r.selector, &f, 1) != 1)
            return 0;
        if (!(f.data && f.id == (idWord & 0x7FF) && f.bytes[0] == r.data[0])) {
            s.core.enqueue(f, r.selector);
            return 0;
        }
        a = f;
    }
    deliver(a, msg);
    copyOut(timeText, s.core.timeText(a.time));
    return 1;
}

OVRACAN_EXPORT CanBool WriteReadfCanDBTFTime(uint16_t idWord, CanMsg *msg, OvraFileTime *fileTime)
{
    auto s = current();
    if (!s || !msg)
        return 0;
    auto serial = s->core.serialise();
    RxFrame a;
    const bool ok = exchange(*s, KindDbt, idWord, msg, false, 0, &a);
    const uint32_t t = s->core.timeoutMs;
    if (!ok) {
        if (t > 2)
            s->core.timeoutMs = t - 1;
        return 0;
    }
    if (t < 90)
        s->core.timeoutMs = t + 1;
    deliver(a, msg);
    s->core.fileTimeOut(a.time, fileTime);
    return 1;
}

OVRACAN_EXPORT CanBool WriteReadRTRfCan(uint16_t idWord, CanMsg *msg, char *timeText)
{
    auto s = current();
    if (!s || !msg)
        return 0;
    auto serial = s->core.serialise();
    RxFrame a;
    if (!exchange(*s, KindRemote, idWord, msg, true, 0, &a))
        return 0;
    deliver(a, msg);
    copyOut(timeText, s->core.timeText(a.time));
    return 1;
}

OVRACAN_EXPORT CanBool CanRcvEvnt(uint8_t milliseconds)
{
    auto s = current();
    if (!s)
        return 0;
    return s->core.waitList(milliseconds / 2) || s->core.waitList(milliseconds / 2);
}

OVRACAN_EXPORT const char *GetDLLVer(void)
{
    return "1.02s";
}

OVRACAN_EXPORT void SetCanTimeOut(uint16_t milliseconds)
{
    if (auto s = current())
        s->core.timeoutMs = milliseconds;
}

OVRACAN_EXPORT void CanDelay(uint32_t milliseconds)
{
    auto s = current();
    if (s)
        for (int dev = 0; dev < 8; ++dev) {
            if (s->handle[dev] == 0 || s->handle[dev] == kInvalidHandle)
                continue;
            uint32_t start = 0, now = 0;
            UcanGetModuleTime(s->handle[dev], &start);
            do {
                std::this_thread::yield();
                UcanGetModuleTime(s->handle[dev], &now);
            } while (now - start < milliseconds);
            return;
        }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

OVRACAN_EXPORT void CanDelayUS(uint16_t microseconds)
{
    // The module clock counts milliseconds; short waits use the host's steady clock.
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
}

}  // extern "C"
