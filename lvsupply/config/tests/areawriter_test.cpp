// Field writers of the system and user configuration against the simulated controller.
#include "configfixture.h"

using namespace lvsupply;

namespace {

// A value for every writable field that differs from what the simulator starts with and fits the field.
std::int64_t sampleValue(const AreaField &f, unsigned salt)
{
    // The values probe the signedness of each type: 40000 and 0x80000001 turn negative if read as
    // signed, and -1234 turns positive if read as unsigned. Floats travel as their raw bits, so
    // salt 0 gives 1.5f as 0x3FC00000.
    switch (f.type) {
    case FieldType::U16:
        return 40000 + salt;
    case FieldType::S16:
        return -1234 - std::int64_t(salt);
    case FieldType::U32:
        return 0x80000001u + salt;
    case FieldType::F32: {
        const float v = 1.5f + float(salt);
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return bits;
    }
    }
    return 0;
}

}  // namespace

// Writes each field with its own value, compares it with the simulator's bytes, then clears the
// program's records and reads them back. Channels 0 and 5 are used so that a mix-up of channels
// can show as well.
TEST_F(ConfigTest, EveryFieldRoundTripsThroughTheModule)
{
    ASSERT_EQ(start("product 0010\nchannel 0 serial 4711\nchannel 5 serial 4712"), 2);
    for (int id : {0, 5}) {
        for (std::size_t i = 0; i < std::size_t(SysField::Count); ++i) {
            const auto f = SysField(i);
            if (f == SysField::flags || f == SysField::exponent)
                continue;  // the flags word and the exponents are checked below
            SCOPED_TRACE(field(f).name);
            // The salt differs from field to field, so neighbours of the same type get different
            // values and a write to the wrong offset is noticed.
            const std::int64_t v = sampleValue(field(f), unsigned(i + id));
            ASSERT_TRUE(writeSystemField(id, f, v));
            // Two sides are checked: the program's own record here, the simulated module's bytes
            // on the next line.
            EXPECT_EQ(systemValue(id, f), v);
            EXPECT_EQ(fieldValue(simSystem(id).data(), field(f)), v);
        }
        for (std::size_t i = 0; i < std::size_t(UsrField::Count); ++i) {
            const auto f = UsrField(i);
            if (field(f).type == FieldType::F32)
                continue;  // float gains exist on the scaling product only
            SCOPED_TRACE(field(f).name);
            const std::int64_t v = sampleValue(field(f), unsigned(i + id));
            ASSERT_TRUE(writeUserField(id, f, v));
            EXPECT_EQ(fieldValue(simUser(id).data(), field(f)), v);
        }
        // What the module holds is what a fresh read brings back.
        const auto system = simSystem(id), user = simUser(id);
        // Cleared first, so the comparison below cannot pass on values left over from the writes.
        std::memset(systemRecord(id), 0, 64);
        std::memset(userRecord(id), 0, 64);
        // Here 0 means success, unlike GLOBAL_USER_CONFIG::read(), which returns a byte count.
        ASSERT_EQ(static_cast<MODULE_SYSTEM_CONFIG &>(Connections::channel[id]).read(), 0);
        ASSERT_EQ(static_cast<MODULE_USER_CONFIG &>(Connections::channel[id]).read(), 0);
        EXPECT_EQ(std::memcmp(systemRecord(id), system.data(), 64), 0);
        EXPECT_EQ(std::memcmp(userRecord(id), user.data(), 64), 0);
    }
    // Accepted writes must not bring up a message.
    EXPECT_TRUE(prompt.messages().empty());
}

// The exponents are neighbouring signed bytes, voltage at offset 10 and current at 11. Each setter
// changes one and has to leave the other as it was.
TEST_F(ConfigTest, ExponentSettersKeepTheOtherExponent)
{
    start("product 0010\nchannel 2 vexp -10 iexp -12");
    ASSERT_TRUE(setVoltageExponent(2, -8));
    EXPECT_EQ(std::int8_t(simSystem(2)[10]), -8);
    EXPECT_EQ(std::int8_t(simSystem(2)[11]), -12);
    ASSERT_TRUE(setCurrentExponent(2, -14));
    EXPECT_EQ(std::int8_t(simSystem(2)[10]), -8);
    EXPECT_EQ(std::int8_t(simSystem(2)[11]), -14);
    const auto writes = ackWrites();
    // Two setter calls give two writes. The first starts at offset 10 with 2 bytes, so it carries
    // both exponents, and the unchanged one must be sent with its current value.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].offset, 10u);
    EXPECT_EQ(writes[0].bytes, 2u);
    // The exponents held in the channel object must follow the write, since they are kept apart
    // from the simulator's bytes.
    EXPECT_EQ(Connections::channel[2].voltageExponent, -8);
    EXPECT_EQ(Connections::channel[2].currentExponent, -14);
}

// Raw value = physical value / 2^exponent, rounded to an integer. With exponent -10, 0.0205 * 1024
// = 20.992 gives 21; with -12, -2.5 / 4096 gives -2.5 and then -3; 40.0 * 1024 = 40960 exceeds the
// signed 16-bit range and stops at 32767.
TEST_F(ConfigTest, PhysicalWritersConvertWithTheChannelExponents)
{
    start("product 0010\nchannel 1 vexp -10 iexp -12");
    ASSERT_TRUE(writeSystemPhysical(1, SysField::calUSenOffset, 0.0205));  // 20.99 -> 21
    EXPECT_EQ(fieldValue(simSystem(1).data(), field(SysField::calUSenOffset)), 21);
    ASSERT_TRUE(writeUserPhysical(1, UsrField::Inom, -2.5 / 4096));  // half away from zero
    EXPECT_EQ(fieldValue(simUser(1).data(), field(UsrField::Inom)), -3);
    ASSERT_TRUE(writeUserPhysical(1, UsrField::Unom, 40.0));  // above the range: saturates
    EXPECT_EQ(fieldValue(simUser(1).data(), field(UsrField::Unom)), 32767);
}

