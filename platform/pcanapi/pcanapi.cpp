// PCAN API stand-in over platform/canbus.
#include "pcanapi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include <QLoggingCategory>

// Answers the PCAN library's calls from tables kept in memory and moves the frames through canbus
// adapters. A net names a hardware number, the number stands for a configured adapter, and a
// client connected to the net holds that adapter open, so the order is hardware, net, client,
// connect, then read and write. One State, guarded by its mutex, holds the tables; frame reads,
// sends and controller resets run outside that lock on a shared pointer copied under it. A program
// gets the functions by name through resolve, and the testing functions set up, inspect and clear
// the same State.
Q_LOGGING_CATEGORY(lcPcan, "ovra.pcanapi", QtWarningMsg)

namespace pcanapi {

namespace {

constexpr uint8_t kPnpType = 20;  // plug-and-play hardware reports a type above 9: never removed

// Shared by a client and the receive hook it puts on its adapter: the hook keeps its own
// reference, so the cell outlives a removed client. It has its own mutex so that the hook never
// needs the State lock. The signal belongs to the caller, who must set the event to null before
// destroying it.
struct EventCell {
    std::mutex mutex;
    canbus::Signal *signal = nullptr;
};

struct HwReg {
    uint8_t type = 0;
    uint32_t port = 0;
    uint16_t irq = 0;
};

struct Net {
    std::string name;
    uint8_t hw = 0;
    uint16_t timing = 0;
};

// The adapter is held from the first connected net until the last one is left; hook means
// something only while adapter is set.
struct Client {
    std::string name;
    uint32_t context = 0;
    std::set<uint8_t> nets;
    std::shared_ptr<canbus::Adapter> adapter;
    int hook = 0;
    std::shared_ptr<EventCell> event = std::make_shared<EventCell>();
};

struct State {
    std::mutex mutex;
    std::map<uint8_t, HwReg> registered;
    std::map<uint8_t, Net> nets;
    std::map<uint8_t, Client> clients;
    // By index into the configured adapters. The entries are weak, so the table alone does not
    // keep an adapter open: once the clients let go of it, the next connect opens it again.
    std::map<int, std::weak_ptr<canbus::Adapter>> adapters;
    std::set<int> unopenable;  // adapters whose last opening failed
    std::map<int, std::string> openFailure;  // by adapter: why it failed, for the user
    std::map<std::string, bool> driverOverride;
    std::optional<uint32_t> statusOverride;
    std::map<uint8_t, std::string> resetOutcome;  // by hardware number
    int hwResets = 0;
    int clientResets = 0;
    std::string lastConnectError;
    // Zero of the times the callers see; testing::reset leaves it alone, so times go on rising
    // across a reset.
    int64_t originUs = canbus::steadyClockUs();
};

State &state()
{
    static State s;
    return s;
}

// Empty items are dropped and spaces are kept: "a,,b" gives "a" and "b". A null text, as from an
// unset environment variable, gives an empty list.
std::vector<std::string> splitList(const char *text)
{
    std::vector<std::string> out;
    if (!text)
        return out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// Capped at 16 because hardware numbers run from 1 to 16.
int adapterCount()
{
    return int(std::min<size_t>(canbus::configuredAdapters().size(), 16));
}

// Plug-and-play hardware takes the highest numbers, one per configured adapter: with two adapters,
// 15 and 16. A number registered by hand does not count as plug-and-play.
bool isPnp(State &s, uint8_t hw)
{
    return hw >= 1 && hw <= 16 && !s.registered.count(hw) && hw > 16 - adapterCount();
}

// The configured adapter a hardware number stands for, -1 for none.
int adapterOf(State &s, uint8_t hw)
{
    // Registered numbers count up from the first adapter and plug-and-play numbers count down: 1
    // and 16 both give index 0, 2 and 15 both give index 1. Both numbers therefore share one open
    // adapter and one recorded opening failure.
    if (s.registered.count(hw))
        return hw - 1;
    if (isPnp(s, hw))
        return 16 - hw;
    return -1;
}

bool hwExists(State &s, uint8_t hw)
{
    return s.registered.count(hw) || isPnp(s, hw);
}

// Writes the low bytes that fit the caller's buffer: four from size 4 up, two for 2 or 3, one for
// 1. It copies with memcpy because the buffer need not be aligned.
uint32_t putU32(void *buf, uint16_t size, uint32_t v)
{
    if (!buf || size < 1)
        return kIllParamVal;
    if (size >= 4)
        std::memcpy(buf, &v, 4);
    else if (size >= 2) {
        uint16_t w = uint16_t(v);
        std::memcpy(buf, &w, 2);
    } else
        *static_cast<uint8_t *>(buf) = uint8_t(v);
    return kOk;
}

// Cuts the text to leave room for the closing zero: "hw16" into 4 bytes gives "hw1".
uint32_t putText(void *buf, uint16_t size, const std::string &text)
{
    if (!buf || size < 1)
        return kIllParamVal;
    const size_t n = std::min<size_t>(text.size(), size - 1u);
    std::memcpy(buf, text.data(), n);
    static_cast<char *>(buf)[n] = 0;
    return kOk;
}

// The caller holds the State lock. Does nothing for a client without an adapter. The signal
// pointer stays in the cell, so a later connect attaches the same signal to the new adapter.
void dropClientAdapter(Client &c)
{
    if (c.adapter) {
        {
            // Held only in this block: a hook call that waits for the cell's mutex can finish
            // while the hook is being removed below.
            std::lock_guard<std::mutex> elock(c.event->mutex);
            if (c.event->signal)
                c.event->signal->setSource(nullptr);
        }
        c.adapter->removeReceiveHook(c.hook);
        c.adapter.reset();
        c.hook = 0;
    }
}

Message toMessage(const canbus::Frame &f)
{
    Message m;
    m.id = f.id;
    // The first match wins, so an error frame is reported as a status message whatever its other
    // flags say.
    m.type = f.error ? kMsgStatus : f.extended ? kMsgExtended : f.remote ? kMsgRemote : kMsgStandard;
    m.len = f.len;
    std::memcpy(m.data, f.data, 8);
    return m;
}

// Moves a frame's time from the adapter's origin to the State's: adapter origin 5000000, frame
// time 200 and State origin 3000000 give 2000200 us, that is 2000 ms and 200 us. A frame from
// before the State's origin gets 0, as a negative value would wrap to a huge one.
Time frameTime(State &s, const canbus::Adapter &a, const canbus::Frame &f)
{
    return timeFromUs(uint64_t(std::max<int64_t>(0, a.originUs() + f.timeUs - s.originUs)));
}

// The reason in an adapter's opening failure ("CAN adapter \"<name>\": not connected (<reason>)", or
// "CAN adapter \"<name>\": <reason>"), short enough for the library's name text.
std::string reasonOf(const std::string &error)
{
    // For example, CAN adapter "can0": not connected (no such device) becomes "no such device". A
    // text of another form comes back unchanged.
    std::string reason = error;
    if (const size_t at = reason.find("\": "); reason.rfind("CAN adapter \"", 0) == 0 && at != std::string::npos)
        reason = reason.substr(at + 3);
    const std::string notConnected = "not connected (";
    // back() is reached only when the prefix matched, so the text is not empty there; the last -1
    // takes off the closing bracket.
    if (reason.rfind(notConnected, 0) == 0 && reason.back() == ')')
        reason = reason.substr(notConnected.size(), reason.size() - notConnected.size() - 1);
    return reason;
}

using ClientIt = std::map<uint8_t, Client>::iterator;

// Runs f(state, client) under the state lock; kIllClient for a client that is not registered.
template <class F>
uint32_t withClient(uint8_t client, F &&f)
{
    State &s = state();
    // Held for the whole of f, and the mutex is not recursive: f may use helpers that expect the
    // lock, such as dropClientAdapter and adapterOf, but not clientAdapter or another CAN_
    // function that locks.
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.clients.find(client);
    if (it == s.clients.end())
        return kIllClient;
    return f(s, it);
}

}  // namespace

// Splits microseconds into a 32-bit millisecond count, its 16-bit carry and the rest:
// 4294967297500 us gives millis 1, millisOverflow 1 and micros 500. usFromTime puts them together
// again.
Time timeFromUs(uint64_t us)
{
    Time t;
    const uint64_t ms = us / 1000;
    t.millis = uint32_t(ms & 0xFFFFFFFFu);
    t.millisOverflow = uint16_t(ms >> 32);
    t.micros = uint16_t(us % 1000);
    return t;
}

uint64_t usFromTime(const Time &t)
{
    return ((uint64_t(t.millisOverflow) << 32) + t.millis) * 1000 + t.micros;
}

// A test's override decides first, then the environment's list of absent drivers, then the
// built-in names. An override can therefore accept a name that is not built in, or refuse one that
// is.
uint32_t CAN_SetDeviceName(const char *driverName)
{
    State &s = state();
    const std::string name = driverName ? driverName : "";
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.driverOverride.find(name);
    if (it != s.driverOverride.end())
        return it->second ? kOk : kNoDriver;
    for (const auto &absent : splitList(std::getenv("OVRA_PCAN_ABSENT_DRIVERS")))
        if (absent == name)
            return kNoDriver;
    static const char *const kDrivers[] = {"peakcan", "pcan_usb", "pcan_pci"};
    for (const char *d : kDrivers)
        if (name == d)
            return kOk;
    return kNoDriver;
}

uint32_t CAN_RegisterHardware(uint8_t hw, uint8_t type, uint8_t, uint32_t ioPort, uint16_t irq)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A number is accepted only if an adapter stands behind it and it is not in use. With two
    // adapters that leaves 1 and 2; with nine, 8 to 16 are plug-and-play already, so 1 to 7
    // remain.
    if (hw < 1 || hw > 16 || hwExists(s, hw) || hw - 1 >= adapterCount())
        return kIllHw;
    s.registered[hw] = {type, ioPort, irq};
    return kOk;
}

uint32_t CAN_RemoveHardware(uint8_t hw)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Plug-and-play numbers are not in this table, so removing one gives kIllHw.
    return s.registered.erase(hw) ? kOk : kIllHw;
}

