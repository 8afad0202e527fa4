// Channel scan against the simulated controller: presence words, direct probes, empty results.
#include "corefixture.h"

#include "module.h"

namespace {

using ScanTest = CoreTest;

// Counts from the controller's own record of requests, so the tests judge what was really sent and
// not what Scan() reports.
int directProbes(const sim::lvsim::Controller &c) {
    int n = 0;
    for (const auto &r : c.requests())
        if (r[0] >= 0x80 && r[0] != 0xFF && r[1] == 0xC1)
            ++n;
    return n;
}

TEST_F(ScanTest, PresenceWordsOfSixteenChannelController) {
    auto &c = connect("product 0012\nchannel 0\nchannel 3 serial 4711\nchannel 15");
    EXPECT_EQ(Connections::Scan(), 3);
    EXPECT_EQ(Connections::count, 3);
    EXPECT_EQ(selectedChannel, 0);
    for (int id : {0, 3, 15}) {
        SCOPED_TRACE(id);
        const KEB &k = Connections::channel[id];
        EXPECT_EQ(k.moduleId, id);
        EXPECT_EQ(k.serialNumber, c.channel(id).serialNumber());
        // Once a channel's configuration has been read, its presence is its serial number.
        EXPECT_EQ(k.presence, static_cast<std::int32_t>(k.serialNumber));
        EXPECT_EQ(k.idGroup, 1);
        EXPECT_EQ(std::string(k.firmwareName, 5), "LVMOD");
    }
    EXPECT_EQ(Connections::channel[3].presence, 4711);
    EXPECT_FALSE(Connections::channel[1].present());
    // 255 marks an entry without a module; 0 would not do, being a valid id.
    EXPECT_EQ(Connections::channel[1].moduleId, 255);
    // The presence words alone must be enough here, with no channel probed one by one.
    EXPECT_EQ(directProbes(c), 0);
    EXPECT_TRUE(prompt.messages().empty());
}

TEST_F(ScanTest, AllIdsReadMemoryBelowChannelCountAndProbeAbove) {
    auto &c = connect("product 0010\nchannel 2\nchannel 40");
    fCmdLine |= FCMD_SCAN_ALL;
    EXPECT_EQ(Connections::Scan(), 2);
    // The 12 ids below the product's channel count come from memory, so only the ids from 12 up
    // are probed.
    EXPECT_EQ(directProbes(c), MAX_GUFS - 12);
    // 1040 is the serial number of channel 40, as no other was given; it replaces the -1 left by
    // the probe.
    EXPECT_EQ(Connections::channel[40].presence, 1040);  // -1 until its configuration was read
    EXPECT_EQ(Connections::channel[40].moduleId, 40);
    // With several modules found, the lowest id is selected.
    EXPECT_EQ(selectedChannel, 2);
    EXPECT_EQ(fCmdLine & FCMD_MEASURE_DIRECT, 0u);
}

TEST_F(ScanTest, DirectProbeMarksChannelsUntilTheirConfigurationIsRead) {
    auto &c = connect("product 0010\nchannel 5");
    fCmdLine |= FCMD_SCAN_DIRECT;
    // The system configuration of the probed channel fails to read: the probe mark stays.
    sim::lvsim::Faults f;
    f.moduleTimeoutAfter = 12;  // 12 probes answer, then the first configuration chunk fails
    c.setFaults(f);
    // The channel counts as found although its system configuration could not be read.
    EXPECT_EQ(Connections::Scan(), 1);
    EXPECT_EQ(directProbes(c), 12);
    EXPECT_EQ(Connections::channel[5].presence, -1);
    // The user and firmware reads are still made.
    EXPECT_EQ(std::string(Connections::channel[5].firmwareName, 5), "LVMOD");
}

TEST_F(ScanTest, NothingFoundAsksAbortRetryIgnore) {
    auto &c = connect("product 0010\nnochannels");
    // The answers are used in order: Retry causes a second scan, which asks again, and Ignore
    // accepts the empty result as 0.
    prompt.answerMessage(platform::Retry);
    prompt.answerMessage(platform::Ignore);
    EXPECT_EQ(Connections::Scan(), 0);
    auto m = prompt.messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].text, "No Modules found");
    EXPECT_EQ(m[0].buttons, unsigned(platform::Abort | platform::Retry | platform::Ignore));
    EXPECT_EQ(selectedChannel, -1);

    // A channel that appears before Retry is found; Abort ends the scan with -1 otherwise.
    prompt.clear();
    prompt.setMessageHandler([&](const platform::MessageRequest &) -> unsigned {
        c.withChannels([](auto &ch) {
            ch[6].present = true;
            ch[6].system[0] = 66;
        });
        return platform::Retry;
    });
    EXPECT_EQ(Connections::Scan(), 1);
    EXPECT_EQ(selectedChannel, 6);

    // Channel 6 was found just before, so the list and the selection are cleared for the next scan
    // to start from nothing.
    Connections::reset();
    selectedChannel = -1;
    c.withChannels([](auto &ch) { ch[6] = sim::lvsim::Channel{}; });
    // The handler would go on answering Retry; without it the queued Abort is used.
    prompt.setMessageHandler({});
    prompt.answerMessage(platform::Abort);
    // Abort gives -1, so a caller can tell it from the 0 of an ignored empty scan.
    EXPECT_EQ(Connections::Scan(), -1);
}

}  // namespace
