// The 127 channel objects of the controller and their data records; raw <-> physical conversions.
#pragma once

#include "module.h"

#include <cstdint>

#pragma pack(push, 1)
struct MEASURE_0 {
    std::uint16_t status;  // STATUS_* bits
    std::int16_t uSense;
    std::int16_t iModule;
    std::int16_t uModule;
};
struct MEASURE_1 {
    std::int16_t temperature;  // -32768 " OK ", 32767 "FAIL"
    std::uint16_t unused[3];
};
struct MEASURE_2 {
    std::int16_t rx0Overflow;
    std::int16_t rx1Overflow;
    std::uint32_t rx0Count;
};
struct MEASURE_3 {
    std::uint32_t idle;  // rx1Count for product 17
    std::uint32_t mainCounter;
};

// The four measurement blocks, 8 bytes each, in controller order.
struct MODULE_MEASURE_DATA {
    MEASURE_0 measure0;
    MEASURE_1 measure1;
    MEASURE_2 measure2;
    MEASURE_3 measure3;
};

// Data area 0x1000 (and its controller-memory image).
struct MODULE_SYSTEM_CONFIG_DATA {
    std::uint32_t serialNumber;
    std::uint32_t flags;  // SYSFLAG_* bits
    std::uint16_t idModule;
    std::int8_t voltageExponent;  // low byte of the word "exponent"
    std::int8_t currentExponent;  // high byte
    std::uint16_t calUModGain;
    std::int16_t calUModOffset;
    std::uint16_t calIModGain;
    std::int16_t calIModOffset;
    std::uint16_t calUSenGain;
    std::int16_t calUSenOffset;
    std::uint16_t calUSetGain;
    std::int16_t calUSetOffset;
    std::uint16_t calISetGain;
    std::int16_t calISetOffset;
    std::uint16_t phase;
    std::int16_t maxUnom;
    std::int16_t maxInom;
    std::int16_t maxUSense;
    std::int16_t maxUTerminal;
    std::int16_t maxCurrent;
    std::int16_t maxTemperature;
    std::uint16_t maxPower;
    std::uint8_t reserved[16];
};

// Data area 0x2000 (and its controller-memory image). Product 17 keeps two floats over four fields.
struct MODULE_USER_CONFIG_DATA {
    std::uint16_t idGroup;
    union {
        struct {
            std::int16_t Unom;
            std::int16_t Inom;
            std::uint16_t rampUp;
            std::uint16_t rampDown;
        };
        struct {
            float ugain;  // offset 2
            float igain;  // offset 6
        };
    };
    std::uint16_t errorAction;
    std::int16_t minUSense;
    std::int16_t maxUSense;
    std::int16_t maxUModule;
    std::int16_t maxCurrent;
    std::int16_t maxTemperature;
    std::uint16_t maxPower;
    std::uint8_t unused24[2];
    std::uint16_t maxTimeout;
    std::uint16_t flags;  // USRFLAG_* bits
    std::uint8_t unused30[34];
};

// Data area 0x0000.
struct MODULE_FIRMWARE_DATA {
    char firmwareName[16];  // not necessarily NUL-terminated
    std::uint8_t firmwareVersionBytes[4];
};
#pragma pack(pop)

static_assert(sizeof(MODULE_MEASURE_DATA) == 32);
static_assert(sizeof(MODULE_SYSTEM_CONFIG_DATA) == 64);
static_assert(sizeof(MODULE_USER_CONFIG_DATA) == 64);
static_assert(sizeof(MODULE_FIRMWARE_DATA) == 20);

// Status word of measurement block 0.
enum : std::uint16_t {
    STATUS_ON = 1u << 0,
    STATUS_UP = 1u << 1,
    STATUS_DOWN = 1u << 2,
    STATUS_ILIMIT = 1u << 3,
    STATUS_INHIBIT = 1u << 4,
    STATUS_RESERVED = 1u << 5,
    STATUS_SYNC = 1u << 6,
    STATUS_SELFTEST = 1u << 7,
    STATUS_TIMEOUT = 1u << 8,
    STATUS_RESERVED_ERROR = 1u << 9,
    STATUS_POWER = 1u << 10,
    STATUS_USEN_MIN = 1u << 11,
    STATUS_USEN_MAX = 1u << 12,
    STATUS_UMOD_MAX = 1u << 13,
    STATUS_IMOD_MAX = 1u << 14,
    STATUS_TEMP = 1u << 15,
};

