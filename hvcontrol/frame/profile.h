// Profiles (*.prf): one block per listed module with its identity and settings, written from the modules
// and written back into the modules on the bus, matched by identifier word or by serial number.
//
// Reading is split in three steps: splitBlocks cuts a file into blocks (head and body lines),
// interpretBlock turns a body into the family's values (pure, no bus), and applyPlan writes them through
// the module's command object in the family's order, with its pauses and read-back rounds.
#pragma once

#include "access/families.h"
#include "ui/resolution.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace hvcontrol::profile {

// Longest channel name a module keeps.
constexpr int kNameLength = 11;

using access::CommandKind;

// Command class a device class gets; None for a class without one (and for numbers beyond 0..255).
CommandKind kindOfDeviceClass(int deviceClass);

struct BlockHead {
    std::optional<uint16_t> idWord;      // "[ModulAdr]" value; nothing when it is not a 16-bit number
    std::optional<int> deviceClass;      // "DeviceClass" value 0..255
    QString serial;                      // "SerialNb" text (may be empty)
    int line = 0;                        // 1-based line of "[ModulAdr]"
};

struct Block {
    BlockHead head;
    QStringList body;  // the lines after the head, up to the next block, without line ends
    int firstBodyLine = 0;
};

// Cuts a profile into blocks: each starts at a line whose first word is "[ModulAdr]".
std::vector<Block> splitBlocks(const QByteArray &text);

// The values a channel's set value takes: 0 up to the channel's nominal value (from a negative nominal voltage
// up to 0), in volts and amperes for the object-set family and in the module's raw numbers for the two-channel
// families. The classic families' raw values go up to their full scale, which needs no module.
using ChannelRanges = std::vector<std::optional<AllowedRange>>;

// What the interpreter needs that comes from the module: its channel count (I/O cards and object-set
// modules), the display exponents of its device class (object-set modules), and the ranges of the channels'
// values (object-set and two-channel modules; index 0 is the first channel of a line). A channel without a
// range takes no value.
struct Context {
    int channels = 16;
    double voltageExponent = 0;
    double currentExponent = 0;
    ChannelRanges firstRange, secondRange;  // set voltages; set currents or current trips
};

template <class T>
using Values = std::vector<std::optional<T>>;

// The values of one block, each unset when its text was missing, not a number or out of its field.
struct Plan {
    CommandKind family = CommandKind::None;
    std::optional<int64_t> generalStatus, filter, ramp, onOff, killEnable, moduleControl, adjustment;
    std::optional<double> rampFloat;   // object-set ramp
    Values<int64_t> first, second;     // classic and two-channel channel values (two-channel: A, B)
    Values<double> firstFloat, secondFloat;  // object-set set voltage (V) and set current (A)
    Values<int64_t> channelRamp;       // two-channel ramp speeds
    std::vector<std::optional<QByteArray>> names;
    QStringList problems;              // one text per value skipped
};

// Turns a block body into the family's values. Bus-free.
Plan interpretBlock(CommandKind family, const QStringList &body, int firstLine, const Context &context);

// Reads the nominal values the ranges of a module's channel values come from (object-set and two-channel
// families; nothing for the others) into context.firstRange and context.secondRange.
void readRanges(CommandKind family, void *object, Context &context);

// Writes a plan into the module through its command object. pause suspends the caller for ms.
void applyPlan(const Plan &plan, void *object, const std::function<void(int ms)> &pause);

// Reads the module's identity and settings over the bus and returns its block. channels and
// exponents come from the module's own device information and class.
QByteArray writeBlock(CommandKind family, void *object);

// A floating value in the profile's fixed format (the object family's ramp).
QByteArray fixedFive(double v);

// Identity of a listed module, read once per profile opening.
struct ModuleIdentity {
    uint16_t idWord = 0;  // (CAN line << 12) | identifier, bit 0 clear
    int deviceClass = 0;
    QString serial;
    int channels = 0;
};
ModuleIdentity readIdentity(CommandKind family, void *object);

// Whether a block belongs to a module: by serial text (never an empty one) or by identifier word.
bool blockMatches(const BlockHead &head, const ModuleIdentity &module, bool bySerial);

}  // namespace hvcontrol::profile
