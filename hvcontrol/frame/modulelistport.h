// What the main window uses of the module list: entries in log-on order, their command objects, the
// log-on scan and the status reads of the map. One implementation runs over the access layer's list; the
// frame never reaches the list in any other way, so it works the same without one.
#pragma once

#include "ui/accessfwd.h"
#include "access/families.h"

#include <QString>
#include <cstdint>

namespace hvcontrol {

struct ModuleEntryInfo {
    QString name;
    const access::ModuleFamily *family = nullptr;  // the row of the entry's device class (never null)
    int deviceClass = 0;
    uint16_t idWord = 0;      // identifier word of the command object (0 without one)
    bool selected = false;
    bool highlighted = false;
    access::CommandObject *object = nullptr;  // the entry's command object; null without one
};

class ModuleListPort {
public:
    virtual ~ModuleListPort() = default;
    // The access layer's list (handed to windows that keep it); may be null in tests.
    virtual TCANComunicator *list() const = 0;

    virtual int count() const = 0;
    virtual ModuleEntryInfo entry(int index) const = 0;
    virtual void setSelected(int index, bool selected) = 0;
    virtual void setHighlighted(int index, bool highlighted) = 0;
    // A flash-all window runs: the map shows kept states and the status poll skips its reads.
    virtual bool busy() const = 0;

    // One log-on scan; true when an announcement was received (also a duplicate).
    virtual bool scanLogOn() = 0;

    // General status read over the bus (classic and NIM families; the module status word of the
    // object-based family); refreshes what the object keeps.
    virtual uint16_t readStatus(int index) = 0;
    // Status kept by the object from its last read or its log-on; nothing while the module has reported
    // none. No bus traffic.
    virtual std::optional<access::KeptStatus> keptStatus(int index) const = 0;
    // Firmware release text of the module's device information, read over the bus (kept by the object).
    virtual QString readRelease(int index) = 0;
    // Release text of the last device information read; no bus traffic.
    virtual QString keptRelease(int index) const = 0;
    // Switches every channel of the module off (ramp to zero); false when a frame of it did not go out.
    virtual bool switchOff(int index) = 0;
    // Reads back, once, whether a channel of the module is still on; nothing when it did not answer.
    virtual std::optional<bool> channelsOn(int index) = 0;
};

}  // namespace hvcontrol
