// Crate-unit command class end to end against hvsim: scan, reads, power gating of the crate's modules,
// network management and the alarm drain.
#include "familylink.h"

#include "access/crate.h"
#include "access/requestpass.h"

#include "families/crate.h"
#include "families/iocard.h"

#include <cstring>

using namespace familytest;

namespace {

constexpr uint16_t kSubA = 0x7F0, kSubB = 0x7E0;

struct CrateWindow : CrateWindowService {
    QString comment, crateStatus;
    QColor commentColour;
    FakeTimer logOn;
    int repaints = 0;
    void setComment(const QString &text, const QColor &colour) override
    {
        comment = text;
        commentColour = colour;
    }
    void setCrateStatus(const QString &text) override { crateStatus = text; }
    void repaintNow() override { ++repaints; }
    TimerControl *LogOnTimer() override { return &logOn; }
};

class CrateTest : public FamilyLink {
protected:
    void SetUp() override
    {
        FamilyLink::SetUp();
        if (HasFatalFailure())
            return;
        TCrate::SetWindow(&window);
        crate.setPowerWaitMs(10);
        crate.SetId(kSubA);
    }
    void TearDown() override
    {
        TCrate::SetWindow(nullptr);
        FamilyLink::TearDown();
    }
    void withCrate(Device index, const std::function<void(hvsim::CrateUnit &)> &fn)
    {
        bus().withDevice<hvsim::CrateUnit>(index, fn);
    }

    TCrate crate;
    CrateWindow window;
};

TEST_F(CrateTest, ScanFindsASubIdentifierAndLeftoverAnswersRaiseNoAlarm)
{
    // Both crates answer; the one not taken stays queued. Crate B has address 3, which read as an alarm
    // code would be "Alarm temperature PS".
    const uint16_t sub = crate.ScanCrate();
    EXPECT_TRUE(sub == kSubA || sub == kSubB) << std::hex << sub;
    settle();
    EXPECT_EQ(crate.GetVcc24().state, kStateValid);
    EXPECT_TRUE(window.comment.isEmpty()) << window.comment.toStdString();

    withCrate(CrateADev, [](hvsim::CrateUnit &c) { c.faults.silent = true; });
    withCrate(CrateBDev, [](hvsim::CrateUnit &c) { c.faults.silent = true; });
    EXPECT_EQ(crate.ScanCrate(), 0);
}

// The scan is one request of a unit that answers: an answer a little after the library's time-out is awaited as a
// silent repeat would await it, so a unit answering 40 ms late is found (not taken for none, which leaves the
// window without a crate for good); its answer is the unit's, and brings a unit not answering back at once.
TEST_F(CrateTest, TheScanFindsAUnitAnsweringLateAndItsAnswerBringsTheUnitBack)
{
    withCrate(CrateBDev, [](hvsim::CrateUnit &c) { c.faults.silent = true; });
    withCrate(CrateADev, [](hvsim::CrateUnit &c) { c.faults.answerDelayMs = 40; });
    crate.giveUp();
    ASSERT_TRUE(crate.givenUp());
    EXPECT_EQ(crate.ScanCrate() & 0x7FF, kSubA);
    EXPECT_EQ(crate.health(), Health::Answering) << healthName(crate.health());
}

// Every read of the unit is one request: one that answers 40 ms late, after the library's time-out, is awaited as
// a silent repeat would await it. Its values are read and it never falls silent, whichever reader asks (a window's
// poll, the watch on a unit given up on).
TEST_F(CrateTest, AUnitAnswering40MsLateIsReadAndNeverFallsSilent)
{
    withCrate(CrateADev, [](hvsim::CrateUnit &c) { c.faults.answerDelayMs = 40; });
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(crate.GetVcc24().state, kStateValid) << "read " << i;
        EXPECT_EQ(crate.health(), Health::Answering) << "read " << i << ": " << healthName(crate.health());
    }
    crate.giveUp();
    {
        const RequestPass watch(RequestPass::Asking::Watch);
        crate.healthRead();
    }
    EXPECT_EQ(crate.health(), Health::Answering) << healthName(crate.health());
}

