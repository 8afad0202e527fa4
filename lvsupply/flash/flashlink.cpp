// Boot-loader stream and kernel packet link over the bridge handle.
#include "flashlink.h"

#include "coff.h"
#include "siusb.h"
#include "syslog.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace lvsupply::flash {

namespace {

// Moves data to the DSP over the open bridge handle in two ways. The boot stream sends single
// bytes and waits for the echo of each; it carries the sections of a COFF kernel to the boot
// loader once AutoBaud has got its byte back. The kernel commands then work in packets:
// commandHead builds the request, SendPacket sends it and waits for the ACK, flashSleep gives the
// kernel time, and ReceivePacket fetches and acknowledges the answer. The object behind
// programmer() holds the shared sequence numbers, options, abort flag and status. Requests and
// answers strictly alternate, so two commands must not run at the same time.
constexpr int kAutoBaudAttempts = 21;
// Limits the number of read calls, not the time: a silent line costs up to 21 bridge time-outs.
constexpr int kReadCalls = 21;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
// Three marker bytes, the sequence number, the total length high byte first, and two bytes that
// are sent as zero. ACK and NAK have this size too.
constexpr int kHeader = 8;
constexpr int kCommandBytes = 20;  // command payload before any data words
// With the 20-byte head this makes 248 bytes, exactly kMaxPayload. It must stay even, since data
// goes out in 16-bit words.
constexpr std::uint32_t kWriteChunk = 228;
// The answer puts two bytes before the data, so a full chunk comes back as 228 payload bytes and
// fits the 248-byte answer buffers. It must stay even as well.
constexpr std::uint32_t kReadChunk = 226;

// Guards g_sleeper, which may be replaced while another thread is about to wait.
std::mutex g_sleepMutex;
std::function<void(int)> g_sleeper;

// A short write counts as a failure; the rest is not sent later.
bool writeBytes(const std::uint8_t *data, std::uint32_t n) {
    std::uint32_t written = 0;
    return hUSBDevice && SI_Write(hUSBDevice, data, n, &written) == SI_SUCCESS && written == n;
}

// One read call: what arrives within the bridge's read time-out (at most n bytes).
std::uint32_t readOnce(std::uint8_t *data, std::uint32_t n) {
    std::uint32_t got = 0;
    // A read error looks the same to callers as a time-out: zero bytes.
    if (!hUSBDevice || SI_Read(hUSBDevice, data, n, &got) != SI_SUCCESS)
        return 0;
    return got;
}

// Up to kReadCalls read calls until n bytes arrived; returns the bytes read.
std::uint32_t readBytes(std::uint8_t *data, std::uint32_t n) {
    std::uint32_t got = 0;
    // Each call asks only for the bytes still missing and stores them behind those already there,
    // so an answer may arrive in pieces.
    for (int i = 0; i < kReadCalls && got < n; ++i)
        got += readOnce(data + got, n - got);
    return got;
}

void flushBoth() {
    if (hUSBDevice)
        SI_FlushBuffers(hUSBDevice, 1, 1);
}

// Writes one byte and reads its echo; false on a failed write, a missing echo or a different byte.
bool echoByte(std::uint8_t b) {
    if (!writeBytes(&b, 1))
        return false;
    std::uint8_t echo = 0;
    return readOnce(&echo, 1) == 1 && echo == b;
}

// Stops at the first byte that is not echoed correctly, so nothing is sent after a mismatch.
bool echoBytes(const std::uint8_t *data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!echoByte(data[i]))
            return false;
    return true;
}

// A 32-bit value as the boot loader takes it: bits 16-23, 24-31, 0-7, 8-15.
void put32Boot(std::uint8_t *p, std::uint32_t v) {
    // High word first, but low byte first within each word: 0x003F8000 goes out as 3F 00 00 80.
    p[0] = static_cast<std::uint8_t>(v >> 16);
    p[1] = static_cast<std::uint8_t>(v >> 24);
    p[2] = static_cast<std::uint8_t>(v);
    p[3] = static_cast<std::uint8_t>(v >> 8);
}

