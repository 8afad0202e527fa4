// Bridge socket framing: what a sent message looks like on the wire, and how a receive buffer is split.
#include "bridgeframe.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace frame = platform::usbxpress::bridgeframe;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Message = std::pair<char, Bytes>;

// The messages a buffer yields, and the bytes taken.
std::pair<std::vector<Message>, std::size_t> split(const Bytes &buffer, std::size_t stopAfter = SIZE_MAX)
{
    // Payloads are copied into the result, so the expectations compare whole messages by value.
    std::vector<Message> got;
    // takeMessages stops as soon as this handler returns false, which happens once stopAfter
    // messages are stored. The default, SIZE_MAX, lets it go through the whole buffer.
    const std::size_t taken = frame::takeMessages(buffer, [&](std::uint8_t type, const std::uint8_t *p, std::size_t n) {
        got.emplace_back(static_cast<char>(type), Bytes(p, p + n));
        return got.size() < stopAfter;
    });
    return {got, taken};
}

}  // namespace

TEST(BridgeFrame, SentMessagesCarryTypeAndLittleEndianLength)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const Bytes big(300, 0xAB);  // length above one byte: 300 = 0x012C
    ASSERT_TRUE(frame::sendMessage(fds[0], 'D', big));
    ASSERT_TRUE(frame::sendMessage(fds[0], 'F', nullptr, 0));

    // Two 3-byte headers around one 300-byte payload; the second message has none.
    Bytes wire(3 + 300 + 3);
    std::size_t got = 0;
    // A stream socket keeps no message borders and may hand over the bytes in pieces, so reading
    // goes on until the expected total is there.
    while (got < wire.size()) {
        const ssize_t n = ::recv(fds[1], wire.data() + got, wire.size() - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(wire[0], 'D');
    // Low byte first: 300 = 0x012C travels as 0x2C, 0x01.
    EXPECT_EQ(wire[1], 0x2C);
    EXPECT_EQ(wire[2], 0x01);
    EXPECT_EQ(Bytes(wire.begin() + 3, wire.begin() + 303), big);
    EXPECT_EQ(Bytes(wire.begin() + 303, wire.end()), (Bytes{'F', 0, 0}));

    // The same bytes go back through the splitter, so sender and receiver are checked against each
    // other.
    const auto [messages, taken] = split(wire);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (Message{'D', big}));
    EXPECT_EQ(messages[1], (Message{'F', {}}));
    EXPECT_EQ(taken, wire.size());

    ::close(fds[1]);
    EXPECT_FALSE(frame::sendMessage(fds[0], 'D', big));  // peer gone: false, no SIGPIPE
    ::close(fds[0]);
}

TEST(BridgeFrame, PartialMessagesStayInTheBuffer)
{
    struct Case {
        const char *what;
        Bytes buffer;
        std::size_t messages, taken;
    };
    // Only whole messages count as taken. In the fourth row 'M' has 3 header bytes and 2 payload
    // bytes, so 5 are taken and the cut header 'D', 1 stays.
    const Case cases[] = {
        {"empty", {}, 0, 0},
        {"header cut", {'D', 2}, 0, 0},
        {"payload cut", {'D', 2, 0, 7}, 0, 0},
        {"one whole, next cut", {'M', 2, 0, 1, 0, 'D', 1}, 1, 5},
        {"two whole", {'L', 1, 0, 9, 'D', 0, 0}, 2, 7},
    };
    for (const Case &c : cases) {
        const auto [messages, taken] = split(c.buffer);
        EXPECT_EQ(messages.size(), c.messages) << c.what;
        EXPECT_EQ(taken, c.taken) << c.what;
    }
}

TEST(BridgeFrame, StoppingHandlerKeepsTheRestForLater)
{
    const Bytes buffer{'D', 1, 0, 5, 'D', 1, 0, 6};
    // With stopAfter 1 the handler returns false on its first call, as 1 < 1 does not hold.
    const auto [messages, taken] = split(buffer, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (Message{'D', {5}}));
    EXPECT_EQ(taken, 4u);  // the stopping message is taken, the next one is not
}
