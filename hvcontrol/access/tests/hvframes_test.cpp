// Identifier word, frame builders and value decoders.
#include "access/hvframes.h"
#include "access/modul24shp.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace hvcontrol::access;

namespace {
// The list may hold at most the eight data bytes of a CAN frame; len serves as the write index and
// ends up as the byte count.
CanMsg answer(std::initializer_list<uint8_t> bytes)
{
    CanMsg m{};
    for (uint8_t b : bytes)
        m.data[m.len++] = b;
    return m;
}
}  // namespace

TEST(Frames, IdentifierWordClearsBitZeroAndCarriesTheLine)
{
    EXPECT_EQ(identifierWord(0, 0x219), 0x218);
    // The line number fills bits 12 to 15: 3 << 12 | 0x218 gives 0x3218.
    EXPECT_EQ(identifierWord(3, 0x219), 0x3218);
    EXPECT_EQ(identifierWord(0x13, 0x7FF), 0x37FE);  // line masked to 4 bits, bit 11 dropped
    // The address sits in bits 3 to 8: 0x218 >> 3 is 67, and the low six bits of 67 are 3.
    EXPECT_EQ(moduleAddress(0x3218), 3u);
    EXPECT_EQ(moduleAddress(0x1F8), 63u);  // bit 9 clear: an unsolicited report of address 63
}

TEST(Frames, BuildersPutValuesMostSignificantFirst)
{
    const CanMsg w24 = write24(0xA2, 0x012345);
    EXPECT_EQ(w24.len, 4);
    EXPECT_EQ(0, memcmp(w24.data, "\xA2\x01\x23\x45", 4));
    // 500 is 0x01F4, so 0x01 goes out before 0xF4.
    const CanMsg w16 = write16(0xA7, 500);
    EXPECT_EQ(w16.len, 3);
    EXPECT_EQ(0, memcmp(w16.data, "\xA7\x01\xF4", 3));
    EXPECT_EQ(write8(0xC0, 0x85).len, 2);
    EXPECT_EQ(readRequest(0x8F).len, 1);
}

TEST(Frames, DecodesValueEncodings)
{
    // The encoded word 0x8100 loses bit 15, which leaves 0x0100.
    EXPECT_EQ(decodeFilter(answer({0xF0, 0x81, 0x00})), 0x0100);
    // A two-byte value counts in steps of 200: 0x012C is 300, and 300 * 200 gives 60000. A
    // three-byte value is taken as it stands, so 0x004E20 is 20000.
    EXPECT_EQ(decodeRampLong(answer({0xD0, 0x01, 0x2C})), 60000u);
    EXPECT_EQ(decodeRampLong(answer({0xD0, 0x00, 0x0A})), 2000u);
    EXPECT_EQ(decodeRampLong(answer({0xD0, 0x00, 0x4E, 0x20})), 20000u);
    EXPECT_EQ(decode24(answer({0x80, 0x98, 0x96, 0x80})), 10000000u);
}

