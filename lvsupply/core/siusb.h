// USB link to the supply controller: finds the one bridge, learns the product, opens and sets it up,
// byte read and write with time-outs, reconnect on write failure, RTS/DTR for the boot loader.
#pragma once

#include "siusbxp.h"

#include <cstdint>
#include <string>

// Device handle of the opened bridge (null when closed); used by the protocol and the flash link.
extern SI_HANDLE hUSBDevice;
// Product id of the controller: 0 until a known device is seen; 16, 17 or 18. Never reset.
extern int productId;
// Number of output channels of the controller: 12 at start, 16 for product 18.
extern int remoteChannelMax;

// The known products: USB product-id text, product id, name in the window title, channels.
struct ProductInfo {
    const char *pidText;
    int productId;
    const char *name;
    int channels;
};
const ProductInfo *findProductByPidText(const char *pidText);  // case-insensitive; null if unknown
// "QT730", "JZV", "TRUX" or "UNKNOWN".
const char *productName(int productId);

class CSIUSB {
public:
    // Read and write time-out of the supply link.
    static constexpr std::uint32_t kTimeoutMs = 100;

    // Enumerates until exactly one bridge is present (or the user quits), opens device 0 and sets up
    // the line. Returns false when the device could not be opened and the user chose to quit.
    bool init();
    // 8 data bits, odd parity, 1 stop bit, 115200 baud, both buffers flushed, 100 ms time-outs.
    bool setSerialParameters();
    // Up to count bytes within the read time-out; false (0 bytes) on time-out or failure.
    bool read(void *buffer, std::uint32_t count, std::uint32_t *bytesRead);
    // Writes; on failure closes, enumerates and opens again and repeats the write. False when the user
    // gave up on a device that cannot be reopened or written, or when another thread is reopening it.
    // Its boxes are asked with the exchange lock released. A bridge that stops taking bytes for the write
    // time-out is no failure of the device: true with the bytes it took and *timedOut set (a read that
    // times out, for the caller's retries), never a reconnect.
    bool write(const void *buffer, std::uint32_t count, std::uint32_t *bytesWritten, bool *timedOut = nullptr);
    bool reconnect();
    // Flow control from the current RTS/DTR settings.
    bool applyFlowControl();
    // Flush both bridge buffers; close the handle (both safe without a handle).
    void flush();
    // Drops whatever the bridge has received and not yet handed out (safe without a handle).
    void flushReceive();
    void close();

    bool rts = false;  // false: line held inactive
    bool dtr = false;
    std::string serialNumber;
    std::string description;
    std::string vendorId;
    std::string productIdText;
};

extern CSIUSB siusb;

// Holds RTS and DTR active (true) or inactive (false); CTS, DSR, DCD are plain inputs, no XON/XOFF.
// False (and logged) when the lines could not be set.
bool SetRtsDtr(bool rts, bool dtr);

namespace lvsupply {
// The maker's USB vendor id as a 4-digit hex text: setting "usb/vendorId" of xakvo, default "AFAF".
std::string vendorIdSetting();
constexpr const char *kDefaultVendorId = "AFAF";
}  // namespace lvsupply
