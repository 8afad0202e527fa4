// Two-channel command classes, standard and high precision, end to end against hvsim.
#include "familylink.h"

#include "access/nim2hp.h"
#include "access/nim2std.h"

#include "families/nim2.h"

using namespace familytest;

namespace {

// Built as for the card above: 0x200 + 9 * 8 = 0x248, and 10 * 8 = 0x50 gives 0x250.
constexpr uint16_t kStd = 0x248;  // address 9
constexpr uint16_t kHp = 0x250;   // address 10

// Holds one command object for each of two simulated modules on the same bus, each with its own
// window. Faults and values are set in the simulated modules through withDevice, and the tests
// check frames, decoded answers, timers and boxes.
class Nim2Test : public FamilyLink {
protected:
    void SetUp() override
    {
        FamilyLink::SetUp();
        if (HasFatalFailure())
            return;
        nim.SetIdentifier(kStd);
        nim.SetDeviceClass(10);
        hp.SetIdentifier(kHp);
        hp.SetDeviceClass(12);
        Services::setModuleWindow(ModuleWindowId::HV720xxx, &stdWindow);
        Services::setModuleWindow(ModuleWindowId::HV736xxx, &hpWindow);
        // Both dialog timers are registered so that a test can tell which of them a failed read
        // stops.
        Services::setDialogTimer(DialogTimerId::ConfigTimer1, &config);
        Services::setDialogTimer(DialogTimerId::SupplyTimer, &supply);
        clearTrace();
    }

