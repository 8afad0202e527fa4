// Stand-in for the USB-CANmodul adapter API: hardware and channel initialisation and release,
// message write and read, status, module time and the receive callback, on platform/canbus.
//
// Device d, channel c stands for the configured adapter d * 2 + c (OVRA_CANBUS order); a device
// exists while at least its channel 0 has an adapter. Each device has a module clock in
// milliseconds that starts when the device is opened.
//
// Test hooks (functions in usbcanapi::testing, or the environment for a library loaded at run time):
//   OVRA_USBCAN_DEVICES=<n>        only the first n devices exist (0: no device, "no driver")
//   OVRA_USBCAN_STATUS=<result>[:<can status>]   what UcanGetStatusEx reports for every channel
#pragma once

#include "canbus/canbus.h"

#include <cstdint>
#include <optional>

namespace usbcanapi {

// Result codes the library relies on.
enum : uint8_t {
    kSuccessful = 0,
    kErrResource = 1,
    kErrHwInUse = 3,
    kErrIllHw = 5,
    kErrIllHandle = 6,
    kErrIllParam = 7,
    kErrMaxInstances = 12,
    kWarnNoData = 0x40,
};

enum : uint8_t { kFormatStandard = 0, kFormatRemote = 0x40, kFormatExtended = 0x80 };
enum : uint8_t { kAnyDevice = 255, kInvalidHandle = 0xFF };
enum : uint32_t { kEventReceive = 2 };

#pragma pack(push, 1)
struct CanMsgStruct {  // 18 bytes
    uint32_t id;
    uint8_t format;
    uint8_t len;
    uint8_t data[8];
    uint32_t time;  // module milliseconds
};

struct InitCanParam {  // 24 bytes
    uint32_t size;
    uint8_t mode;
    uint8_t btr0;
    uint8_t btr1;
    uint8_t outputControl;
    uint32_t acceptanceMask;
    uint32_t acceptanceCode;
    uint32_t baudrateEx;
    uint16_t rxBufferEntries;
    uint16_t txBufferEntries;
};

struct Status {
    uint16_t canStatus;
    uint16_t usbStatus;
};
#pragma pack(pop)

// CAN status bits.
enum : uint16_t { kCanXmtFull = 1, kCanOverrun = 2, kCanWarnLimit = 4, kCanBusHeavy = 8, kCanBusOff = 16 };

// Event kEventReceive when frames arrived on channel, on the thread that took them in (the transport
// thread, or one that read the channel); the callback may read the channel itself.
using Callback = void (*)(uint8_t handle, uint32_t event, uint8_t channel, void *arg);

uint8_t UcanInitHardware(uint8_t *handle, uint8_t deviceNr, Callback callback);
uint8_t UcanInitHardwareEx(uint8_t *handle, uint8_t deviceNr, Callback callback, void *arg);
uint8_t UcanInitCanEx2(uint8_t handle, uint8_t channel, const InitCanParam *param);
uint8_t UcanDeinitCanEx(uint8_t handle, uint8_t channel);
uint8_t UcanDeinitHardware(uint8_t handle);
// count null: one message.
uint8_t UcanWriteCanMsgEx(uint8_t handle, uint8_t channel, const CanMsgStruct *msg, uint32_t *count);
uint8_t UcanReadCanMsgEx(uint8_t handle, uint8_t *channel, CanMsgStruct *msgs, uint32_t *count);
uint8_t UcanGetStatusEx(uint8_t handle, uint8_t channel, Status *status);
uint8_t UcanGetModuleTime(uint8_t handle, uint32_t *ms);

// System tick count in milliseconds (the host's tick counter; tests can move it).
uint32_t tickCountMs();

namespace testing {
void reset();  // closes every device and forgets hooks
void setDeviceCount(std::optional<int> count);
void setStatus(std::optional<uint8_t> result, uint16_t canStatus = 0, uint16_t second = 0);
// Moves the tick count and every module clock forward (the module clocks wrap at 2^32 ms).
void advanceClocks(uint32_t ms);
// The channel initialisation record of the last successful UcanInitCanEx2 for device, channel.
std::optional<InitCanParam> lastInit(int device, int channel);
bool deviceOpen(int device);
}  // namespace testing

}  // namespace usbcanapi
