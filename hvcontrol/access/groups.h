// Channel groups of the object-set modules: one group record and the meaning of its configuration word.
#pragma once

#include <cstdint>

namespace hvcontrol::access {

// One group as read from or written to a module (object 0x20). 26 bytes, host byte order.
#pragma pack(push, 1)
struct GroupEntry {
    uint16_t mask = 0;    // bit n: channel n is a member
    uint16_t config = 0;  // type, function and parameters (GroupConfig below)
    uint16_t state = 0;   // 0xC0 after a successful read, 0 after a failed one
    char time[20] = {};   // time text of the answer
};
#pragma pack(pop)
static_assert(sizeof(GroupEntry) == 26);

// Groups a command object keeps; group numbers 0..kGroupCount-1.
constexpr int kGroupCount = 24;

namespace GroupConfig {

// Bits 15-14.
enum Type : uint16_t { SetGroup = 0, StatusGroup = 1, MonitoringGroup = 2, TripGroup = 3 };

// Set-group functions (bits 7-4).
enum Function : uint16_t { VSet = 0x1, ISet = 0x2, VBounds = 0x4, IBounds = 0x5, On = 0xA, Emcy = 0xB };

// Channel conditions of status and monitoring groups (bits 7-4): bit numbers of the channel status word.
enum Condition : uint16_t {
    IsOn = 0x3, IsRamping = 0x4, IsControlledCurrent = 0x6, IsControlledVoltage = 0x7, IsCurrentBounds = 0xA,
    IsVoltageBounds = 0xB, IsExternalInhibit = 0xC, IsTrip = 0xD, IsCurrentLimit = 0xE, IsVoltageLimit = 0xF,
};

// Actions of monitoring and trip groups (bits 13-12).
enum Action : uint16_t { None = 0, RampDownGroup = 1, SwitchOffGroup = 2, SwitchOffModule = 3 };

constexpr Type type(uint16_t config) { return Type(config >> 14); }
constexpr uint16_t setGroup(Function f, unsigned master) { return uint16_t(0x0100 | (f & 0xF) << 4 | (master & 0xF)); }
constexpr uint16_t statusGroup(Condition c) { return uint16_t(StatusGroup << 14 | (c & 0xF) << 4); }
constexpr uint16_t monitoringGroup(Condition c, Action a)
{
    return uint16_t(MonitoringGroup << 14 | (a & 3) << 12 | 0x0100 | (c & 0xF) << 4);
}
// Trip time-out in milliseconds, 0..4095 (larger values keep their low 12 bits).
constexpr uint16_t tripGroup(unsigned timeoutMs, Action a) { return uint16_t(TripGroup << 14 | (a & 3) << 12 | (timeoutMs & 0x0FFF)); }

constexpr unsigned function(uint16_t config) { return (config >> 4) & 0xF; }   // set group
constexpr unsigned master(uint16_t config) { return config & 0xF; }            // set group
constexpr unsigned condition(uint16_t config) { return (config >> 4) & 0xF; }  // status and monitoring groups
constexpr Action action(uint16_t config) { return Action((config >> 12) & 3); }
constexpr unsigned tripTimeout(uint16_t config) { return config & 0x0FFF; }

static_assert(setGroup(On, 1) == 0x01A1);
static_assert(tripGroup(1000, SwitchOffGroup) == 0xE3E8);

}  // namespace GroupConfig

}  // namespace hvcontrol::access