    THVNIM2Std nim;
    THVNIM2HP hp;
    FakeWindow stdWindow, hpWindow;
    FakeTimer config, supply;
};

// Channels count from 1 here, and the number is part of the code: voltage on channel 2 is a2, the
// start on channel 1 is 89. The read in between goes to kStd | 1, so it does not show among the
// three frames on kStd.
TEST_F(Nim2Test, ChannelsAandBTravelInTheCode)
{
    HVValue v{};
    v.value = 1500;
    ASSERT_TRUE(nim.SetChannel(2));
    nim.SetVoltage(v);
    nim.GetVoltageSet();
    ASSERT_TRUE(nim.SetChannel(1));
    nim.StartVoltageChange();
    nim.SetRampSpeed(20);
    EXPECT_EQ(framesTo(kStd, 3), (std::vector<std::string>{"248:3:a2 05 dc", "248:1:89", "248:2:b1 14"}));
    EXPECT_FALSE(nim.SetChannel(0));
    EXPECT_FALSE(nim.SetChannel(3));
    // The refused 0 and 3 leave the channel at its last accepted value.
    EXPECT_EQ(nim.GetChannel(), 1);
}

// The voltage is set and then started before the measured value is read, as the test expects both
// to be 1000. Mask and bit rate are written and read back through the same object.
TEST_F(Nim2Test, StandardReadsDecodeTheModulesAnswers)
{
    nim.SetChannel(1);
    HVValue v{};
    v.value = 1000;
    nim.SetVoltage(v);
    nim.StartVoltageChange();
    EXPECT_EQ(nim.GetVoltageSet().value, 1000);
    EXPECT_EQ(nim.GetVoltageMeasured().value, 1000);
    const HVNominal n = nim.GetChannelNominal();
    EXPECT_EQ(n.state, kStateValid);
    EXPECT_EQ(n.voltage, 3000);
    EXPECT_EQ(n.current, 1800u);
    nim.SetAutoStartMask(0x0B);
    EXPECT_EQ(nim.GetAutoStartMask(), 0x0B);
    nim.SetBitRate(250);
    EXPECT_EQ(nim.GetBitRate(), 250);
    const HVDeviceInfo info = nim.GetDeviceInfo();
    EXPECT_STREQ(info.serial, "4711");
    EXPECT_STREQ(info.release, "2.05");
    EXPECT_EQ(info.channels, 2);
    EXPECT_TRUE(prompt.messages().empty());
}

// Decodes a hand-made answer without a bus. After the first byte the digits group as 1E, 2, 12, F:
// 30 * 10^2 = 3000 V, and 18 * 10^(15 - 10) = 1800000 nA.
TEST(Nim2Nominal, NibbleFormat)
{
    CanMsg a{};
    a.len = 4;
    a.data[0] = 0x99;
    a.data[1] = 0x1E;
    a.data[2] = 0x21;
    a.data[3] = 0x2F;
    HVNominal n;
    THVChNIM::decodeNibbleNominal(a, n);
    EXPECT_EQ(n.voltage, 3000);
    EXPECT_EQ(n.current, 1800000u);
    a.data[3] = 0x25;  // n = 5: 18 * 10^-5, truncated
    THVChNIM::decodeNibbleNominal(a, n);
    // The power is now 5 - 10 = -5, and the integer result has no room for 0.00018.
    EXPECT_EQ(n.current, 0u);
}

// The full status word is returned while the cached status keeps a 0 or 1. Words 0x0180 and 0x0101
// share bit 0x0100 and differ in the flag, so it is bit 0x0001 that raises it here.
TEST_F(Nim2Test, GeneralStatusFlagFollowsTheErrorBits)
{
    for (auto [word, flag] : {std::pair{0x0180, 0}, std::pair{0x0101, 1}, std::pair{0x8000, 0}}) {
        SCOPED_TRACE(word);
        // The init-capture copies the value because a structured binding cannot be captured
        // directly before C++20.
        bus().withDevice<hvsim::Nim2Module>(NimStdDev, [w = word](hvsim::Nim2Module &m) { m.setStatusWord(uint16_t(w)); });
        EXPECT_EQ(nim.GetGeneralStatus(), word);
        EXPECT_EQ(nim.GetCachedStatus(), flag);
    }
    bus().withDevice<hvsim::Nim2Module>(NimStdDev, [](hvsim::Nim2Module &m) { m.releaseStatusWord(); });
    // A failed read: word 0 and flag 0.
    nim.SetCachedStatus(1);
    bus().withDevice<hvsim::Nim2Module>(NimStdDev, [](hvsim::Nim2Module &m) { m.faults.silent = true; });
    platform::test::answerCommunicationErrors(prompt, platform::Ignore);  // each of the three reads asks
    EXPECT_EQ(nim.GetGeneralStatus(), 0);
    // The flag was set to 1 before the failed read, so a 0 shows that the failure cleared it
    // rather than leaving it alone.
    EXPECT_EQ(nim.GetCachedStatus(), 0);
    EXPECT_EQ(nim.GetLamStatus(), 0);
}

TEST_F(Nim2Test, SuccessRestoresTheSilentRetries)
{
    // Every second answer is lost: each lost one costs one silent retry, and the success that follows
    // gives the retries back, so a long run of refreshes never asks the user.
    bus().withDevice<hvsim::Nim2Module>(NimStdDev, [](hvsim::Nim2Module &m) { m.faults.dropEvery = 2; });
    // Twelve reads lose more answers than the five unanswered requests that bring up the box, so
    // the run stays quiet only if a success resets the count.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(nim.GetVoltageMeasured().state, kStateValid);
    EXPECT_TRUE(prompt.messages().empty());
    EXPECT_EQ(nim.retryCount(), 0);
}

// Unlike the I/O card, this class leaves the supply timer running while the box is open. The
// handler checks the timers at that moment, and the checks after the read show that the stopped
// ones run again.
TEST_F(Nim2Test, FailureStopsOnlyTheConfigurationTimerOfTheDialogs)
{
    bus().withDevice<hvsim::Nim2Module>(NimStdDev, [](hvsim::Nim2Module &m) { m.faults.silent = true; });
    prompt.setMessageHandler([&](const platform::MessageRequest &) {
        EXPECT_FALSE(stdWindow.refresh.enabled);
        EXPECT_FALSE(main.gesStat.enabled);
        EXPECT_FALSE(config.enabled);
        EXPECT_TRUE(supply.enabled);
        // The module comes back while the box is open.
        bus().withDevice<hvsim::Nim2Module>(NimStdDev, [](hvsim::Nim2Module &m) { m.faults.silent = false; });
        // Retry makes the read ask again. The module has to be answering by now, or the same
        // handler would be called over and over.
        return unsigned(platform::Retry);
    });
    nim.SetChannel(2);
    EXPECT_EQ(nim.GetVoltageSet().state, kStateValid);
    EXPECT_TRUE(stdWindow.refresh.enabled);
    EXPECT_TRUE(config.enabled);
    // Five unanswered requests before the box and one answered after it.
    EXPECT_EQ(framesTo(kStd | 1, 6).size(), 6u);
}

// ---- high precision ----

TEST_F(Nim2Test, HighPrecisionValuesCarry24BitsAndAnExponent)
{
    hp.SetChannel(2);
    HVValueExp v{};
    v.value = 1000000;
    EXPECT_TRUE(hp.SetVoltage(v));
    v.value = 0x1000000;
    EXPECT_FALSE(hp.SetVoltage(v));
    hp.SetAdjustment(true);
    hp.SetAdjustment(false);
    EXPECT_EQ(framesTo(kHp, 3), (std::vector<std::string>{"250:4:a2 0f 42 40", "250:2:c0 10", "250:2:c0 00"}));

    hp.SetChannel(1);
    bus().withDevice<hvsim::Nim2HpModule>(NimHpDev, [](hvsim::Nim2HpModule &m) { m.setMeasured(1, 12345, 777); });
    const HVValueExp m = hp.GetVoltageMeasured();
    EXPECT_EQ(m.state, kStateValid);
    EXPECT_EQ(m.value, 12345u);
    // 0xFD is -3 as a signed byte, so 12345 stands for 12345 * 10^-3. The value is handed over
    // unscaled and the caller applies the exponent.
    EXPECT_EQ(m.exponent, 0xFD);
    EXPECT_EQ(hp.GetCurrentMeasured().exponent, 0xF7);

    // Adjustment and device information go out without the read flag, on the module identifier.
    hp.SetAdjustment(true);
    // Removes the write of the adjustment. It shares the code c0 with the read and differs by its
    // extra data byte.
    clearTrace();
    EXPECT_EQ(hp.GetAdjustment(), 1);
    EXPECT_EQ(hp.GetDeviceInfo().state, kStateValid);
    EXPECT_EQ(framesTo(kHp, 2), (std::vector<std::string>{"250:1:c0", "250:1:e0"}));
}

// The two kinds of read fail differently: a measured value drops to 0, while the trip keeps the
// last known number. State is 0 in both cases, so a caller has to look at the state before using
// the value.
TEST_F(Nim2Test, HighPrecisionFailedReads)
{
    hp.SetChannel(1);
    HVValueExp trip{};
    trip.value = 4321;
    hp.SetCurrentTrip(trip);
    // Read once while the module still answers, so there is a known number to keep.
    EXPECT_EQ(hp.GetCurrentTrip().value, 4321u);
    bus().withDevice<hvsim::Nim2HpModule>(NimHpDev, [](hvsim::Nim2HpModule &m) { m.faults.silent = true; });
    prompt.setMessageHandler([](const platform::MessageRequest &) { return unsigned(platform::Ignore); });
    const HVValueExp measured = hp.GetVoltageMeasured();
    EXPECT_EQ(measured.value, 0u);
    EXPECT_EQ(measured.state, 0);
    const HVValueExp kept = hp.GetCurrentTrip();
    EXPECT_EQ(kept.value, 4321u);
    EXPECT_EQ(kept.state, 0);
}

// 0xFFFF is what the caller gets when the item is not answered. The request is not repeated, but
// the miss still adds one to the retry count shared with the other reads.
TEST_F(Nim2Test, MissingExtendedRampIsOneRequestAndNeverAsksWhileOthersAnswer)
{
    hp.SetChannel(1);
    EXPECT_EQ(hp.GetExtendedRampSpeed(), 0xFFFF);
    EXPECT_EQ(framesTo(kHp | 1, 1), std::vector<std::string>{"251:1:b5"});
    EXPECT_EQ(hp.retryCount(), 1);
    // A window refresh asks for the optional item every tick; the answered reads around it keep the
    // box away.
    for (int tick = 0; tick < 8; ++tick) {
        EXPECT_EQ(hp.GetVoltageSet().state, kStateValid);
        EXPECT_EQ(hp.GetExtendedRampSpeed(), 0xFFFF);
    }
    EXPECT_TRUE(prompt.messages().empty());
}

}  // namespace

