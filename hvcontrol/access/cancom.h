// Cancom: the list of the modules that announced themselves on the CAN bus (TCANComunicator), the log-on
// scan (driven by the family table, families.h), and the unit's shared globals: the broadcast
// object for general frames, the log-on mode and the receive queue of the object-set firmware replies.
//
// The list, the scan and the map run on the GUI thread. RxQueue is also read by firmware worker threads
// and is guarded by its own lock.
#pragma once

#include "families.h"
#include "requestcycle.h"

#include <QString>
#include <array>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace hvcontrol::access {

class THVModul8Std;
class THVModul16Std;
class THVModulIOStd;
class THVModul24SHP;
class THVModul244SHP;
class THVNIM2Std;
class THVNIM2HP;
class THVMod24f;

// What the main window offers the module list and the object-set failure handling.
class LogOnService {
public:
    virtual ~LogOnService() = default;
    // The log-on scan timer (LogOnTimer) and its interval in ms.
    virtual TimerControl &LogOnTimer() = 0;
    virtual void setLogOnInterval(int ms) = 0;
    // The timer the module list enables when it is created (ReadStatTimer).
    virtual TimerControl &ReadStatTimer() = 0;
    // Text the bus-status label StatLabel3 shows now.
    virtual QString statLabel3Text() const = 0;
    // Closes the main window (the program ends).
    virtual void closeMainWindow() = 0;
    // Paints the module map; busRead false: from the entries' cached states only.
    virtual void paintModuleMap(bool busRead) = 0;
    virtual void paintModuleMapCached() = 0;
    // A module announced itself from its application (its log-on was taken, listed or not).
    virtual void moduleAnnounced(uint16_t idWord) {}
};

// Frames of the object-set firmware protocol parked by the object-set drain for the firmware window.
class ReceiveQueue {
public:
    static constexpr int kEntries = 10;
    struct Entry {
        uint8_t used = 0;
        uint16_t idWord = 0;
        CanMsg msg{};
        char time[20] = {};  // never filled
    };
    // Parks a frame in the first free entry; false (frame lost) when all entries are used.
    bool push(uint16_t idWord, const CanMsg &msg);
    // Takes the first used entry; false when none is used.
    bool pop(uint16_t &idWord, CanMsg &msg, char *time, size_t timeSize);
    int usedCount() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::array<Entry, kEntries> m_entries{};
};

class TCANComunicator {
public:
    // One module of the list; owns its command object.
    struct ModList {
        // Creates the command object of the device class's family. takenIn is 0 only for a family that
        // waits for the log-on mode while it is not yet switched (this call then switches it).
        ModList(uint8_t deviceClass, uint8_t &takenIn);
        ~ModList();
        ModList(const ModList &) = delete;
        ModList &operator=(const ModList &) = delete;

        QString Name;
        uint8_t Selected = 0;
        uint8_t Highlighted = 0;
        THVModul8Std *Modul8Std = nullptr;
        THVModul16Std *Modul16Std = nullptr;
        THVModulIOStd *ModulIOStd = nullptr;
        THVModul24SHP *Modul24SHP = nullptr;
        THVModul244SHP *Modul244SHP = nullptr;
        THVNIM2Std *NIM2Std = nullptr;
        THVNIM2HP *NIM2HP = nullptr;
        THVMod24f *Mod24f = nullptr;

        // The one command object, whatever its class; nullptr for a class without a command class.
        CommandObject *object() const { return m_object; }
        uint8_t deviceClass = 0;
        // The family row of the device class.
        const ModuleFamily &family() const { return moduleFamily(deviceClass); }

    private:
        CommandObject *m_object = nullptr;  // owned; one of the typed pointers above points to it
    };

    TCANComunicator();
    // Logs every module off (10 ms apart) and deletes the entries with their objects.
    ~TCANComunicator();
    TCANComunicator(const TCANComunicator &) = delete;
    TCANComunicator &operator=(const TCANComunicator &) = delete;

    // One log-on scan; true when at least one announcement was received (also a duplicate). A scan
    // started while another runs (a timer firing inside a box of the first) returns false at once.
    bool ScanLogOn();

    // The map painters (the main window draws the map).
    void PaintModuleMap(bool busRead);
    void PaintModuleMapCached();

    // Entries in log-on order.
    const std::list<ModList *> &modules() const { return Modules; }
    ModList *find(const QString &name) const;
    // Whether a command object still belongs to a listed module.
    bool contains(const CommandObject *object) const;
    // Takes an entry out (crate switch-off): the removal listeners are told first, so that windows and
    // dialogs drop the object. The object itself stays allocated until the list is deleted, so that a
    // window or dialog that still holds it talks to a silent module instead of freed memory.
    void RemoveModule(ModList *entry);
    // Called with the command object of an entry about to be deleted (nullptr objects are not reported).
    using RemovalListener = std::function<void(CommandObject *object)>;
    int addRemovalListener(RemovalListener listener);
    void removeRemovalListener(int handle);

    uint8_t flag = 1;
    uint8_t Busy = 0;
    std::list<ModList *> Modules;

    // Most announcements one scan takes in, so that a module (or several) announcing without pause
    // cannot hold the GUI thread in a scan.
    static constexpr int kMaxAnnouncementsPerScan = 80;

private:
    void fillEntry(ModList &entry, uint16_t idWord, uint8_t status, uint8_t deviceClass);
    // Whether a listed entry's object has the new entry's identifier and device class.
    bool listedAlready(const ModList &entry) const;
    std::list<std::pair<int, RemovalListener>> m_listeners;
    std::list<ModList *> m_retired;  // removed entries, freed with the list
    bool m_scanning = false;
    int m_nextListener = 1;
};

// Globals of the unit.
extern THVModulIOStd *Broadcast;  // general frames to all modules on identifier 4; never null
extern uint8_t LogOnMode;         // 0 at start, 4 once the log-on mode command was sent
extern ReceiveQueue RxQueue;
// The program's one module list (set by its owner); nullptr before the connection start-up.
extern TCANComunicator *ModuleList;
// The main window's log-on services; nullptr when none is registered (tests, start-up).
void setLogOnService(LogOnService *service);
LogOnService *logOnService();

// Takes the first parked frame (object-set firmware replies met by status reads, boot-loader calls met
// by the log-on scan); false when none is parked.
bool PopReceivedFrame(uint16_t &idWord, CanMsg &msg, char *time, size_t timeSize);
// A module's call from its boot loader: {0xFC, 0x07} (classic) or {0x15, 0x99} (object-set).
bool IsBootLoaderCall(const CanMsg &msg);
// Sends the log-on mode command {0xE0, 0x04} through Broadcast and sets LogOnMode to 4.
void SendLogOnMode();

}  // namespace hvcontrol::access
