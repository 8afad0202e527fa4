// USB link against simulated controllers: product table, device counts, unknown devices, failed opens,
// line settings and the reconnect after a failed write.
#include "corefixture.h"

#include "module.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using LinkTest = CoreTest;

TEST_F(LinkTest, ProductTextSelectsProductAndChannelCount) {
    struct Case {
        const char *description;
        // The product text is read as hexadecimal: "0010" gives 16, "0011" gives 17 and "0012"
        // gives 18.
        int product;
        int channels;
        const char *name;
    } cases[] = {
        {"product 0010", 16, 12, "QT730"},
        {"product 0011", 17, 12, "JZV"},
        {"product 0012", 18, 16, "TRUX"},
        {"product 0012\nvid afaf", 18, 16, "TRUX"},  // vendor text in lower case still matches
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        sim::lvsim::SimFixture own;
        own.add(c.description);
        // Both globals go back to their starting values before each row. Otherwise the last row,
        // which expects the same 18 and 16 as the row before it, would pass even if init() had
        // matched nothing.
        productId = 0;
        remoteChannelMax = 12;
        ASSERT_TRUE(siusb.init());
        EXPECT_EQ(productId, c.product);
        EXPECT_EQ(remoteChannelMax, c.channels);
        EXPECT_STREQ(productName(productId), c.name);
        EXPECT_EQ(siusb.serialNumber, "LVSIM0001");
        siusb.close();
    }
    // Matching a product in the table must not raise a message; only an unknown id does, as a
    // later test shows.
    EXPECT_TRUE(prompt.messages().empty());
}

TEST_F(LinkTest, LineSettingsAndModemLinesReachTheDevice) {
    auto &c = connect();
    // The device side receives the settings in its own time, so the test polls for them instead of
    // comparing once.
    EXPECT_TRUE(waitFor([&] { return c.baudRate() == 115200 && c.lineControl() == 0x0810 && c.flushCount() > 0; }));
    // The two calls use opposite values for the two lines, so a swap of RTS and DTR would fail in
    // both.
    SetRtsDtr(true, false);
    EXPECT_TRUE(waitFor([&] { return c.rts() && !c.dtr(); }));
    SetRtsDtr(false, true);
    EXPECT_TRUE(waitFor([&] { return !c.rts() && c.dtr(); }));
}

TEST_F(LinkTest, TwoDevicesAskRetryUntilOneIsLeft) {
    sim.add("product 0010");
    sim.add("product 0012");
    int asked = 0;
    prompt.setMessageHandler([&](const platform::MessageRequest &m) -> unsigned {
        // Messages with another caption are let through unanswered, so that only the device count
        // question is counted and answered.
        if (m.caption != "USB communication interrupted")
            return platform::NoButton;
        ++asked;
        EXPECT_EQ(m.text, "2 USB devices found");
        EXPECT_EQ(m.buttons, unsigned(platform::Retry | platform::Cancel));
        // The second device goes away before Retry is returned, so the next enumeration finds
        // exactly one and init() ends without asking again. Leaving it plugged in would bring the
        // same question back on each pass.
        sim.bridge(1).unplug();
        return platform::Retry;
    });
    ASSERT_TRUE(siusb.init());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(productId, 16);
    // Both were seen as known products during the first pass; the first one stays the product.
    EXPECT_NE(hUSBDevice, nullptr);
}

TEST_F(LinkTest, NoDeviceAndCancelEndsWithMinusOne) {
    prompt.answerMessage(platform::Cancel);
    EXPECT_FALSE(siusb.init());
    // The exit code is recorded and init() returns false, so callers must cope with control coming
    // back after the user cancels.
    ASSERT_EQ(exits, std::vector<int>{-1});
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].text, "0 USB devices found");
}

TEST_F(LinkTest, UnknownDeviceIsReportedThenOpenedWithTwelveChannels) {
    auto &c = sim.add("product 0099");
    ASSERT_TRUE(siusb.init());
    // An id outside the table leaves product 0, and the channel count is 12.
    EXPECT_EQ(productId, 0);
    EXPECT_EQ(remoteChannelMax, 12);
    EXPECT_STREQ(productName(productId), "UNKNOWN");
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].text,
              "Unknown USB device: VID \"AFAF\", PID \"0099\" (\"Simulated supply controller\", Serial Number LVSIM0001)");
    EXPECT_EQ(prompt.messages()[0].caption, "PrintBox");
    // Opened anyway: the link works.
    std::uint32_t word = 0;
    // ReadMemory returns the number of bytes read, so 4 means that the whole word arrived.
    EXPECT_EQ(CONTROL::ReadMemory(MEM_SYSTEM_CONFIG, &word, 4), 4);
    EXPECT_EQ(word, 1000u);
    (void)c;
}