// High byte first, so 0x1234 becomes 12 34. Kernel packets use this order for each word, unlike
// the boot stream.
void put16be(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// The 20-byte command head: command, address, page, length in words, four option words, 0xFFFF.
void commandHead(std::uint8_t *p, KernelCommand command, std::uint32_t address, std::uint16_t page,
                 std::uint16_t words, const std::uint32_t options[4]) {
    put16be(p, command);
    put16be(p + 2, static_cast<std::uint16_t>(address >> 16));
    put16be(p + 4, static_cast<std::uint16_t>(address));
    put16be(p + 6, page);
    put16be(p + 8, words);
    // Only the low 16 bits of each option are sent, in bytes 10 to 17. Null options send four
    // zeros.
    for (int i = 0; i < 4; ++i)
        put16be(p + 10 + 2 * i, static_cast<std::uint16_t>(options ? options[i] : 0));
    put16be(p + 18, 0xFFFF);
}

// Receives a kernel answer: its 16-bit status, or -1 when no answer (or fewer than 2 bytes) came.
int receiveStatus(std::uint8_t *buffer, int capacity, int *received = nullptr) {
    const int n = ReceivePacket(buffer, capacity);
    if (received)
        *received = n;
    if (n < 2)
        return -1;
    // The result lies between 0 and 65535, so it can't be confused with the -1 for a missing
    // answer. Callers that test for nonzero catch both.
    return (buffer[0] << 8) | buffer[1];
}

// Sets the status together with the return value, so that an operation ending in return fail() or
// return succeed() can't leave the two in disagreement.
bool fail() {
    programmer().status = 1;
    return false;
}

bool succeed() {
    programmer().status = 0;
    return true;
}

}  // namespace

Programmer &programmer() {
    static Programmer p;
    return p;
}

// SendPacket increments before use, and 255 wraps to 0 in eight bits. On the receiving side, 255
// keeps a first packet numbered 0 from being taken for a repeat.
void resetLink() {
    programmer().txSequence = 255;
    programmer().rxSequence = 255;
}

void message(const char *format, ...) {
    PRG_MESSAGE_CALLBACK cb = programmer().callback;
    if (!cb)
        return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Longer texts are cut to 1,023 characters and the terminator. The buffer lives on this stack
    // frame, so the callback may use the text only during the call.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    cb(&programmer().options, 1, buffer);
}

