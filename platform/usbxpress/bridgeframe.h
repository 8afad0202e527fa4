// Message framing on the simulated bridge's Unix socket, shared by the host side and the simulator: one
// type byte ('D' data, 'I' identity, 'L' line settings, 'M' modem lines, 'F' flush), a 16-bit little-endian
// payload length, then the payload.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace platform::usbxpress::bridgeframe {

constexpr std::size_t kHeaderSize = 3;

// Sends what the socket takes within timeoutMs (-1: however long it takes), retrying after signals:
// the number of bytes sent. *failed is set when the socket failed or the peer has gone. A peer that has
// stopped reading fills the socket; the bytes not sent by then are the caller's to keep or drop.
inline std::size_t sendWithin(int fd, const std::uint8_t *data, std::size_t size, int timeoutMs, bool *failed) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    *failed = false;
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            *failed = true;
            return sent;
        }
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return sent;
            waitMs = static_cast<int>(left);
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, waitMs) < 0 && errno != EINTR) {
            *failed = true;
            return sent;
        }
    }
    return sent;
}

// Sends every byte, however long the peer takes to read them; false when the socket fails or the peer
// has gone.
inline bool sendAll(int fd, const std::uint8_t *data, std::size_t size) {
    bool failed = false;
    return sendWithin(fd, data, size, -1, &failed) == size && !failed;
}

// A message as it goes on the wire.
inline std::vector<std::uint8_t> message(char type, const std::uint8_t *payload, std::size_t size) {
    std::vector<std::uint8_t> msg(kHeaderSize + size);
    msg[0] = static_cast<std::uint8_t>(type);
    msg[1] = static_cast<std::uint8_t>(size & 0xFF);
    msg[2] = static_cast<std::uint8_t>(size >> 8);
    if (size)
        std::memcpy(msg.data() + kHeaderSize, payload, size);
    return msg;
}

inline bool sendMessage(int fd, char type, const std::uint8_t *payload, std::size_t size) {
    const std::vector<std::uint8_t> msg = message(type, payload, size);
    return sendAll(fd, msg.data(), msg.size());
}

inline bool sendMessage(int fd, char type, const std::vector<std::uint8_t> &payload) {
    return sendMessage(fd, type, payload.data(), payload.size());
}

// Hands each complete message at the front of buffer to handle(type, payload, size) until handle returns
// false or only a partial message is left; returns the bytes taken (a stopping message included).
template <typename Handler>
std::size_t takeMessages(const std::vector<std::uint8_t> &buffer, Handler &&handle) {
    std::size_t pos = 0;
    while (buffer.size() - pos >= kHeaderSize) {
        const std::size_t len = buffer[pos + 1] | (buffer[pos + 2] << 8);
        if (buffer.size() - pos < kHeaderSize + len)
            break;
        const std::uint8_t type = buffer[pos];
        const std::uint8_t *payload = buffer.data() + pos + kHeaderSize;
        pos += kHeaderSize + len;
        if (!handle(type, payload, len))
            break;
    }
    return pos;
}

}  // namespace platform::usbxpress::bridgeframe
