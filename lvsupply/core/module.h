// Data-area, memory, measurement, switch and identity operations on the controller and its channels.
#pragma once

#include "communicate.h"

#include <cstdint>

constexpr int MAX_GUFS = 127;  // module ids 0..126

// Addressees (byte 0 of a frame).
constexpr std::uint8_t ID_ALL_CHANNELS = 0;
constexpr std::uint8_t ID_GROUP1 = 1;
constexpr std::uint8_t ID_GROUP2 = 2;
constexpr std::uint8_t ID_CONTROLLER = 255;
constexpr std::uint8_t ID_CHANNEL = 0x80;  // + module id

// Data areas of a channel (byte addresses).
constexpr std::uint32_t AREA_FIRMWARE = 0x0000;
constexpr std::uint32_t AREA_SYSTEM_CONFIG = 0x1000;
constexpr std::uint32_t AREA_USER_CONFIG = 0x2000;
constexpr std::uint32_t AREA_TRACE = 0xF000;
constexpr int AREA_FIRMWARE_SIZE = 20;
constexpr int AREA_CONFIG_SIZE = 64;
constexpr int AREA_TRACE_SIZE = 1124;

// Controller memory map, 16-bit words; channel blocks are 88 words apart.
constexpr std::uint32_t MEM_CHANNEL_STEP = 88;
constexpr std::uint32_t MEM_USER_CONFIG = 36866;
constexpr std::uint32_t MEM_SYSTEM_CONFIG = 36898;
constexpr std::uint32_t MEM_MEASURE0 = 36930;  // + 4·k for block k
constexpr std::uint32_t MEM_STATUS_WORDS = 36946;
constexpr std::uint32_t MEM_NETWORK_12 = 37920;
constexpr std::uint32_t MEM_NETWORK_16 = 38272;
constexpr std::uint32_t MEM_FIRMWARE_VERSION = 0x3F7F70;
constexpr int MEM_FIRMWARE_VERSION_SIZE = 32;

// Switch values.
constexpr std::uint16_t SWITCH_ON = 1;
constexpr std::uint16_t SWITCH_OFF = 2;
constexpr std::uint16_t SWITCH_INHIBIT_ON = 4;
constexpr std::uint16_t SWITCH_INHIBIT_OFF = 20;
constexpr std::uint16_t SWITCH_TEST = 1360;

// Results of measurement reads and the identity write.
constexpr int MEASURE_OK = 0;
constexpr int MEASURE_FAILED = 30;
constexpr int IDENTITY_FAILED = 29;

// Word address of a channel's memory block item (base = one of MEM_*), or false (check reported) for a
// controller whose channel count has no memory layout or a module id out of range.
bool channelMemoryAddress(std::uint32_t base, int idModule, std::uint32_t *address);
// Network block address of this controller, or false (check reported) for other channel counts.
bool networkMemoryAddress(std::uint32_t *address);

// The transfer operations; member of every channel object through the class tree. moduleId is the
// channel's module id, 255 while the object has no channel assigned (named apart from the idModule
// field of the system configuration record, which a channel object also carries).
class MODULE : public COMMUNICATE {
public:
    std::uint16_t moduleId = 255;

    // Chunked (8 bytes per exchange) area transfers; result: bytes transferred before the first failure.
    static int ReadArea(std::uint8_t idModGrp, std::uint32_t area, std::uint16_t areaAddress, void *rxBuffer, int rxBytes);
    static int WriteArea(std::uint8_t idModGrp, std::uint32_t area, std::uint16_t areaAddress, const void *txBuffer,
                         int txBytes);
    // One acknowledged frame (txBytes <= 8): the controller's return status, 0xFFFF when the exchange failed.
    static std::uint16_t WriteAreaAck(std::uint8_t idModGrp, std::uint32_t area, std::uint16_t areaAddress,
                                      const void *txBuffer, int txBytes);
    // Word-addressed memory, 4 words per chunk.
    static int ReadMemory(std::uint8_t idModGrp, std::uint32_t wordAddress, void *rxBuffer, int rxBytes);
    static int WriteMemory(std::uint8_t idModGrp, std::uint32_t moduleAddress, const void *txBuffer, int txBytes);
    // Measurement block k of a channel: 0 on success, 30 on failure (also for refused arguments).
    static int GetMeasure0(int idModule, void *rxBuffer, int rxBytes);
    static int GetMeasure1(int idModule, void *rxBuffer, int rxBytes);
    static int GetMeasure2(int idModule, void *rxBuffer, int rxBytes);
    static int GetMeasure3(int idModule, void *rxBuffer, int rxBytes);
    static int GetMeasure(int block, int idModule, void *rxBuffer, int rxBytes);
    // One 16-bit word with idCmd 3 to a channel (0x80 + id), a group (1, 2) or all channels (0).
    static int Switch(std::uint8_t idModGrp, std::uint16_t value);
    // Gives the channel with this serial number a new module id and group: 0 on success, 29 on failure.
    static int WriteIdentity(std::uint32_t serialNumber, std::uint16_t newIdModule, std::uint16_t idGroup);
};

// The controller's own memory (addressee 255).
namespace CONTROL {
int ReadMemory(std::uint32_t wordAddress, void *rxBuffer, int rxBytes);
int WriteMemory(std::uint32_t moduleAddress, const void *txBuffer, int txBytes);
}  // namespace CONTROL
