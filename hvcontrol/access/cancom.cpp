// Module list, log-on scan, device-class table and the shared globals of the HV access layer.
#include "cancom.h"

#include "ccommunication.h"
#include "mod24f.h"
#include "modul16std.h"
#include "modul244shp.h"
#include "modul24shp.h"
#include "modul8std.h"
#include "modulio.h"
#include "nim2hp.h"
#include "nim2std.h"
#include "requestpass.h"
#include "prompt/prompt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace hvcontrol::access {

namespace {

std::atomic<LogOnService *> g_logOnService{nullptr};

THVModulIOStd &broadcast()
{
    // A function-local object: built on first use, also when that use comes from another unit's
    // static initialisation.
    static THVModulIOStd object;
    return object;
}

}  // namespace

THVModulIOStd *Broadcast = &broadcast();
uint8_t LogOnMode = 0;
ReceiveQueue RxQueue;
TCANComunicator *ModuleList = nullptr;

namespace {

void pauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Where an entry keeps its object, by command kind (the order of CommandKind).
using ModList = TCANComunicator::ModList;
using Store = void (*)(ModList &, CommandObject *);
template <class T, T *ModList::*Slot>
void store(ModList &e, CommandObject *o)
{
    e.*Slot = static_cast<T *>(o);
}
constexpr Store kStore[] = {
    nullptr,  // None
    &store<THVModul8Std, &ModList::Modul8Std>,   &store<THVModul16Std, &ModList::Modul16Std>,
    &store<THVModul24SHP, &ModList::Modul24SHP>, &store<THVModul244SHP, &ModList::Modul244SHP>,
    &store<THVMod24f, &ModList::Mod24f>,         &store<THVModulIOStd, &ModList::ModulIOStd>,
    &store<THVNIM2Std, &ModList::NIM2Std>,       &store<THVNIM2HP, &ModList::NIM2HP>,
};
static_assert(std::size(kStore) == kCommandKinds);

// Display-name prefix of a family; the naming reads of its rule run on the object.
const char *namePrefix(const ModuleFamily &f, CommandObject &o)
{
    if (f.prefixRule == PrefixRule::Fixed)
        return f.prefix;
    const CommandKindOps::Survey s = commandKindOps(f.kind).survey(o);
    if (f.prefixRule == PrefixRule::FixedAfterSurvey)
        return f.prefix;
    if (s.mixed)
        return f.mixedPrefix;
    return s.voltage < 60 ? f.lowPrefix : f.prefix;
}

}  // namespace

void setLogOnService(LogOnService *service) { g_logOnService = service; }
LogOnService *logOnService() { return g_logOnService.load(); }

void SendLogOnMode()
{
    broadcast();
    THVModulIOStd::SendCommand({2, 0xE0, 0x04});
    LogOnMode = 4;
}

// ---- receive queue ----

bool ReceiveQueue::push(uint16_t idWord, const CanMsg &msg)
{
    std::lock_guard lock(m_mutex);
    for (Entry &e : m_entries) {
        if (e.used)
            continue;
        e.used = 1;
        e.idWord = idWord;
        e.msg = msg;
        if (e.msg.len > 8)
            e.msg.len = 8;
        return true;
    }
    return false;
}

bool ReceiveQueue::pop(uint16_t &idWord, CanMsg &msg, char *time, size_t timeSize)
{
    std::lock_guard lock(m_mutex);
    for (Entry &e : m_entries) {
        if (!e.used)
            continue;
        idWord = e.idWord;
        msg.len = e.msg.len;
        std::memcpy(msg.data, e.msg.data, e.msg.len);
        if (time && timeSize)
            copyTime(time, timeSize, e.time);
        e = Entry{};
        return true;
    }
    return false;
}

int ReceiveQueue::usedCount() const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry &e) { return e.used != 0; }));
}

void ReceiveQueue::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.fill(Entry{});
}

bool IsBootLoaderCall(const CanMsg &msg)
{
    return msg.len >= 2 && ((msg.data[0] == 0xFC && msg.data[1] == 0x07) || (msg.data[0] == 0x15 && msg.data[1] == 0x99));
}

bool PopReceivedFrame(uint16_t &idWord, CanMsg &msg, char *time, size_t timeSize)
{
    return RxQueue.pop(idWord, msg, time, timeSize);
}

