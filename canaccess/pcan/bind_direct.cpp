// PCAN API table bound at link time.
#include "pcanbinding.h"

namespace canaccess::pcan {

const PcanApi *pcanApi()
{
    using namespace pcanapi;
    // The initialisers are positional and must follow the member order of PcanApi; swapping two
    // operations of the same signature would still compile.
    static const PcanApi api{CAN_SetDeviceName, CAN_RegisterHardware, CAN_RemoveHardware, CAN_GetHwParam,
                             CAN_RegisterNet, CAN_RemoveNet, CAN_GetNetParam, CAN_RegisterClient,
                             CAN_RemoveClient, CAN_GetClientParam, CAN_SetClientParam, CAN_ConnectToNet,
                             CAN_DisconnectFromNet, CAN_RegisterMsg, CAN_ResetHardware, CAN_ResetClient,
                             CAN_Read, CAN_Read_multi, CAN_Write, CAN_GetSystemTime, CAN_Status};
    // Never null here, unlike the by-name build, because the linker has already resolved the
    // operations.
    return &api;
}

}  // namespace canaccess::pcan