uint32_t CAN_GetHwParam(uint8_t hw, uint16_t param, void *buf, uint16_t size)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!hwExists(s, hw))
        return kIllHw;
    const bool pnp = isPnp(s, hw);
    switch (param) {
    case 2:
        // Hardware that exists and is not plug-and-play is in the registered table, so this lookup
        // adds no entry.
        return putU32(buf, size, pnp ? kPnpType : s.registered[hw].type);
    case 3:
        return putText(buf, size, "hw" + std::to_string(hw));
    case 6: {
        uint32_t n = 0;
        for (auto &net : s.nets)
            n += net.second.hw == hw;
        return putU32(buf, size, n);
    }
    case kHwParamResetOutcome:
        // Empty when the last reset succeeded or none was made.
        return putText(buf, size, s.resetOutcome[hw]);
    case kHwParamOpenFailure: {
        // Looked up by adapter, so a failure met through one hardware number also shows under the
        // other number of the same adapter.
        const auto it = s.openFailure.find(adapterOf(s, hw));
        return putText(buf, size, it == s.openFailure.end() ? std::string() : it->second);
    }
    case 0x20: case 0x21: case 0x22: case 0x23:
        if (!pnp)
            return kIllParamVal;
        // serial number, I/O port, interrupt, adapter index
        return putU32(buf, size, param == 0x20 ? 0x4000u + hw : param == 0x23 ? uint32_t(adapterOf(s, hw)) : 0);
    default:
        return kIllParamVal;
    }
}

