/* Exported interface of the CAN access libraries (libovrapcan.so, libovrascan.so, libovracanv.so).
 *
 * Plain C functions bound by name after the library is loaded. "CanBool" is one byte: 1 success, 0 failure.
 * Buffers, texts and out-values belong to the caller; a returned text belongs to the library and stays
 * valid until the next call of the same function.
 *
 * Id word: bits 0-10 the 11-bit CAN identifier, bit 11 unused, bits 12-15 the adapter selector (CAN line).
 * Time strings: caller-owned buffers of at least OVRACAN_TIME_TEXT_SIZE characters, "hh:mm:ss.mmm".
 * Client-name buffers of InitCanSystem / InitCan / InitCanPCI: at least OVRACAN_NAME_TEXT_SIZE
 * characters (the library writes "Client <name>" or an error text there, cut to fit).
 * GetCanStatus: the text stays valid until the calling thread's next GetCanStatus.
 * ResetCan: what the reset did, as text for the user (empty when there is nothing to tell: the controller was
 * reset); valid until the calling thread's next ResetCan or GetCanStatus. Callers may ignore it.
 * FrameRefused: 1 when the adapter refused the last frame the calling thread handed to the library
 * (Write2Can, LogOnOff or a request's) for want of room in its send queue: nothing of it left, and a
 * request whose frame was refused returned 0 at once, without waiting for an answer.
 * All exports may be called from several threads; requests are served one at a time.
 */
#ifndef OVRACAN_OVRACAN_H
#define OVRACAN_OVRACAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OVRACAN_EXPORT __attribute__((visibility("default")))
#else
#define OVRACAN_EXPORT
#endif

enum { OVRACAN_TIME_TEXT_SIZE = 32, OVRACAN_NAME_TEXT_SIZE = 64 };

typedef uint8_t CanBool;

/* CAN message buffer: 9 bytes, length (0..8) then the data bytes. */
#pragma pack(push, 1)
typedef struct CanMsg {
    uint8_t len;
    uint8_t data[8];
} CanMsg;
#pragma pack(pop)

/* Two 32-bit words, low first, 100 ns units since 1601-01-01 UTC. */
typedef struct OvraFileTime {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} OvraFileTime;

/* ---- exports (declarations; a host that binds at run time uses the pointer types below) ---- */
OVRACAN_EXPORT CanBool ConnectCANHw2Driver(uint8_t hwType);
OVRACAN_EXPORT CanBool InitCanSystem(uint8_t hwType, uint16_t ioPort, uint16_t irq, uint8_t kbit,
                                     uint32_t clientContext, char *clientName);
OVRACAN_EXPORT CanBool InitCan(uint16_t canLine, uint8_t kbit, uint32_t clientContext, char *clientName);
/* Older build only (libovracanv.so): same contract as InitCan. */
OVRACAN_EXPORT CanBool InitCanPCI(uint16_t canLine, uint8_t kbit, uint32_t clientContext, char *clientName);
OVRACAN_EXPORT void ReInitCanSystem(uint16_t canLine);
OVRACAN_EXPORT void ReInitCanClient(uint16_t canLine, char *clientName);
OVRACAN_EXPORT const char *GetCanStatus(uint16_t canLine);
OVRACAN_EXPORT CanBool CanLogOnOff(uint16_t *idWord, uint8_t *generalStatus, uint8_t *deviceClass, char *timeText);
OVRACAN_EXPORT void LogOnOff(uint16_t idWord, uint8_t on, char *timeText);
OVRACAN_EXPORT CanBool Write2Can(uint16_t idWord, CanMsg *msg, char *timeText);
OVRACAN_EXPORT CanBool ReadfCan(uint16_t *idWord, CanMsg *msg, char *timeText);
OVRACAN_EXPORT CanBool ReadfCanFTime(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime);
OVRACAN_EXPORT CanBool ReadfBuff(uint16_t *idWord, CanMsg *msg, char *timeText);
OVRACAN_EXPORT CanBool ReadfBuffFTime(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime);
OVRACAN_EXPORT CanBool WriteReadfCan(uint16_t idWord, CanMsg *msg, char *timeText);
OVRACAN_EXPORT CanBool WriteReadfCanFTime(uint16_t idWord, CanMsg *msg, OvraFileTime *fileTime);
OVRACAN_EXPORT CanBool WriteReadfCanOpen(uint16_t idWord, CanMsg *msg, char *timeText);
OVRACAN_EXPORT CanBool WriteReadfCanDBTFTime(uint16_t idWord, CanMsg *msg, OvraFileTime *fileTime);
OVRACAN_EXPORT CanBool WriteReadRTRfCan(uint16_t idWord, CanMsg *msg, char *timeText);
OVRACAN_EXPORT CanBool CanRcvEvnt(uint8_t milliseconds);
OVRACAN_EXPORT const char *GetDLLVer(void);
OVRACAN_EXPORT void SetCanTimeOut(uint16_t milliseconds);
OVRACAN_EXPORT void CanDelay(uint32_t milliseconds);
OVRACAN_EXPORT void CanDelayUS(uint16_t microseconds);
OVRACAN_EXPORT const char *ResetCan(void);
OVRACAN_EXPORT CanBool FrameRefused(void);

/* ---- function-pointer types that ovradesk binds ---- */
typedef CanBool (*PFN_ConnectCANHw2Driver)(uint8_t);
typedef CanBool (*PFN_InitCanSystem)(uint8_t, uint16_t, uint16_t, uint8_t, uint32_t, char *);
typedef CanBool (*PFN_InitCan)(uint16_t, uint8_t, uint32_t, char *);
typedef void (*PFN_ReInitCanSystem)(uint16_t);
typedef void (*PFN_ReInitCanClient)(uint16_t, char *);
typedef const char *(*PFN_GetCanStatus)(uint16_t);
typedef CanBool (*PFN_CanLogOnOff)(uint16_t *, uint8_t *, uint8_t *, char *);
typedef void (*PFN_LogOnOff)(uint16_t, uint8_t, char *);
typedef CanBool (*PFN_Write2Can)(uint16_t, CanMsg *, char *);
typedef CanBool (*PFN_ReadfCan)(uint16_t *, CanMsg *, char *);
typedef CanBool (*PFN_ReadfCanFTime)(uint16_t *, CanMsg *, char *, OvraFileTime *);
typedef CanBool (*PFN_ReadfBuff)(uint16_t *, CanMsg *, char *);
typedef CanBool (*PFN_ReadfBuffFTime)(uint16_t *, CanMsg *, char *, OvraFileTime *);
typedef CanBool (*PFN_WriteReadfCan)(uint16_t, CanMsg *, char *);
typedef CanBool (*PFN_WriteReadfCanFTime)(uint16_t, CanMsg *, OvraFileTime *);
typedef CanBool (*PFN_WriteReadfCanOpen)(uint16_t, CanMsg *, char *);
typedef CanBool (*PFN_WriteReadfCanDBTFTime)(uint16_t, CanMsg *, OvraFileTime *);
typedef CanBool (*PFN_WriteReadRTRfCan)(uint16_t, CanMsg *, char *);
typedef CanBool (*PFN_CanRcvEvnt)(uint8_t);
typedef const char *(*PFN_GetDLLVer)(void);
typedef void (*PFN_SetCanTimeOut)(uint16_t);
typedef void (*PFN_CanDelay)(uint32_t);
typedef void (*PFN_CanDelayUS)(uint16_t);
typedef const char *(*PFN_ResetCan)(void);
typedef CanBool (*PFN_FrameRefused)(void);

#ifdef __cplusplus
}
#endif

#endif /* OVRACAN_OVRACAN_H */
