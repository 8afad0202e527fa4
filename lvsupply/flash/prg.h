// Flash-programming interface of the controller's DSP: twelve plain functions exported by name from
// the xakvo program, the same twelve in the "GENERIC" interface record, and the record's lookup.
// Every operation runs to completion inside the call on the caller's thread and leaves a status of
// 0 (done), 1 (failed) or 2 (busy); a call made while another one is running returns 2 and does nothing.
#pragma once

#include <cstdint>

extern "C" {

// The handle handed out by PRG_Init and passed back by the caller (the address of the option block).
typedef void *PRG_HANDLE;
// Message callback: kind 0 for the installation notice, 1 for progress and error texts.
typedef void (*PRG_MESSAGE_CALLBACK)(PRG_HANDLE handle, int kind, const char *text);

int PRG_Init(PRG_HANDLE *handle);
// Comma-separated name=value items (see the option table in prg.cpp).
int PRG_SetOptions(PRG_HANDLE handle, const char *options);
int PRG_Status(PRG_HANDLE handle);
int PRG_Open(PRG_HANDLE handle);
int PRG_Close(PRG_HANDLE handle);
int PRG_SetMessageCallBack(PRG_HANDLE handle, PRG_MESSAGE_CALLBACK callback);
int PRG_FlashErase(PRG_HANDLE handle);
// address: 32-bit word address; bytes: byte count (rounded down to even); words: the data.
int PRG_FlashWrite(PRG_HANDLE handle, std::uint32_t address, std::uint16_t page, std::uint32_t bytes,
                   const std::uint16_t *words);
int PRG_FlashRead(PRG_HANDLE handle, std::uint32_t address, std::uint16_t page, std::uint32_t bytes,
                  std::uint16_t *words);
int PRG_FlashVerify(PRG_HANDLE handle, std::uint32_t address, std::uint16_t page, std::uint32_t bytes,
                    const std::uint16_t *words);
int PRG_MemWrite(PRG_HANDLE handle, std::uint32_t address, std::uint16_t page, std::uint32_t bytes,
                 const std::uint16_t *words);
int PRG_MemRead(PRG_HANDLE handle, std::uint32_t address, std::uint16_t page, std::uint32_t bytes,
                std::uint16_t *words);

// The "GENERIC" interface record. Handle and entry points are pointer-sized; size holds the record's
// real size, so a caller can tell which fields it has.
struct PRG_INTERFACE {
    std::uint32_t size;
    std::uint32_t version[4];           // each 1
    const char *name;                   // "GENERIC"
    std::uint32_t reserved;             // 0
    std::uint32_t functionCount;        // 16: entry-point slots the record layout reserves
    int (*Init)(PRG_HANDLE *);
    int (*SetOptions)(PRG_HANDLE, const char *);
    int (*Status)(PRG_HANDLE);
    int (*Open)(PRG_HANDLE);
    int (*Close)(PRG_HANDLE);
    int (*SetMessageCallBack)(PRG_HANDLE, PRG_MESSAGE_CALLBACK);
    int (*FlashErase)(PRG_HANDLE);
    int (*FlashWrite)(PRG_HANDLE, std::uint32_t, std::uint16_t, std::uint32_t, const std::uint16_t *);
    int (*FlashRead)(PRG_HANDLE, std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t *);
    int (*FlashVerify)(PRG_HANDLE, std::uint32_t, std::uint16_t, std::uint32_t, const std::uint16_t *);
    int (*MemWrite)(PRG_HANDLE, std::uint32_t, std::uint16_t, std::uint32_t, const std::uint16_t *);
    int (*MemRead)(PRG_HANDLE, std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t *);
};

// Gives the caller the "GENERIC" record: 1 for a null out-pointer, else 0.
int PRG_GetInterface(const PRG_INTERFACE **record);

}  // extern "C"
