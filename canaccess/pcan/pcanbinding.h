// The PCAN API operations the back end calls, as one table: filled directly (ovrapcan) or by
// name (the older ovracanv build).
#pragma once

#include "pcanapi/pcanapi.h"

namespace canaccess::pcan {

struct PcanApi {
    decltype(&pcanapi::CAN_SetDeviceName) SetDeviceName;
    decltype(&pcanapi::CAN_RegisterHardware) RegisterHardware;
    decltype(&pcanapi::CAN_RemoveHardware) RemoveHardware;
    decltype(&pcanapi::CAN_GetHwParam) GetHwParam;
    decltype(&pcanapi::CAN_RegisterNet) RegisterNet;
    decltype(&pcanapi::CAN_RemoveNet) RemoveNet;
    decltype(&pcanapi::CAN_GetNetParam) GetNetParam;
    decltype(&pcanapi::CAN_RegisterClient) RegisterClient;
    decltype(&pcanapi::CAN_RemoveClient) RemoveClient;
    decltype(&pcanapi::CAN_GetClientParam) GetClientParam;
    decltype(&pcanapi::CAN_SetClientParam) SetClientParam;
    decltype(&pcanapi::CAN_ConnectToNet) ConnectToNet;
    decltype(&pcanapi::CAN_DisconnectFromNet) DisconnectFromNet;
    decltype(&pcanapi::CAN_RegisterMsg) RegisterMsg;
    decltype(&pcanapi::CAN_ResetHardware) ResetHardware;
    decltype(&pcanapi::CAN_ResetClient) ResetClient;
    decltype(&pcanapi::CAN_Read) Read;
    decltype(&pcanapi::CAN_Read_multi) ReadMulti;
    decltype(&pcanapi::CAN_Write) Write;
    decltype(&pcanapi::CAN_GetSystemTime) GetSystemTime;
    decltype(&pcanapi::CAN_Status) Status;
};

// Null when an operation could not be bound.
const PcanApi *pcanApi();

}  // namespace canaccess::pcan
