// The classic command classes end to end: every item of every family against the simulated modules.
#include "bus_fixture.h"

using namespace bustest;
using namespace hvcontrol::access;
using hvsim::ClassicModule;

namespace {
// One item of a family table: the calls made and the frames they must put on the bus.
struct Row {
    // Goes into the failure message through SCOPED_TRACE, since the rows share one loop and a
    // failed check would not otherwise tell which item it belongs to.
    const char *name;
    // Runs later, inside expectFrames, and may hold checks of its own on the values read back.
    std::function<void()> act;
    // Expected frames in the order of the calls, as text made by hex from the identifier and the
    // data bytes. A row with several calls lists one frame for each access to the bus.
    std::vector<std::string> frames;
};
}  // namespace

// ---- 16-channel modules, device class 0 ----------------------------------------------------------

TEST_F(ClassicBus, Modul16StdItems)
{
    THVModul16Std m;
    attach(m, kAddr16, 0);
    // The two low bits of the identifier are part of the command. Bit 0 is set to read and clear
    // to write; bit 1 selects a second set of meanings for the same code. Code 0x80 with id | 1
    // reads the measured voltage of channel 0, while with id | 2 it writes that channel's trip
    // value.
    const uint16_t id = idOf(kAddr16);
    // These values are seeded before the table runs. Bit n of a group word stands for channel n,
    // so 0x8000 in group 4 gives channel 15 the fast error seen in its status, and 0x0003 in group
    // 1 marks channels 0 and 1.
    withModule(kAddr16, [](ClassicModule &s) {
        s.setMeasured(15, 12345, 678);
        s.setGroupStatus(1, 0x0003);
        s.setGroupStatus(2, 0x0004);
        s.setGroupStatus(3, 0x0100);
        s.setGroupStatus(4, 0x8000);
    });
    // Shared by the rows: the lambdas capture it and the module by reference and run only in the
    // loop below, so both must outlive the table. The frame lists, in contrast, are computed while
    // the table is built.
    HVValue v;
    // Rows depend on the ones before them, so their order must be kept. Channel items use the
    // channel chosen last: 0xAF is 0xA0 with channel 15, and 1500 follows as 0x05 0xDC, high byte
    // first. Control writes start from the cached status, which a write leaves unchanged: from
    // 0x10, kill enable sends 0x50, and the safety loop reset then sends 0x14, not 0x54. Group
    // words are cleared by writing ones: 0x0003 less 0x0001 reads back as 0x0002. Limits such as
    // 50000 exceed a signed 16-bit value and must come back unsigned.
    const Row rows[] = {
        {"ch15-voltage-set-write", [&] { m.SetChannel(15); v.value = 1500; m.SetVoltage(v); }, {hex(id, {0xAF, 0x05, 0xDC})}},
        {"ch15-voltage-set-read", [&] { EXPECT_EQ(m.GetVoltageSet().value, 1500); }, {hex(id | 1, {0xAF})}},
        {"ch15-voltage-measured", [&] { EXPECT_EQ(m.GetVoltageMeasured().value, 12345); }, {hex(id | 1, {0x8F})}},
        {"ch15-current-measured", [&] { EXPECT_EQ(m.GetCurrentMeasured().value, 678); }, {hex(id | 1, {0x9F})}},
        {"ch15-status-fast-error", [&] { EXPECT_EQ(m.GetChannelStatus().value, 0x0002); }, {hex(id | 1, {0xBF})}},
        {"ch0-trip-write", [&] { m.SetChannel(0); v.value = 0x1234; m.SetCurrentTrip(v); }, {hex(id | 2, {0x80, 0x12, 0x34})}},
        {"ch0-trip-read", [&] { EXPECT_EQ(m.GetCurrentTrip().value, 0x1234); }, {hex(id | 3, {0x80})}},
        {"on-mask-write", [&] { m.SetChannelOnMask(0x8001); }, {hex(id, {0xCC, 0x80, 0x01})}},
        {"ch0-status-on-voltage-error", [&] { EXPECT_EQ(m.GetChannelStatus().value, 0x8400); }, {hex(id | 1, {0xB0})}},
        {"on-mask-read", [&] { EXPECT_EQ(m.GetChannelOnMask(), 0x8001); }, {hex(id | 1, {0xCC})}},
        {"ramp", [&] { m.SetRampSpeed(500); EXPECT_EQ(m.GetRampSpeed(), 500); }, {hex(id, {0xD0, 0x01, 0xF4}), hex(id | 1, {0xD0})}},
        {"kill-mask", [&] { m.SetKillEnableMask(0x0F0F); EXPECT_EQ(m.GetKillEnableMask(), 0x0F0F); }, {hex(id, {0xEC, 0x0F, 0x0F}), hex(id | 1, {0xEC})}},
        {"emergency-mask", [&] { m.SetEmergencyMask(0x0002); EXPECT_EQ(m.GetEmergencyMask(), 0x0002); }, {hex(id, {0xD4, 0x00, 0x02}), hex(id | 1, {0xD4})}},
        {"general-status", [&] { EXPECT_EQ(m.GetGeneralStatus(), 0x65); }, {hex(id | 1, {0xC0})}},
        {"kill-enable-from-cached", [&] { m.SetCachedStatus(0x10); m.SetKillEnable(true); }, {hex(id, {0xC0, 0x50})}},
        {"safety-loop-reset", [&] { m.SetSafetyLoopReset(true); }, {hex(id, {0xC0, 0x14})}},
        {"voltage-limit-reset", [&] { m.SetVoltageLimitReset(true); }, {hex(id, {0xC0, 0x30})}},
        {"adjustment", [&] { m.SetAdjustment(false); EXPECT_EQ(m.GetAdjustment(), 0); }, {hex(id, {0xC0, 0x00}), hex(id | 1, {0xC0})}},
        {"save-all", [&] { m.SetSaveAll(true); EXPECT_EQ(m.GetSaveAll(), 1); }, {hex(id, {0xC0, 0xE5}), hex(id | 1, {0xC0})}},
        {"voltage-all", [&] { m.SetVoltageAll(1000); }, {hex(id, {0xE4, 0x03, 0xE8})}},
        {"trip-all", [&] { m.SetCurrentAll(2000); }, {hex(id | 2, {0xE4, 0x07, 0xD0})}},
        {"nominal", [&] { auto n = m.GetNominalValues(); EXPECT_EQ(n.voltage, 2000); EXPECT_EQ(n.current, 2000000u); EXPECT_EQ(n.state, kStateValid); }, {hex(id | 1, {0xF4})}},
        {"filter", [&] { m.SetFilter(0x8100); EXPECT_EQ(m.GetFilter(), 0x0100); }, {hex(id, {0xF0, 0x81, 0x00}), hex(id | 1, {0xF0})}},
        {"supplies", [&] { auto s = m.GetSupplies(); EXPECT_EQ(s.state, kStateValid); EXPECT_EQ(s.supply[0], 240); EXPECT_EQ(s.temperature, 235); }, {hex(id | 3, {0xC0})}},
        {"group1", [&] { EXPECT_EQ(m.GetVoltageLimitStatus(), 0x0003); m.SetVoltageLimitStatus(0x0001); EXPECT_EQ(m.GetVoltageLimitStatus(), 0x0002); },
         {hex(id | 1, {0xC4}), hex(id, {0xC4, 0x00, 0x01}), hex(id | 1, {0xC4})}},
        {"group2", [&] { EXPECT_EQ(m.GetCurrentLimitStatus(), 0x0004); m.SetCurrentLimitStatus(0x0004); }, {hex(id | 1, {0xC8}), hex(id, {0xC8, 0x00, 0x04})}},
        {"group3", [&] { EXPECT_EQ(m.GetCurrentTripStatus(), 0x0100); m.SetCurrentTripStatus(0x0100); }, {hex(id | 1, {0xF8}), hex(id, {0xF8, 0x01, 0x00})}},
        {"group4", [&] { EXPECT_EQ(m.GetFastErrorStatus(), 0x8000); m.SetFastErrorStatus(0x8000); }, {hex(id | 3, {0xE0}), hex(id | 2, {0xE0, 0x80, 0x00})}},
        {"device-info-16-channels", [&] { auto d = m.GetDeviceInfo(); EXPECT_STREQ(d.serial, "abcd"); EXPECT_STREQ(d.release, "3.21"); EXPECT_EQ(d.channels, 16); }, {hex(id | 1, {0xE0})}},
        {"bit-rate", [&] { m.SetBitRate(250); EXPECT_EQ(m.GetBitRate(), 250); }, {hex(id, {0xDC, 0x00, 0xFA}), hex(id | 1, {0xDC})}},
        {"error-threshold", [&] { m.SetErrorThreshold(40000); EXPECT_EQ(m.GetErrorThreshold(), 40000); }, {hex(id | 2, {0xD8, 0x9C, 0x40}), hex(id | 3, {0xD8})}},
        {"relay-mask", [&] { m.SetRelayMask(0x7F); EXPECT_EQ(m.GetRelayMask(), 0x7F); }, {hex(id | 2, {0xD4, 0x7F}), hex(id | 3, {0xD4})}},
        {"hw-limits", [&] { EXPECT_EQ(m.GetHwVoltageLimit(), 50000); EXPECT_EQ(m.GetHwCurrentLimit(), 50000); }, {hex(id | 1, {0xE8}), hex(id | 3, {0xE8})}},
        {"pwm-calibration", [&] { m.SetPwmCalibration(5); EXPECT_EQ(m.GetPwmCalibration(), 1); }, {hex(id | 2, {0xDC, 0x05}), hex(id | 3, {0xDC})}},
    };
    // One module object and one simulated module serve the whole table, so values written by one
    // row are still there for the next.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        expectFrames(kAddr16, r.act, r.frames);
    }
    // None of the calls above may have put a message before the user; a request that failed with a
    // message would show here even if its frames were right.
    EXPECT_TRUE(prompt.messageTexts().isEmpty());
}