uint32_t CAN_RegisterNet(uint8_t net, const char *name, uint8_t hw, uint16_t busTiming)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (net < 1 || net > 32 || s.nets.count(net) || !name || !*name)
        return kIllNet;
    // Names must be unique because CAN_ConnectToNet finds a net by its name.
    for (auto &n : s.nets)
        if (n.second.name == name)
            return kIllNet;
    if (!hwExists(s, hw))
        return kIllHw;
    s.nets[net] = {name, hw, busTiming};
    return kOk;
}

uint32_t CAN_RemoveNet(uint8_t net)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.nets.erase(net))
        return kIllNet;
    // The erase comes first in the condition, so only a client that was on this net and has no
    // other left lets go of its adapter.
    for (auto &c : s.clients)
        if (c.second.nets.erase(net) && c.second.nets.empty())
            dropClientAdapter(c.second);
    return kOk;
}

uint32_t CAN_GetNetParam(uint8_t net, uint16_t param, void *buf, uint16_t size)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.nets.find(net);
    if (it == s.nets.end())
        return kIllNet;
    switch (param) {
    case 2: return putU32(buf, size, it->second.timing);
    case 3: return putText(buf, size, it->second.name);
    case 0x13: return putU32(buf, size, it->second.hw);
    default: return kIllParamVal;
    }
}