enum : std::uint32_t {
    SYSFLAG_INPUT_STAGE_BIAS = 1u << 0,
    SYSFLAG_SWITCH_CURRENT_GAIN = 1u << 1,
    SYSFLAG_IS_MASTER = 1u << 2,
    SYSFLAG_IS_SLAVE = 1u << 3,
    SYSFLAG_CLOCK_DISABLE = 1u << 4,
    SYSFLAG_IS_PCB_CX = 1u << 5,
};

// The shared base of a channel's parts: module id (in MODULE) and the four conversions.
class CHANNEL_BASE : public MODULE {
public:
    virtual double rawToVoltage(int raw) const = 0;
    virtual double rawToCurrent(int raw) const = 0;
    virtual std::int16_t voltageToRaw(double volts) const = 0;
    virtual std::int16_t currentToRaw(double amperes) const = 0;
};

class MODULE_MEASURE : public MODULE_MEASURE_DATA, public virtual CHANNEL_BASE {};

class MODULE_USER_CONFIG : public MODULE_USER_CONFIG_DATA, public virtual CHANNEL_BASE {
public:
    // 64 bytes from area 0x2000, or from controller memory with flag 0x2: 0 on success, 30 on failure.
    int read();
};

class MODULE_SYSTEM_CONFIG : public MODULE_SYSTEM_CONFIG_DATA, public virtual CHANNEL_BASE {
public:
    // 64 bytes from area 0x1000, or from controller memory with flag 0x2: 0 on success, 30 on failure.
    int read();
};

class MODULE_FIRMWARE : public MODULE_FIRMWARE_DATA, public virtual CHANNEL_BASE {
public:
    // 20 bytes from area 0x0000: 0 on success; 30 on failure, with the name "! Read Error !" and version 0.
    int read();
};

// One output channel, indexed by module id.
class KEB : public MODULE_MEASURE, public MODULE_USER_CONFIG, public MODULE_SYSTEM_CONFIG, public MODULE_FIRMWARE {
public:
    // 0 = absent; else the serial number, or -1 for a channel found by direct probe until its system
    // configuration was read.
    std::int32_t presence = 0;
    // Top of the channel's text line in the main window (written by paint, read by clicks).
    std::int32_t screenLine = 0;
    // The two further status words read by the poll, zero-extended.
    std::uint32_t statusWord1 = 0;
    std::uint32_t statusWord2 = 0;

    KEB();
    bool present() const { return presence != 0; }
    // Back to the state before the scan: module id 255, absent, all data zero.
    void clear();

    double rawToVoltage(int raw) const override;
    double rawToCurrent(int raw) const override;
    std::int16_t voltageToRaw(double volts) const override;
    std::int16_t currentToRaw(double amperes) const override;
};

// All channel objects and the count of present ones.
class Connections {
public:
    static int count;
    static KEB channel[MAX_GUFS];

    // Finds the present channels and loads their configurations: the count, 0 when the user ignored an
    // empty result, -1 when the user aborted.
    static int Scan();
    // Every channel back to its start state, count 0 (tests).
    static void reset();
};

namespace lvsupply {
// raw × 2^e.
double rawToPhysical(int raw, int exponent);
// Saturating at 0x7FFF / -0x8000, rounding half away from zero. NaN is refused: check reported, 0.
std::int16_t physicalToRaw(double value, int exponent);
// Strict form for values typed or read from files: false (out untouched) for NaN, infinities and values
// outside the 16-bit range instead of saturating.
bool physicalToRawChecked(double value, int exponent, std::int16_t *out);
}  // namespace lvsupply