TEST_F(LinkTest, FailedOpenIsReportedAndTheUserMayRetryOrQuit) {
    sim.add("product 0010");
    // The device vanishes between enumeration and open, as one that cannot be opened would fail.
    int refreshes = 0;
    // The title refresh runs in each pass between enumeration and open, which makes it the one
    // place where the test can pull the device out at the right moment.
    lvsupply::setTitleRefresh([&] {
        // Only the first refresh unplugs. The pass after Retry refreshes too, making the count 2,
        // but keeps its device and can open it.
        if (++refreshes == 1)
            sim.bridge(0).unplug();
    });
    QStringList texts;
    prompt.setMessageHandler([&](const platform::MessageRequest &m) -> unsigned {
        texts << m.text;
        if (m.text.startsWith("Unable to open the USB device")) {
            // The device must be back before Retry is returned, because the next pass enumerates
            // afresh.
            sim.bridge(0).plug();
            return platform::Retry;
        }
        // The "Assertion failed: SI_Open" message also comes through this handler and needs no
        // choice.
        return platform::NoButton;
    });
    ASSERT_TRUE(siusb.init());
    EXPECT_EQ(refreshes, 2);
    EXPECT_TRUE(texts.filter("Assertion failed: SI_Open").size() == 1) << texts.join("|").toStdString();
    EXPECT_NE(hUSBDevice, nullptr);

    // The same again, but the user quits: the failed open is not reported as success.
    siusb.close();
    // Starting the count again makes the refresh hook unplug once more. Without it the next
    // refresh would be number 3, the device would stay and the open would succeed.
    refreshes = 0;
    prompt.setMessageHandler([&](const platform::MessageRequest &m) -> unsigned {
        return m.text.startsWith("Unable to open the USB device") ? platform::Cancel : platform::NoButton;
    });
    EXPECT_FALSE(siusb.init());
    EXPECT_EQ(exits, std::vector<int>{-1});
    // A cancelled open must leave no handle behind.
    EXPECT_EQ(hUSBDevice, nullptr);
}

TEST_F(LinkTest, WriteFailureReconnectsWithoutAskingWhenOneDeviceIsPresent) {
    auto &c = connect();
    // Channel 2 is switched off first, so that finding it on later proves that the command reached
    // the device after the reconnect.
    c.withChannels([](auto &ch) { ch[2].on = false; });
    // Unplug and plug again: the open handle is dead, the device is back under the same name.
    sim.bridge(0).unplug();
    ASSERT_TRUE(sim.bridge(0).plug());
    EXPECT_EQ(MODULE::Switch(ID_CHANNEL + 2, SWITCH_ON), 2);
    EXPECT_TRUE(c.channel(2).on);
    EXPECT_TRUE(prompt.messages().empty());
    EXPECT_GE(logCount("SI_Write failed (status 0x"), 1);
    // The count is exact: connect() makes two connections and one reconnect makes two more. A
    // second reconnect would give 6.
    EXPECT_EQ(sim.bridge(0).connections(), 2 + 2);  // two enumerations (probe + open) per init
}

// A bridge that introduces itself but takes no data: it opens, but every write fails.
class HangUpDevice {
public:
    explicit HangUpDevice(const std::string &folder) {
        // The socket lies in the folder passed in, the simulator's own, where enumeration finds it
        // like any other bridge.
        path = folder + "/hangup.sock";
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd, 8);
        worker = std::thread([this] {
            const std::string id = "vid=AFAF\npid=0010\nserial=H1\ndescription=hang-up\n";
            while (true) {
                int c = ::accept(fd, nullptr, nullptr);
                // accept fails once the destructor shuts the listening socket down; this is the
                // thread's only way out.
                if (c < 0)
                    return;
                ::shutdown(c, SHUT_RD);  // before the introduction, so no host write can slip through
                // Connections stay open until the destructor, so the host can still read the
                // introduction. Each init() adds more of them, as it probes and then opens.
                open.push_back(c);
                std::string msg = "I";
                // The introduction is "I", a length byte, a zero byte and the text. The text here
                // has 48 bytes; one of more than 255 would not fit the length byte.
                msg += static_cast<char>(id.size());
                msg += '\0';
                msg += id;
                (void)!::write(c, msg.data(), msg.size());
            }
        });
    }
    // The shutdown comes first because on Linux it wakes a thread blocked in accept, which close
    // alone does not do; without it the join would hang.
    ~HangUpDevice() {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        worker.join();
        // Only the worker adds to this list, so it is read without a lock, but not before the
        // join.
        for (int c : open)
            ::close(c);
        ::unlink(path.c_str());
    }
    std::string path;
    int fd;
    std::vector<int> open;
    std::thread worker;
};

// Every reconnect succeeds here and every write after it fails, so retrying without a question
// would never end. The user is asked after each failed round: Retry gives one more, Cancel ends
// it.
TEST_F(LinkTest, DeviceThatCannotBeWrittenAsksInsteadOfLoopingForever) {
    HangUpDevice device(sim.folder());
    ASSERT_TRUE(siusb.init());
    int asked = 0;
    prompt.setMessageHandler([&](const platform::MessageRequest &m) -> unsigned {
        if (!m.text.startsWith("Unable to write to the USB device"))
            return platform::NoButton;
        return ++asked == 1 ? platform::Retry : platform::Cancel;
    });
    std::uint8_t b[2] = {1, 0};
    // Starts at a value that no 2-byte write could report, so the 0 below shows that write() sets
    // the count on failure too.
    std::uint32_t written = 99;
    EXPECT_FALSE(siusb.write(b, 2, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(exits, std::vector<int>{-1});
}

}  // namespace

