// PCAN API table resolved by name when first needed (the older library build).
#include "pcanbinding.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBinding, "ovra.canaccess", QtWarningMsg)

namespace canaccess::pcan {

namespace {

// T is deduced from the table slot, so the address is cast to exactly that operation's type.
// Nothing checks the signature at run time: a name paired with the wrong slot would still bind.
template <class T>
bool bind(T &slot, const char *name)
{
    slot = reinterpret_cast<T>(pcanapi::resolve(name));
    if (!slot)
        qCWarning(lcBinding, "PCAN API operation %s not found", name);
    return slot != nullptr;
}

}  // namespace

const PcanApi *pcanApi()
{
    static PcanApi api{};
    // The static initialiser runs once, and threads arriving meanwhile wait for it. Its outcome is
    // kept, so a failed binding is not retried later.
    static const bool ok = [] {
        bool all = true;
        // &= does not short-circuit, so the remaining names are still tried after a failure and
        // each missing one gets its own warning.
        all &= bind(api.SetDeviceName, "CAN_SetDeviceName");
        all &= bind(api.RegisterHardware, "CAN_RegisterHardware");
        all &= bind(api.RemoveHardware, "CAN_RemoveHardware");
        all &= bind(api.GetHwParam, "CAN_GetHwParam");
        all &= bind(api.RegisterNet, "CAN_RegisterNet");
        all &= bind(api.RemoveNet, "CAN_RemoveNet");
        all &= bind(api.GetNetParam, "CAN_GetNetParam");
        all &= bind(api.RegisterClient, "CAN_RegisterClient");
        all &= bind(api.RemoveClient, "CAN_RemoveClient");
        all &= bind(api.GetClientParam, "CAN_GetClientParam");
        all &= bind(api.SetClientParam, "CAN_SetClientParam");
        all &= bind(api.ConnectToNet, "CAN_ConnectToNet");
        all &= bind(api.DisconnectFromNet, "CAN_DisconnectFromNet");
        all &= bind(api.RegisterMsg, "CAN_RegisterMsg");
        all &= bind(api.ResetHardware, "CAN_ResetHardware");
        all &= bind(api.ResetClient, "CAN_ResetClient");
        all &= bind(api.Read, "CAN_Read");
        all &= bind(api.ReadMulti, "CAN_Read_multi");
        all &= bind(api.Write, "CAN_Write");
        all &= bind(api.GetSystemTime, "CAN_GetSystemTime");
        all &= bind(api.Status, "CAN_Status");
        return all;
    }();
    // One missing operation withholds the whole table, so callers test one pointer instead of
    // every slot.
    return ok ? &api : nullptr;
}

}  // namespace canaccess::pcan