// Gives out the lowest free number from 1 to 32, so a removed client's number is used again. With
// all 32 taken the result is kIllClient and *client is not written.
uint32_t CAN_RegisterClient(const char *name, uint32_t context, uint8_t *client)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (uint8_t c = 1; c <= 32; ++c) {
        if (s.clients.count(c))
            continue;
        Client &cl = s.clients[c];
        cl.name = name ? std::string(name).substr(0, 40) : std::string();
        cl.context = context;
        if (client)
            *client = c;
        return kOk;
    }
    return kIllClient;
}

uint32_t CAN_RemoveClient(uint8_t client)
{
    return withClient(client, [&](State &s, ClientIt it) -> uint32_t {
        // Must come before the erase: other clients may keep the adapter open, and it would still
        // carry this client's hook.
        dropClientAdapter(it->second);
        s.clients.erase(it);
        return kOk;
    });
}

uint32_t CAN_GetClientParam(uint8_t client, uint16_t param, void *buf, uint16_t size)
{
    return withClient(client, [&](State &, ClientIt it) -> uint32_t {
        if (param == kClientParamName)
            return putText(buf, size, it->second.name);
        if (param == kClientParamNets) {
            // The answer is a map of 32 bytes, one per net: being on net 3 sets byte 2. A smaller
            // buffer is refused rather than filled in part.
            if (!buf || size < 32)
                return kIllParamVal;
            auto *b = static_cast<uint8_t *>(buf);
            std::memset(b, 0, 32);
            for (uint8_t n : it->second.nets)
                if (n >= 1 && n <= 32)
                    b[n - 1] = 1;
            return kOk;
        }
        return kIllParamVal;
    });
}

uint32_t CAN_SetClientParam(uint8_t client, uint16_t param, void *value)
{
    return withClient(client, [&](State &, ClientIt it) -> uint32_t {
        if (param == kClientParamEvent) {
            // The cell's mutex is taken after the State's, as elsewhere here; the hook takes only
            // the cell's, so the two cannot block each other.
            std::lock_guard<std::mutex> elock(it->second.event->mutex);
            auto *signal = static_cast<canbus::Signal *>(value);
            // A signal that is replaced, or cleared with null, must not stay attached to this
            // client's adapter.
            if (it->second.event->signal && it->second.event->signal != signal)
                it->second.event->signal->setSource(nullptr);
            it->second.event->signal = signal;
            if (signal)
                signal->setSource(it->second.adapter);
            return kOk;
        }
        // Time stamps are accepted without storing anything, since the reads fill in the time
        // whenever the caller asks for it.
        return param == kClientParamTimeStamps ? kOk : kIllParamVal;
    });
}

uint32_t CAN_ConnectToNet(uint8_t client, const char *netName, uint8_t *net)
{
    return withClient(client, [&](State &s, ClientIt cit) -> uint32_t {
        // 0 means not found, as CAN_RegisterNet gives out numbers from 1.
        uint8_t number = 0;
        for (auto &n : s.nets)
            if (netName && n.second.name == netName)
                number = n.first;
        if (!number)
            return kIllNet;
        const int index = adapterOf(s, s.nets[number].hw);
        const auto names = canbus::configuredAdapters();
        if (index < 0 || index >= int(names.size()))
            return kIllHw;
        Client &c = cit->second;
        // Opening happens under the State lock, so two clients that connect at once share one
        // adapter instead of opening it twice. Other calls that need the lock wait meanwhile.
        std::shared_ptr<canbus::Adapter> adapter = s.adapters[index].lock();
        if (!adapter) {
            std::string err;
            adapter = canbus::Adapter::open(names[size_t(index)], &err);
            if (!adapter) {
                // Until an opening succeeds, CAN_Status answers kIllHw for this adapter's
                // hardware, and CAN_GetHwParam gives the short reason. The next connect tries
                // again.
                s.unopenable.insert(index);
                s.openFailure[index] = reasonOf(err);
                s.lastConnectError = err;
                qCWarning(lcPcan, "%s", err.c_str());
                return kIllHw;
            }
            adapter->setDirectSend(true);  // a request leaves from the caller's thread
            s.adapters[index] = adapter;
            s.unopenable.erase(index);
            s.openFailure.erase(index);
        }
        if (c.adapter && c.adapter != adapter)
            return kIllNet;  // one adapter per client
        // Only the first net adds a hook; a further net on the same adapter uses the one in place,
        // so a frame does not set the signal once per net.
        if (!c.adapter) {
            c.adapter = adapter;
            // Captured by value so that the hook holds the cell itself and not the client, which
            // may be erased from the map.
            auto cell = c.event;
            c.hook = adapter->addReceiveHook([cell] {
                std::lock_guard<std::mutex> elock(cell->mutex);
                if (cell->signal)
                    cell->signal->set();
            });
            // Attaches a signal that was set before the client connected.
            std::lock_guard<std::mutex> elock(cell->mutex);
            if (cell->signal)
                cell->signal->setSource(adapter);
        }
        c.nets.insert(number);
        if (net)
            *net = number;
        return kOk;
    });
}

