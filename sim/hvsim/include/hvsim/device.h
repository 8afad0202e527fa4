// Simulated CAN devices: the contract between the bus node of hvsim and the device personalities.
//
// Not modelled: arbitration, bit timing, error frames, bus load. Frames are delivered whole and in order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hvsim {

struct Frame {
    uint16_t id = 0;  // 11-bit identifier
    uint8_t len = 0;  // 0..8
    std::array<uint8_t, 8> data{};
    bool remote = false;

    static Frame make(uint16_t id, std::initializer_list<uint8_t> bytes)
    {
        Frame f;
        f.id = id;
        for (uint8_t b : bytes)
            if (f.len < 8) f.data[f.len++] = b;
        return f;
    }
};

// What a device sees of the bus.
class BusPort {
public:
    virtual ~BusPort() = default;
    virtual void send(const Frame &frame) = 0;  // queued for the bus (subject to the device's faults)
    virtual int64_t nowMs() const = 0;          // monotonic milliseconds of the simulator
    // Leaves delayMs later (answer delay); the default sends at once.
    virtual void sendAfter(const Frame &frame, int delayMs) { send(frame); }
};

// Per-device fault switches (set from the description or by tests at run time).
struct Faults {
    int answerDelayMs = 0;   // every answer leaves this much later
    int dropEvery = 0;       // drop every n-th answer (0: none)
    int againMs = -1;        // every answer leaves once more this much after it (-1: once only)
    bool silent = false;     // never answers, never announces
    bool corrupt = false;    // answers carry a wrong first byte
    int silentItem = -1;     // read requests of this item code (first data byte) stay unanswered (-1: none)
    bool ignoreWrites = false;  // a module takes no write (its commands are lost; reads still answer)
};

// One device on the bus. All calls come from the simulator's one thread.
class Device {
public:
    virtual ~Device() = default;
    // Every frame seen on the bus (including other devices' frames, never its own).
    virtual void onFrame(const Frame &frame, BusPort &bus) = 0;
    // Called about every 10 ms.
    virtual void onTick(BusPort &bus) {}
    // False while the device is switched off (its crate unpowered): it neither hears nor speaks.
    virtual bool powered() const { return true; }
    virtual void setPowered(bool on) {}
    Faults faults;
};

// One line of a description: "<kind> key=value key=value ..."; see description.h.
struct DeviceLine {
    std::string kind;                          // "module", "crate", ...
    std::map<std::string, std::string> params; // "address", "class", "channels", "vnom", ...
    int line = 0;                              // line number in the description (for errors)

    std::string get(const std::string &key, const std::string &def = {}) const;
    long getInt(const std::string &key, long def) const;      // decimal or 0x-hex
    double getDouble(const std::string &key, double def) const;
    // Per-channel values of key for count channels numbered from firstChannel (description.cpp):
    //   key=2000            every channel
    //   key=2000,,1500      one entry per channel in order; empty or missing entries take def
    //   key=3:2000,5:1500   single channels by number, counted from firstChannel (two-channel
    //                       modules name A and B as 1 and 2)
    // Entries that are no number, and channel numbers out of range, are ignored (def stays).
    std::vector<double> getList(const std::string &key, int count, double def, int firstChannel = 0) const;
};

// Base of every HV module personality: log-on announcements until acknowledged, identifiers,
// request dispatch, general status. Families override the item hooks.
class ModuleBase : public Device {
public:
    ModuleBase(int address, int deviceClass);

    int address() const { return m_address; }
    int deviceClass() const { return m_class; }
    uint16_t moduleId() const { return uint16_t(0x200 | (m_address << 3)); }  // bit 0 clear
    // The identifier it announces itself on and takes its log-on control on: moduleId(), or with bit 0
    // set for a module configured so (some firmware announces that way).
    uint16_t logOnId() const { return uint16_t(moduleId() | (announceBit0 ? 1 : 0)); }
    bool acknowledged() const { return m_acked; }
    // Marks the module as taken in (no announcements until a log-off or restart).
    void setAcknowledged(bool acked) { m_acked = acked; }
    uint8_t generalStatus() const { return m_generalStatus; }
    void setGeneralStatus(uint8_t s) { m_generalStatus = s; }

    void onFrame(const Frame &frame, BusPort &bus) override;
    void onTick(BusPort &bus) override;
    bool powered() const override { return m_powered; }
    void setPowered(bool on) override;

    // Starts announcing again (reset, restart, log-off, power-on).
    void restartLogOn();
    // Sends an unsolicited frame on the module identifier (status reports etc.).
    void sendUnsolicited(BusPort &bus, const Frame &frame);

    int announcePeriodMs = 100;
    bool announceBit0 = false;

protected:
    // A read request on the module identifier | 1 (page 1) or | 3 (page 2). Fill answer.data/len
    // (the identifier is set by the base) and return true to answer; false stays silent.
    virtual bool readItem(int page, const Frame &request, Frame &answer) { return false; }
    // A write on the module identifier (page 1) or | 2 (page 2); never answered.
    virtual void writeItem(int page, const Frame &frame) {}
    // A frame on identifier 4 (general commands); a remote frame there is the address request.
    virtual void generalCommand(const Frame &frame, BusPort &bus) {}
    // Any other frame (identifiers the family handles itself, e.g. 0x3F8 or crate traffic).
    virtual void otherFrame(const Frame &frame, BusPort &bus) {}
    // Announcement frame; families with other identifiers or lengths override.
    virtual Frame announcement() const;
    // Answers pass through here so that faults apply uniformly.
    void answer(BusPort &bus, const Frame &frame);

    int m_address;
    int m_class;
    uint8_t m_generalStatus = 0;
    bool m_acked = false;
    bool m_powered = true;
    int64_t m_lastAnnounceMs = -1000000;
    unsigned m_answerCount = 0;
};

// Personalities register a factory per device class. The bus node creates "module" lines through it.
using ModuleFactory = std::function<std::unique_ptr<Device>(const DeviceLine &line, std::string *error)>;
void registerModuleFactory(int deviceClass, ModuleFactory factory);
// A class without a registered factory gets the generic module (items stored by writes, read back).
std::unique_ptr<Device> createModule(const DeviceLine &line, std::string *error);

// Other kinds of description lines ("crate", ...) register a factory per kind.
using DeviceFactory = ModuleFactory;
void registerDeviceFactory(const std::string &kind, DeviceFactory factory);
// "module" lines go to createModule; other kinds to their factory; unknown kinds fail with a text.
// Common keys of every line: delay=<ms> dropevery=<n> silent=1 corrupt=1 power=off; modules also
// again=<ms> (each answer sent once more that much after it, unasked), announce=<ms> (announcement period),
// logon=off (starts acknowledged, does not announce) and idbit0=1 (announces and takes its log-on control on
// its identifier with bit 0 set).
std::unique_ptr<Device> createDevice(const DeviceLine &line, std::string *error);

}  // namespace hvsim
