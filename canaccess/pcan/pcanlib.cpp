// ovrapcan: the CAN access exports over the PCAN API (one client and net per adapter selector).
// Built twice: libovrapcan.so, and the older libovracanv.so (OVRACAN_OLDER_BUILD: binds the API
// by name, exports InitCanPCI in place of InitCan, has no ConnectCANHw2Driver and no CanRcvEvnt).
#include "../library.h"
#include "pcanbinding.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace canaccess;
using canaccess::pcan::PcanApi;
using canaccess::pcan::pcanApi;

namespace {

constexpr int kNameBufferSize = OVRACAN_NAME_TEXT_SIZE;  // what the caller's name buffer holds

struct PcanState : Library {
    PcanState() : Library(false) {}
    std::mutex initMutex;
    // Read by the receive thread and by request calls while lines open and close.
    std::atomic<uint8_t> client[16] = {};
    std::atomic<uint8_t> net[16] = {};
    // The hardware of the last initialisation (0 when it found none), kept when the line is released:
    // after a failed initialisation the bus status is that hardware's.
    std::atomic<uint8_t> hw{0};
    std::atomic<bool> initialised{false};
    std::atomic<bool> initTried{false};  // an initialisation ran (before it the bus status is empty)
    ~PcanState() override { core.stop(); }

    static RawTime raw(const pcanapi::Time &t)
    {
        RawTime r;
        r.ms = (uint64_t(t.millisOverflow) << 32) | t.millis;
        r.us = t.micros;
        return r;
    }

    int read(int selector, RxFrame *out, int max) override
    {
        const PcanApi *api = pcanApi();
        if (!api || selector < 0 || selector > 15 || !client[selector])
            return 0;
        // Several frames per call through the multi-read; the callers read until none is left.
        pcanapi::MultiEntry entries[32];
        int count = 0;
        if (api->ReadMulti(client[selector], entries, std::min(max, 32), &count) & 0x3C)
            return 0;
        for (int i = 0; i < count; ++i) {
            const pcanapi::Message &m = entries[i].msg;
            RxFrame &f = out[i];
            f.id = uint16_t(m.id & 0x7FF);
            f.data = m.type == pcanapi::kMsgStandard;
            f.len = m.len;
            std::memcpy(f.bytes, m.data, 8);
            f.time = raw(entries[i].time);
        }
        return count;
    }
    int receiveBatch() const override { return 32; }
    // The length as received; an empty frame is no answer.
    bool deliver(const RxFrame &f, CanMsg *msg) override
    {
        if (f.len == 0)
            return false;
        msg->len = f.len;
        std::memcpy(msg->data, f.bytes, 8);
        return true;
    }

    RawTime now() const
    {
        pcanapi::Time t;
        pcanApi()->GetSystemTime(&t);
        return raw(t);
    }

    void takeTimeBase() { core.setTimeBase(timeBaseNow(now())); }

    void startMachinery()
    {
        const PcanApi *api = pcanApi();
        core.start();
        for (int s = 0; s < 16; ++s)
            if (client[s]) {
                api->SetClientParam(client[s], pcanapi::kClientParamEvent, core.receiveEvent(s));
                api->SetClientParam(client[s], pcanapi::kClientParamTimeStamps, nullptr);
            }
    }

    void stopMachinery()
    {
        if (!core.running())
            return;
        core.stop();
        if (const PcanApi *api = pcanApi())
            for (int s = 0; s < 16; ++s)
                if (client[s])
                    api->SetClientParam(client[s], pcanapi::kClientParamEvent, nullptr);
    }