TEST(Frames, NominalValues)
{
    // Voltage and current each come as a mantissa and a signed power of ten. In the first row 0xFD
    // is -3, so 3e-3 A becomes 3000000 nA, and 6e3 gives 6000 V. The other rows fix what happens
    // when a result is too small or too large for its field.
    struct Case {
        const char *name;
        uint8_t vm, ve, im, ie;
        uint16_t volts;
        uint64_t nanoamps;
    } cases[] = {
        {"6kV-3mA", 6, 3, 3, 0xFD, 6000, 3000000},
        {"30V-microamps", 30, 0, 50, 0xFA, 30, 50000},
        {"exponent-below-0x80-is-zero", 5, 1, 9, 0x7F, 50, 0},
        {"sub-nanoamp-truncates", 25, 0, 25, 0xF6, 25, 2},  // 25e-10 A = 2.5 nA
        {"voltage-truncated-to-16-bits", 100, 3, 1, 0xF7, uint16_t(100000 & 0xFFFF), 1},
        {"huge-voltage-exponent", 7, 200, 255, 0xFF, 0, 25500000000ull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HVNominal n;
        decodeNominal(answer({0xF4, c.vm, c.ve, c.im, c.ie}), n);
        EXPECT_EQ(n.voltage, c.volts);
        EXPECT_EQ(n.current, c.nanoamps);
    }
}

TEST(Frames, DeviceInformation)
{
    HVDeviceInfo info;
    // The serial bytes 00 AB CD print as lower-case hex without their leading zeros.
    decodeDeviceInfo(answer({0xE0, 0x00, 0xAB, 0xCD, 0x03, 0x21, 8}), info);
    EXPECT_STREQ(info.serial, "abcd");
    EXPECT_STREQ(info.release, "3.21");
    EXPECT_EQ(info.flag, 1);
    EXPECT_EQ(info.channels, 8);

    // The same record is decoded again, so the longer serial must replace the old one completely.
    // The upper nibble of 0x1A does not show in the release text.
    decodeDeviceInfo(answer({0xE0, 0xFF, 0xFF, 0xFF, 0x1A, 0xA0, 16}), info);
    EXPECT_STREQ(info.serial, "ffffff");
    EXPECT_STREQ(info.release, ":.:0");  // nibbles above 9 follow '9' in the character set
    EXPECT_EQ(info.flag, 0);
}

TEST(Frames, SanitizedShortAnswerNeverShowsStaleBytes)
{
    CanMsg m = answer({0xE0, 1, 2, 3, 4, 5, 6, 7});
    // Cutting len alone would leave the bytes 2 to 7 written above in the data.
    m.len = 2;
    sanitizeAnswer(m);
    EXPECT_EQ(m.data[1], 1);
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(m.data[i], 0);
    m.len = 200;  // a library that reports more than 8 bytes
    sanitizeAnswer(m);
    EXPECT_EQ(m.len, 8);
}

TEST(Frames, TimeTextsAreCutToTheRecord)
{
    HVValue v;
    copyTime(v.time, "12:34:56.789.123456789012345");
    EXPECT_EQ(strlen(v.time), sizeof v.time - 1);
    copyTime(v.time, nullptr);
    EXPECT_STREQ(v.time, "");
}

TEST(Frames, CommandObjectsTakeTheLineOfTheHardwareDialog)
{
    struct Line : CanHardwareService {
        uint16_t GetCANLine() const override { return 5; }
    } line;
    THVModul24SHP m;
    EXPECT_EQ(m.GetIdentifier(), 0);
    Services::setCanHardware(&line);
    // m was built before the service was set, so the line is looked up on the call and not kept
    // from construction.
    EXPECT_EQ(m.GetIdentifier(), 0x5000);
    m.SetIdentifier(0x231);
    EXPECT_EQ(m.GetIdentifier(), 0x5230);
    EXPECT_EQ(m.GetChannel(), 1);
    EXPECT_EQ(m.ChannelNames[7][0], ' ');
    // The service holds a pointer to a local object and must let go of it before the test returns.
    Services::clear();
}

TEST(Frames, MarkReadStampsSuccessAndKeepsValueAndTimeOnFailure)
{
    HVValue record;
    record.value = 7;
    std::strcpy(record.time, "old");
    EXPECT_FALSE(markRead(record, false, "new"));
    EXPECT_EQ(record.state, 0);
    EXPECT_EQ(record.value, 7u);
    EXPECT_STREQ(record.time, "old");

    EXPECT_TRUE(markRead(record, true, "12:00:00"));
    EXPECT_EQ(record.state, kStateValid);
    EXPECT_STREQ(record.time, "12:00:00");
}

TEST(Frames, PowersOfTenForNominalDecoding)
{
    EXPECT_EQ(pow10u(-3), 1u);
    EXPECT_EQ(pow10u(0), 1u);
    EXPECT_EQ(pow10u(4), 10000u);
    // The largest power of ten that fits in 64 bits, whose limit is about 1.8e19.
    EXPECT_EQ(pow10u(19), 10000000000000000000ull);
}