// ---- entries ----

TCANComunicator::ModList::ModList(uint8_t c, uint8_t &takenIn)
{
    deviceClass = c;
    takenIn = 1;
    const ModuleFamily &f = family();
    if (f.waitsForLogOnMode && LogOnMode != 4) {
        // The module joins the program's log-on mode first and announces itself again.
        SendLogOnMode();
        takenIn = 0;
        return;
    }
    if (f.kind == CommandKind::None)
        return;
    m_object = commandKindOps(f.kind).create();
    m_object->SetIdentifierUse(f.identifier);
    m_object->setHealthRead(commandKindOps(f.kind).readStatus);
    kStore[size_t(f.kind)](*this, m_object);
}

TCANComunicator::ModList::~ModList() { delete m_object; }

// ---- the list ----

TCANComunicator::TCANComunicator()
{
    broadcast();
    forgetKeptAnnouncements();
    forgetHealth();
    if (!ModuleList)
        ModuleList = this;
    if (LogOnService *s = logOnService())
        s->ReadStatTimer().setEnabled(true);
}

TCANComunicator::~TCANComunicator()
{
    while (!Modules.empty()) {
        ModList *entry = Modules.front();
        Modules.pop_front();
        // Off on the same identifier word the log-on used (GetIdentifier follows the family row).
        if (CommandObject *o = entry->object())
            o->LogOnOff(0);
        delete entry;
        pauseMs(10);
    }
    for (ModList *entry : m_retired)
        delete entry;
    if (ModuleList == this)
        ModuleList = nullptr;
}

TCANComunicator::ModList *TCANComunicator::find(const QString &name) const
{
    for (ModList *e : Modules)
        if (e->Name == name)
            return e;
    return nullptr;
}

bool TCANComunicator::listedAlready(const ModList &entry) const
{
    // Some classes take their name from bus reads (nominal values): when those go unanswered on a further
    // announcement, the same module comes with another name. Its identifier and class still tell it.
    const CommandObject *fresh = entry.object();
    if (!fresh)
        return false;
    for (const ModList *e : Modules)
        if (const CommandObject *o = e->object())
            if (o->GetIdentifier() == fresh->GetIdentifier() && o->GetDeviceClass() == fresh->GetDeviceClass())
                return true;
    return false;
}

bool TCANComunicator::contains(const CommandObject *object) const
{
    if (!object)
        return false;
    for (const ModList *e : Modules)
        if (e->object() == object)
            return true;
    return false;
}

int TCANComunicator::addRemovalListener(RemovalListener listener)
{
    m_listeners.emplace_back(m_nextListener, std::move(listener));
    return m_nextListener++;
}

void TCANComunicator::removeRemovalListener(int handle)
{
    m_listeners.remove_if([handle](const auto &p) { return p.first == handle; });
}

void TCANComunicator::RemoveModule(ModList *entry)
{
    auto it = std::find(Modules.begin(), Modules.end(), entry);
    if (it == Modules.end())
        return;
    Modules.erase(it);
    // Windows and dialogs drop the object before it goes; a copy of the listeners, since a listener
    // may unregister itself. An announcement of it kept from before would take it in again.
    if (CommandObject *o = entry->object()) {
        forgetKeptAnnouncement(o->GetIdentifier());
        auto listeners = m_listeners;
        for (auto &[handle, listener] : listeners)
            if (listener)
                listener(o);
    }
    m_retired.push_back(entry);
}

void TCANComunicator::PaintModuleMap(bool busRead)
{
    if (LogOnService *s = logOnService())
        s->paintModuleMap(busRead);
}

void TCANComunicator::PaintModuleMapCached()
{
    if (LogOnService *s = logOnService())
        s->paintModuleMapCached();
}

void TCANComunicator::fillEntry(ModList &e, uint16_t idWord, uint8_t status, uint8_t c)
{
    CommandObject *o = e.object();
    if (!o)
        return;  // the name stays empty
    const ModuleFamily &f = e.family();
    o->SetIdentifier(idWord);
    o->SetDeviceClass(c);
    if (f.keepsLogOnStatus)
        o->SetCachedStatus(status);
    // A listed module whose "Communication error!" box is open is sent nothing until the box is answered, its log-on
    // neither: it announces on, and the first scan after the answer takes it.
    const bool logOn = o->health() != Health::BoxOpen;
    if (logOn && f.logOnBeforeNaming)
        o->LogOnOff(1);
    e.Name = displayName(namePrefix(f, *o), idWord);
    if (logOn && !f.logOnBeforeNaming)
        o->LogOnOff(1);
}

