// The S-record reader: what it accepts, what it refuses before anything is sent, and the header texts.
#include "service/firmware/srecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvcontrol::firmware;

namespace {

// One record with a correct checksum.
std::string rec(char type, uint32_t address, const std::string &data, int addressBytes = 2)
{
    // Address bytes go in with the highest first: 0x1000 in two bytes becomes 10 00.
    std::string body;
    for (int i = addressBytes - 1; i >= 0; --i)
        body.push_back(char(address >> (8 * i)));
    body += data;
    // The count covers address, data and the checksum byte itself, hence the added one.
    const int count = int(body.size()) + 1;
    // The checksum includes the count byte, so the sum starts with it.
    unsigned sum = unsigned(count);
    char buf[8];
    std::string out = "S";
    out.push_back(type);
    snprintf(buf, sizeof buf, "%02X", count);
    out += buf;
    // Unsigned, because a byte such as 0xFF in a signed char would be negative, spoil the sum and
    // print as eight digits.
    for (unsigned char c : body) {
        sum += c;
        snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    // Ones' complement of the low byte of the sum. For kData the sum is 07+10+00+01+02+03+04 = 21
    // in hexadecimal, which gives DE.
    snprintf(buf, sizeof buf, "%02X", (~sum) & 0xFF);
    return out + buf;
}

// Yields S107100001020304DE, 18 characters; the tests below damage single characters of it by
// index.
const std::string kData = rec('1', 0x1000, std::string("\x01\x02\x03\x04", 4));
const std::string kEnd = rec('9', 0, "");

}  // namespace

TEST(SRecordReader, LineEndVariantsGiveTheSameRecords)
{
    // The third variant has no line end at all, so there the reader can find the end of a record
    // only from its byte count.
    const std::vector<std::string> files = {kData + "\r\n" + kEnd + "\r\n", kData + "\n" + kEnd + "\n", kData + kEnd,
                                            kData + "\r\n" + kEnd};
    for (const std::string &content : files) {
        SCOPED_TRACE(content);
        const SRecordFile f = SRecordFile::parse(content);
        ASSERT_TRUE(f.ok()) << f.error();
        ASSERT_EQ(f.records().size(), 2u);
        EXPECT_EQ(f.records()[0].text, kData);
        // A zero-based position in the file content, pointing at the last checksum digit: 17 for
        // the 18 characters of kData.
        EXPECT_EQ(f.records()[0].lastPosition, int(kData.size()) - 1);
        EXPECT_EQ(f.records()[0].addressText, "1000");
        EXPECT_EQ(f.records()[0].data, (std::vector<uint8_t>{1, 2, 3, 4}));
        EXPECT_TRUE(f.records()[1].isEnd());
        EXPECT_TRUE(f.hasEnd());
    }
}

TEST(SRecordReader, AcceptsLowerCaseDigitsAndAllAddressWidths)
{
    std::string lower = kData;
    for (char &c : lower)
        c = char(tolower(c));
    // Lowering also changed the record mark; it is restored so that the hexadecimal digits are the
    // only difference.
    lower[0] = 'S';
    // The S5 record between data and end must not make the file fail, although it carries no data.
    const SRecordFile f = SRecordFile::parse(lower + "\n" + rec('2', 0x12345, "ab", 3) + "\n" +
                                             rec('3', 0xA0001234, "c", 4) + "\n" + rec('5', 3, "") + "\n" + kEnd);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f.records()[1].address, 0x12345u);
    EXPECT_EQ(f.records()[2].address, 0xA0001234u);
}

