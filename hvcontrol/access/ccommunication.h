// CCommunication: the table of the 19 CAN-access functions bound by name from the loaded CAN library.
#pragma once

#include <ovracan/ovracan.h>

#include <QString>
#include <functional>

namespace hvcontrol::access {

class CCommunication {
public:
    struct Options {
        // Folder the library is loaded from; empty: the program's own folder. The library is always
        // loaded by full path, never from the search path or the working folder.
        QString folder;
        // Ends the program after a fatal message (default: std::exit). When it returns (tests), the
        // object stays unbound and bound() is false.
        std::function<void(int)> exit;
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

    // Slots 0..18; callers go straight through them.
    PFN_ConnectCANHw2Driver ConnectCANHw2Driver = nullptr;
    PFN_InitCanSystem InitCanSystem = nullptr;
    PFN_InitCan InitCan = nullptr;
    PFN_ReInitCanSystem ReInitCanSystem = nullptr;
    PFN_ReInitCanClient ReInitCanClient = nullptr;
    PFN_CanLogOnOff CanLogOnOff = nullptr;
    PFN_LogOnOff LogOnOff = nullptr;
    PFN_Write2Can Write2Can = nullptr;
    PFN_ReadfCan ReadfCan = nullptr;
    PFN_WriteReadfCan WriteReadfCan = nullptr;
    PFN_WriteReadRTRfCan WriteReadRTRfCan = nullptr;
    PFN_WriteReadfCanOpen WriteReadfCanOpen = nullptr;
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

private:
    void bind(const QString &libraryFileName, const Options &options);
    void *m_handle = nullptr;
    bool m_bound = false;
    QString m_path;
};

// The one bound table for the program's lifetime; null until the connection start-up set it.
extern CCommunication *Communication;

}  // namespace hvcontrol::access
