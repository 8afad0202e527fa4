/* Stand-in CAN library for the binding tests: exports every bound name except the one named by
 * OMIT_<name>. It never talks to a bus. */
#include <ovracan/ovracan.h>

#ifndef OMIT_ConnectCANHw2Driver
CanBool ConnectCANHw2Driver(uint8_t hw) { return hw == 0; }
#endif
CanBool InitCanSystem(uint8_t a, uint16_t b, uint16_t c, uint8_t d, uint32_t e, char *f) { return 0; }
CanBool InitCan(uint16_t a, uint8_t b, uint32_t c, char *d) { return 0; }
void ReInitCanSystem(uint16_t a) {}
void ReInitCanClient(uint16_t a, char *b) {}
const char *GetCanStatus(uint16_t line) { return "OK"; }
#ifndef OMIT_CanLogOnOff
CanBool CanLogOnOff(uint16_t *a, uint8_t *b, uint8_t *c, char *d) { return 0; }
#endif
void LogOnOff(uint16_t a, uint8_t b, char *c) {}
CanBool Write2Can(uint16_t a, CanMsg *b, char *c) { return 1; }
CanBool ReadfCan(uint16_t *a, CanMsg *b, char *c) { return 0; }
CanBool ReadfBuff(uint16_t *a, CanMsg *b, char *c) { return 0; }
CanBool WriteReadfCan(uint16_t a, CanMsg *b, char *c) { return 0; }
CanBool WriteReadfCanOpen(uint16_t a, CanMsg *b, char *c) { return 0; }
CanBool WriteReadRTRfCan(uint16_t a, CanMsg *b, char *c) { return 0; }
CanBool CanRcvEvnt(uint8_t ms) { return 0; }
const char *GetDLLVer(void) { return "fake 1.0"; }
void SetCanTimeOut(uint16_t ms) {}
void CanDelay(uint32_t ms) {}
void CanDelayUS(uint16_t us) {}
/* ResetCan is deliberately absent: it is not part of the bound table. */