TEST(SRecordReader, RefusesMalformedFilesWithTheLine)
{
    std::string badSum = kData;
    // Picks a digit that surely differs from the old one; here DE becomes D0.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    std::string badDigit = kData;
    // Index 9 is reported as column 10, since columns in messages count from one.
    badDigit[9] = 'G';
    std::string badCount = kData;
    // Index 3 is the low digit of the count. 07 becomes 08, still a valid digit, so the length
    // check has to catch it.
    badCount[3] = char(badCount[3] + 1);
    // Two characters for the type, two for the count, four for the address, 246 for the data and
    // two for the checksum make 256, one above the limit.
    const std::string tooLong = rec('1', 0, std::string(123, 'x'));  // 256 characters
    // The error is compared as a whole text, including the line number, which counts from one.
    struct Case {
        const char *name;
        std::string content;
        const char *error;
    } cases[] = {
        {"checksum", kData + "\n" + badSum + "\n" + kEnd, "line 2: checksum error"},
        {"hex-digit", badDigit + "\n" + kEnd, "line 1: not a hexadecimal digit at column 10"},
        {"count", badCount + "\n" + kEnd, "line 1: byte count does not match the record length"},
        {"type-s4", "S4030000FC\n" + kEnd, "line 1: unknown record type S4"},
        {"lone-cr", kData + "\r" + kEnd, "line 1: carriage return without line feed"},
        {"text-between", kData + "\n;comment\n" + kEnd, "line 2: record does not start with 'S'"},
        {"too-long", tooLong + "\n" + kEnd, "line 1: record longer than 255 characters"},
        {"short", "S1\n", "line 1: record too short"},
        {"empty", "", "no records"},
        {"blank-lines-only", "\r\n\n", "no records"},
        // Two files joined: the data of the second would never reach a module.
        {"data-after-s9", kData + "\n" + kEnd + "\n" + rec('1', 0x2000, "ab") + "\n" + kEnd,
         "line 3: data record after the end record of line 2"},
        {"s3-data-after-s7", rec('7', 0, "", 4) + "\n" + rec('3', 0x2000, "ab", 4), "line 2: data record after the end record of line 1"},
    };
    // The trace adds the case name to a failure, as all cases share the same two checks.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SRecordFile f = SRecordFile::parse(c.content);
        EXPECT_FALSE(f.ok());
        EXPECT_EQ(f.error(), c.error);
    }
    // Records have an even number of characters: 254 is the longest within 255.
    EXPECT_TRUE(SRecordFile::parse(rec('1', 0, std::string(122, 'x')) + kEnd).ok());
}

TEST(SRecordReader, HeaderTextEndsAtTheFirstZeroByteWithinItsRecord)
{
    // The explicit length of 9 keeps the zero and the 0xFF behind it; built from the literal
    // alone, the string would stop at the zero.
    const SRecordFile f = SRecordFile::parse(rec('1', 0xFE20, std::string("ZXR-8CH\0\xFF", 9)) + "\n" +
                                             rec('1', 0xfe20, "no-zero") + "\n" + rec('2', 0xFE2000, std::string("\0", 1), 3) +
                                             "\n" + kData + "\n" + kEnd);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_TRUE(f.records()[0].isHeader);
    EXPECT_EQ(f.records()[0].headerText, "ZXR-8CH");
    EXPECT_TRUE(f.records()[1].isHeader);  // lower-case address digits
    // Without a zero byte in the record there is no text at all, which is distinct from the empty
    // text expected further down.
    EXPECT_FALSE(f.records()[1].headerText.has_value());
    // An S2 record at FE2000: the text starts right after the first four address characters.
    EXPECT_TRUE(f.records()[2].isHeader);
    // The third address byte, 00, is already read as text and ends it at once, so the result is
    // present but empty.
    EXPECT_EQ(f.records()[2].headerText, "");
    EXPECT_FALSE(f.records()[3].isHeader);
}

TEST(SRecordReader, CountsPiecesOf79CharactersOrOneLine)
{
    EXPECT_EQ(countPieces(""), 0u);
    EXPECT_EQ(countPieces("abc\n"), 1u);
    EXPECT_EQ(countPieces("abc\ndef"), 2u);
    EXPECT_EQ(countPieces(std::string(79, 'x')), 1u);
    // The first 79 characters fill a piece before the line end is reached.
    EXPECT_EQ(countPieces(std::string(79, 'x') + "\n"), 2u);  // the line end starts a piece of its own
    // Here the line end is the 79th character and still fits into the piece.
    EXPECT_EQ(countPieces(std::string(78, 'x') + "\n"), 1u);
    // 160 = 79 + 79 + 2, so a short third piece remains.
    EXPECT_EQ(countPieces(std::string(160, 'x')), 3u);
    // Data alone leaves the end flag unset.
    EXPECT_FALSE(SRecordFile::parse(kData + "\n").hasEnd());
}