    // Sends one frame on the selector's client and net at now + delayMs; *sendTime is the send time.
    uint8_t send(int selector, uint32_t id, bool remote, const uint8_t *data, uint8_t len, uint32_t delayMs,
                 RawTime *sendTime) override
    {
        const PcanApi *api = pcanApi();
        pcanapi::Message m;
        m.id = id & 0x7FF;
        m.type = remote ? pcanapi::kMsgRemote : pcanapi::kMsgStandard;
        m.len = len > 8 ? 8 : len;
        if (data)
            std::memcpy(m.data, data, m.len);
        pcanapi::Time t;
        api->GetSystemTime(&t);
        const pcanapi::Time at = pcanapi::timeFromUs(pcanapi::usFromTime(t) + uint64_t(delayMs) * 1000);
        if (sendTime)
            *sendTime = raw(at);
        const uint32_t result = api->Write(client[selector & 0xF], net[selector & 0xF], m, at);
        t_lastWriteFull = result == pcanapi::kXmtFull;
        return result == pcanapi::kOk;
    }
    // Write2Can returns 1 for a frame the driver took; a refusal for want of room is told by the write's result.
    bool refused(uint8_t sendResult) const override { return sendResult == 0 && t_lastWriteFull; }
    static inline thread_local bool t_lastWriteFull = false;  // plain data: nothing keeps the library loaded

    RequestShape shape(Request which) const override
    {
        switch (which) {
        case Request::WriteRead: return {.kind = KindWriteRead, .refuseEmpty = true, .directMax = 8};
        case Request::WriteReadFileTime:
            return {.kind = KindWriteRead, .refuseEmpty = true, .directMax = 1, .pauseUs = 100, .adaptCap = 30,
                    .fileTimed = true};
        case Request::Open: return {.kind = KindOpen, .refuseEmpty = true, .fixedWaitMs = 500};
        case Request::DbtFileTime:
            return {.kind = KindDbt, .refuseEmpty = true, .pauseUs = 100, .adaptCap = 90, .fileTimed = true};
        case Request::Remote: return {.kind = KindRemote, .remote = true};
        }
        return {};
    }

    // The send time as a time of day, then its microseconds past the base's as plain digits.
    void sendTimeOut(const RawTime &at, char *timeText) override
    {
        const uint64_t elapsed = core.elapsedUs(at);
        copyOut(timeText, timeOfDay(core.timeBase(), elapsed / 1000) + std::to_string(elapsed % 1000));
    }

    void afterLogOnOff(uint8_t sent) override
    {
        if (sent)
            pauseUs(200);
    }

    bool waitReceived(uint8_t) override { return core.waitList(5) || core.waitList(10); }

    // Until the driver clock has advanced by at least the time asked (its microseconds count).
    void delayMs(uint32_t ms) override { pauseUs(uint64_t(ms) * 1000); }
    void delayUs(uint16_t us) override { pauseUs(us); }