// Nothing goes out while the chosen unit's box is open: the scan keeps the unit chosen.
TEST_F(CrateTest, TheScanSendsNothingWhileTheUnitsBoxIsOpen)
{
    crate.report(HealthEvent::MissedRetries);
    ASSERT_EQ(crate.health(), Health::BoxOpen);
    clearTrace();
    EXPECT_EQ(crate.ScanCrate() & 0x7FF, kSubA);
    EXPECT_TRUE(received().empty());
    crate.report(HealthEvent::BoxIgnore);
}

TEST_F(CrateTest, DbtFrameAndAddressChangeReachTheAddressedCrate)
{
    auto sendRaw = [](uint16_t id, std::initializer_list<uint8_t> bytes) {
        CanMsg msg{};
        for (uint8_t b : bytes)
            msg.data[msg.len++] = b;
        char time[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
        Communication->Write2Can(id, &msg, time);
    };
    // Identifiers travel shifted left by 4: ADC 0x123, EMCY 0x85, SUB 0x7D0 for the crate at address 0x10.
    sendRaw(0x7E8, {0x10, 0x12, 0x30, 0x08, 0x50, 0x7D, 0x00, 0x0C});
    sendRaw(0x7EA, {0x10, 0x11});
    EXPECT_TRUE(waitFor([&] {
        bool done = false;
        withCrate(CrateADev, [&](hvsim::CrateUnit &c) {
            done = c.subId() == 0x7D0 && c.adcId() == 0x123 && c.emcyId() == 0x85 && c.address() == 0x11;
        });
        return done;
    }));
    withCrate(CrateBDev, [](hvsim::CrateUnit &c) { EXPECT_EQ(c.subId(), kSubB); });
    crate.SetId(0x7D0);
    EXPECT_EQ(crate.GetVcc24().state, kStateValid);

    sendRaw(0x7E8, {0x11, 0x18, 0x00, 0x09, 0x00, 0x7F, 0x00, 0x0C});
    sendRaw(0x7EA, {0x11, 0x10});
    EXPECT_TRUE(waitFor([&] {
        bool done = false;
        withCrate(CrateADev, [&](hvsim::CrateUnit &c) { done = c.subId() == kSubA && c.address() == 0x10; });
        return done;
    }));
}

TEST_F(CrateTest, ReadsDecodeSuppliesTemperaturesAndStatus)
{
    withCrate(CrateADev, [](hvsim::CrateUnit &c) {
        c.setSupplies(2048, 2000, 1900);
        c.setTemperature(0, -5, true);
        c.setTemperature(1, 41, false);
    });
    EXPECT_EQ(crate.GetVcc24().value, 2048);
    EXPECT_EQ(crate.GetVcc5().value, 2000);
    EXPECT_EQ(crate.GetVbat().value, 1900);
    const CrateStage t1 = crate.GetTempFanBP();
    EXPECT_EQ(int16_t(t1.value), -5);
    EXPECT_EQ(t1.stage, 1);
    EXPECT_EQ(t1.state, kStateValid);
    EXPECT_EQ(crate.GetTempFanPS().stage, 0);
    EXPECT_EQ(crate.GetTemp3().state, kStateValid);
    EXPECT_EQ(crate.GetPowerState().value, 1);
    EXPECT_EQ(crate.GetAddressBlock(), 0);
    const HVDeviceInfo info = crate.GetDeviceInfo();
    EXPECT_STREQ(info.serial, "12ab");
    EXPECT_STREQ(info.release, "3.0a");

    HVValue status{};
    status.value = 0x0012;
    crate.SetStatus(status);
    EXPECT_EQ(crate.GetStatus().value, 0x0012);
    status.value = 0x0100;  // acknowledges the latched bits
    crate.SetStatus(status);
    EXPECT_EQ(crate.GetStatus().value, 0);

    HVValue code{};
    code.value = 300;
    EXPECT_FALSE(crate.SetBitRate(code));
    code.value = 125;
    clearTrace();
    EXPECT_TRUE(crate.SetBitRate(code));
    EXPECT_EQ(framesTo(kSubA, 1), std::vector<std::string>{"7f0:2:43 7d"});
    EXPECT_TRUE(prompt.messages().empty());
}

TEST_F(CrateTest, ReleaseFromMajorTenStaysInsideItsField)
{
    crate.SetId(kSubB);
    const HVDeviceInfo info = crate.GetDeviceInfo();
    EXPECT_EQ(info.state, kStateValid);
    EXPECT_EQ(std::strlen(info.release), sizeof info.release - 1);
    EXPECT_EQ(crate.GetReleaseText(), QStringLiteral("10.05"));
}

TEST_F(CrateTest, SilentCrateLeavesStateZeroAndAsksNothing)
{
    withCrate(CrateADev, [](hvsim::CrateUnit &c) { c.faults.silent = true; });
    EXPECT_EQ(crate.GetTempFanBP().state, 0);
    EXPECT_EQ(crate.GetPowerState().state, 0);
    EXPECT_EQ(framesTo(kSubA, 2), (std::vector<std::string>{"7f0:1:a3", "7f0:1:c1"}));
    EXPECT_TRUE(prompt.messages().empty());
}

TEST_F(CrateTest, AlarmFramesShowTheirTextInRedWhileTheUnitRuns)
{
    crate.SetAlarmId(0x90);
    withCrate(CrateADev, [](hvsim::CrateUnit &c) { c.raiseAlarm(3); });
    settle();
    crate.GetVcc5();
    EXPECT_EQ(window.comment, QStringLiteral("Alarm temperature PS"));
    EXPECT_EQ(window.commentColour, QColor(0xFF, 0, 0));

    window.comment.clear();
    crate.SendNmt(2);
    withCrate(CrateADev, [](hvsim::CrateUnit &c) { c.raiseAlarm(7); });
    settle();
    crate.GetVcc5();
    EXPECT_TRUE(window.comment.isEmpty());
    crate.SendNmt(1);
    EXPECT_EQ(framesTo(0, 4), (std::vector<std::string>{"000:1:02", "000:1:02", "000:1:01", "000:1:01"}));

    // Another crate's alarm is not this crate's, whichever read drains it.
    withCrate(CrateBDev, [](hvsim::CrateUnit &c) { c.raiseAlarm(2); });
    settle();
    crate.GetVcc5();
    EXPECT_TRUE(window.comment.isEmpty()) << window.comment.toStdString();
}

TEST_F(CrateTest, PowerSwitchesTheModulesOfTheCrateOffAndOn)
{
    // Crate A holds bank 0 (addresses 0-7, the I/O card at 5); the two-channel modules at 9 and 10 are
    // in no crate.
    main.gesStat.enabled = false;
    window.logOn.enabled = false;
    auto powered = [this](Device d) {
        bool on = false;
        bus().withDevices([&](std::vector<hvsim::Device *> &all) { on = all[d]->powered(); });
        return on;
    };

    HVValue off{};
    crate.SetPower(off);
    EXPECT_EQ(window.crateStatus, QStringLiteral("Crate power supplies will switched off,"));
    EXPECT_TRUE(window.comment.isEmpty());
    EXPECT_EQ(window.repaints, 1);
    EXPECT_FALSE(main.gesStat.enabled);
    EXPECT_EQ(framesTo(kSubA, 1), std::vector<std::string>{"7f0:3:41 01 01"});
    EXPECT_TRUE(waitFor([&] { return !powered(IoCardDev); }));
    EXPECT_TRUE(powered(NimStdDev));
    EXPECT_EQ(crate.GetPowerState().value, 0);

    HVValue on{};
    on.value = 1;
    crate.SetPower(on);
    EXPECT_EQ(window.crateStatus, QStringLiteral("Crate power supplies will switched on,"));
    EXPECT_TRUE(main.gesStat.enabled);
    EXPECT_TRUE(window.logOn.enabled);
    EXPECT_EQ(crate.GetPowerState().value, 1);
    // Powered again, the card announces itself.
    EXPECT_TRUE(waitFor([&] {
        for (const auto &e : bus().node().takeTrace())
            if (e.sent && e.frame.id == 0x228 && e.frame.len == 3 && e.frame.data[0] == 0xD8)
                return true;
        return false;
    }));
}

}  // namespace