// ---- 8-channel 24-bit modules, device classes 1-3 ------------------------------------------------

TEST_F(ClassicBus, Modul24SHPItems)
{
    THVModul24SHP m;
    attach(m, kAddr24, 1);
    const uint16_t id = idOf(kAddr24);
    // The voltage 0x987654 has the top bit of its 24 bits set, so a reader that extended the sign
    // would return a wrong value.
    withModule(kAddr24, [](ClassicModule &s) { s.setMeasured(2, 0x987654, 0x123456); });
    HVValue24 v;
    // Values of this family take three data bytes, high byte first: 5000000 is 0x4C4B40 and leaves
    // as 0x4C 0x4B 0x40. The ramp exists in two lengths under the same code 0xD0, two bytes for
    // 100 and three for 30000, so only the frame length tells them apart. Control writes again
    // start from the cached 0x3B: the reset adds 0x04 and sends 0x3F, and the save call that
    // follows sends 0x3B without that bit.
    const Row rows[] = {
        {"ch2-voltage-set", [&] { m.SetChannel(2); v.value = 0x012345; m.SetVoltage(v); EXPECT_EQ(m.GetVoltageSet().value, 0x012345u); },
         {hex(id, {0xA2, 0x01, 0x23, 0x45}), hex(id | 1, {0xA2})}},
        {"ch2-measured", [&] { EXPECT_EQ(m.GetVoltageMeasured().value, 0x987654u); EXPECT_EQ(m.GetCurrentMeasured().value, 0x123456u); },
         {hex(id | 1, {0x82}), hex(id | 1, {0x92})}},
        {"ch2-status", [&] { EXPECT_EQ(m.GetChannelStatus().state, kStateValid); }, {hex(id | 1, {0xB2})}},
        {"ch2-trip", [&] { v.value = 5000000; m.SetCurrentTrip(v); EXPECT_EQ(m.GetCurrentTrip().value, 5000000u); },
         {hex(id | 2, {0x82, 0x4C, 0x4B, 0x40}), hex(id | 3, {0x82})}},
        {"ch2-nominal", [&] { auto n = m.GetChannelNominal(); EXPECT_EQ(n.voltage, 3000); EXPECT_EQ(n.current, 500000u); }, {hex(id | 3, {0x92})}},
        {"ramp16", [&] { m.SetRampSpeed(100); EXPECT_EQ(m.GetRampSpeed(), 100); }, {hex(id, {0xD0, 0x00, 0x64}), hex(id | 1, {0xD0})}},
        {"ramp-long-old-release", [&] { m.SetRampSpeedLong(30000); EXPECT_EQ(m.GetRampSpeedLong(), 30000u); },
         {hex(id, {0xD0, 0x00, 0x75, 0x30}), hex(id | 1, {0xD0})}},
        {"masks", [&] { m.SetChannelOnMask(0x81); m.SetKillEnableMask(0x03); m.SetEmergencyMask(0x40);
                        // The three masks are written before the first is read back, so a mix-up
                        // between their codes would show as a wrong value. Eight channels need one
                        // byte, but the masks still travel as two, with the high byte 0.
                        EXPECT_EQ(m.GetChannelOnMask(), 0x81); EXPECT_EQ(m.GetKillEnableMask(), 0x03); EXPECT_EQ(m.GetEmergencyMask(), 0x40); },
         {hex(id, {0xCC, 0x00, 0x81}), hex(id, {0xEC, 0x00, 0x03}), hex(id, {0xD4, 0x00, 0x40}), hex(id | 1, {0xCC}), hex(id | 1, {0xEC}), hex(id | 1, {0xD4})}},
        {"control-bytes", [&] { m.SetCachedStatus(0x3B); m.SetSafetyLoopReset(true); m.SetSaveAll(false); },
         {hex(id, {0xC0, 0x3F}), hex(id, {0xC0, 0x3B})}},
        {"all-channels", [&] { m.SetVoltageAll(0x010000); m.SetCurrentAll(0x020000); }, {hex(id, {0xE4, 0x01, 0x00, 0x00}), hex(id | 2, {0xE4, 0x02, 0x00, 0x00})}},
        {"module-nominal", [&] { EXPECT_EQ(m.GetNominalValues().voltage, 3000); }, {hex(id | 1, {0xF4})}},
        {"filter", [&] { m.SetFilter(0x0200); EXPECT_EQ(m.GetFilter(), 0x0200); }, {hex(id, {0xF0, 0x02, 0x00}), hex(id | 1, {0xF0})}},
        {"supplies", [&] { EXPECT_EQ(m.GetSupplies().state, kStateValid); }, {hex(id | 3, {0xC0})}},
        {"groups", [&] { m.SetVoltageLimitStatus(1); m.SetCurrentLimitStatus(2); m.SetCurrentTripStatus(4); m.SetFastErrorStatus(8);
                         // No group bits were seeded in this test, and writing a one clears a bit
                         // and does not set it, so the words read back as 0.
                         EXPECT_EQ(m.GetVoltageLimitStatus(), 0); EXPECT_EQ(m.GetFastErrorStatus(), 0); },
         {hex(id, {0xC4, 0x00, 0x01}), hex(id, {0xC8, 0x00, 0x02}), hex(id, {0xF8, 0x00, 0x04}), hex(id | 2, {0xE0, 0x00, 0x08}), hex(id | 1, {0xC4}), hex(id | 3, {0xE0})}},
        {"presence", [&] { EXPECT_EQ(m.GetChannelAvailMask(), 0xFF); EXPECT_EQ(m.GetChannelsAvailable(), 8); }, {hex(id | 3, {0xC8}), hex(id | 3, {0xCC})}},
        {"hw-limits-24", [&] { EXPECT_EQ(m.GetHwVoltageLimit(), 10000000u); EXPECT_EQ(m.GetHwCurrentLimit(), 10000000u); }, {hex(id | 1, {0xE8}), hex(id | 3, {0xE8})}},
        {"bit-rate", [&] { m.SetBitRate(500); EXPECT_EQ(m.GetBitRate(), 500); }, {hex(id, {0xDC, 0x01, 0xF4}), hex(id | 1, {0xDC})}},
        {"threshold-24", [&] { m.SetErrorThreshold(0x0A0B0C); EXPECT_EQ(m.GetErrorThreshold(), 0x0A0B0Cu); }, {hex(id | 2, {0xD8, 0x0A, 0x0B, 0x0C}), hex(id | 3, {0xD8})}},
        {"relay", [&] { m.SetRelayMask(0x11); EXPECT_EQ(m.GetRelayMask(), 0x11); }, {hex(id | 2, {0xD4, 0x11}), hex(id | 3, {0xD4})}},
        {"device-info", [&] { auto d = m.GetDeviceInfo(); EXPECT_STREQ(d.release, "3.05"); EXPECT_EQ(d.channels, 8); }, {hex(id | 1, {0xE0})}},
    };
    // The channel chosen by the first row stays selected for the later channel items, which is why
    // their codes end in 2.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        expectFrames(kAddr24, r.act, r.frames);
    }
    EXPECT_TRUE(prompt.messageTexts().isEmpty());
}

