// Module base behaviour (log-on, request dispatch, faults) and the device factories.
#include "hvsim/device.h"

#include "hvsim/families.h"

#include <cstdlib>
#include <mutex>

namespace hvsim {

// A key that is present but empty yields the empty string here, whereas getInt and getDouble fall
// back to def.
std::string DeviceLine::get(const std::string &key, const std::string &def) const
{
    auto it = params.find(key);
    return it == params.end() ? def : it->second;
}

// Base 0 takes the prefix into account: "0x10" is 16 and "010" is 8. Trailing characters give def.
long DeviceLine::getInt(const std::string &key, long def) const
{
    auto it = params.find(key);
    if (it == params.end() || it->second.empty())
        return def;
    char *end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 0);
    return (end && *end == 0) ? v : def;
}

double DeviceLine::getDouble(const std::string &key, double def) const
{
    auto it = params.find(key);
    if (it == params.end() || it->second.empty())
        return def;
    char *end = nullptr;
    double v = std::strtod(it->second.c_str(), &end);
    return (end && *end == 0) ? v : def;
}

// ---------------------------------------------------------------------------------------------

ModuleBase::ModuleBase(int address, int deviceClass) : m_address(address & 0x3F), m_class(deviceClass) {}

Frame ModuleBase::announcement() const
{
    return Frame::make(logOnId(), {0xD8, m_generalStatus, uint8_t(m_class)});
}

void ModuleBase::restartLogOn()
{
    // With a last time this far back, the next onTick announces at once instead of waiting out a
    // period.
    m_acked = false;
    m_lastAnnounceMs = -1000000;
}

void ModuleBase::setPowered(bool on)
{
    // Only the change from off to on restarts the log-on; switching on a running module leaves its
    // acknowledgement alone.
    if (on && !m_powered)
        restartLogOn();
    m_powered = on;
}

// Repeats the announcement every announcePeriodMs until the log-on is acknowledged.
void ModuleBase::onTick(BusPort &bus)
{
    if (!m_powered || faults.silent || m_acked)
        return;
    const int64_t now = bus.nowMs();
    if (now - m_lastAnnounceMs >= announcePeriodMs) {
        m_lastAnnounceMs = now;
        bus.send(announcement());
    }
}

// The first matching case takes the frame, so the order matters: remote frames, log-on control,
// item reads, item writes, general commands, then the rest.
void ModuleBase::onFrame(const Frame &frame, BusPort &bus)
{
    if (!m_powered)
        return;
    const uint16_t id = moduleId();
    if (frame.remote) {
        if (frame.id == 4)
            generalCommand(frame, bus);
        else
            otherFrame(frame, bus);
        return;
    }
    // Log-on control {0xD8, 1} acknowledges, {0xD8, 0} logs off (the module announces again).
    if (frame.id == logOnId() && frame.len == 2 && frame.data[0] == 0xD8 && frame.data[1] <= 1) {
        if (frame.data[1] == 1)
            m_acked = true;
        else
            restartLogOn();
        return;
    }
    // The low identifier bits select the access: bit 0 marks a read and bit 1 the second page. A
    // reply goes out with bit 0 clear, so a request on id | 3 is answered on id | 2.
    if (frame.id == (id | 1) || frame.id == (id | 3)) {
        const int page = frame.id == (id | 1) ? 1 : 2;
        // A negative silentItem turns this fault off; otherwise requests for that item are
        // swallowed without a reply.
        if (faults.silentItem >= 0 && frame.len > 0 && frame.data[0] == faults.silentItem)
            return;
        Frame reply;
        // When readItem returns false, the request stays unanswered.
        if (readItem(page, frame, reply)) {
            reply.id = page == 1 ? id : uint16_t(id | 2);
            reply.remote = false;
            answer(bus, reply);
        }
        return;
    }
    if (frame.id == id || frame.id == (id | 2)) {
        // An ignored write still ends here and is not offered to otherFrame.
        if (!faults.ignoreWrites)
            writeItem(frame.id == id ? 1 : 2, frame);
        return;
    }
    if (frame.id == 4) {
        generalCommand(frame, bus);
        return;
    }
    otherFrame(frame, bus);
}

// Sends under the module's own identifier, whatever the frame carried. Delay, drop, corruption and
// repetition apply to answers only, and these frames do not advance the answer count.
void ModuleBase::sendUnsolicited(BusPort &bus, const Frame &frame)
{
    if (!m_powered || faults.silent)
        return;
    Frame f = frame;
    f.id = moduleId();
    bus.send(f);
}

