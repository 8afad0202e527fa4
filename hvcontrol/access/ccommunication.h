// CCommunication: the table of the 19 CAN-access functions bound by name from the loaded CAN library.
#pragma once

#include <ovracan/ovracan.h>

#include <QString>
#include <functional>

namespace hvcontrol::access {

// The gate's answer for a frame on idWord (logged and counted when refused).
bool gatePasses(uint16_t idWord);

// A slot of the table that puts frames on the bus: every call asks the bus gate of the poller pause first
// (pollers.h), so that no sender of the program goes beside a pause. Refused, it sends nothing and returns 0 (no
// answer). Assigning or taking the library's entry itself is for binding and for tests that wrap it.
template <typename Fn>
class GatedSlot;
template <typename... Args>
class GatedSlot<CanBool (*)(uint16_t, Args...)> {
public:
    using Fn = CanBool (*)(uint16_t, Args...);
    GatedSlot &operator=(Fn fn)
    {
        m_fn = fn;
        return *this;
    }
    explicit operator bool() const { return m_fn != nullptr; }
    // The library's entry itself, around the gate: for a test that wraps it and calls it from its wrapper.
    Fn library() const { return m_fn; }
    CanBool operator()(uint16_t idWord, Args... args) const
    {
        if (!gatePasses(idWord))
            return 0;
        return m_fn(idWord, args...);
    }
    void **entry() { return reinterpret_cast<void **>(&m_fn); }

private:
    Fn m_fn = nullptr;
};
class CCommunication {
public:
    struct Options {
        // Folder the library is loaded from; empty: the program's own folder. The library is always
        // loaded by full path, never from the search path or the working folder.
        QString folder;
        // Ends the program after a fatal message (default: std::exit). When it returns (tests), the
        // object stays unbound and bound() is false.
        std::function<void(int)> exit;
        // Write2Can returns the adapter interface's result byte, 0 when the frame was taken (the USB-CANmodul
        // library), not a success flag (the PCAN library).
        bool writeReturnsResultByte = false;
    };

    // Loads the library file (e.g. "libovrapcan.so") and binds the 19 exports in slot order. A missing
    // library or export shows its fatal message through the prompt service and ends the program with 0.
    explicit CCommunication(const QString &libraryFileName);
    CCommunication(const QString &libraryFileName, const Options &options);
    ~CCommunication();
    CCommunication(const CCommunication &) = delete;
    CCommunication &operator=(const CCommunication &) = delete;

    bool bound() const { return m_bound; }
    QString libraryPath() const { return m_path; }
    // Whether a result of Write2Can says the frame was taken for the bus.
    bool frameTaken(CanBool result) const { return m_writeReturnsResultByte ? result == 0 : result != 0; }

    // Slots 0..18; callers go straight through them (the four that send through the bus gate).
    PFN_ConnectCANHw2Driver ConnectCANHw2Driver = nullptr;
    PFN_InitCanSystem InitCanSystem = nullptr;
    PFN_InitCan InitCan = nullptr;
    PFN_ReInitCanSystem ReInitCanSystem = nullptr;
    PFN_ReInitCanClient ReInitCanClient = nullptr;
    PFN_CanLogOnOff CanLogOnOff = nullptr;
    PFN_LogOnOff LogOnOff = nullptr;
    GatedSlot<PFN_Write2Can> Write2Can;
    PFN_ReadfCan ReadfCan = nullptr;
    GatedSlot<PFN_WriteReadfCan> WriteReadfCan;
    GatedSlot<PFN_WriteReadRTRfCan> WriteReadRTRfCan;
    GatedSlot<PFN_WriteReadfCanOpen> WriteReadfCanOpen;
    PFN_ReadfBuff ReadfBuff = nullptr;
    PFN_CanRcvEvnt CanRcvEvnt = nullptr;
    PFN_CanDelay CanDelay = nullptr;
    PFN_CanDelayUS CanDelayUS = nullptr;
    PFN_GetDLLVer GetDLLVer = nullptr;
    PFN_SetCanTimeOut SetCanTimeOut = nullptr;
    PFN_GetCanStatus GetCanStatus = nullptr;
    // Optional, outside the 19 slots: the PCAN libraries reset their adapter with it; the USB-CANmodul
    // library has none (null), and its adapter is reset by releasing and initialising it again.
    PFN_ResetCan ResetCan = nullptr;
    // Optional, outside the 19 slots: whether the adapter refused the calling thread's last frame (null: a library
    // that cannot tell, whose refusals look like silent modules).
    PFN_FrameRefused FrameRefused = nullptr;

private:
    void bind(const QString &libraryFileName, const Options &options);
    void *m_handle = nullptr;
    bool m_bound = false;
    QString m_path;
    bool m_writeReturnsResultByte = false;
};

// The one bound table for the program's lifetime; null until the connection start-up set it.
extern CCommunication *Communication;

}  // namespace hvcontrol::access