uint32_t CAN_DisconnectFromNet(uint8_t client, uint8_t net)
{
    return withClient(client, [&](State &, ClientIt it) -> uint32_t {
        if (!it->second.nets.erase(net))
            return kIllNet;
        if (it->second.nets.empty())
            dropClientAdapter(it->second);
        return kOk;
    });
}

uint32_t CAN_RegisterMsg(uint8_t client, uint8_t net, const Message &first, const Message &last)
{
    return withClient(client, [&](State &, ClientIt it) -> uint32_t {
        // Only the client's membership and the order of the identifiers are checked.
        if (!it->second.nets.count(net) || first.id > last.id)
            return kIllNet;
        return kOk;  // the adapter receives every identifier; no filter is kept
    });
}

uint32_t CAN_ResetHardware(uint8_t hw)
{
    State &s = state();
    // Copied out under the lock so that the adapter stays alive while the reset runs without it;
    // other calls are not held up by a slow controller.
    std::shared_ptr<canbus::Adapter> adapter;
    uint32_t result;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Counted even when the hardware does not exist, so tests see the attempt.
        ++s.hwResets;
        result = hwExists(s, hw) ? kOk : kIllHw;
        auto it = s.adapters.find(adapterOf(s, hw));
        if (result == kOk && it != s.adapters.end())
            adapter = it->second.lock();
    }
    // The controller's error counters are cleared; its status stays until the bus judges a frame sent after it.
    bool reset = true;
    std::string outcome = adapter ? adapter->resetController(&reset) : std::string();
    if (reset)
        outcome.clear();  // the controller was reset: nothing for the user to act on
    if (result == kOk) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.resetOutcome[hw] = outcome;
    }
    return result;
}

uint32_t CAN_ResetClient(uint8_t client)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.clientResets;
    return s.clients.count(client) ? kOk : kIllClient;
}

namespace {

// Takes the State lock itself and returns a shared pointer, so the caller can read without the
// lock while another thread removes the client. Null for an unknown client and for one that is not
// connected; the reads answer both alike.
std::shared_ptr<canbus::Adapter> clientAdapter(State &s, uint8_t client)
{
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.clients.find(client);
    return it == s.clients.end() ? nullptr : it->second.adapter;
}

}  // namespace

uint32_t CAN_Read(uint8_t client, Message *msg, uint8_t *net, Time *time)
{
    State &s = state();
    auto a = clientAdapter(s, client);
    if (!a)
        return kIllClient | kQRcvEmpty;
    canbus::Frame f;
    if (!a->read(&f, 1))
        return kQRcvEmpty;
    if (msg) *msg = toMessage(f);
    if (time) *time = frameTime(s, *a, f);
    // The net a frame came from is not tracked: readers get 0.
    if (net) *net = 0;
    return kOk;
}