    void pauseUs(uint64_t us) override
    {
        const RawTime start = now();
        // Both readings are cut to whole microseconds: one more keeps the wait from ending early.
        waitOnClock(us, [&] {
            const RawTime t = now();
            const int64_t elapsed = (int64_t(t.ms) - int64_t(start.ms)) * 1000 + int64_t(t.us) - int64_t(start.us);
            return elapsed > 0 ? uint64_t(elapsed) : 0;
        });
    }
};

PcanState &st()
{
    static PcanState s;
    return s;
}

void setName(char *name, const std::string &text)
{
    if (!name)
        return;
    const size_t n = std::min<size_t>(text.size(), kNameBufferSize - 1);
    std::memcpy(name, text.data(), n);
    name[n] = 0;
}

uint16_t busTiming(uint8_t kbit)
{
    switch (kbit) {
    case 20: return 0xE7B4;
    case 50: return 0xCFB4;
    case 100: return 0xC7B4;
    case 125: return 0xC723;
    case 250: return 0x0323;
    default: return 0;
    }
}

bool hwParamReadable(const PcanApi *api, uint8_t hw, uint16_t param, uint32_t *value = nullptr)
{
    uint32_t v = 0;
    const bool ok = api->GetHwParam(hw, param, &v, sizeof v) == pcanapi::kOk;
    if (value)
        *value = v;
    return ok;
}

// Steps shared by both initialisations from the net on: returns an error text or "".
std::string openNetAndClient(PcanState &s, int selector, uint8_t hw, const std::string &netName, uint8_t kbit,
                             uint32_t context, const char *clientName)
{
    const PcanApi *api = pcanApi();
    uint8_t netNumber = 0;
    for (uint8_t n = 1; n <= 32 && !netNumber; ++n) {
        uint8_t v = 0;
        if (api->GetNetParam(n, 0x13, &v, sizeof v) == pcanapi::kIllNet)
            netNumber = n;
    }
    if (!netNumber)
        return "Error while registering net !";
    const uint16_t timing = busTiming(kbit);
    if (!timing || api->RegisterNet(netNumber, netName.c_str(), hw, timing) != pcanapi::kOk)
        return "Error while registering net!";
    uint8_t client = 0;
    if (api->RegisterClient(clientName ? clientName : "", context, &client) != pcanapi::kOk)
        return "Error while registering client";
    s.client[selector] = client;
    uint8_t netHandle = 0;
    if (api->ConnectToNet(client, netName.c_str(), &netHandle) != pcanapi::kOk) {
        // The adapter's reason, where it gave one (an interface that is down, one that is not there).
        char why[OVRACAN_NAME_TEXT_SIZE] = {};
        if (api->GetHwParam(hw, pcanapi::kHwParamOpenFailure, why, sizeof why) != pcanapi::kOk || !*why)
            return "Error while connecting to net";
        return std::string("Error while connecting to net: ") + why;
    }
    s.net[selector] = netHandle;
    api->ResetHardware(hw);
    api->ResetClient(client);
    pcanapi::Message first, last;
    first.id = 0;
    first.type = pcanapi::kMsgRemote;
    last.id = 0x7FF;
    last.type = pcanapi::kMsgRemote;
    if (api->RegisterMsg(client, netNumber, first, last) != pcanapi::kOk)
        return "Error while registering message";
    return {};
}

// Stops the receive thread when the library is unloaded while it still runs. Created after the
// adapter API's own state, so it is destroyed before that state goes.
struct Unloader {
    ~Unloader() { st().stopMachinery(); }
};

// The hardware an initialisation found (0: none), whose status GetCanStatus reports from now on.
void tried(PcanState &s, uint8_t hw)
{
    s.hw = hw;
    s.initTried = true;
}

bool finishInit(PcanState &s, char *name)
{
    static Unloader unloader;
    s.takeTimeBase();
    setName(name, std::string("Client ") + (name ? name : ""));
    s.startMachinery();
    s.initialised = true;
    return true;
}

bool initLine(uint16_t line, uint8_t kbit, uint32_t context, char *name)
{
    PcanState &s = st();
    std::lock_guard<std::mutex> lock(s.initMutex);
    const PcanApi *api = pcanApi();
    const int selector = line & 0xF;
    if (!api) {
        setName(name, "Error while registering hardware !");
        return false;
    }
    // The (line + 1)-th plug-and-play hardware counted from number 16 downwards.
    uint8_t hw = 0;
    int seen = 0;
    for (int n = 16; n >= 1 && !hw; --n)
        if (hwParamReadable(api, uint8_t(n), 0x20) && seen++ == int(line))
            hw = uint8_t(n);
    tried(s, hw);
    if (!hw) {
        setName(name, "Error while registering hardware !");
        return false;
    }
    const std::string clientName = name ? name : "";
    const std::string err = openNetAndClient(s, selector, hw, "ovranet" + std::to_string(line), kbit, context,
                                             clientName.c_str());
    if (!err.empty()) {
        setName(name, err);
        return false;
    }
    return finishInit(s, name);
}

}  // namespace

namespace canaccess {

std::shared_ptr<Library> library()
{
    PcanState &s = st();
    if (!s.initialised)
        return nullptr;
    return std::shared_ptr<Library>(std::shared_ptr<Library>(), &s);  // static: nothing to free
}

void delayWithoutAdapter(uint32_t) {}

}  // namespace canaccess

