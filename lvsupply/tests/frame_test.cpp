// Request frames and checksums, answer lengths and value conversions.
#include "channels.h"
#include "communicate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using lvsupply::frame::answerLength;
using lvsupply::frame::buildRequest;

namespace {

// Checks the byte-level rules of the link without any device: each table row feeds fixed inputs to
// the frame or conversion functions and compares the result with literal bytes or numbers. The
// frame tests go from building a request, through its checksum and the length to expect back, to
// judging a received answer. The conversion tests cover raw 16-bit values scaled by a power of
// two, in a clamping and a refusing form. No state is shared between the tests, so their order
// does not matter.
struct FrameCase {
    const char *name;
    std::uint8_t idModGrp;
    bool read;
    std::uint8_t idCmd;
    bool extended;
    // Sent low byte first in three bytes, of which only 18 bits are kept: 0x3F7F70 goes out as 70
    // 7F 03.
    std::uint32_t idX;
    std::vector<std::uint8_t> payload;  // writes; for reads only its size counts
    int readBytes;
    std::vector<std::uint8_t> expected;
};

TEST(Frames, RequestBytesAndChecksums) {
    // The second byte packs the command: bit 7 for a read, idCmd in bits 4 to 6, bit 3 for
    // extended, and half the byte count in the low three bits. An extended write of 2 bytes with
    // idCmd 3 thus gives 0x39.
    const FrameCase cases[] = {
        {"presence-word-channel0", 0xFF, true, 2, true, 36898, {}, 4, {0xFF, 0xAA, 0x22, 0x90, 0x00, 0xBD}},
        {"direct-probe-channel5", 0x85, true, 4, false, 0, {}, 2, {0x85, 0xC1, 0x1E}},
        {"sysconfig-chunk-channel3", 0x83, true, 2, true, 0x1000, {}, 8, {0x83, 0xAC, 0x00, 0x10, 0x00, 0x65}},
        {"ack-write-offset10-channel3", 0x83, false, 3, true, 0x1100A, {0xF6, 0xF5}, 0,
         {0x83, 0x39, 0x0A, 0x10, 0x01, 0xF6, 0xF5, 0xF8}},
        {"switch-channel2-on", 0x82, false, 3, false, 0, {0x01, 0x00}, 0, {0x82, 0x31, 0x01, 0x00, 0xE8}},
        {"switch-group2-off", 0x02, false, 3, false, 0, {0x02, 0x00}, 0, {0x02, 0x31, 0x02, 0x00, 0x6B}},
        {"firmware-version-block", 0xFF, true, 2, true, 0x3F7F70, {}, 8, {0xFF, 0xAC, 0x70, 0x7F, 0x03, 0x05}},
        {"identity-0x01234567-to-7", 0x48, false, 0, true, 0x01234567 & 0x3FFFF, {0x07, 0x00, 0x01, 0x00}, 0,
         {0x48, 0x0A, 0x67, 0x45, 0x03, 0x07, 0x00, 0x01, 0x00, 0x3F}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t out[16];
        // A read request carries no data, so its size shows only in the command byte.
        const int bytes = c.read ? c.readBytes : static_cast<int>(c.payload.size());
        const std::size_t n = buildRequest(out, c.idModGrp, c.read, c.idCmd, c.extended, c.idX, bytes,
                                           c.payload.empty() ? nullptr : c.payload.data());
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + n), c.expected);
    }
}

TEST(Frames, ChecksumOfReadRequestHeader) {
    const std::uint8_t header[] = {0x85, 0xC4};
    // The checksum is the XOR of the bytes, seeded with 0x5A: 0x5A ^ 0x85 ^ 0xC4 = 0x1B.
    EXPECT_EQ(lvsupply::frame::checksum(header, 2), 0x1B);
    const std::uint8_t answer[] = {0x82, 0x36, 0xEE};
    EXPECT_TRUE(lvsupply::frame::answerValid(answer, 3));
    const std::uint8_t bad[] = {0x82, 0x36, 0xEF};
    std::uint8_t remainder = 0;
    EXPECT_FALSE(lvsupply::frame::answerValid(bad, 3, &remainder));
    // The remainder is the XOR of the received and the computed checksum, here 0xEF ^ 0xEE.
    EXPECT_EQ(remainder, 0x01);
}

