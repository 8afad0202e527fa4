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

// Device class -> command class and display prefix.
constexpr DeviceClassInfo kNone{CommandKind::None, ""};

}  // namespace

DeviceClassInfo deviceClassInfo(uint8_t c)
{
    switch (c) {
    case 0: return {CommandKind::Modul16Std, "ZXR "};
    case 1: case 2: case 3: return {CommandKind::Modul24SHP, "ZXR "};
    case 4: case 5: case 8: case 254: return {CommandKind::ModulIOStd, "BXJ "};
    case 6: return {CommandKind::Modul8Std, "ZXR "};
    case 7: return {CommandKind::Modul244SHP, "ZXR "};  // "RXV " / "TXW " by nominal values
    case 10: return {CommandKind::NIM2Std, "NIM "};
    case 13: return {CommandKind::NIM2Std, "ZXR "};
    case 11: return {CommandKind::NIM2HP, "NIM "};
    case 12: return {CommandKind::NIM2HP, "YXD "};
    case 20: return {CommandKind::Mod24f, "KQF "};
    case 21: return {CommandKind::Mod24f, "FQW "};
    case 22: case 23: return {CommandKind::Mod24f, "JXM "};
    case 24: case 25: return {CommandKind::Mod24f, "ZXT "};  // "RQZ " / "TQG " by nominal values
    default: return kNone;
    }
}

QString displayName(const char *prefix, uint16_t identifier)
{
    return QString::fromLatin1(prefix) + QStringLiteral("%1").arg(moduleAddress(identifier), 2, 10, QLatin1Char('0'));
}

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

bool PopReceivedFrame(uint16_t &idWord, CanMsg &msg, char *time, size_t timeSize)
{
    return RxQueue.pop(idWord, msg, time, timeSize);
}

// ---- entries ----

TCANComunicator::ModList::ModList(uint8_t c, uint8_t &takenIn)
{
    deviceClass = c;
    takenIn = 1;
    switch (deviceClassInfo(c).kind) {
    case CommandKind::Modul16Std: Modul16Std = new THVModul16Std; break;
    case CommandKind::Modul24SHP: Modul24SHP = new THVModul24SHP; break;
    case CommandKind::ModulIOStd: ModulIOStd = new THVModulIOStd; break;
    case CommandKind::Modul8Std: Modul8Std = new THVModul8Std; break;
    case CommandKind::Modul244SHP: Modul244SHP = new THVModul244SHP; break;
    case CommandKind::NIM2Std: NIM2Std = new THVNIM2Std; break;
    case CommandKind::NIM2HP: NIM2HP = new THVNIM2HP; break;
    case CommandKind::Mod24f:
        if (c == 20 && LogOnMode != 4) {
            // The module joins the program's log-on mode first and announces itself again.
            SendLogOnMode();
            takenIn = 0;
            break;
        }
        Mod24f = new THVMod24f;
        break;
    case CommandKind::None: break;
    }
}

TCANComunicator::ModList::~ModList()
{
    delete Modul8Std;
    delete Modul16Std;
    delete ModulIOStd;
    delete Modul24SHP;
    delete Modul244SHP;
    delete NIM2Std;
    delete NIM2HP;
    delete Mod24f;
}

CommandObject *TCANComunicator::ModList::object() const
{
    if (Modul8Std) return Modul8Std;
    if (Modul16Std) return Modul16Std;
    if (ModulIOStd) return ModulIOStd;
    if (Modul24SHP) return Modul24SHP;
    if (Modul244SHP) return Modul244SHP;
    if (NIM2Std) return NIM2Std;
    if (NIM2HP) return NIM2HP;
    return Mod24f;
}

// ---- the list ----

TCANComunicator::TCANComunicator()
{
    broadcast();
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
        if (entry->Mod24f)
            entry->Mod24f->LogOnOff(0);
        else if (CommandObject *o = entry->object())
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
    // may unregister itself.
    if (CommandObject *o = entry->object()) {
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
    const DeviceClassInfo info = deviceClassInfo(c);
    auto classic = [&](auto *o, bool cached) {
        e.Name = displayName(info.prefix, idWord);
        o->SetIdentifier(idWord);
        o->SetDeviceClass(c);
        if (cached)
            o->SetCachedStatus(status);
        o->LogOnOff(1);
    };
    switch (info.kind) {
    case CommandKind::Modul16Std: classic(e.Modul16Std, true); return;
    case CommandKind::Modul24SHP: classic(e.Modul24SHP, true); return;
    case CommandKind::ModulIOStd: classic(e.ModulIOStd, true); return;
    case CommandKind::Modul8Std: classic(e.Modul8Std, true); return;
    case CommandKind::NIM2Std: classic(e.NIM2Std, true); return;
    case CommandKind::NIM2HP: classic(e.NIM2HP, false); return;
    case CommandKind::Modul244SHP: {
        THVModul244SHP *o = e.Modul244SHP;
        o->SetIdentifier(idWord);
        o->SetDeviceClass(c);
        o->SetCachedStatus(status);
        // Read before the module is logged on: low-voltage and mixed modules get their own prefixes.
        const HVNominal nominal = o->GetNominalValues();
        const char *prefix = nominal.voltage < 60 ? "RXV " : "ZXR ";
        for (uint8_t ch = 0; ch < o->GetDeviceInfo().channels; ++ch) {
            o->SetChannel(ch);
            if (o->GetChannelNominal().voltage != nominal.voltage)
                prefix = "TXW ";
        }
        e.Name = displayName(prefix, idWord);
        o->LogOnOff(1);
        return;
    }
    case CommandKind::Mod24f: {
        THVMod24f *o = e.Mod24f;
        o->SetIdentifier(idWord);
        o->SetDeviceClass(c);
        o->LogOnOff(1);
        if (c == 20 || c == 22 || c == 23) {
            e.Name = displayName(info.prefix, idWord);
            return;
        }
        const HVNominal nominal = o->GetNominalValues();
        const char *prefix = nominal.voltage < 60 ? "RQZ " : "ZXT ";
        for (uint8_t ch = 0; ch < o->GetDeviceInfo().channels; ++ch) {
            o->SetChannel(ch);
            if (o->GetChannelNominalVoltage().voltage != float(nominal.voltage))
                prefix = "TQG ";
        }
        if (c == 21)
            prefix = "FQW ";
        e.Name = displayName(prefix, idWord);
        return;
    }
    case CommandKind::None:
        return;  // the name stays empty
    }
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
    const uint16_t line = Services::canLine();
    uint16_t idWord = uint16_t(line << 12);
    const char *statusText = Communication->GetCanStatus(line);
    const QString status = statusText ? QString::fromLatin1(statusText) : QString();
    pauseMs(1);

    uint8_t generalStatus = 0, deviceClass = 0;
    TimeText time;
    presetTime(time);
    bool announced = false;
    if (status != QLatin1String("ILLHW") && status != QLatin1String("BUSHEAVY"))
        announced = Communication->CanLogOnOff(&idWord, &generalStatus, &deviceClass, time) != 0;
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
        if (find(entry->Name)) {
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
        if (!Communication->ReadfBuff(&nextId, &msg, time) || msg.len != 3 || msg.data[0] != 0xD8)
            break;
        generalStatus = msg.data[1];
        deviceClass = msg.data[2];
        if (LogOnService *s = logOnService())
            s->setLogOnInterval(500);
        idWord = nextId;
    }
    return result;
}

}  // namespace hvcontrol::access