// ---- the simulated two-channel module ----

TEST_F(Nim2Test, SimulatorKeepsNominalValuesPerChannel)
{
    // Changes channel 2 alone; channel 1 is read afterwards to show that it kept 3000 and 1800.
    bus().withDevice<hvsim::Nim2Module>(NimStdDev, [](hvsim::Nim2Module &m) { m.setChannelNominal(2, 2000, 500); });
    nim.SetChannel(2);
    HVNominal n = nim.GetChannelNominal();
    EXPECT_EQ(n.voltage, 2000);
    EXPECT_EQ(n.current, 500u);
    nim.SetChannel(1);
    n = nim.GetChannelNominal();
    EXPECT_EQ(n.voltage, 3000);
    EXPECT_EQ(n.current, 1800u);
    // Restores the values that other tests expect from this module.
    bus().withDevice<hvsim::Nim2Module>(NimStdDev, [](hvsim::Nim2Module &m) { m.setChannelNominal(2, 3000, 1800); });

    // The description keys: one value for both channels, or single channels.
    hvsim::DeviceLine line;
    // vnom applies to both channels and chvnom then overrides channel 2, so the voltages are 4000
    // and 1000. chinom names each channel: 250 and 3000.
    line.params = {{"class", "10"}, {"address", "20"}, {"vnom", "4000"}, {"chvnom", "2:1000"}, {"chinom", "1:250,2:3000"}};
    const hvsim::Nim2Module described(line);
    EXPECT_EQ(described.channelNominal(1), hvsim::encodeNimNominal(4000, 250));
    EXPECT_EQ(described.channelNominal(2), hvsim::encodeNimNominal(1000, 3000));
}