TEST(Frames, AnswerLengthsPerOperation) {
    EXPECT_EQ(answerLength(true, false, 8, false), 11u);  // read of 8
    // The three idX bytes come back too: 2 header + 3 idX + 8 data + 1 checksum.
    EXPECT_EQ(answerLength(true, true, 8, false), 14u);   // readx of 8
    EXPECT_EQ(answerLength(false, false, 2, false), 3u);  // write
    EXPECT_EQ(answerLength(false, true, 8, false), 6u);   // writex
    EXPECT_EQ(answerLength(false, true, 2, true), 8u);    // wrdx
}

// Length and checksum first; then the payload must lie inside the answer: an answer to a request
// without idX that says the idX bytes follow is refused, one to an extended request is taken.
TEST(Frames, AnswerChecks) {
    using lvsupply::frame::AnswerCheck;
    auto withChecksum = [](std::vector<std::uint8_t> a) {
        a.push_back(lvsupply::frame::checksum(a.data(), a.size()));
        return a;
    };
    const auto plain = withChecksum({0x80, 0xC6, 1, 2, 3, 4, 5, 6, 7, 8});
    // Bit 3 of the second byte announces idX bytes. With them, 11 bytes leave room for only 5 of
    // the 8 payload bytes, although length and checksum are right.
    const auto claimsIdX = withChecksum({0x80, 0xCE, 1, 2, 3, 4, 5, 6, 7, 8});
    const auto extended = withChecksum({0xFF, 0xAE, 0x00, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    auto corrupt = plain;
    corrupt.back() ^= 0x40;
    struct Row {
        const char *name;
        std::vector<std::uint8_t> answer;
        std::size_t got, expected, payload;
        AnswerCheck check;
    } rows[] = {
        {"plain read", plain, 11, 11, 8, AnswerCheck::Accepted},
        {"short", plain, 10, 11, 8, AnswerCheck::WrongLength},
        {"bad checksum", corrupt, 11, 11, 8, AnswerCheck::WrongChecksum},
        {"idX bytes on a plain read", claimsIdX, 11, 11, 8, AnswerCheck::Inconsistent},
        {"extended read", extended, 14, 14, 8, AnswerCheck::Accepted},
    };
    for (const auto &r : rows) {
        std::uint8_t remainder = 0;
        EXPECT_EQ(lvsupply::frame::checkAnswer(r.answer.data(), r.got, r.expected, r.payload, &remainder), r.check)
            << r.name;
        // A wrong length must leave the remainder untouched, so the length has to be judged before
        // the checksum.
        EXPECT_EQ(remainder, r.check == AnswerCheck::WrongChecksum ? 0x40 : 0) << r.name;
    }
}

TEST(Conversions, RawAndPhysicalWithExponents) {
    KEB k;
    k.voltageExponent = -10;
    k.currentExponent = -12;
    EXPECT_DOUBLE_EQ(k.rawToVoltage(1024), 1.0);
    EXPECT_DOUBLE_EQ(k.rawToCurrent(4096), 1.0);
    // Values out of range clamp to the int16 limits (40 V would be 40960), and halves round away
    // from zero, so 2.5 gives 3 and -2.5 gives -3.
    struct Case {
        double volts;
        std::int16_t raw;
    } cases[] = {
        {1.0, 1024},
        {40.0, 32767},
        {-40.0, -32768},
        {32767.0 / 1024, 32767},
        {-32768.0 / 1024, -32768},
        {2.5 / 1024, 3},
        {-2.5 / 1024, -3},
        {0.4 / 1024, 0},
        {std::numeric_limits<double>::infinity(), 32767},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.volts);
        EXPECT_EQ(k.voltageToRaw(c.volts), c.raw);
    }
    EXPECT_EQ(k.currentToRaw(1.0), 4096);
}

TEST(Conversions, CheckedFormRefusesWhatDoesNotFit) {
    // A sentinel that shows a refused conversion does not write its output.
    std::int16_t out = 77;
    EXPECT_FALSE(lvsupply::physicalToRawChecked(std::nan(""), -10, &out));
    EXPECT_FALSE(lvsupply::physicalToRawChecked(std::numeric_limits<double>::infinity(), -10, &out));
    EXPECT_FALSE(lvsupply::physicalToRawChecked(40.0, -10, &out));
    EXPECT_EQ(out, 77);
    EXPECT_TRUE(lvsupply::physicalToRawChecked(-2.5 / 1024, -10, &out));
    EXPECT_EQ(out, -3);
}

}  // namespace
