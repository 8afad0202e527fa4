// Stand-in for the PCAN adapter API: the hardware/net/client registrations, message registration,
// read, multi-read, scheduled write, status, parameters and driver clock that the CAN access
// library uses, on the adapters of platform/canbus.
//
// Hardware numbers: plug-and-play hardware 16, 15, ... stands for the configured adapters 0, 1, ...
// (OVRA_CANBUS order); hardware registered by CAN_RegisterHardware with number n stands for adapter
// n - 1. A client connected to a net receives every frame of the net's adapter (one client per
// adapter is the supported use: two clients on one adapter share its receive queue).
//
// Test hooks (functions in pcanapi::testing, or the environment for a library loaded at run time):
//   OVRA_PCAN_ABSENT_DRIVERS="pcan_usb,peakcan"   drivers CAN_SetDeviceName reports absent
//   OVRA_PCAN_STATUS=<word>                        status word CAN_Status reports for every hardware
#pragma once

#include "canbus/canbus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pcanapi {

// Result codes the library relies on.
enum : uint32_t {
    kOk = 0,
    kXmtFull = 0x0001,
    kBusLight = 0x0004,
    kBusHeavy = 0x0008,
    kBusOff = 0x0010,
    kQRcvEmpty = 0x0020,
    kNoDriver = 0x0200,
    kIllHw = 0x1400,
    kIllNet = 0x1800,
    kIllClient = 0x1C00,
    kIllParamVal = 0x4000,
};

// Message types.
enum : uint8_t { kMsgStandard = 0, kMsgRemote = 1, kMsgExtended = 2, kMsgStatus = 0x80 };

struct Message {
    uint32_t id = 0;
    uint8_t type = kMsgStandard;
    uint8_t len = 0;
    uint8_t data[8] = {};
};

struct Time {
    uint32_t millis = 0;
    uint16_t millisOverflow = 0;
    uint16_t micros = 0;  // 0..999
};

struct MultiEntry {
    Message msg;
    uint8_t net = 0;
    Time time;
};

// Hardware parameter: why the hardware's last CAN_ResetHardware could not reset its controller, and how it is
// restarted (a raw CAN socket's), as text for the user; empty when it was reset, and before the first reset.
// Hardware parameter 0x41: why the hardware's adapter could not be opened at the last try (an interface that is
// down, one that is not there), as text for the user; empty while it opens.
enum : uint16_t { kHwParamResetOutcome = 0x40, kHwParamOpenFailure = 0x41 };

// Client parameters.
enum : int { kClientParamName = 3, kClientParamNets = 0x16, kClientParamEvent = 26, kClientParamTimeStamps = 27 };

uint32_t CAN_SetDeviceName(const char *driverName);
uint32_t CAN_RegisterHardware(uint8_t hw, uint8_t type, uint8_t channel, uint32_t ioPort, uint16_t irq);
uint32_t CAN_RemoveHardware(uint8_t hw);
uint32_t CAN_GetHwParam(uint8_t hw, uint16_t param, void *buf, uint16_t size);
uint32_t CAN_RegisterNet(uint8_t net, const char *name, uint8_t hw, uint16_t busTiming);
uint32_t CAN_RemoveNet(uint8_t net);
uint32_t CAN_GetNetParam(uint8_t net, uint16_t param, void *buf, uint16_t size);
uint32_t CAN_RegisterClient(const char *name, uint32_t context, uint8_t *client);
uint32_t CAN_RemoveClient(uint8_t client);
uint32_t CAN_GetClientParam(uint8_t client, uint16_t param, void *buf, uint16_t size);
// Parameter 26: the receive event (a canbus::Signal*, null to withdraw), told the adapter of the client
// (Signal::setSource) while it has one; 27: accepted, no effect.
uint32_t CAN_SetClientParam(uint8_t client, uint16_t param, void *value);
uint32_t CAN_ConnectToNet(uint8_t client, const char *netName, uint8_t *net);
uint32_t CAN_DisconnectFromNet(uint8_t client, uint8_t net);
uint32_t CAN_RegisterMsg(uint8_t client, uint8_t net, const Message &first, const Message &last);
uint32_t CAN_ResetHardware(uint8_t hw);
uint32_t CAN_ResetClient(uint8_t client);
uint32_t CAN_Read(uint8_t client, Message *msg, uint8_t *net, Time *time);
uint32_t CAN_Read_multi(uint8_t client, MultiEntry *entries, int maxCount, int *count);
// sendTime on the driver clock; a time in the past (or zero) sends at once.
uint32_t CAN_Write(uint8_t client, uint8_t net, const Message &msg, const Time &sendTime);
uint32_t CAN_GetSystemTime(Time *time);
// kIllHw for hardware that is not there or whose adapter could not be opened at its last try.
uint32_t CAN_Status(uint8_t hw);

// Driver clock conversions.
Time timeFromUs(uint64_t us);
uint64_t usFromTime(const Time &t);

// The operations bound by name (the older library build resolves them this way); null when unknown.
void *resolve(const char *name);

namespace testing {
void reset();  // forgets every registration, hook and open adapter
void setDriverPresent(const std::string &driver, bool present);
void setStatusOverride(std::optional<uint32_t> status);
// Registrations as a crashed program would leave them.
void addStaleNet(uint8_t net, const std::string &name, uint8_t hw);
uint8_t addStaleClient(const std::string &name, uint8_t net);
struct NetInfo {
    uint8_t number;
    std::string name;
    uint8_t hw;
    uint16_t busTiming;
};
std::vector<NetInfo> nets();
std::vector<std::string> clients();
std::vector<uint8_t> hardware();  // registered (not plug-and-play) hardware numbers
int hardwareResets();
int clientResets();
std::string lastConnectError();  // why the last CAN_ConnectToNet could not open its adapter
}  // namespace testing

}  // namespace pcanapi
