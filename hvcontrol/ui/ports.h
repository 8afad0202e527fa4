// How module windows, service dialogs and the frame reach each other without linking each other.
//
// A form that serves others implements a small port interface and registers itself by deriving from
// Provides<Port>; a caller asks port<Port>() and gets null when no such form exists (tests, start-up, end).
// The last form created for a port is the one registered, as with the program's globals. GUI thread only.
#pragma once

#include "access/health.h"
#include "access/services.h"
#include "ui/accessfwd.h"

#include <cstdint>

class QDialog;

namespace hvcontrol {

template <class Port>
class PortRegistry {
public:
    static Port *get() { return slot(); }
    static void provide(Port *port) { slot() = port; }
    static void withdraw(Port *port)
    {
        if (slot() == port)
            slot() = nullptr;
    }

private:
    static Port *&slot()
    {
        static Port *registered = nullptr;
        return registered;
    }
};

template <class Port>
Port *port()
{
    return PortRegistry<Port>::get();
}

// Every port is a dialog that the caller shows itself (modal or not, as the caller's window needs).
class DialogPort {
public:
    virtual ~DialogPort() = default;
    virtual QDialog *dialog() = 0;
};

// Registers the deriving dialog as the port's provider for its lifetime.
template <class Port>
class Provides : public Port {
public:
    explicit Provides(QDialog *self) : m_self(self) { PortRegistry<Port>::provide(this); }
    ~Provides() override { PortRegistry<Port>::withdraw(this); }
    Provides(const Provides &) = delete;
    Provides &operator=(const Provides &) = delete;
    QDialog *dialog() override { return m_self; }

private:
    QDialog *m_self;
};

// Dialogs told the device class of the module they serve.
class ModuleKindPort : public DialogPort {
public:
    virtual void SetModuleKind(unsigned char deviceClass) = 0;
};

// The frame's progress dialog: runs the given number of one-second steps when shown modally.
class ProgressPort : public DialogPort {
public:
    virtual void SetSteps(unsigned short steps) = 0;
};

// Supplies and temperature of the shown module of a window.
class SuppliesPort : public DialogPort {
public:
    virtual void SetModule(unsigned short nominalVoltage, unsigned char deviceClass) = 0;
};

// Module setup dialog (classic families).
class ModuleSetupPort : public ModuleKindPort {};

// Two-channel module setup dialog.
class NimSetupPort : public ModuleKindPort {};

// Hardware limits of a module's channel.
class HardwareLimitsPort : public ModuleKindPort {
public:
    virtual void SetChannel(unsigned char channel) = 0;
};

// Group status mask: one check box per channel, from the highest channel down to channel 0. The caller
// sets the dialog's caption and the channel count, shows it modally (1: Ok, 2: Cancel or Escape) and after
// Ok reads checkedMask(); nothing is written on any other result.
class GroupStatusMaskPort : public DialogPort {
public:
    // Kept within 1..16; takes effect at the next activation.
    virtual void SetChannelCount(unsigned char count) = 0;
    // The mask the check boxes give: item k checked sets bit (count - 1 - k) (channelMaskFromChecks).
    virtual uint16_t checkedMask() const = 0;
};

// Firmware update of one module of the first family.
class ModuleFirmwarePort : public DialogPort {
public:
    virtual void SetCanId(unsigned short idWord) = 0;
    // The module announced itself from its application (say, after a power cycle): it no longer waits.
    virtual void moduleAnnounced(unsigned short idWord) = 0;
};

// Whether a firmware run left the module of this identifier word waiting in its boot loader (its health): it
// answers no reads until it is loaded; the map and the status poll leave it alone.
inline bool waitsInBootLoader(uint16_t idWord) { return access::healthOf(idWord) == access::Health::BootLoader; }
inline void moduleAnnouncedFromItsApplication(uint16_t idWord)
{
    if (ModuleFirmwarePort *p = port<ModuleFirmwarePort>())
        p->moduleAnnounced(idWord);
}

// Firmware update of one object-set module.
class ObjectFirmwarePort : public DialogPort {
public:
    virtual void SetNoModuleList(unsigned char flag) = 0;
    virtual void SetCanId(unsigned short idWord) = 0;
    virtual void SetModuleList(TCANComunicator *list) = 0;
};

// Polarity switch of an I/O card's channel.
class PolaritySwitchPort : public DialogPort {
public:
    virtual void SetChannel(unsigned char channel) = 0;
    // Stores the module and shows the dialog modally.
    virtual void ShowForModule(THVModulIOStd *module) = 0;
};

// Group dialogs of the object-set modules, one port per group type (0 set, 1 status, 2 monitoring, 3 trip).
// Init reads the module's device information and lists its channels; the window then shows the dialog
// without waiting.
class GroupDialogPort : public DialogPort {
public:
    virtual void Init(THVMod24f *module) = 0;
};
template <int GroupType>
class GroupPort : public GroupDialogPort {};
using SetGroupPort = GroupPort<0>;
using StatusGroupPort = GroupPort<1>;
using MonitoringGroupPort = GroupPort<2>;
using TripGroupPort = GroupPort<3>;

// Status/control windows of the object-set modules. They act on the module that the opening window shows,
// asked anew at every use: the opener calls SetOpener with its own id before showing them. Until an opener
// is named they read and write nothing.
class StatusControlPort : public DialogPort {
public:
    virtual void SetOpener(access::ModuleWindowId window) = 0;
};
// One channel of the module (the number takes effect at the next activation).
class ChannelStatusControlPort : public StatusControlPort {
public:
    virtual void SetChannel(unsigned char channel) = 0;
};
class ModuleStatusControlPort : public StatusControlPort {};

// Bound commands of the object-set windows, run by the bounds chooser on the window serving a class. A
// module window offers them by deriving from this interface as well.
class BoundCommands {
public:
    virtual ~BoundCommands() = default;
    virtual void Vbounds2Click() = 0;
    virtual void Ibounds2Click() = 0;
};

// Bounds chooser: told the device class before it is shown modally.
class BoundsChooserPort : public DialogPort {
public:
    virtual void SetDeviceClass(unsigned char deviceClass) = 0;
};

// ADC sample rate of an object-set module, shown modally.
class AdcRatePort : public DialogPort {
public:
    virtual void SetModule(THVMod24f *module) = 0;
};

}  // namespace hvcontrol
