// USB link: enumeration, product table, open and line set-up, read/write with reconnect.
#include "siusb.h"

#include "appstate.h"
#include "prompt/prompt.h"
#include "support/settings.h"
#include "syslog.h"

#include <QString>

#include <atomic>
#include <cstring>
#include <strings.h>

// Looks after the single USB link to the controller: it finds the device, identifies the product,
// opens it, sets up the line and moves bytes. The handle, product ID and channel count are globals
// that init() fills in. A failed write closes the device and runs init() again, whereas a failed
// read just reports failure. User prompts run outside the exchange lock, so other threads may find
// the handle null meanwhile, and g_reconnecting keeps them from starting a second reopening.
SI_HANDLE hUSBDevice = nullptr;
int productId = 0;
int remoteChannelMax = 12;
CSIUSB siusb;

namespace {

//                          pid text  id  title    channels
constexpr ProductInfo kProducts[] = {
    {"0010", 16, "QT730", 12},
    {"0011", 17, "JZV", 12},
    {"0012", 18, "TRUX", 16},
};

constexpr std::uint16_t kLineControl = 0x0810;  // 8 data bits, odd parity, 1 stop bit
constexpr std::uint32_t kBaudRate = 115200;

// Retry/Cancel box owned by the main window; true for Retry.
bool askRetry(const QString &text) {
    // Starts as Cancel, and any result other than Retry counts as Cancel too, so a box that gives
    // no answer does not cause an endless retry.
    unsigned answer = platform::Cancel;
    lvsupply::outsideExchangeLock([&] {
        answer = platform::messageBox(text, QStringLiteral("USB communication interrupted"),
                                      platform::Retry | platform::Cancel, platform::PromptIcon::Information);
    });
    return answer == platform::Retry;
}

// Set while a thread closes and reopens the device; its boxes run without the exchange lock, so another
// thread's exchange may meet the closed device meanwhile.
std::atomic<bool> g_reconnecting{false};

}  // namespace

const ProductInfo *findProductByPidText(const char *pidText) {
    // Compares text without regard to case, since the IDs arrive as strings and hexadecimal
    // letters may come in either case.
    for (const auto &p : kProducts)
        if (::strcasecmp(p.pidText, pidText) == 0)
            return &p;
    return nullptr;
}

const char *productName(int id) {
    for (const auto &p : kProducts)
        if (p.productId == id)
            return p.name;
    return "UNKNOWN";
}

namespace lvsupply {
std::string vendorIdSetting() {
    return platform::Settings(QStringLiteral("xakvo"))
        .text(QStringLiteral("usb/vendorId"), QString::fromLatin1(kDefaultVendorId))
        .toStdString();
}
}  // namespace lvsupply