// ---- 8-channel voltage-and-current modules, device class 6 --------------------------------------

TEST_F(ClassicBus, Modul8StdItems)
{
    // This family can set a current as well as a voltage, so its channel writes need both halves
    // of the identifier space.
    THVModul8Std m;
    attach(m, kAddr8, 6);
    const uint16_t id = idOf(kAddr8);
    HVValue v;
    // Code 0xA7 serves both set values of channel 7: with bit 1 of the identifier set it carries
    // the current, 500 as 0x01 0xF4, and without it the voltage, 40000 as 0x9C 0x40. Code 0x90
    // likewise reads the channel's nominal values with id | 3 and its measured current with id |
    // 1. Clearing kill enable takes 0x40 out of the cached 0xC5 and sends 0x85; setting it on 0x25
    // sends 0x65. Both rows set the cached status first, so they do not depend on earlier reads.
    const Row rows[] = {
        {"ch7-current-set", [&] { m.SetChannel(7); v.value = 500; m.SetCurrent(v); EXPECT_EQ(m.GetCurrentSet().value, 500); },
         {hex(id | 2, {0xA7, 0x01, 0xF4}), hex(id | 3, {0xA7})}},
        {"ch7-voltage-set", [&] { v.value = 40000; m.SetVoltage(v); EXPECT_EQ(m.GetVoltageSet().value, 40000); }, {hex(id, {0xA7, 0x9C, 0x40}), hex(id | 1, {0xA7})}},
        {"ch0-nominal-vs-current", [&] { m.SetChannel(0); EXPECT_EQ(m.GetChannelNominal().voltage, 6000); EXPECT_EQ(m.GetCurrentMeasured().state, kStateValid); },
         {hex(id | 3, {0x90}), hex(id | 1, {0x90})}},
        {"ch0-measured-voltage-status", [&] { m.GetVoltageMeasured(); m.GetChannelStatus(); }, {hex(id | 1, {0x80}), hex(id | 1, {0xB0})}},
        {"kill-enable", [&] { m.SetCachedStatus(0xC5); m.SetKillEnable(false); }, {hex(id, {0xC0, 0x85})}},
        {"kill-enable-read", [&] { m.SetCachedStatus(0x25); m.SetKillEnable(true); EXPECT_EQ(m.GetKillEnable(), 1); },
         {hex(id, {0xC0, 0x65}), hex(id | 1, {0xC0})}},
        {"ramp-masks", [&] { m.SetRampSpeed(7); m.SetChannelOnMask(3); m.SetEmergencyMask(4); EXPECT_EQ(m.GetRampSpeed(), 7); EXPECT_EQ(m.GetChannelOnMask(), 3); EXPECT_EQ(m.GetEmergencyMask(), 4); },
         {hex(id, {0xD0, 0x00, 0x07}), hex(id, {0xCC, 0x00, 0x03}), hex(id, {0xD4, 0x00, 0x04}), hex(id | 1, {0xD0}), hex(id | 1, {0xCC}), hex(id | 1, {0xD4})}},
        {"all", [&] { m.SetVoltageAll(100); m.SetCurrentAll(200); }, {hex(id, {0xE4, 0x00, 0x64}), hex(id | 2, {0xE4, 0x00, 0xC8})}},
        {"nominal-3mA", [&] { EXPECT_EQ(m.GetNominalValues().current, 3000000u); }, {hex(id | 1, {0xF4})}},
        {"groups", [&] { m.SetVoltageLimitStatus(1); m.SetCurrentLimitStatus(2); m.SetCurrentTripStatus(3); EXPECT_EQ(m.GetCurrentTripStatus(), 0); },
         {hex(id, {0xC4, 0x00, 0x01}), hex(id, {0xC8, 0x00, 0x02}), hex(id, {0xF8, 0x00, 0x03}), hex(id | 1, {0xF8})}},
        {"misc", [&] { m.SetFilter(9); m.SetBitRate(125); m.SetErrorThreshold(5); EXPECT_EQ(m.GetFilter(), 9); EXPECT_EQ(m.GetBitRate(), 125); EXPECT_EQ(m.GetErrorThreshold(), 5); },
         {hex(id, {0xF0, 0x00, 0x09}), hex(id, {0xDC, 0x00, 0x7D}), hex(id | 2, {0xD8, 0x00, 0x05}), hex(id | 1, {0xF0}), hex(id | 1, {0xDC}), hex(id | 3, {0xD8})}},
        {"info-supplies-limits", [&] { EXPECT_EQ(m.GetDeviceInfo().channels, 8); EXPECT_EQ(m.GetSupplies().state, kStateValid); m.GetHwVoltageLimit(); m.GetHwCurrentLimit(); },
         {hex(id | 1, {0xE0}), hex(id | 3, {0xC0}), hex(id | 1, {0xE8}), hex(id | 3, {0xE8})}},
    };
    // Rows that call a getter without checking its result still count, because the request frame
    // itself is compared.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        expectFrames(kAddr8, r.act, r.frames);
    }
    EXPECT_TRUE(prompt.messageTexts().isEmpty());
}

