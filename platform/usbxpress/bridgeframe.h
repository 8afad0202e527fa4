// Message framing on the simulated bridge's Unix socket, shared by the host side and the simulator: one
// type byte ('D' data, 'I' identity, 'L' line settings, 'M' modem lines, 'F' flush), a 16-bit little-endian
// payload length, then the payload.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <vector>

namespace platform::usbxpress::bridgeframe {

constexpr std::size_t kHeaderSize = 3;

// Sends every byte (retrying after signals); false when the socket fails or the peer has gone.
inline bool sendAll(int fd, const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool sendMessage(int fd, char type, const std::uint8_t *payload, std::size_t size) {
    std::vector<std::uint8_t> msg(kHeaderSize + size);
    msg[0] = static_cast<std::uint8_t>(type);
    msg[1] = static_cast<std::uint8_t>(size & 0xFF);
    msg[2] = static_cast<std::uint8_t>(size >> 8);
    if (size)
        std::memcpy(msg.data() + kHeaderSize, payload, size);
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
