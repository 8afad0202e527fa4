// The USB-CAN adapter interface: a receive callback that reads its channel while the channel or its
// device is being closed, or another channel is being opened.
#include "usbcanapi/usbcanapi.h"
#include "canbus/virtualbus.h"
#include "testsupport/canframe.h"
#include "testsupport/testwait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

using namespace std::chrono;
using namespace usbcanapi;
using platform::test::waitUntil;

namespace {

struct CallbackState {
    uint8_t handle = 0;
    std::atomic<int> read{0};
    std::atomic<bool> holdNext{false};    // the next call waits for the close before it reads
    std::atomic<bool> inCallback{false};  // ... and is under way
    std::atomic<bool> closing{false};     // the test is about to close
    std::atomic<uint8_t> lastResult{kSuccessful};
};

// Reads the channel until it has nothing more (or can no longer be read), as the header allows.
void onEvent(uint8_t handle, uint32_t event, uint8_t channel, void *arg)
{
    auto *s = static_cast<CallbackState *>(arg);
    if (event != kEventReceive)
        return;
    if (s->holdNext.exchange(false)) {
        s->inCallback = true;
        waitUntil([&] { return s->closing.load(); }, 10000);
        std::this_thread::sleep_for(milliseconds(20));  // the close is now waiting for this call
    }
    for (;;) {
        CanMsgStruct msgs[8];
        uint32_t count = 8;
        uint8_t ch = channel;
        const uint8_t r = UcanReadCanMsgEx(handle, &ch, msgs, &count);
        s->lastResult = r;
        if (r != kSuccessful)
            return;
        s->read += int(count);
    }
}

using platform::test::frame;

InitCanParam channelParam()
{
    InitCanParam p{};
    p.size = sizeof p;
    return p;
}

// A virtual bus of its own, OVRA_CANBUS naming it for `channels` channels, a peer on it that sends
// directly, and device 0 open with channel 0, whose callback is onEvent with s.
struct PeerBus {
    canbus::VirtualBusServer server;
    std::shared_ptr<canbus::Adapter> peer;
    std::string error;
    bool start(int channels, CallbackState &s)
    {
        usbcanapi::testing::reset();
        if (!server.start(0, &error))
            return false;
        const std::string bus = "virtualcan:tcp://127.0.0.1:" + std::to_string(server.port()) + "/can0";
        std::string list = bus;
        for (int i = 1; i < channels; ++i)
            list += "," + bus;
        ::setenv("OVRA_CANBUS", list.c_str(), 1);
        peer = canbus::Adapter::open(bus, &error);
        if (!peer)
            return false;
        peer->setDirectSend(true);
        const InitCanParam p = channelParam();
        error = "the device or its channel 0 did not open";
        return UcanInitHardwareEx(&s.handle, 0, onEvent, &s) == kSuccessful && UcanInitCanEx2(s.handle, 0, &p) == kSuccessful;
    }
};

}  // namespace

// A close called while the callback runs waits for that call to end; the call's reads of the closing
// channel end it at once (the channel reads as closed) instead of waiting for the close: neither waits
// for the other. Afterwards the channel, or the device, opens again.
TEST(UsbCanApi, ACloseDuringACallbackThatReadsItsChannelReturns)
{
    struct Row {
        const char *close;
        bool hardware;
    };
    for (const Row row : {Row{"UcanDeinitCanEx", false}, Row{"UcanDeinitHardware", true}}) {
        SCOPED_TRACE(row.close);
        CallbackState s;
        PeerBus bus;
        ASSERT_TRUE(bus.start(1, s)) << bus.error;
        auto &peer = bus.peer;
        const InitCanParam p = channelParam();

        // While the channel is open, the callback's own reads take every frame.
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(peer->send(frame(0x100, uint8_t(i))));
        ASSERT_TRUE(waitUntil([&] { return s.read == 50; }, 5000)) << s.read << " of 50 frames read";

        s.holdNext = true;
        ASSERT_TRUE(peer->send(frame(0x101, 0)));
        ASSERT_TRUE(waitUntil([&] { return s.inCallback.load(); }, 5000));
        auto closed = std::async(std::launch::async, [&] {
            s.closing = true;
            return row.hardware ? UcanDeinitHardware(s.handle) : UcanDeinitCanEx(s.handle, 0);
        });
        if (closed.wait_for(seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << row.close << " during the callback had not returned after 5 s";
            std::_Exit(1);  // both threads wait for each other and cannot be joined
        }
        EXPECT_EQ(closed.get(), kSuccessful);
        EXPECT_NE(s.lastResult.load(), kSuccessful) << "the callback's last read of the closing channel";

        // Nothing of the old channel runs any more, and it (or the device) can be opened again.
        if (row.hardware) {
            EXPECT_FALSE(usbcanapi::testing::deviceOpen(0));
            ASSERT_EQ(UcanInitHardwareEx(&s.handle, 0, onEvent, &s), kSuccessful);
        }
        EXPECT_EQ(UcanInitCanEx2(s.handle, 0, &p), kSuccessful);
        const int before = s.read;
        ASSERT_TRUE(peer->send(frame(0x102, 0)));
        EXPECT_TRUE(waitUntil([&] { return s.read == before + 1; }, 5000));
        EXPECT_EQ(UcanDeinitHardware(s.handle), kSuccessful);
    }
    usbcanapi::testing::reset();
}

// Opening a channel while a callback of another channel of the device runs and reads its channel: the
// open needs the transport thread, on which the callback runs, and the callback's read needs the API's
// state; neither waits for the other, and both channels then read their frames.
TEST(UsbCanApi, AnOpenDuringACallbackThatReadsItsChannelReturns)
{
    CallbackState s;
    PeerBus bus;
    ASSERT_TRUE(bus.start(2, s)) << bus.error;
    auto &peer = bus.peer;
    const InitCanParam p = channelParam();
    s.holdNext = true;
    ASSERT_TRUE(peer->send(frame(0x101, 0)));
    ASSERT_TRUE(waitUntil([&] { return s.inCallback.load(); }, 5000));
    auto opened = std::async(std::launch::async, [&] {
        s.closing = true;  // the held call reads its channel once this open is under way
        return UcanInitCanEx2(s.handle, 1, &p);
    });
    if (opened.wait_for(seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "UcanInitCanEx2 of channel 1 during a callback of channel 0 had not returned after 5 s";
        std::_Exit(1);  // both threads wait for each other and cannot be joined
    }
    EXPECT_EQ(opened.get(), kSuccessful);
    EXPECT_TRUE(waitUntil([&] { return s.read == 1; }, 5000)) << "the held call's read of channel 0";
    // Both channels hear the bus: each one's callback reads the frame.
    ASSERT_TRUE(peer->send(frame(0x102, 0)));
    EXPECT_TRUE(waitUntil([&] { return s.read == 3; }, 5000)) << s.read;
    EXPECT_EQ(UcanDeinitHardware(s.handle), kSuccessful);
    usbcanapi::testing::reset();
}