bool CSIUSB::init() {
    // Read once per call, so a changed setting takes effect at the next init(), not on a Retry
    // within this one.
    const std::string vendor = lvsupply::vendorIdSetting();
    for (;;) {
        std::uint32_t n = 0;
        if (SI_STATUS s = SI_GetNumDevices(&n); s != SI_SUCCESS) {
            syslog(LOG_ERR, "SI_GetNumDevices returned %d", s);
            // A failed enumeration is handled as no device at all, which leads to the Retry
            // question below.
            n = 0;
        }
        syslog(LOG_INFO, "%d USB device(s) connected", static_cast<int>(n));
        for (std::uint32_t i = 0; i < n; ++i) {
            // Cleared first, so a string whose read fails without writing anything is empty and
            // still terminated.
            char serial[SI_MAX_STRING] = {}, desc[SI_MAX_STRING] = {}, vid[SI_MAX_STRING] = {},
                 pid[SI_MAX_STRING] = {};
            if (SI_GetProductString(i, serial, SI_RETURN_SERIAL_NUMBER) != SI_SUCCESS)
                PrintBox("Unable to read serial number from USB");
            if (SI_GetProductString(i, desc, SI_RETURN_DESCRIPTION) != SI_SUCCESS)
                PrintBox("Unable to read product description from USB");
            if (SI_GetProductString(i, vid, SI_RETURN_VID) != SI_SUCCESS)
                PrintBox("Unable to read VID from USB");
            if (SI_GetProductString(i, pid, SI_RETURN_PID) != SI_SUCCESS)
                PrintBox("Unable to read PID from USB");
            // The product table is consulted only for the configured vendor, because a PID means
            // something only together with its VID.
            if (::strcasecmp(vid, vendor.c_str()) == 0) {
                if (const ProductInfo *p = findProductByPidText(pid)) {
                    productId = p->productId;
                    remoteChannelMax = p->channels;
                }
            }
            syslog(LOG_INFO, "Found USB device: VID \"%s\", PID \"%s\" (\"%s\", Serial Number %s), Product ID 0x%X", vid,
                   pid, desc, serial, productId);
            if (productId != 0) {
                serialNumber = serial;
                description = desc;
                vendorId = vid;
                productIdText = pid;
                break;
            }
            PrintBox("Unknown USB device: VID \"%s\", PID \"%s\" (\"%s\", Serial Number %s)", vid, pid, desc, serial);
        }
        // Exactly one device must be connected, because SI_Open below takes index 0 without
        // choosing. With two devices the user is asked even if one of them was recognised above.
        if (n != 1) {
            if (askRetry(QStringLiteral("%1 USB devices found").arg(n)))
                continue;
            lvsupply::exitProcess(-1);
            // Reached only if exitProcess() returns; the caller then still learns that no device
            // was opened.
            return false;
        }
        lvsupply::refreshTitle();
        SI_HANDLE handle = nullptr;
        const SI_STATUS openStatus = SI_Open(0, &handle);
        if (!LV_CHECK_TEXT(openStatus == SI_SUCCESS, "SI_Open")) {
            // A device that is present but cannot be opened (permissions, held by another program):
            // say so and let the user retry or quit, never report the failed open as success.
            hUSBDevice = nullptr;
            if (askRetry(QStringLiteral("Unable to open the USB device (status 0x%1)").arg(openStatus, 0, 16)))
                continue;
            lvsupply::exitProcess(-1);
            return false;
        }
        // Published only once the open has succeeded, and before the set-up calls, which work on
        // the global handle.
        hUSBDevice = handle;
        // A failure here is reported, but the line set-up still goes on and decides the result.
        if (!applyFlowControl())
            LV_CHECK_TEXT(false, "SI_SetFlowControl");
        return setSerialParameters();
    }
}

// Applies the rts and dtr states stored in the object, so a reopened device gets the same line
// states as before. Returns false without calling the library while the device is closed.
bool CSIUSB::applyFlowControl() {
    if (!hUSBDevice)
        return false;
    return SI_SetFlowControl(hUSBDevice, SI_STATUS_INPUT, rts ? SI_HELD_ACTIVE : SI_HELD_INACTIVE,
                             dtr ? SI_HELD_ACTIVE : SI_HELD_INACTIVE, SI_STATUS_INPUT, SI_STATUS_INPUT,
                             false) == SI_SUCCESS;
}

// Each step is checked and reported separately, and a failure does not stop the later ones; the
// result is true in every case. Needs an open handle. The flush drops bytes that were buffered
// before the line settings were in place.
bool CSIUSB::setSerialParameters() {
    LV_CHECK_TEXT(SI_SetLineControl(hUSBDevice, kLineControl) == SI_SUCCESS, "SI_SetLineControl");
    LV_CHECK_TEXT(SI_SetBaudRate(hUSBDevice, kBaudRate) == SI_SUCCESS, "SI_SetBaudRate");
    LV_CHECK_TEXT(SI_FlushBuffers(hUSBDevice, 1, 1) == SI_SUCCESS, "SI_SetFlushBuffers");
    LV_CHECK_TEXT(SI_SetTimeouts(kTimeoutMs, kTimeoutMs) == SI_SUCCESS, "SI_SetTimeout");
    return true;
}