// entries must have room for maxCount. Reads in blocks of up to 64: with 80 frames waiting and
// maxCount 100 it asks for 64, then for 36, gets 16 and stops with 80. An empty queue, or a
// maxCount of 0, gives kQRcvEmpty.
uint32_t CAN_Read_multi(uint8_t client, MultiEntry *entries, int maxCount, int *count)
{
    State &s = state();
    if (count)
        *count = 0;
    auto a = clientAdapter(s, client);
    if (!a)
        return kIllClient | kQRcvEmpty;
    canbus::Frame frames[64];
    int total = 0;
    // A read that returns fewer frames than asked has emptied the adapter's queue: one more would find
    // nothing (and cost a look at the line).
    while (total < maxCount) {
        const size_t asked = size_t(std::min(maxCount - total, 64));
        const size_t n = a->read(frames, asked);
        for (size_t i = 0; i < n; ++i, ++total) {
            entries[total].msg = toMessage(frames[i]);
            entries[total].net = 0;
            entries[total].time = frameTime(s, *a, frames[i]);
        }
        if (n < asked)
            break;
    }
    if (count)
        *count = total;
    return total ? kOk : kQRcvEmpty;
}

uint32_t CAN_Write(uint8_t client, uint8_t net, const Message &msg, const Time &sendTime)
{
    State &s = state();
    std::shared_ptr<canbus::Adapter> a;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.clients.find(client);
        if (it == s.clients.end())
            return kIllClient;
        if (!it->second.nets.count(net))
            return kIllNet;
        a = it->second.adapter;
    }
    // A client can be on a net without an adapter when addStaleClient put it there.
    if (!a)
        return kIllNet;
    canbus::Frame f;
    // Keeps the 11 bits of a standard identifier.
    f.id = msg.id & 0x7FF;
    f.remote = msg.type == kMsgRemote;
    // The length is limited to the 8 data bytes a frame holds.
    f.len = std::min<uint8_t>(msg.len, 8);
    std::memcpy(f.data, msg.data, 8);
    // The reverse of frameTime: send time 2000200 us, State origin 3000000 and adapter origin
    // 5000000 give 200 on the adapter's own scale.
    const int64_t at = s.originUs + int64_t(usFromTime(sendTime)) - a->originUs();
    if (a->send(f, at))
        return kOk;
    // A full send queue, or a line that is not connected (its interface down, its bus server gone).
    return a->transmitQueueFull() ? kXmtFull : kBusOff;
}

// On the same scale as the times of received frames and the send time of CAN_Write, so a caller
// can add a delay to it and pass it on.
uint32_t CAN_GetSystemTime(Time *time)
{
    State &s = state();
    if (time)
        *time = timeFromUs(uint64_t(canbus::steadyClockUs() - s.originUs));
    return kOk;
}

uint32_t CAN_Status(uint8_t hw)
{
    State &s = state();
    std::shared_ptr<canbus::Adapter> a;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The test's override wins over the environment, and both win over the real state, even
        // for hardware that does not exist.
        if (s.statusOverride)
            return *s.statusOverride;
        if (const char *env = std::getenv("OVRA_PCAN_STATUS"))
            if (*env)
                return uint32_t(std::strtoul(env, nullptr, 0));
        // Hardware that is not there, or whose adapter could not be opened, is illegal hardware.
        if (!hwExists(s, hw) || s.unopenable.count(adapterOf(s, hw)))
            return kIllHw;
        auto it = s.adapters.find(adapterOf(s, hw));
        if (it != s.adapters.end())
            a = it->second.lock();
    }
    // Hardware that exists but has no open adapter reports Ok, so a program can check it before it
    // connects.
    if (!a)
        return kOk;
    // Asked before the bus state, so a report of dropped frames stands in for the bus state in
    // that call.
    if (a->takeDropped())
        return 2;
    switch (a->status()) {
    case canbus::BusStatus::Ok: return a->transmitQueueFull() ? kXmtFull : kOk;  // the last frame was refused
    case canbus::BusStatus::Warning: return kBusLight;  // an error counter reached the warning limit
    case canbus::BusStatus::Error: return kBusHeavy;    // error-passive
    default: return kBusOff;
    }
}

