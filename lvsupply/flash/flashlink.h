// The link to the DSP's ROM serial boot loader and to the flash kernel it runs: autobaud, the boot
// stream of a COFF kernel, sequenced kernel packets and the ping/erase/write/read/verify commands.
// Bytes go straight to the open bridge handle (hUSBDevice); the link never reconnects: a failed byte
// is a failed operation. Every wait goes through flashSleep().
#pragma once

#include "prg.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

namespace lvsupply::flash {

constexpr std::uint32_t kLinkBaudRate = 115200;
constexpr std::uint16_t kLinkLineControl = 0x0800;  // 8 data bits, no parity, 1 stop bit
constexpr int kMaxPayload = 248;
constexpr std::size_t kTextOptionMax = 260;

// Kernel command codes.
enum KernelCommand : std::uint16_t {
    CMD_PING = 1,
    CMD_MEM_WRITE = 2,
    CMD_MEM_READ = 3,
    CMD_FLASH_ERASE = 10,
    CMD_FLASH_WRITE = 11,
    CMD_FLASH_VERIFY = 12,
    CMD_FLASH_READ = 13,
};

struct Options {
    std::uint32_t EmulatorId = 0;
    std::uint32_t EmuPortAddr = 0;
    int EmuBaudRate = 0;
    std::string EmuBoardFileName;
    std::string EmuProcessorName;
    std::string PrgBootLoadFileName;
    bool PrgSkipBootLoad = false;
    std::string PrgEraseFileName;
    int PrgEraseTimeout = 0;
    std::uint32_t PrgEraseOption[4] = {};
    std::string PrgProgrammingFileName;
    std::string PrgFlashDataFileName;
    int PrgProgrammingTimeout = 0;
    std::uint32_t PrgProgrammingOption[4] = {};
    std::string PrgVerifyFileName;
    int PrgVerifyTimeout = 0;
    std::uint32_t PrgVerifyOption[4] = {};
};

// The one programmer: link state, status, options and the message callback.
struct Programmer {
    std::uint8_t txSequence = 255;
    std::uint8_t rxSequence = 255;
    bool connected = false;
    std::atomic<bool> abort{false};
    std::atomic<int> status{0};
    PRG_MESSAGE_CALLBACK callback = nullptr;
    Options options;
};
Programmer &programmer();

// Both sequence numbers to 255, so that the next packet sent carries 0.
void resetLink();
// printf into the 1,024-byte message buffer, then to the callback with kind 1 (dropped without one).
void message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Every wait of the link, the programmer and the firmware update. Tests install a recorder; an empty
// function restores the real sleep.
void flashSleep(int ms);
void setFlashSleep(std::function<void(int)> sleeper);

int AutoBaud();                                       // 0 or -1
int LoadBootCode(const char *coffPath);               // 0 or 1
int SendPacket(const std::uint8_t *payload, int length);     // length or 0
int ReceivePacket(std::uint8_t *buffer, int capacity);       // payload bytes or 0
int PingChannel();                                    // 0 or 1
// The operations below leave the programmer's status at 0 or 1 and return true on success.
bool PrgFlashErase();
bool MemWrite(KernelCommand command, std::uint32_t address, std::uint16_t page, std::uint32_t bytes,
              const std::uint16_t *words);
bool MemRead(KernelCommand command, std::uint32_t address, std::uint16_t page, std::uint32_t bytes,
             std::uint16_t *words);
bool FlashVerify(std::uint32_t address, std::uint16_t page, std::uint32_t bytes, const std::uint16_t *words);

}  // namespace lvsupply::flash