// Returns true only on SI_SUCCESS. On any failure, a time-out included, *bytesRead is 0 even if
// the library counted some bytes. It never reopens the device; that is left to the next write.
bool CSIUSB::read(void *buffer, std::uint32_t count, std::uint32_t *bytesRead) {
    std::uint32_t got = 0;
    // A closed device is turned into a status of its own, so the library is not called with a null
    // handle.
    const SI_STATUS s = hUSBDevice ? SI_Read(hUSBDevice, buffer, count, &got) : SI_BAD_HANDLE;
    if (s == SI_SUCCESS) {
        *bytesRead = got;
        return true;
    }
    *bytesRead = 0;
    if (s == SI_READ_TIMED_OUT) {
        syslog(LOG_WARNING, "SI_Read: Timeout");
    } else if (s == SI_RX_QUEUE_NOT_READY) {
        // The queue and modem queries only add detail to the log; the read has failed whatever
        // they return.
        syslog(LOG_WARNING, "SI_Read: RX queue not ready");
        std::uint32_t bytes = 0, queueStatus = 0;
        if (SI_STATUS q = SI_CheckRXQueue(hUSBDevice, &bytes, &queueStatus); q == SI_SUCCESS)
            syslog(LOG_INFO, "SI_CheckRXQueue: queueStatus 0x%lX, numberOfBytesInQueue %ld",
                   static_cast<unsigned long>(queueStatus), static_cast<long>(bytes));
        else
            syslog(LOG_ERR, "SI_CheckRXQueue status 0x%X", q);
        std::uint8_t modem = 0;
        if (SI_STATUS m = SI_GetModemStatus(hUSBDevice, &modem); m == SI_SUCCESS)
            syslog(LOG_INFO, "SI_GetModemStatus: 0x%2.2X", modem);
        else
            syslog(LOG_ERR, "SI_GetModemStatus status 0x%X", m);
    }
    return false;
}

// Returns true on a time-out as well, so callers must compare *bytesWritten with count or pass
// timedOut to notice a partial write. Other failures reopen the device and send the whole buffer
// again from its start. The first failure reconnects without asking; from the second on, the user
// is asked before each further reconnect. False means that the user cancelled or the reconnect
// failed.
bool CSIUSB::write(const void *buffer, std::uint32_t count, std::uint32_t *bytesWritten, bool *timedOut) {
    if (timedOut)
        *timedOut = false;
    bool afterReconnect = false;
    for (;;) {
        std::uint32_t done = 0;
        const SI_STATUS s = hUSBDevice ? SI_Write(hUSBDevice, buffer, count, &done) : SI_BAD_HANDLE;
        if (s == SI_SUCCESS) {
            *bytesWritten = done;
            return true;
        }
        if (s == SI_WRITE_TIMED_OUT) {
            syslog(LOG_WARNING, "SI_Write: Timeout");
            *bytesWritten = done;
            // The pointer is optional, so it is tested before each use.
            if (timedOut)
                *timedOut = true;
            return true;
        }
        *bytesWritten = 0;
        syslog(LOG_ERR, "SI_Write failed (status 0x%X), now doing reconnect...", s);
        // A device that opens but refuses every write would otherwise be reopened forever without
        // the user ever hearing of it.
        if (afterReconnect &&
            !askRetry(QStringLiteral("Unable to write to the USB device (status 0x%1)").arg(s, 0, 16))) {
            lvsupply::exitProcess(-1);
            return false;
        }
        if (!reconnect())
            return false;
        // From here on, another failure means that reopening did not help, and the user gets the
        // question.
        afterReconnect = true;
    }
}

bool CSIUSB::reconnect() {
    // Another thread is already reopening the device (and may be asking the user): this write fails
    // instead of opening a second handle beside it.
    if (g_reconnecting.exchange(true))
        return false;
    // Closing first sets the handle to null, so other threads' reads and writes meet SI_BAD_HANDLE
    // instead of a handle being replaced.
    close();
    const bool ok = init();
    // Cleared whether or not init() succeeded; left set, it would make every later reconnect fail
    // at once.
    g_reconnecting = false;
    return ok;
}

// Empties both directions: the first flag is for bytes still to be sent, the second for bytes
// received.
void CSIUSB::flush() {
    if (hUSBDevice)
        SI_FlushBuffers(hUSBDevice, 1, 1);
}

// Drops only received bytes, so a request still on its way out is not cut off.
void CSIUSB::flushReceive() {
    if (hUSBDevice)
        SI_FlushBuffers(hUSBDevice, 0, 1);
}

void CSIUSB::close() {
    if (hUSBDevice)
        SI_Close(hUSBDevice);
    // Marks the device as closed for the null tests elsewhere, and makes a second close() do
    // nothing.
    hUSBDevice = nullptr;
}

// The states are stored before they are applied, so they are kept even when the call fails. With
// the device closed, SetRtsDtr(true, false) returns false, yet the next init() sets the lines that
// way.
bool SetRtsDtr(bool rts, bool dtr) {
    siusb.rts = rts;
    siusb.dtr = dtr;
    if (siusb.applyFlowControl())
        return true;
    syslog(LOG_ERR, "SI_SetFlowControl failed");
    return false;
}