// ---- 8-channel 24-bit voltage-and-current modules, device class 7 -------------------------------

TEST_F(ClassicBus, Modul244SHPItems)
{
    THVModul244SHP m;
    attach(m, kAddr244, 7);
    const uint16_t id = idOf(kAddr244);
    HVValue24 v;
    // Combines three-byte values with separate voltage and current settings. Inhibit and ramp
    // share 0xD0 and even the data 0x00 0x05, so bit 1 of the identifier alone separates them.
    // From the cached 0x3B, kill enable sends 0x7B and switching the adjustment off sends 0x2B,
    // not 0x6B, as the first write did not alter the cache. The read rows after it expect 0 for
    // both, and both bits are clear in 0x2B, so they must stay behind that row. Bit rates keep two
    // bytes here, while the error threshold takes three.
    const Row rows[] = {
        {"ch5-voltage-and-current", [&] { m.SetChannel(5); v.value = 100000; m.SetVoltage(v); m.SetCurrent(v);
                                          // Voltage and current were given the same number, 100000
                                          // or 0x0186A0, so the frames differ only in the
                                          // identifier, and the reads must use bit 1 in the same
                                          // way as the writes.
                                          EXPECT_EQ(m.GetVoltageSet().value, 100000u); EXPECT_EQ(m.GetCurrentSet().value, 100000u); },
         {hex(id, {0xA5, 0x01, 0x86, 0xA0}), hex(id | 2, {0xA5, 0x01, 0x86, 0xA0}), hex(id | 1, {0xA5}), hex(id | 3, {0xA5})}},
        {"ch5-reads", [&] { m.GetVoltageMeasured(); m.GetCurrentMeasured(); m.GetChannelStatus(); EXPECT_EQ(m.GetChannelNominal().voltage, 50); },
         {hex(id | 1, {0x85}), hex(id | 1, {0x95}), hex(id | 1, {0xB5}), hex(id | 3, {0x95})}},
        {"inhibit-and-ramp-share-code", [&] { m.SetInhibitStatus(5); m.SetRampSpeed(5); }, {hex(id | 2, {0xD0, 0x00, 0x05}), hex(id, {0xD0, 0x00, 0x05})}},
        {"ramp-long", [&] { m.SetRampSpeedLong(20000); EXPECT_EQ(m.GetRampSpeedLong(), 20000u); }, {hex(id, {0xD0, 0x00, 0x4E, 0x20}), hex(id | 1, {0xD0})}},
        {"control-bytes", [&] { m.SetCachedStatus(0x3B); m.SetKillEnable(true); m.SetAdjustment(false); },
         {hex(id, {0xC0, 0x7B}), hex(id, {0xC0, 0x2B})}},
        {"kill-enable-read", [&] { EXPECT_EQ(m.GetKillEnable(), 0); }, {hex(id | 1, {0xC0})}},
        {"save-all-read", [&] { EXPECT_EQ(m.GetSaveAll(), 0); }, {hex(id | 1, {0xC0})}},
        {"adjustment-read", [&] { EXPECT_EQ(m.GetAdjustment(), 0); }, {hex(id | 1, {0xC0})}},
        {"masks-all", [&] { m.SetChannelOnMask(1); m.SetEmergencyMask(2); m.SetVoltageAll(3); m.SetCurrentAll(4); },
         {hex(id, {0xCC, 0x00, 0x01}), hex(id, {0xD4, 0x00, 0x02}), hex(id, {0xE4, 0x00, 0x00, 0x03}), hex(id | 2, {0xE4, 0x00, 0x00, 0x04})}},
        {"groups", [&] { m.SetVoltageLimitStatus(1); m.SetCurrentLimitStatus(1); m.SetCurrentTripStatus(1); m.GetVoltageLimitStatus(); m.GetCurrentLimitStatus(); m.GetCurrentTripStatus(); m.GetInhibitStatus(); },
         {hex(id, {0xC4, 0x00, 0x01}), hex(id, {0xC8, 0x00, 0x01}), hex(id, {0xF8, 0x00, 0x01}), hex(id | 1, {0xC4}), hex(id | 1, {0xC8}), hex(id | 1, {0xF8}), hex(id | 3, {0xD0})}},
        {"module-reads", [&] { m.GetNominalValues(); m.GetFilter(); m.GetSupplies(); m.GetHwVoltageLimit(); m.GetHwCurrentLimit(); m.GetDeviceInfo(); },
         {hex(id | 1, {0xF4}), hex(id | 1, {0xF0}), hex(id | 3, {0xC0}), hex(id | 1, {0xE8}), hex(id | 3, {0xE8}), hex(id | 1, {0xE0})}},
        {"rate-threshold", [&] { m.SetBitRate(1000); m.SetErrorThreshold(0x100000); EXPECT_EQ(m.GetBitRate(), 1000); EXPECT_EQ(m.GetErrorThreshold(), 0x100000u); },
         {hex(id, {0xDC, 0x03, 0xE8}), hex(id | 2, {0xD8, 0x10, 0x00, 0x00}), hex(id | 1, {0xDC}), hex(id | 3, {0xD8})}},
    };
    // Runs in table order for the same reason as in the other families: the channel, the cached
    // status and the module's contents carry over from row to row.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        expectFrames(kAddr244, r.act, r.frames);
    }
    EXPECT_TRUE(prompt.messageTexts().isEmpty());
}