// Stands in for looking up a symbol in the driver library. Names must match exactly, and an
// unknown or null name gives null. The caller must cast the pointer back to the function's exact
// type.
void *resolve(const char *name)
{
    struct Entry {
        const char *name;
        void *fn;
    };
    static const Entry kTable[] = {
        {"CAN_SetDeviceName", reinterpret_cast<void *>(&CAN_SetDeviceName)},
        {"CAN_RegisterHardware", reinterpret_cast<void *>(&CAN_RegisterHardware)},
        {"CAN_RemoveHardware", reinterpret_cast<void *>(&CAN_RemoveHardware)},
        {"CAN_GetHwParam", reinterpret_cast<void *>(&CAN_GetHwParam)},
        {"CAN_RegisterNet", reinterpret_cast<void *>(&CAN_RegisterNet)},
        {"CAN_RemoveNet", reinterpret_cast<void *>(&CAN_RemoveNet)},
        {"CAN_GetNetParam", reinterpret_cast<void *>(&CAN_GetNetParam)},
        {"CAN_RegisterClient", reinterpret_cast<void *>(&CAN_RegisterClient)},
        {"CAN_RemoveClient", reinterpret_cast<void *>(&CAN_RemoveClient)},
        {"CAN_GetClientParam", reinterpret_cast<void *>(&CAN_GetClientParam)},
        {"CAN_SetClientParam", reinterpret_cast<void *>(&CAN_SetClientParam)},
        {"CAN_ConnectToNet", reinterpret_cast<void *>(&CAN_ConnectToNet)},
        {"CAN_DisconnectFromNet", reinterpret_cast<void *>(&CAN_DisconnectFromNet)},
        {"CAN_RegisterMsg", reinterpret_cast<void *>(&CAN_RegisterMsg)},
        {"CAN_ResetHardware", reinterpret_cast<void *>(&CAN_ResetHardware)},
        {"CAN_ResetClient", reinterpret_cast<void *>(&CAN_ResetClient)},
        {"CAN_Read", reinterpret_cast<void *>(&CAN_Read)},
        {"CAN_Read_multi", reinterpret_cast<void *>(&CAN_Read_multi)},
        {"CAN_Write", reinterpret_cast<void *>(&CAN_Write)},
        {"CAN_GetSystemTime", reinterpret_cast<void *>(&CAN_GetSystemTime)},
        {"CAN_Status", reinterpret_cast<void *>(&CAN_Status)},
    };
    for (const auto &e : kTable)
        if (name && std::strcmp(e.name, name) == 0)
            return e.fn;
    return nullptr;
}

namespace testing {

void reset()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The clients let go of their adapters first: clearing the map alone would leave their hooks
    // and signals attached to an adapter that someone else still holds.
    for (auto &c : s.clients)
        dropClientAdapter(c.second);
    s.clients.clear();
    s.nets.clear();
    s.registered.clear();
    s.adapters.clear();
    s.unopenable.clear();
    s.openFailure.clear();
    s.driverOverride.clear();
    s.statusOverride.reset();
    s.resetOutcome.clear();
    s.hwResets = s.clientResets = 0;
    s.lastConnectError.clear();
}

void setDriverPresent(const std::string &driver, bool present)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.driverOverride[driver] = present;
}

// An empty optional ends the override.
void setStatusOverride(std::optional<uint32_t> status)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.statusOverride = status;
}

// Skips the checks of CAN_RegisterNet: the number may replace an existing net, and neither the
// name nor the hardware is looked at.
void addStaleNet(uint8_t net, const std::string &name, uint8_t hw)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.nets[net] = {name, hw, 0xC723};
}

uint8_t addStaleClient(const std::string &name, uint8_t net)
{
    uint8_t c = 0;
    // Called before the lock is taken, because it takes the same lock itself.
    CAN_RegisterClient(name.c_str(), 0, &c);
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Entered directly, without opening an adapter: CAN_Write on this net answers kIllNet until
    // the client really connects.
    if (net)
        s.clients[c].nets.insert(net);
    return c;
}

// A copy in ascending order of net number; clients() is ordered by client number in the same way.
std::vector<NetInfo> nets()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<NetInfo> out;
    for (auto &n : s.nets)
        out.push_back({n.first, n.second.name, n.second.hw, n.second.timing});
    return out;
}

std::vector<std::string> clients()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<std::string> out;
    for (auto &c : s.clients)
        out.push_back(c.second.name);
    return out;
}

// Only the numbers registered by hand; plug-and-play hardware is not listed.
std::vector<uint8_t> hardware()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<uint8_t> out;
    for (auto &h : s.registered)
        out.push_back(h.first);
    return out;
}

int hardwareResets()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.hwResets;
}

int clientResets()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.clientResets;
}

// The full text of the last failed opening, where CAN_GetHwParam gives the shortened reason. A
// later successful connect does not clear it; reset does.
std::string lastConnectError()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lastConnectError;
}

}  // namespace testing

}  // namespace pcanapi
