// I/O-card command class and the general commands on identifier 4, end to end against hvsim.
#include "familylink.h"

#include "access/modulio.h"
#include "access/nmt.h"

#include "families/iocard.h"

using namespace familytest;

namespace {

// The identifier is 0x200 plus the address times 8: 5 * 8 = 0x28 gives 0x228. The low bits then
// tell requests apart. Reads in this file go to kCard | 1, and the frames for currents, trigger
// time and sequence items appear on 0x22a, which is kCard | 2.
constexpr uint16_t kCard = 0x228;  // address 5

// Stands in for the card window. The download calls take their channel pair from
// GetSequenceChannel(), so a test chooses the pair by setting this field before the call.
struct IoWindow : FakeWindow, IoCardWindowService {
    uint8_t pair = 0;
    uint8_t GetSequenceChannel() const override { return pair; }
};

// Joins one command object to the simulated card at address 5 and to a window that shows it. Tests
// drive the card object, then check the frames on the bus, the state of the simulated card reached
// through withCard, or the recorded window and prompt.
class IoCardTest : public FamilyLink {
protected:
    void SetUp() override
    {
        FamilyLink::SetUp();
        // A fatal failure in the base SetUp leaves just that function, so it has to be checked
        // here before the link is used.
        if (HasFatalFailure())
            return;
        card.SetIdentifier(kCard);
        card.SetDeviceClass(4);
        Services::setModuleWindow(ModuleWindowId::HV613xxx, &window);
        window.shown = &card;
        // Comes last so that frames sent while the link was set up are not counted by a test.
        clearTrace();
    }

    void withCard(const std::function<void(hvsim::IoCard &)> &fn) { bus().withDevice<hvsim::IoCard>(IoCardDev, fn); }