void ModuleBase::answer(BusPort &bus, const Frame &frame)
{
    if (!m_powered || faults.silent)
        return;
    // Dropped answers are counted as well, so dropEvery = 3 loses the 3rd, 6th and 9th. A dropped
    // answer is not repeated either.
    ++m_answerCount;
    if (faults.dropEvery > 0 && m_answerCount % unsigned(faults.dropEvery) == 0)
        return;
    Frame f = frame;
    // Changes the copy only, adding one to the first byte; 0xFF wraps to 0.
    if (faults.corrupt && f.len > 0)
        f.data[0] = uint8_t(f.data[0] + 1);
    if (faults.answerDelayMs > 0)
        bus.sendAfter(f, faults.answerDelayMs);
    else
        bus.send(f);
    // The copy follows againMs after the first: a delay of 20 and againMs of 5 send at 20 and 25
    // ms. Zero still repeats; a negative value turns it off.
    if (faults.againMs >= 0)
        bus.sendAfter(f, faults.answerDelayMs + faults.againMs);
}

// ---------------------------------------------------------------------------------------------

namespace {

// One mutex guards both factory maps. Like them, it is a function-local static built on first use,
// so registering works even during static initialisation.
std::mutex &registryMutex()
{
    static std::mutex m;
    return m;
}

std::map<int, ModuleFactory> &moduleFactories()
{
    static std::map<int, ModuleFactory> f;
    return f;
}

std::map<std::string, DeviceFactory> &kindFactories()
{
    static std::map<std::string, DeviceFactory> f;
    return f;
}

std::string where(const DeviceLine &line)
{
    return "line " + std::to_string(line.line) + ": ";
}

}  // namespace

void registerModuleFactory(int deviceClass, ModuleFactory factory)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    // Registering a class again replaces its earlier factory.
    moduleFactories()[deviceClass] = std::move(factory);
}

void registerDeviceFactory(const std::string &kind, DeviceFactory factory)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    kindFactories()[kind] = std::move(factory);
}

std::unique_ptr<Device> createGenericModule(const DeviceLine &line, std::string *error);

std::unique_ptr<Device> createModule(const DeviceLine &line, std::string *error)
{
    // The default of -1 lies outside the range, so a missing or malformed value is reported like a
    // wrong one.
    const long address = line.getInt("address", -1);
    const long cls = line.getInt("class", -1);
    if (address < 0 || address > 63) {
        if (error) *error = where(line) + "module needs address=0..63";
        return nullptr;
    }
    if (cls < 0 || cls > 255) {
        if (error) *error = where(line) + "module needs class=0..255";
        return nullptr;
    }
    // The factory is copied under the lock and called after its release; the mutex is not
    // recursive, so a factory that registers something would otherwise deadlock.
    ModuleFactory factory;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto it = moduleFactories().find(int(cls));
        if (it != moduleFactories().end())
            factory = it->second;
    }
    // Classes without a factory of their own become generic modules.
    return factory ? factory(line, error) : createGenericModule(line, error);
}

std::unique_ptr<Device> createDevice(const DeviceLine &line, std::string *error)
{
    // Must run before the lock is taken, because registering locks the same mutex.
    registerBuiltinFamilies();
    std::unique_ptr<Device> dev;
    if (line.kind == "module") {
        dev = createModule(line, error);
    } else {
        DeviceFactory factory;
        {
            std::lock_guard<std::mutex> lock(registryMutex());
            auto it = kindFactories().find(line.kind);
            if (it != kindFactories().end())
                factory = it->second;
        }
        if (!factory) {
            if (error) *error = where(line) + "unknown device kind \"" + line.kind + "\"";
            return nullptr;
        }
        dev = factory(line, error);
    }
    if (!dev) {
        // A message already set by the factory is kept, being more precise than this one.
        if (error && error->empty())
            *error = where(line) + "cannot create \"" + line.kind + "\"";
        return nullptr;
    }
    // The device's present values serve as defaults, so settings made by its factory survive
    // unless the line names the key.
    dev->faults.answerDelayMs = int(line.getInt("delay", dev->faults.answerDelayMs));
    dev->faults.dropEvery = int(line.getInt("dropevery", dev->faults.dropEvery));
    dev->faults.againMs = int(line.getInt("again", dev->faults.againMs));
    dev->faults.silent = line.getInt("silent", dev->faults.silent) != 0;
    dev->faults.corrupt = line.getInt("corrupt", dev->faults.corrupt) != 0;
    // Log-on settings exist only for devices derived from ModuleBase; other kinds skip them.
    if (auto *mod = dynamic_cast<ModuleBase *>(dev.get())) {
        mod->announcePeriodMs = int(line.getInt("announce", mod->announcePeriodMs));
        mod->announceBit0 = line.getInt("idbit0", 0) != 0;
        // A module that counts as acknowledged from the start sends no announcements.
        if (line.get("logon") == "off")
            mod->setAcknowledged(true);
    }
    // Switching such a module on later goes through restartLogOn, which also clears the
    // acknowledgement set by logon=off.
    if (line.get("power") == "off")
        dev->setPowered(false);
    return dev;
}

}  // namespace hvsim