extern "C" {

#ifndef OVRACAN_OLDER_BUILD
OVRACAN_EXPORT CanBool ConnectCANHw2Driver(uint8_t hwType)
{
    const PcanApi *api = pcanApi();
    const char *driver = hwType <= 2 ? "peakcan" : hwType == 3 ? "pcan_usb" : hwType == 4 ? "pcan_pci" : nullptr;
    if (!api || !driver)
        return 0;
    return api->SetDeviceName(driver) != pcanapi::kNoDriver;
}
#endif

OVRACAN_EXPORT CanBool InitCanSystem(uint8_t hwType, uint16_t ioPort, uint16_t irq, uint8_t kbit, uint32_t clientContext,
                                     char *clientName)
{
    PcanState &s = st();
    std::lock_guard<std::mutex> lock(s.initMutex);
    const PcanApi *api = pcanApi();
    if (!api) {
        setName(clientName, "Error while registering hardware !");
        return 0;
    }
    uint8_t hw = 0;
    if (hwType < 4) {
        for (uint8_t n = 1; n <= 16 && !hw; ++n)
            if (api->RegisterHardware(n, hwType, 0, ioPort, irq) == pcanapi::kOk)
                hw = n;
    } else {
        for (uint8_t n = 1; n <= 16 && !hw; ++n)
            if (hwParamReadable(api, n, 0x20))
                hw = n;
        if (hw) {
            if (FILE *f = std::fopen("pcan.cfg", "w")) {
                for (uint16_t p = 0x20; p <= 0x23; ++p) {
                    uint32_t v = 0;
                    if (hwParamReadable(api, hw, p, &v))
                        std::fprintf(f, "%u", v);
                    std::fputs("\n", f);
                }
                std::fclose(f);
            }
        }
    }
    tried(s, hw);
    if (!hw) {
        setName(clientName, "Error while registering hardware !");
        return 0;
    }
    const std::string name = clientName ? clientName : "";
    const std::string err = openNetAndClient(s, 0, hw, "ovranet1", kbit, clientContext, name.c_str());
    if (!err.empty()) {
        setName(clientName, err);
        return 0;
    }
    return finishInit(s, clientName);
}

#ifdef OVRACAN_OLDER_BUILD
OVRACAN_EXPORT CanBool InitCanPCI(uint16_t canLine, uint8_t kbit, uint32_t clientContext, char *clientName)
{
    return initLine(canLine, kbit, clientContext, clientName);
}
#else
OVRACAN_EXPORT CanBool InitCan(uint16_t canLine, uint8_t kbit, uint32_t clientContext, char *clientName)
{
    return initLine(canLine, kbit, clientContext, clientName);
}
#endif

// The hardware number that a line owns: line + 1 for hardware of types 1 to 3, else 16 - line.
static uint8_t ownHardware(const PcanApi *api, uint16_t line, bool *typeRead)
{
    uint32_t type = 0;
    *typeRead = hwParamReadable(api, uint8_t(line + 1), 2, &type);
    if (*typeRead && type >= 1 && type <= 3)
        return uint8_t(line + 1);
    uint32_t other = 0;
    *typeRead = *typeRead || hwParamReadable(api, uint8_t(16 - line), 2, &other);
    return uint8_t(16 - line);
}

// Whether net n exists and may belong to the line: its hardware (*netHw) is none or the line's
// own; with typeRequired the line's hardware type must also be readable.
static bool netOfLine(const PcanApi *api, uint8_t n, uint16_t line, bool typeRequired, uint8_t *netHw)
{
    char text[64];
    if (api->GetNetParam(n, 3, text, sizeof text) != pcanapi::kOk)
        return false;
    *netHw = 0;
    api->GetNetParam(n, 0x13, netHw, sizeof *netHw);
    bool typeRead = false;
    const uint8_t own = ownHardware(api, line, &typeRead);
    return (typeRead || !typeRequired) && (*netHw == 0 || *netHw == own);
}

static void removeHardwareIfRegistered(const PcanApi *api, uint8_t hw)
{
    uint32_t type = 0;
    if (hwParamReadable(api, hw, 2, &type) && type <= 9)
        api->RemoveHardware(hw);
}

static void clientCleanUp(const PcanApi *api)
{
    for (uint8_t c = 1; c <= 32; ++c) {
        uint8_t nets[32] = {};
        if (api->GetClientParam(c, pcanapi::kClientParamNets, nets, sizeof nets) != pcanapi::kOk)
            continue;
        bool any = false;
        for (uint8_t b : nets)
            any = any || b == 1;
        if (!any)
            api->RemoveClient(c);
    }
}

static void released(PcanState &s)
{
    s.initialised = false;
    for (auto &c : s.client)
        c = 0;
    for (auto &n : s.net)
        n = 0;
}

OVRACAN_EXPORT void ReInitCanSystem(uint16_t canLine)
{
    PcanState &s = st();
    std::lock_guard<std::mutex> lock(s.initMutex);
    const PcanApi *api = pcanApi();
    if (!api)
        return;
    s.stopMachinery();
    for (uint8_t hw = 1; hw <= 16; ++hw) {
        uint32_t nets = 1;
        if (hwParamReadable(api, hw, 3) && hwParamReadable(api, hw, 6, &nets) && nets == 0)
            removeHardwareIfRegistered(api, hw);
    }
    for (uint8_t n = 1; n <= 16; ++n) {
        uint8_t netHw = 0;
        if (!netOfLine(api, n, canLine, true, &netHw))
            continue;
        for (uint8_t c = 1; c <= 32; ++c)
            if (api->DisconnectFromNet(c, n) == pcanapi::kOk)
                api->RemoveClient(c);
        api->RemoveNet(n);
        if (netHw == canLine + 1 || canLine >= 3)
            removeHardwareIfRegistered(api, netHw);
    }
    clientCleanUp(api);
    released(s);
}

OVRACAN_EXPORT void ReInitCanClient(uint16_t canLine, char *clientName)
{
    PcanState &s = st();
    std::lock_guard<std::mutex> lock(s.initMutex);
    const PcanApi *api = pcanApi();
    if (!api)
        return;
    s.stopMachinery();
    const std::string wanted = clientName ? std::string(clientName).substr(0, 40) : std::string();
    for (uint8_t n = 1; n <= 16; ++n) {
        uint8_t netHw = 0;
        if (!netOfLine(api, n, canLine, false, &netHw))
            continue;
        for (uint8_t c = 1; c <= 32; ++c) {
            char name[41] = {};
            if (api->GetClientParam(c, pcanapi::kClientParamName, name, sizeof name) == pcanapi::kOk && wanted == name)
                api->RemoveClient(c);
        }
    }
    clientCleanUp(api);
    released(s);
}

OVRACAN_EXPORT const char *GetCanStatus(uint16_t)
{
    PcanState &s = st();
    const PcanApi *api = pcanApi();
    if (!s.initTried || !api)
        return statusText("");
    const uint32_t status = api->Status(s.hw);
    const uint64_t dropped = s.core.takeDropped();
    switch (status) {
    case 0: return statusText(dropped ? "OVERRUN" : "OK");
    case 2: return statusText("OVERRUN");
    case 8: return statusText("BUSHEAVY");
    case 0x10:
        api->ResetHardware(s.hw);
        api->ResetClient(s.client[0]);
        return statusText("BUSOFF");
    case 0x200: return statusText("NOVXD");
    case 0x1400: return statusText("ILLHW");
    default: return statusText(std::to_string(status));
    }
}

OVRACAN_EXPORT const char *GetDLLVer(void)
{
    return "2.65p";
}

OVRACAN_EXPORT const char *ResetCan(void)
{
    PcanState &s = st();
    if (!s.initialised)
        return statusText("");
    const PcanApi *api = pcanApi();
    api->ResetHardware(s.hw);
    api->ResetClient(s.client[0]);
    // What the adapter did: one that could not reset its controller says why, and how it is restarted.
    char outcome[512] = {};
    if (api->GetHwParam(s.hw, pcanapi::kHwParamResetOutcome, outcome, sizeof outcome) != pcanapi::kOk)
        outcome[0] = 0;
    return statusText(outcome);
}

}  // extern "C"