void flashSleep(int ms) {
    std::function<void(int)> sleeper;
    {
        // The function is copied under the lock and called after its release, so a long wait
        // doesn't block setFlashSleep and a sleeper may call setFlashSleep itself without
        // deadlock.
        std::lock_guard lock(g_sleepMutex);
        sleeper = g_sleeper;
    }
    if (sleeper)
        sleeper(ms);
    else if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void setFlashSleep(std::function<void(int)> sleeper) {
    std::lock_guard lock(g_sleepMutex);
    g_sleeper = std::move(sleeper);
}

int AutoBaud() {
    syslog(LOG_INFO, "Starting AutoBaud detection (%d Baud)", static_cast<int>(kLinkBaudRate));
    bool done = false;
    for (int attempt = 0; attempt < kAutoBaudAttempts && !done; ++attempt) {
        // Discards bytes left from an earlier attempt, which could otherwise be read as the echo
        // of this one.
        flushBoth();
        const std::uint8_t a = 'A';
        syslog(LOG_DEBUG, "  Send 0x%2X", a);
        std::uint32_t written = 0;
        if (!hUSBDevice || SI_Write(hUSBDevice, &a, 1, &written) != SI_SUCCESS || written != 1) {
            syslog(LOG_DEBUG, "   nBytesWritten=%d", static_cast<int>(written));
            // A failed write uses up one of the attempts, so the loop ends even without a bridge
            // handle.
            continue;
        }
        std::uint8_t echo = 0;
        const std::uint32_t got = readOnce(&echo, 1);
        if (got == 1 && echo == a) {
            syslog(LOG_DEBUG, "%s", "  AutoBaud done!");
            done = true;
        } else if (got == 1) {
            syslog(LOG_DEBUG, "  Got 0x%2X, retry...", echo);
        } else {
            syslog(LOG_DEBUG, "   nBytesRead=%d\n", static_cast<int>(got));
        }
    }
    syslog(LOG_INFO, "AutoBaud detection ready: %d", done ? 1 : 0);
    return done ? 0 : -1;
}

// Streams a 22-byte header, then a 6-byte block header and the data for each loadable section,
// then two zero bytes. The first byte without a correct echo ends the load with 1; there is no
// resend.
int LoadBootCode(const char *coffPath) {
    if (!coffPath || !*coffPath)
        return 1;
    CoffHndl coff = nullptr;
    const CoffOptions options{};
    if (CoffOpen(coffPath, &options, &coff) != COFF_OK) {
        CoffClose(coff);
        message("Unable to open file \"%s\"\r\n", coffPath);
        return 1;
    }
    const CoffHeader &hd = coff->header;
    // One buffer serves all sections, as it is sized for the largest loadable one. The ten extra
    // bytes keep it from being empty when no section is loadable.
    std::vector<std::uint8_t> buffer(hd.largestLoadableBytes + 10);
    message("Loading boot software \"%s\"\r\n", coffPath);
    message("    Entry point 0x%08lx\r\n", static_cast<unsigned long>(hd.entryPoint));
    bool ok = true;
    // The two lead bytes are followed by sixteen zeros from the initializer, and the entry point
    // fills bytes 18 to 21.
    std::uint8_t head[22] = {0xAA, 0x08};
    put32Boot(head + 18, hd.entryPoint);
    if (!echoBytes(head, sizeof head)) {
        message("    Error writing boot header\r\n");
        ok = false;
    }
    for (int i = 1; ok && i <= hd.sectionCount; ++i) {
        // Abort is looked at between sections only; a section already being streamed is sent to
        // its end.
        if (programmer().abort) {
            ok = false;
            break;
        }
        if (CoffIsLoadable(coff, i) != COFF_OK)
            continue;
        std::uint64_t bytes = 0;
        if (CoffReadSection(coff, i, buffer.data(), 0, buffer.size(), &bytes) != COFF_OK) {
            message("    Error writing section data\r\n");
            ok = false;
            break;
        }
        const CoffSection &s = hd.sections[static_cast<std::size_t>(i - 1)];
        const std::uint64_t words = bytes / 2;
        message("    Section Address = 0x%08lx, Number of words = %d ", static_cast<unsigned long>(s.virtualAddress),
                static_cast<int>(words));
        if (bytes & 1)
            message(", Pad section");
        // The block size travels as one 16-bit word: a section of more words cannot be streamed.
        if (words > 0xFFFF) {
            message("    Error writing section header\r\n");
            ok = false;
            break;
        }
        // The word count goes low byte first: 300 words, 0x012C, are sent as 2C 01, followed by
        // the four address bytes.
        std::uint8_t block[6] = {static_cast<std::uint8_t>(words), static_cast<std::uint8_t>(words >> 8)};
        put32Boot(block + 2, s.virtualAddress);
        if (!echoBytes(block, sizeof block)) {
            message("    Error writing section header\r\n");
            ok = false;
            break;
        }
        for (std::uint64_t b = 0; b < words * 2; ++b) {
            if (b % 256 == 0)
                message(". ");
            if (!echoByte(buffer[b])) {
                message("    Error writing section data\r\n");
                ok = false;
                // Leaves only the byte loop. The cleared ok then ends the section loop through its
                // condition, so that CoffClose is still reached.
                break;
            }
        }
        if (ok)
            message("\r\n");
    }
    if (ok) {
        // A zero word where the next block size would stand ends the stream. It is sent only if
        // every section went through.
        const std::uint8_t end[2] = {0, 0};
        ok = echoBytes(end, sizeof end);
    }
    CoffClose(coff);
    return ok ? 0 : 1;
}

// Returns 0 for any failure, so callers compare the result with the length they passed and need a
// payload of at least one byte.
int SendPacket(const std::uint8_t *payload, int length) {
    if (length < 0 || length > kMaxPayload)
        return 0;
    Programmer &p = programmer();
    // The number advances even if the send then fails, so a later packet never reuses it until the
    // count wraps from 255 to 0.
    const std::uint8_t sequence = ++p.txSequence;
    // The length field includes the header: a 20-byte command gives 28, sent as 00 1C.
    const int total = length + kHeader;
    std::vector<std::uint8_t> packet = {0x01, 0x66, 0x99, sequence, static_cast<std::uint8_t>(total >> 8),
                                        static_cast<std::uint8_t>(total), 0, 0};
    if (!writeBytes(packet.data(), kHeader) || (length > 0 && !writeBytes(payload, static_cast<std::uint32_t>(length))))
        return 0;
    std::uint8_t answer[kHeader] = {};
    if (readBytes(answer, kHeader) != kHeader)
        return 0;
    // A NAK repeats the packet's bytes like an ACK does: it is still a rejection.
    if (answer[0] != kAck || answer[1] != 0x66 || answer[2] != 0x99 || answer[3] != sequence)
        return 0;
    return length;
}

int ReceivePacket(std::uint8_t *buffer, int capacity) {
    Programmer &p = programmer();
    // Holds the header and 256 more bytes, so the largest accepted total of 256 can't overrun it.
    std::uint8_t packet[kHeader + 256] = {};
    if (readBytes(packet, kHeader) != kHeader || packet[0] != 0x01 || packet[1] != 0x99 || packet[2] != 0x66)
        return 0;
    const std::uint8_t sequence = packet[3];
    // A packet with the number of the last one taken is dropped without an answer.
    if (sequence == p.rxSequence)
        return 0;
    p.rxSequence = sequence;
    // The reply repeats the sender's sequence number and last two header bytes, with a fixed
    // length of 8, the header alone.
    auto answer = [&](std::uint8_t code) {
        const std::uint8_t a[kHeader] = {code, 0x99, 0x66, sequence, 0x00, 0x08, packet[6], packet[7]};
        writeBytes(a, kHeader);
    };
    const int total = (packet[4] << 8) | packet[5];
    // At least one payload byte is required. A bare 16-bit status makes a total of 10.
    if (total < kHeader + 1 || total > 256) {
        answer(kNak);
        return 0;
    }
    // Fewer bytes than announced may arrive. The returned count tells the caller, which must check
    // it before using the data.
    const std::uint32_t payload = readBytes(packet + kHeader, static_cast<std::uint32_t>(total - kHeader));
    // Tested only after the payload has been read, so that its bytes don't stay in the line and
    // get taken for the next header.
    if (packet[6] != 0 || packet[7] != 0) {
        answer(kNak);
        return 0;
    }
    // Payload beyond the caller's capacity is dropped, and the packet is still acknowledged.
    const int n = std::min<int>(capacity, static_cast<int>(payload));
    if (n > 0)
        std::copy_n(packet + kHeader, n, buffer);
    answer(kAck);
    return n;
}

int PingChannel() {
    // The command word is followed by the pattern 0 to 17. The answer must carry 0 to 9 in its
    // bytes 2 to 11.
    std::uint8_t payload[20] = {0, CMD_PING};
    for (int i = 2; i < 20; ++i)
        payload[i] = static_cast<std::uint8_t>(i - 2);
    if (SendPacket(payload, sizeof payload) != static_cast<int>(sizeof payload)) {
        message("PingChannel: Send packet rejected\r\n");
        return 1;
    }
    std::uint8_t answer[kMaxPayload] = {};
    const int n = ReceivePacket(answer, sizeof answer);
    bool ok = n >= 12;  // bytes 2..11 are compared: all of them must have arrived
    for (int i = 2; ok && i < 12; ++i)
        ok = answer[i] == i - 2;
    if (!ok) {
        message("Invalid return packet\r\n");
        return 1;
    }
    return 0;
}

bool PrgFlashErase() {
    Programmer &p = programmer();
    if (!p.connected)
        return fail();
    // Counts the set bits 1 to 15 of the first erase option; bit 0 does not lengthen the wait.
    const std::uint32_t bits = std::popcount(p.options.PrgEraseOption[0] & 0xFFFEu);
    // A timeout of 1000 with option 0x0006 has two bits set and gives 1000 * 3 * 30 = 90000 ms, or
    // 180 steps of 500 ms. The cast to long long keeps large timeouts from overflowing an int.
    long long remaining = static_cast<long long>(p.options.PrgEraseTimeout) * (1 + bits) * 30;
    std::uint8_t payload[kCommandBytes];
    commandHead(payload, CMD_FLASH_ERASE, 0, 0, 0, p.options.PrgEraseOption);
    if (!SendPacket(payload, sizeof payload)) {
        message("PrgFlashErase: Send packet rejected\r\n");
        return fail();
    }
    // The answer is read once, after the whole time has run out, however early the kernel
    // finishes. Short steps let an abort end the wait within about 500 ms; the answer is then left
    // unread.
    while (!p.abort) {
        flashSleep(500);
        message(". ");
        remaining -= 500;
        if (remaining <= 0) {
            std::uint8_t answer[kMaxPayload];
            if (receiveStatus(answer, sizeof answer) != 0) {
                message("Erase Failed\r\n");
                return fail();
            }
            message("\r\n");
            return succeed();
        }
    }
    return fail();
}

bool MemWrite(KernelCommand command, std::uint32_t address, std::uint16_t page, std::uint32_t bytes,
              const std::uint16_t *words) {
    Programmer &p = programmer();
    // An odd last byte is dropped. A length below one word is then refused, whereas MemRead
    // accepts zero bytes and succeeds without sending anything.
    bytes &= ~1u;
    if (!p.connected || !words || bytes < 2)
        return fail();
    const bool flash = command == CMD_FLASH_WRITE;
    static const std::uint32_t kZero[4] = {};
    std::uint32_t done = 0;
    while (done < bytes) {
        if (p.abort)
            return fail();
        // 500 bytes go out as chunks of 228, 228 and 44. A failure or abort between them leaves
        // the earlier chunks written.
        const std::uint32_t chunk = std::min(kWriteChunk, bytes - done);
        std::uint8_t payload[kCommandBytes + kWriteChunk];
        commandHead(payload, command, address, page, static_cast<std::uint16_t>(chunk / 2),
                    flash ? p.options.PrgProgrammingOption : kZero);
        const std::uint16_t *data = words + done / 2;
        for (std::uint32_t w = 0; w < chunk / 2; ++w)
            put16be(payload + kCommandBytes + 2 * w, data[w]);
        const int length = static_cast<int>(kCommandBytes + chunk);
        if (SendPacket(payload, length) != length) {
            message("MemWrite: Send packet rejected\r\n");
            return fail();
        }
        // Flash writes wait for the configured time; other writes wait 1 ms per full 100 bytes, so
        // 2 ms for a full chunk.
        flashSleep(flash ? p.options.PrgProgrammingTimeout : static_cast<int>(chunk / 100));
        message(". ");
        std::uint8_t answer[kMaxPayload];
        const int status = receiveStatus(answer, sizeof answer);
        if (status != 0) {
            message("Write Failed, Address = %08lx, Error = %d\r\n", static_cast<unsigned long>(address), status);
            return fail();
        }
        // Addresses count 16-bit words while done counts bytes, so a full chunk moves them by 114
        // and 228.
        address += chunk / 2;
        done += chunk;
    }
    return succeed();
}

bool MemRead(KernelCommand command, std::uint32_t address, std::uint16_t page, std::uint32_t bytes,
             std::uint16_t *words) {
    Programmer &p = programmer();
    bytes &= ~1u;
    if (!p.connected || !words)
        return fail();
    std::uint32_t done = 0;
    while (done < bytes) {
        if (p.abort)
            return fail();
        const std::uint32_t chunk = std::min(kReadChunk, bytes - done);
        std::uint8_t payload[kCommandBytes];
        commandHead(payload, command, address, page, static_cast<std::uint16_t>(chunk / 2), nullptr);
        if (SendPacket(payload, sizeof payload) != static_cast<int>(sizeof payload)) {
            message("MemRead: Send packet rejected\r\n");
            return fail();
        }
        flashSleep(static_cast<int>(chunk / 100));
        std::uint8_t answer[kMaxPayload];
        const int n = ReceivePacket(answer, sizeof answer);
        // The data starts after the first two bytes: 228 payload bytes hold 113 words. An empty
        // answer gives -1 here and is caught by the test of n.
        const int received = (n - 2) / 2;
        // No words, or more than this chunk asked for: nothing is stored past what the caller wants.
        if (n < 4 || received > static_cast<int>(chunk / 2)) {
            message("Failed data receive\r\n");
            return fail();
        }
        std::uint16_t *out = words + done / 2;
        for (int w = 0; w < received; ++w)
            out[w] = static_cast<std::uint16_t>((answer[2 + 2 * w] << 8) | answer[3 + 2 * w]);
        // Advances by what arrived, not by what was asked for, so a shorter answer just makes the
        // next request start where it ended.
        address += static_cast<std::uint32_t>(received);
        done += 2u * static_cast<std::uint32_t>(received);
    }
    return succeed();
}

bool FlashVerify(std::uint32_t address, std::uint16_t page, std::uint32_t bytes, const std::uint16_t *words) {
    Programmer &p = programmer();
    const std::uint32_t count = bytes / 2;
    // The length travels as one 16-bit word.
    if (!p.connected || !words || count > 0xFFFF)
        return fail();
    // The sum wraps at 16 bits: 0xFFFF plus 0x0002 gives 0x0001. It travels as the fourth option
    // word, in place of PrgVerifyOption[3].
    std::uint16_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        sum = static_cast<std::uint16_t>(sum + words[i]);
    const std::uint32_t options[4] = {p.options.PrgVerifyOption[0], p.options.PrgVerifyOption[1],
                                      p.options.PrgVerifyOption[2], sum};
    std::uint8_t payload[kCommandBytes];
    commandHead(payload, CMD_FLASH_VERIFY, address, page, static_cast<std::uint16_t>(count), options);
    if (SendPacket(payload, sizeof payload) != static_cast<int>(sizeof payload)) {
        message("PRG_FlashVerify: Send packet rejected\r\n");
        return fail();
    }
    // The whole range is checked with one command, so this single wait has to cover all of it
    // before the answer is read.
    flashSleep(p.options.PrgVerifyTimeout);
    std::uint8_t answer[kMaxPayload];
    if (receiveStatus(answer, sizeof answer) != 0) {
        message("Verify Failed, Address = %08lx\r\n", static_cast<unsigned long>(address));
        return fail();
    }
    return succeed();
}

}  // namespace lvsupply::flash
