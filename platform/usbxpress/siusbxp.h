// USB-to-serial bridge access: device list, product strings, open/close, byte read and write with
// time-outs, flush, queue and modem status, line settings and RTS/DTR.
//
// Two kinds of device are listed, in this order:
//  1. simulated controllers: Unix-domain sockets "*.sock" in $OVRA_SIM_DIR, or else in
//     $XDG_RUNTIME_DIR/xakvo-sim (/tmp/xakvo-sim-<uid> without XDG_RUNTIME_DIR), spoken to with the
//     simulated-bridge socket protocol (type byte, 16-bit LE length, payload);
//  2. real USB serial bridges seen by the kernel's USB serial driver (QtSerialPort), unless
//     OVRA_USB_NO_SERIAL is set (tests keep the machine's own adapters out of their device count).
//
// The device list is a snapshot taken by SI_GetNumDevices; indexes of the other calls refer to it.
// All calls are safe from any thread; one handle is meant to be used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

struct SiDevice;
using SI_HANDLE = SiDevice *;
using SI_STATUS = std::uint8_t;

// Status bytes: 0 is success; 0x03 and 0x0D are the two callers look at; the rest is ours.
enum : SI_STATUS {
    SI_SUCCESS = 0x00,
    SI_RX_QUEUE_NOT_READY = 0x03,
    SI_READ_TIMED_OUT = 0x0D,
    SI_BAD_HANDLE = 0x20,
    SI_BAD_PARAMETER = 0x21,
    SI_NO_SUCH_DEVICE = 0x22,
    SI_OPEN_FAILED = 0x23,
    SI_READ_FAILED = 0x24,
    SI_WRITE_FAILED = 0x25,
    SI_WRITE_TIMED_OUT = 0x26,
    SI_LINE_FAILED = 0x27,
};

// Product-string selectors.
enum : std::uint32_t {
    SI_RETURN_SERIAL_NUMBER = 0,
    SI_RETURN_DESCRIPTION = 1,
    SI_RETURN_VID = 3,
    SI_RETURN_PID = 4,
};
constexpr std::uint32_t SI_MAX_STRING = 256;  // product strings are cut to 255 characters plus NUL

// Receive-queue states of SI_CheckRXQueue.
enum : std::uint32_t { SI_RX_EMPTY = 0x00, SI_RX_READY = 0x02 };

// Modem-status bits of SI_GetModemStatus (inputs first, then the two driven lines).
enum : std::uint8_t {
    SI_MODEM_CTS = 0x10,
    SI_MODEM_DSR = 0x20,
    SI_MODEM_RI = 0x40,
    SI_MODEM_DCD = 0x80,
    SI_MODEM_DTR = 0x01,
    SI_MODEM_RTS = 0x02,
};

// Flow-control settings of SI_SetFlowControl.
enum : std::uint8_t {
    SI_STATUS_INPUT = 0,     // CTS, DSR, DCD: plain status input
    SI_HANDSHAKE_LINE = 1,   // input used for hardware handshake
    SI_HELD_INACTIVE = 0,    // RTS, DTR: driven inactive
    SI_HELD_ACTIVE = 1,      // RTS, DTR: driven active
    SI_FIRMWARE_CONTROLLED = 2,
};

SI_STATUS SI_GetNumDevices(std::uint32_t *numDevices);
// buffer must hold SI_MAX_STRING bytes; the text is NUL-terminated.
SI_STATUS SI_GetProductString(std::uint32_t deviceIndex, char *buffer, std::uint32_t selector);
SI_STATUS SI_Open(std::uint32_t deviceIndex, SI_HANDLE *handle);
SI_STATUS SI_Close(SI_HANDLE handle);
// Waits up to the read time-out for bytesToRead bytes. Success with fewer bytes when the time-out ends
// a partial read; SI_READ_TIMED_OUT when nothing arrived; SI_READ_FAILED when the device went away.
SI_STATUS SI_Read(SI_HANDLE handle, void *buffer, std::uint32_t bytesToRead, std::uint32_t *bytesReturned);
// Waits up to the write time-out for the device to take the bytes: SI_WRITE_TIMED_OUT (with the bytes it
// took) when it stopped taking them; SI_WRITE_FAILED when the device went away.
SI_STATUS SI_Write(SI_HANDLE handle, const void *buffer, std::uint32_t bytesToWrite, std::uint32_t *bytesWritten);
// Drops pending bytes: flushReceive those sent by the device, flushTransmit those not yet sent to it.
SI_STATUS SI_FlushBuffers(SI_HANDLE handle, std::uint8_t flushTransmit, std::uint8_t flushReceive);
// Read and write time-outs in milliseconds for every handle, open now or later.
SI_STATUS SI_SetTimeouts(std::uint32_t readTimeoutMs, std::uint32_t writeTimeoutMs);
SI_STATUS SI_GetTimeouts(std::uint32_t *readTimeoutMs, std::uint32_t *writeTimeoutMs);
SI_STATUS SI_CheckRXQueue(SI_HANDLE handle, std::uint32_t *numBytesInQueue, std::uint32_t *queueStatus);
SI_STATUS SI_SetBaudRate(SI_HANDLE handle, std::uint32_t baudRate);
// Line control word: bits 0-3 stop bits (0 = 1), bits 4-7 parity (0 none, 1 odd, 2 even, 3 mark,
// 4 space), bits 8-15 data bits. 0x0810 = 8 data bits, odd parity, 1 stop bit.
SI_STATUS SI_SetLineControl(SI_HANDLE handle, std::uint16_t lineControl);
SI_STATUS SI_SetFlowControl(SI_HANDLE handle, std::uint8_t ctsMask, std::uint8_t rtsMask, std::uint8_t dtrMask,
                            std::uint8_t dcdMask, std::uint8_t dsrMask, bool xonXoff);
SI_STATUS SI_GetModemStatus(SI_HANDLE handle, std::uint8_t *modemStatus);

namespace platform::usbxpress {
// Folder the simulated controllers listen in (see above).
std::string simulatorFolder();
}