bool TCANComunicator::ScanLogOn()
{
    if (m_scanning || !Communication || !Communication->GetCanStatus || !Communication->CanLogOnOff ||
        !Communication->ReadfBuff)
        return false;
    // The naming reads of some classes can open the "Communication error!" box, whose event loop runs
    // the log-on timer again: that nested scan must not touch the list being filled.
    m_scanning = true;
    struct Guard {
        bool &flag;
        ~Guard() { flag = false; }
    } guard{m_scanning};
    // A timer's pass of its own: in the loop of a box or dialog the user's command opened, its naming reads are not
    // the command's, which may ask a box over another module's open box.
    const RequestPass pass;
    const uint16_t line = Services::canLine();
    uint16_t idWord = uint16_t(line << 12);
    const char *statusText = Communication->GetCanStatus(line);
    const QString status = statusText ? QString::fromLatin1(statusText) : QString();
    pauseMs(1);

    uint8_t generalStatus = 0, deviceClass = 0;
    TimeText time;
    presetTime(time);
    bool announced = false;
    // An announcement a window's read took from the queue comes first: it is taken without waiting.
    CanMsg kept{};
    if (takeKeptAnnouncement(idWord, kept)) {
        announced = true;
        generalStatus = kept.data[1];
        deviceClass = kept.len == 3 ? kept.data[2] : 0;
    } else if (status != QLatin1String("ILLHW") && status != QLatin1String("BUSHEAVY")) {
        announced = Communication->CanLogOnOff(&idWord, &generalStatus, &deviceClass, time) != 0;
    }
    if (!announced) {
        LogOnService *s = logOnService();
        if (s && s->statLabel3Text() == QLatin1String("ILLHW")) {
            s->LogOnTimer().setEnabled(false);
            const unsigned answer = platform::messageBox(
                QStringLiteral("Please, close the program ovradesk and select via Windows Control Panel the "
                               "corresponding CAN-Hardware!"),
                QStringLiteral("Illegal CAN hardware found"), platform::Ok | platform::Cancel);
            if (answer == platform::Ok)
                s->closeMainWindow();
            else
                s->LogOnTimer().setEnabled(true);
        }
        return false;
    }

    bool result = false;
    for (int taken = 0; taken < kMaxAnnouncementsPerScan; ++taken) {
        // A module listed already that did not answer is back at once (from its application, out of a boot loader).
        CommandObject::announced(idWord);
        if (LogOnService *s = logOnService())
            s->moduleAnnounced(idWord);
        uint8_t takenIn = 0;
        auto *entry = new ModList(deviceClass, takenIn);
        if (!takenIn) {
            // Class 20 before the mode switch: dropped; the module announces itself again.
            delete entry;
            return result;
        }
        result = true;
        fillEntry(*entry, idWord, generalStatus, deviceClass);
        entry->Selected = Modules.empty() ? 1 : 0;
        if (find(entry->Name) || listedAlready(*entry)) {
            // Already listed: the module keeps its first entry (its log-on is repeated all the same).
            delete entry;
        } else {
            Modules.push_back(entry);
            PaintModuleMap(false);
        }

        // Announcements queued behind this one are taken in the same scan; anything else ends it.
        uint16_t nextId = uint16_t(line << 12);
        CanMsg msg{};
        presetTime(time);
        if (!Communication->ReadfBuff(&nextId, &msg, time))
            break;
        if (!isQueuedAnnouncement(nextId, msg)) {
            // A module calling from its boot loader is answered by the start-up's check after the scans;
            // its call is kept for that check rather than lost here.
            if (IsBootLoaderCall(msg))
                RxQueue.push(nextId, msg);
            break;
        }
        generalStatus = msg.data[1];
        deviceClass = msg.data[2];
        if (LogOnService *s = logOnService())
            s->setLogOnInterval(500);
        idWord = nextId;
    }
    return result;
}

}  // namespace hvcontrol::access