// Checks two abilities of the simulator that other tests can build on: sending a status report
// without a request, and leaving one code unanswered while the rest still work.
TEST_F(Nim2Test, SimulatorReportsStatusUnaskedAndMutesOneItem)
{
    // The fixture leaves this empty, so the link between window and module is made here for the
    // warning to have a place to go.
    stdWindow.shown = &nim;
    bus().withDevice<hvsim::Nim2Module>(NimStdDev, [](hvsim::Nim2Module &m) { m.reportStatus(0x05, 0x00); });  // supplies out of bounds
    ASSERT_TRUE(waitFor([&] {
        bool pending = true;
        bus().withDevice<hvsim::Nim2Module>(NimStdDev, [&](hvsim::Nim2Module &m) { pending = m.reportPending(); });
        return !pending;
    }));
    // The next read drains the report {0xC0, S, T} that came on the identifier with bit 9 clear.
    // The report may still travel when a read drains the queue: the reads go on until it is taken.
    nim.SetChannel(1);
    EXPECT_TRUE(waitFor([&] {
        // The report sits in the same queue as the answer, and the read must still find its own
        // answer.
        EXPECT_EQ(nim.GetVoltageSet().state, kStateValid);
        return stdWindow.label.startsWith(QStringLiteral("Voltage supplies"));
    }));
    EXPECT_TRUE(stdWindow.label.startsWith(QStringLiteral("Voltage supplies are out of bounds at CAN device")))
        << stdWindow.label.toStdString();
    EXPECT_TRUE(stdWindow.label.contains(QLatin1Char('9')));
    // Back to a status without a warning, as 0x25 has the bit 0x20 that 0x05 lacks.
    bus().withDevice<hvsim::Nim2Module>(NimStdDev, [](hvsim::Nim2Module &m) { m.reportStatus(0x25, 0x00); });

    // A muted item stays unanswered while the others answer.
    bus().withDevice<hvsim::Nim2Module>(NimStdDev, [](hvsim::Nim2Module &m) { m.muteCode(0xC8); });
    // The muted read runs out of retries and asks; Ignore lets it end with 0.
    prompt.setMessageHandler([](const platform::MessageRequest &) { return unsigned(platform::Ignore); });
    EXPECT_EQ(nim.GetLamStatus(), 0);
    EXPECT_EQ(nim.GetDeviceInfo().state, kStateValid);
    int lamReads = 0;
    bus().withDevice<hvsim::Nim2Module>(NimStdDev, [&](hvsim::Nim2Module &m) {
        // The count is taken before the mute is lifted, in the same access to the module.
        lamReads = m.readsOf(0xC8);
        m.muteCode(0);
    });
    EXPECT_GE(lamReads, 2);  // the silent retries asked again
    prompt.setMessageHandler({});
}