// ---- identifier word and send timing ------------------------------------------------------------

TEST_F(ClassicBus, WritesLeaveAtOnceOnTheIdentifierWithoutBitZero)
{
    THVModul16Std m;
    attach(m, kAddr16, 0);
    // Replaces the identifier with one that has the read bit set. The class must clear that bit
    // for writes and set it for reads; otherwise a write would leave as a read request and the
    // value would never reach the module.
    m.SetIdentifier(uint16_t(idOf(kAddr16) | 1));  // as announced, bit 0 set
    m.SetChannel(4);
    HVValue v;
    // The two bytes differ, so swapped bytes would show in the frame.
    v.value = 0x0102;
    // A caller's time text must not delay the frame (the library reads it as a send delay).
    copyTime(v.time, "01:00:00.000");
    // The expected code 0xA4 is 0xA0 with channel 4, and the identifier has bit 0 clear again
    // although it was given with the bit set.
    expectFrames(kAddr16, [&] { m.SetVoltage(v); }, {hex(idOf(kAddr16), {0xA4, 0x01, 0x02})});
    // Reading the value back shows that the module took the write, not only that the right frame
    // was on the bus.
    expectFrames(kAddr16, [&] { EXPECT_EQ(m.GetVoltageSet().value, 0x0102); }, {hex(idOf(kAddr16) | 1, {0xA4})});
}

TEST_F(ClassicBus, SixteenChannelModulesAlwaysCountSixteen)
{
    THVModul16Std m;
    attach(m, kAddrSilent, 0);  // this module reports 4 channels
    // The answer must be valid as well, so that the 16 below is known to accompany a real reply
    // and not a failed request.
    const HVDeviceInfo info = m.GetDeviceInfo();
    EXPECT_EQ(info.state, kStateValid);
    EXPECT_EQ(info.channels, 16);
    // The same module is asked through the 8-channel class, which passes on the reported count of
    // 4. This proves that the 16 above comes from the 16-channel class and not from the module's
    // answer.
    THVModul8Std asked;
    asked.SetIdentifier(idOf(kAddrSilent));
    EXPECT_EQ(asked.GetDeviceInfo().channels, 4);
}
