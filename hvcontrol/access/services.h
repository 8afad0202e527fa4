// Window and dialog services that the command classes drive: module windows, dialog timers, main window.
//
// The windows and dialogs register themselves here when they are created; the access layer never owns
// them and works on when one is missing. All calls happen on the GUI thread (the read cycle runs there).
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <optional>

namespace hvcontrol::access {

class CommandObject;

// A periodic timer that the failure handling stops and restarts (a QTimer in the windows).
class TimerControl {
public:
    virtual ~TimerControl() = default;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

// The module windows, one singleton each.
enum class ModuleWindowId {
    HV638xxx,   // 16-channel modules, device class 0
    HV639xxx,   // 8-channel 24-bit modules, device classes 1 and 2
    HV639xx3,   // 8-channel 24-bit modules, device class 3
    HV650xxx,   // 8-channel voltage-and-current modules, device class 6
    HV658xxx,   // 8-channel 24-bit voltage-and-current modules, device class 7
    HV613xxx,   // I/O cards
    HV720xxx,   // two-channel standard NIM
    HV736xxx,   // two-channel high precision
    HV690xxx,   // object-based modules
    HV638xxxf,  // object-based 16-channel modules
    Count
};

// What a module window offers the access layer.
class ModuleWindowService {
public:
    virtual ~ModuleWindowService() = default;
    // The command object the window shows, nullptr until SetModule was called.
    virtual CommandObject *GetModule() const = 0;
    // The window's refresh timer.
    virtual TimerControl &TimerHVChRefresh() = 0;
    // Writes a warning into the window's StatusLabel1 with the given font colour.
    virtual void setStatusLabel1(const QString &text, const QColor &colour) = 0;
    // The window's refresh worker (the "thread" option): stops it and returns whether it ran; the
    // firmware loaders pause it for their run and resume exactly the workers that ran.
    virtual bool pauseRefreshWorker() { return false; }
    virtual void resumeRefreshWorker() {}
    // Shows object, or no module for nullptr (GUI thread). A module of another command class is refused:
    // false, and the window keeps what it showed.
    virtual bool SetModule(CommandObject * /*object*/) { return false; }
    // Whether the window is on screen: a dialog that paused the refresh restarts it only then, so a
    // closed window never refreshes in the background.
    virtual bool isShown() const { return true; }
    // The module the window shows no longer answers (given up on, silent, or waiting in its boot loader): the
    // refresh stays stopped until it answers again, and the window says so.
    virtual void refreshStoppedAfterAbort() {}
    // The module the window shows answers again: the window refreshes again.
    virtual void moduleBack() {}
};

// Polling timers of the service dialogs.
enum class DialogTimerId {
    ConfigTimer1,   // TConfig::Timer1
    HWLimTimer1,    // THWLim::Timer1
    SupplyTimer,    // TSupplies::SupplyTimer
    ChStatTimer,    // TChnStatCtrlInfo::ChStatTimer
    MdStatTimer,    // TModStatCtrlInfo::MdStatTimer
    CrateParamRefresh,  // TCrateContr::CrateParamRefresh
    CrateListTimer,     // TCrateWin::Timer1
    Count
};

// What the main window offers the access layer.
class MainWindowService {
public:
    virtual ~MainWindowService() = default;
    // The 30 s general-status timer.
    virtual TimerControl &GesStatTimer() = 0;
    // Writes the bus status into StatLabel3; a colour, when given, becomes the label's font colour first.
    virtual void setStatLabel3(const QString &text, std::optional<QColor> colour) = 0;
    // A module's health changed, or the bus was lost or came back: the map draws what the modules kept and their
    // health, without reading.
    virtual void healthChanged() {}
};

// The CAN hardware dialog: which adapter (CAN line 0..15) the program talks through.
class CanHardwareService {
public:
    virtual ~CanHardwareService() = default;
    virtual uint16_t GetCANLine() const = 0;
    // Row of the hardware type list (HwTypBox); -1 when none is chosen.
    virtual int hardwareType() const { return -1; }
};

// Registry of the services; pointers are not owned. A missing service is simply skipped.
class Services {
public:
    static void setModuleWindow(ModuleWindowId id, ModuleWindowService *window);
    static ModuleWindowService *moduleWindow(ModuleWindowId id);
    static void setDialogTimer(DialogTimerId id, TimerControl *timer);
    static TimerControl *dialogTimer(DialogTimerId id);
    static void setMainWindow(MainWindowService *window);
    static MainWindowService *mainWindow();
    static void setCanHardware(CanHardwareService *hardware);
    // CAN line of the CAN hardware dialog; 0 when none is registered.
    static uint16_t canLine();
    // Row of the CAN hardware dialog's type list; -1 when none is registered or chosen.
    static int canHardwareType();
    // Rows of that list above this one are the USB-CANmodul adapters.
    static constexpr int kLastPcanHardwareType = 4;
    // Forgets every registration (tests, program end).
    static void clear();
};

// The warning colour of the status labels (red).
inline QColor warningColour() { return QColor(0xFF, 0x00, 0x00); }
// The background of what warns in the warning colour over a window's values (pale yellow): no status a
// window shows in a field's text or background takes it.
inline QColor warningBackground() { return QColor(0xFF, 0xFF, 0xE0); }

}  // namespace hvcontrol::access