    THVModulIOStd card;
    IoWindow window;
};

// Compares each call with its frame, written as identifier:length:data in hex. The channel sits in
// the low four bits of the code and values go high byte first: SetVoltage on channel 15 with
// 0x1234 becomes af 12 34. The cases share one card and run in table order, and the checks after
// the loop depend on that order.
TEST_F(IoCardTest, WritesReachTheCardAsFramesOfTheirItem)
{
    struct Case {
        const char *name;
        std::function<void(THVModulIOStd &)> call;
        std::vector<std::string> frames;
    };
    HVValue v{};
    v.value = 0x1234;
    const Case cases[] = {
        {"ch15-voltage-set", [&](THVModulIOStd &c) { c.SetChannel(15); c.SetVoltage(v); }, {"228:3:af 12 34"}},
        {"ch0-current-trip", [&](THVModulIOStd &c) { c.SetChannel(0); c.SetCurrentTrip(v); }, {"22a:3:80 12 34"}},
        {"ch3-set-current", [&](THVModulIOStd &c) { c.SetChannel(3); c.SetCurrent(v); }, {"22a:3:a3 12 34"}},
        {"polarity", [](THVModulIOStd &c) { c.SetPolarityMask(0x0F); }, {"22a:2:cc 0f"}},
        {"trigger-time", [](THVModulIOStd &c) { c.SetTriggerTime(250); }, {"22a:3:c4 00 fa"}},
        {"general-emcy-off", [](THVModulIOStd &c) { c.SetGeneralEmcyOff(true); }, {"22a:2:d4 01"}},
        {"voltage-all", [](THVModulIOStd &c) { c.SetVoltageAll(500); }, {"228:3:e4 01 f4"}},
        {"current-all", [](THVModulIOStd &c) { c.SetCurrentAll(7); }, {"22a:3:e4 00 07"}},
        {"ch2-nominal-3000V-3mA", [](THVModulIOStd &c) {
             // 3000 V is sent as 30 * 10^2 (1e 02) and 3 mA as 30 * 10^-4 A (1e fc), where fc is
             // -4 as a signed byte. The current is given in nanoamperes.
             c.SetChannel(2);
             HVNominal n{};
             n.voltage = 3000;
             n.current = 3000000;
             EXPECT_TRUE(c.SetChannelNominal(n));
         }, {"22a:5:92 1e 02 1e fc"}},
        {"sequence-step-pair-of-ch3", [this](THVModulIOStd &c) {
             // The pair ends up in the code, a0 | 2 = a2, and the step follows as 05, then 1000 as
             // 03 e8, then 02. FinishDownload(false) has no frame of its own in the expected list,
             // whereas the next case, with true, expects b4.
             window.pair = 2;
             EXPECT_TRUE(c.DownloadToBuffer({5, 1000, 2}));
             c.FinishDownload(false);
         }, {"22a:5:a2 05 03 e8 02"}},
        {"finish-download", [this](THVModulIOStd &c) { window.pair = 4; c.FinishDownload(true); }, {"22a:1:b4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what earlier cases left behind, so the comparison sees the frames of this call
        // alone.
        clearTrace();
        c.call(card);
        auto frames = received(c.frames.size());
        std::vector<std::string> shown;
        for (auto &f : frames)
            shown.push_back(show(f));
        EXPECT_EQ(shown, c.frames);
    }
    // What the card took from them.
    withCard([](hvsim::IoCard &s) {
        EXPECT_EQ(s.setVoltage(15), 500);  // the voltage of all channels came last
        // Still the value of the ch3-set-current case: SetCurrentAll writes the trips, not the set
        // currents, as the next check shows.
        EXPECT_EQ(s.setCurrent(3), 0x1234);
        EXPECT_EQ(s.currentTrip(0), 7);  // the trip of all channels came last
        EXPECT_EQ(s.channelNominal(2), (std::array<uint8_t, 4>{30, 2, 30, 0xFC}));
        EXPECT_EQ(s.polarity(), 0x0F);
        EXPECT_EQ(s.triggerTime(), 250);
        ASSERT_FALSE(s.sequence().empty());
        EXPECT_EQ(s.sequence().back().pair, 2);
        EXPECT_EQ(s.sequence().back().b, 1000);
        EXPECT_GE(s.finishedDownloads(), 1);
    });
}

// Writes through the command object and reads back through it, so encoding and decoding have to
// agree with the simulated card in both directions.
TEST_F(IoCardTest, ReadsDecodeTheCardsAnswers)
{
    card.SetChannel(2);
    HVNominal n{};
    n.voltage = 3000;
    n.current = 3000000;
    ASSERT_TRUE(card.SetChannelNominal(n));
    const HVNominal back = card.GetChannelNominal();
    EXPECT_EQ(back.state, kStateValid);
    EXPECT_EQ(back.voltage, 3000);
    EXPECT_EQ(back.current, 3000000u);

    HVValue v{};
    // 40000 lies above 32767, so a decoder that took the two bytes as a signed number would fail
    // here.
    v.value = 40000;
    card.SetVoltage(v);
    // The channel is switched on before the measured voltage is read, since the test expects it to
    // have reached the set value.
    card.SetChannelOnMask(1u << 2);
    EXPECT_EQ(card.GetVoltageSet().value, 40000);
    EXPECT_EQ(card.GetVoltageMeasured().value, 40000);
    // Tests a single bit of the status word and leaves the others open.
    EXPECT_EQ(card.GetChannelStatus().value & 0x0400, 0x0400);

    const HVDeviceInfo info = card.GetDeviceInfo();
    EXPECT_STREQ(info.serial, "abcd");
    EXPECT_STREQ(info.release, "3.21");
    EXPECT_EQ(info.channels, 16);

    card.SetPolarityMask(0x5A);
    card.SetTriggerTime(1234);
    card.SetGeneralEmcyOff(true);
    EXPECT_EQ(card.GetPolarityMask(), 0x5A);
    EXPECT_EQ(card.GetTriggerTime(), 1234);
    EXPECT_TRUE(card.GetGeneralEmcyOff());
    EXPECT_EQ(card.GetSupplies().supply[0], 240);
    EXPECT_EQ(card.GetNominalValues().voltage, 3000);
    // A read that runs out of retries opens a box, so an empty list shows that the reads above
    // were answered.
    EXPECT_TRUE(prompt.messages().empty());
}

// Control writes send a whole byte, so a call that changes one setting has to carry the others
// along. Bit 0x40 comes from the cached status. For SetSaveAll the ramp bit 0x10 comes from the
// ramp mode kept in the object: cached 0x40 with ramp on gives 0x80 | 0x40 | 0x10 = 0xd0, although
// the cache lacks 0x10. Cached 0x3F without ramp gives plain 0x80, so the lower bits are not
// copied.
TEST_F(IoCardTest, ControlBytesKeepKillEnable)
{
    struct Case {
        const char *name;
        uint8_t cached;
        bool ramp;
        std::function<void(THVModulIOStd &)> call;
        const char *frame;
    };
    const Case cases[] = {
        {"save-all-ramp-kill", 0x40, true, [](THVModulIOStd &c) { c.SetSaveAll(true); }, "228:2:c0 d0"},
        {"save-all-no-ramp", 0x3F, false, [](THVModulIOStd &c) { c.SetSaveAll(true); }, "228:2:c0 80"},
        {"ramp-on-keeps-kill", 0x65, false, [](THVModulIOStd &c) { c.SetVsetRampMode(true); }, "228:2:c0 75"},
        {"ramp-off-keeps-kill", 0x75, true, [](THVModulIOStd &c) { c.SetVsetRampMode(false); }, "228:2:c0 65"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per case keeps the ramp mode and cached status of one row out of the next.
        THVModulIOStd m;
        m.SetIdentifier(kCard);
        m.SetCachedStatus(0);
        m.SetVsetRampMode(c.ramp);  // sets the kept ramp mode
        // Set after the ramp call, so that the row's value is what the tested call finds in the
        // cache. The trace is cleared after both, which removes the frame of the preparing ramp
        // call.
        m.SetCachedStatus(c.cached);
        clearTrace();
        c.call(m);
        EXPECT_EQ(framesTo(kCard, 1), std::vector<std::string>{c.frame});
    }
    // The card itself: kill enable survives a ramp-mode switch.
    card.SetGeneralControl(0x65);
    // The ramp switch builds its byte from the cached status, so the status is read between the
    // control write and the switch.
    card.GetGeneralStatus();
    card.SetVsetRampMode(true);
    // 0x50 is 0x40, already set in 0x65, together with 0x10, which the switch adds.
    EXPECT_EQ(card.GetGeneralStatus() & 0x50, 0x50);
}

// A refused call returns false, leaves the object as it was and puts nothing on the bus, which the
// final check on the trace confirms.
TEST_F(IoCardTest, ValuesThatDoNotFitTheirFieldAreRefused)
{
    EXPECT_TRUE(card.SetChannel(15));
    EXPECT_FALSE(card.SetChannel(16));
    // The refused 16 must not replace the channel chosen before it.
    EXPECT_EQ(card.GetChannel(), 15);
    EXPECT_FALSE(card.DownloadToPair({1, 2, 3}, 3));
    EXPECT_FALSE(card.DownloadToPair({1, 2, 3}, 16));
    // The first byte is the data length. Nine is more than the eight data bytes a CAN frame can
    // hold, even though the array really contains them.
    const uint8_t nine[] = {9, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(THVModulIOStd::SendCommand(nine, sizeof nine));
    // Announces three data bytes but supplies one, so sending it would read past the end.
    EXPECT_FALSE(THVModulIOStd::SendCommand({3, 0xD4}));
    EXPECT_TRUE(received().empty());
}

// Needs no bus, because encodeNominal is called without an object. Each quantity becomes a
// one-byte mantissa and a signed power of ten: 500000 nA is 5 * 10^-4 A, bytes 5 and 0xFC, while
// 510000 nA needs 51 * 10^-5 A, bytes 51 and 0xFB.
TEST(IoCardNominal, MantissaExponentPairs)
{
    struct Case {
        uint16_t volts;
        uint64_t nanoamps;
        bool ok;
        uint8_t bytes[4];
    } cases[] = {
        {3000, 3000000, true, {30, 2, 30, 0xFC}},
        {500, 1000000, true, {50, 1, 10, 0xFC}},
        {6000, 500000, true, {60, 2, 5, 0xFC}},
        {6000, 510000, true, {60, 2, 51, 0xFB}},  // one more digit when the first is inexact
        {3000, 2500000, true, {30, 2, 25, 0xFC}},
        {3000, 2567000, false, {}},  // refined mantissa 256 does not fit a byte
        {9, 1000000, false, {}},
        {3000, 0, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.volts << " V " << c.nanoamps << " nA");
        uint8_t out[4] = {};
        ASSERT_EQ(THVChannelIOStd::encodeNominal(c.volts, c.nanoamps, out), c.ok);
        // For a refused pair the contents of out are not compared.
        if (!c.ok)
            continue;
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(c.bytes, c.bytes + 4));
        // Read back as a module answer gives the same numbers.
        EXPECT_EQ(nominalVoltage(out[0], out[1]), c.volts);
        EXPECT_EQ(nominalCurrentNa(out[2], out[3]), c.nanoamps);
    }
}

// Follows a read that gets no answer: five requests go out, then the box asks, and Ignore ends the
// read with state 0. Timers must stand still while the box is open, or their ticks could start
// further reads behind it.
TEST_F(IoCardTest, SilentCardAsksAfterFiveRequestsAndStopsItsTimers)
{
    FakeTimer config, hwlim, supply;
    // Off before the failure, so the last check can show that resuming does not switch on a timer
    // that was not running.
    hwlim.enabled = false;
    Services::setDialogTimer(DialogTimerId::ConfigTimer1, &config);
    Services::setDialogTimer(DialogTimerId::HWLimTimer1, &hwlim);
    Services::setDialogTimer(DialogTimerId::SupplyTimer, &supply);
    withCard([](hvsim::IoCard &c) { c.faults.silent = true; });
    bool sawStopped = false;
    prompt.setMessageHandler([&](const platform::MessageRequest &) {
        // Looked at inside the handler because this is the moment the box is open; after the call
        // the timers may be running again.
        sawStopped = !window.refresh.enabled && !main.gesStat.enabled && !config.enabled && !supply.enabled;
        return unsigned(platform::Ignore);
    });
    clearTrace();
    EXPECT_EQ(card.GetVoltageMeasured().state, 0);
    EXPECT_EQ(framesTo(kCard | 1, 5).size(), 5u);
    EXPECT_EQ(prompt.messageTexts(), QStringList{QStringLiteral("Communication error!")});
    EXPECT_TRUE(sawStopped);
    EXPECT_FALSE(hwlim.enabled);
}

// Changes the status of the simulated card and expects the text in the window. Against the quiet
// value 0x25, 0x24 lacks bit 0x01, 0x21 lacks 0x04 and 0x05 lacks 0x20, and each missing bit has
// its own warning. The row 0x00, 0x40 lacks the three bits and also raises the temperature
// warning.
TEST_F(IoCardTest, StatusReportsBecomeWarningsInTheCardWindow)
{
    struct Case {
        uint8_t s, t;
        const char *text;  // nullptr: no warning
    } cases[] = {
        {0x24, 0x00, "Sum error bit - current trip - is occured at CAN device 5"},
        {0x21, 0x00, "Savetyloop is not closed at CAN device 5"},
        {0x05, 0x00, "Voltage supplies are out of bounds at CAN device 5"},
        {0x00, 0x40, "Temperature greater than 55\u00B0C at CAN device 5"},  // written last, wins
        {0xFF, 0x00, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.s) << " " << int(c.t));
        // Without this, the text of the previous case would still be there and could be taken for
        // a new warning.
        window.label.clear();
        withCard([&](hvsim::IoCard &s) { s.changeStatus(c.s, c.t); });
        if (c.text) {
            // The report reaches the queue some time after the change; each read drains it.
            const QString expected = QString::fromUtf8(c.text);
            EXPECT_TRUE(waitFor([&] {
                card.GetVoltageSet();
                return window.label == expected;
            })) << window.label.toStdString();
            EXPECT_EQ(window.colour, QColor(0xFF, 0, 0));
        } else {
            // An empty label proves nothing until the report has been sent, so the test waits for
            // the simulator to let go of it, gives it time to arrive and then drains the queue
            // with one read.
            EXPECT_TRUE(waitFor([&] {
                bool pending = true;
                withCard([&](hvsim::IoCard &s) { pending = s.reportPending(); });
                return !pending;
            }));
            settle();
            card.GetVoltageSet();
            EXPECT_TRUE(window.label.isEmpty()) << window.label.toStdString();
        }
    }
    // Puts the card back to a status without warnings and drains that report, so it does not turn
    // up in a later test.
    withCard([](hvsim::IoCard &s) { s.changeStatus(0x25, 0); });
    settle();
    card.GetVoltageSet();
}

// ---- general commands on identifier 4 ----

// The address request is a single remote frame with the library's short answer time; a loaded test
// machine can miss one, so the rig asks up to three times (the result is checked, not the timing).
uint8_t readAddress(TNmt &nmt)
{
    for (int i = 0; i < 3; ++i) {
        // A failed request also returns 0, which could be taken for an address, so validity is
        // asked for separately.
        const uint8_t a = nmt.ReadModuleAddress();
        if (nmt.ModuleAddressValid())
            return a;
    }
    // Reached when no try in the loop was valid. The result of this last request is returned
    // unchecked, so the caller has to compare it.
    return nmt.ReadModuleAddress();
}

// The first number in each list is the data length and is not sent itself; {0} therefore gives an
// empty frame. Bit rate and temperature travel as two bytes, high byte first: 125 is 00 7d.
TEST_F(IoCardTest, GeneralFramesGoToIdentifierFour)
{
    TNmt nmt;
    EXPECT_TRUE(nmt.SendCommand({1, 0xC4}));
    EXPECT_TRUE(nmt.SendCommand({6, 0xE0, 0x04, 0x00, 0x00, 0xAB, 0xCD}));
    EXPECT_TRUE(nmt.SendCommand({0}));
    nmt.SetBitRate(125);
    nmt.SetTemperature(250);
    EXPECT_EQ(framesTo(4, 5),
              (std::vector<std::string>{"004:1:c4", "004:6:e0 04 00 00 ab cd", "004:0:", "004:3:d4 00 7d",
                                        "004:3:d8 00 fa"}));
}

// Walks through a change of address: c8, read the address, write the new one, d0. SetModuleAddress
// puts the address read before in front of the new one, c0 05 07, so the read has to succeed
// first.
TEST_F(IoCardTest, ReaddressingTakesTheAddressReadBack)
{
    TNmt nmt;
    nmt.SendCommand({1, 0xC8});
    EXPECT_EQ(nmt.ReadModuleAddress(), 5);

    EXPECT_TRUE(nmt.ModuleAddressValid());
    EXPECT_TRUE(nmt.SetModuleAddress(7));
    nmt.SendCommand({1, 0xD0});
    const auto frames = framesTo(4, 4);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames.front(), "004:1:c8");
    EXPECT_EQ(frames[1], "004:0:");
    // Counted from the end, so the check holds however many frames precede the write.
    EXPECT_EQ(frames[frames.size() - 2], "004:3:c0 05 07");
    EXPECT_EQ(frames.back(), "004:1:d0");
    // After the restart the card lives at address 7 and announces there.
    EXPECT_TRUE(waitFor([&] {
        int a = -1;
        withCard([&](hvsim::IoCard &c) { a = c.address(); });
        return a == 7;
    }));
    // Address 7 means identifier 0x200 + 7 * 8 = 0x238. The command object does not follow the
    // card by itself and has to be given the new identifier before the read.
    acknowledge(0x238);
    card.SetIdentifier(0x238);
    EXPECT_EQ(card.GetDeviceInfo().state, kStateValid);

    // Back to address 5 for the other tests.
    nmt.SendCommand({1, 0xC8});
    EXPECT_EQ(readAddress(nmt), 7);
    EXPECT_TRUE(nmt.SetModuleAddress(5));
    nmt.SendCommand({1, 0xD0});
    EXPECT_TRUE(waitFor([&] {
        int a = -1;
        withCard([&](hvsim::IoCard &c) { a = c.address(); });
        return a == 5;
    }));
    acknowledge(kCard);
}

// With no address read, a write would have to name 0 as the old address and could move a module
// that lives there. SetModuleAddress therefore refuses, and the empty address request stays the
// sole frame on identifier 4.
TEST_F(IoCardTest, UnansweredAddressRequestNeverReaddressesAddressZero)
{
    withCard([](hvsim::IoCard &c) { c.faults.silent = true; });
    TNmt nmt;
    EXPECT_EQ(nmt.ReadModuleAddress(), 0);
    EXPECT_FALSE(nmt.ModuleAddressValid());
    EXPECT_FALSE(nmt.SetModuleAddress(7));
    EXPECT_FALSE(nmt.SetModuleAddress(64));
    EXPECT_EQ(framesTo(4, 1), std::vector<std::string>{"004:0:"});
}

}  // namespace