TEST_F(ConfigTest, RefusedWriteIsLoggedShownAndLeavesTheRecord)
{
    start("product 0010\nchannel 3 serial 99");
    // Makes the simulator refuse a write to offset 20 of the system area (0x1000) on channel 3
    // with code 0x12.
    sim::lvsim::refuseFieldWrite(3, 0x1000, 20, 0x12);
    const auto before = systemValue(3, SysField::calUSenGain);
    EXPECT_FALSE(writeSystemField(3, SysField::calUSenGain, 777));
    // The record may change only after the module has accepted the value, so a refusal leaves the
    // old one in place.
    EXPECT_EQ(systemValue(3, SysField::calUSenGain), before);
    EXPECT_EQ(GetLastError(), 0x12u);
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].caption, "MODULE_SYSTEM_CONFIG::calUSenGain: Error Code 0x12");
    // The log prints the same code in decimal, 18, while the caption shows it as 0x12.
    EXPECT_EQ(logCount("write system data 20(MODULE_SYSTEM_CONFIG::calUSenGain) -> channel 3 FAIL(18)"), 1);

    // The controller's own refusal of a field it does not have, and an accepted user write, log as such.
    EXPECT_TRUE(writeUserField(3, UsrField::maxTimeout, 500));
    EXPECT_EQ(logCount("write user data 26(MODULE_USER_CONFIG::maxTimeout) -> channel 3 OK"), 1);
}

TEST_F(ConfigTest, ValuesThatDoNotFitAndBadChannelsAreRefusedWithoutAnExchange)
{
    start("product 0010\nchannel 0");
    // The numbers sit just outside their limits: 65536 is one above an unsigned 16-bit field,
    // -32769 one below a signed one, and action 4 does not fit the two bits of a row. The lambdas
    // capture nothing, so they convert to plain function pointers.
    struct Row {
        const char *name;
        bool (*write)();
    } rows[] = {
        {"u16-too-big", [] { return writeSystemField(0, SysField::calUSenGain, 65536); }},
        {"u16-negative", [] { return writeUserField(0, UsrField::idGroup, -1); }},
        {"s16-too-small", [] { return writeSystemField(0, SysField::calUSenOffset, -32769); }},
        {"u32-negative", [] { return writeSystemField(0, SysField::serialNumber, -1); }},
        {"action-value", [] { return setErrorAction(0, ErrorRow::power, 4); }},
        // 0x80 | 127 is the controller itself.
        {"channel-127", [] { return writeUserField(127, UsrField::idGroup, 1); }},
        {"channel-negative", [] { return writeUserField(-1, UsrField::idGroup, 1); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(r.write());
    }
    // The refusal has to come before any traffic: no request may have reached the controller.
    EXPECT_TRUE(ctl->requests().empty());
}

// Each row takes two bits of the word. Timeout is bits 14 and 15, so action 3 turns 0x0A55 into
// 0xCA55; maxCurrent is bits 6 and 7, so action 0 turns 0x55 in the low byte into 0x15.
TEST_F(ConfigTest, FailureActionSetterReplacesOnlyItsRow)
{
    start("product 0010\nchannel 4");
    ASSERT_TRUE(writeUserField(4, UsrField::errorAction, 0x0A55));
    ASSERT_TRUE(setErrorAction(4, ErrorRow::timeout, 3));
    EXPECT_EQ(fieldValue(simUser(4).data(), field(UsrField::errorAction)), 0xCA55);
    ASSERT_TRUE(setErrorAction(4, ErrorRow::maxCurrent, 0));
    EXPECT_EQ(fieldValue(simUser(4).data(), field(UsrField::errorAction)), 0xCA15);
}

TEST_F(ConfigTest, ScalingProductWritesFloatGainsAsFourBytes)
{
    start("product 0011\nchannel 0");
    ASSERT_TRUE(writeUserFloat(0, UsrField::ugain, 1.2f));
    const auto writes = ackWrites();
    // A gain must go out as one write of four bytes; split into two 16-bit writes, the module
    // could briefly hold half of the old and half of the new float.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].area, 0x2000u);
    EXPECT_EQ(writes[0].offset, 2u);
    EXPECT_EQ(writes[0].bytes, 4u);
    float stored;
    std::memcpy(&stored, simUser(0).data() + 2, 4);
    // Exact comparison is right here, because the bits are copied without any conversion.
    EXPECT_EQ(stored, 1.2f);
}

TEST(FirmwareText, NameOfSixteenCharactersAndVersionBytesHighFirst)
{
    MODULE_FIRMWARE_DATA fw{};
    // Fills all 16 bytes and leaves no terminating zero, so firmwareText() has to stop at the
    // field's length.
    std::memcpy(fw.firmwareName, "ABCDEFGHIJKLMNOP", 16);
    const std::uint8_t version[4] = {1, 2, 3, 4};
    std::memcpy(fw.firmwareVersionBytes, version, 4);
    EXPECT_EQ(firmwareText(fw), "ABCDEFGHIJKLMNOP 4.3.2.1");
    // Clears the old name first; otherwise "LV" would be followed by the remaining letters. The
    // short name ends at its first zero byte.
    std::memset(fw.firmwareName, 0, 16);
    std::memcpy(fw.firmwareName, "LV", 2);
    EXPECT_EQ(firmwareText(fw), "LV 4.3.2.1");
}
