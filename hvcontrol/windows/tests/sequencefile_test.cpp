// The sequence-file reader: entries of good files, and every kind of fault named by line and token with
// no entry given.
#include "windows/sequencefile.h"

#include <gtest/gtest.h>

using hvcontrol::parseSequenceFile;

namespace {

// Checks the parser by comparing its steps as plain int triples, which entries() builds so that a
// whole file is tested with one comparison. One test holds input that must be accepted, the other
// a table of faults with their positions and the size limit of a file.
std::vector<std::array<int, 3>> entries(const hvcontrol::SequenceFile &f)
{
    std::vector<std::array<int, 3>> out;
    for (const auto &s : f.steps)
        out.push_back({s.first, s.second, s.third});
    return out;
}

}  // namespace

TEST(SequenceFile, ReadsEntriesAcrossLinesAndLineEnds)
{
    using E = std::vector<std::array<int, 3>>;
    EXPECT_EQ(entries(parseSequenceFile("1 1000 5\n2 2000 6\n")), (E{{1, 1000, 5}, {2, 2000, 6}}));
    // Line breaks separate tokens like blanks; CR LF, tabs and leading zeros are fine.
    EXPECT_EQ(entries(parseSequenceFile("1\r\n1000\t5 2\r\n2000   6")), (E{{1, 1000, 5}, {2, 2000, 6}}));
    // A sign is allowed on zero and leading zeros add nothing, so 007 reads as 7; 255 and 65535
    // are the upper limits of A and B.
    EXPECT_EQ(entries(parseSequenceFile("255 65535 0 +0 -0 007")), (E{{255, 65535, 0}, {0, 0, 7}}));
    // Blanks alone give zero tokens, which is a multiple of three, so the file is good but has no
    // entries.
    const auto empty = parseSequenceFile(" \r\n\n");
    EXPECT_TRUE(empty.ok());
    EXPECT_TRUE(empty.steps.empty());
    // A token of exactly 99 characters is taken.
    EXPECT_TRUE(parseSequenceFile(std::string(98, '0') + "1 2 3").ok());
}

TEST(SequenceFile, FaultsNameLineAndTokenAndGiveNoEntry)
{
    struct Case {
        std::string text;
        int line, token;
        const char *says;
    };
    const Case cases[] = {
        {"1 1000", 1, 2, "not a multiple of three"},
        {"1 1000 5\n2 2000", 2, 5, "not a multiple of three"},
        {"1 1000 5\n256 0 0", 2, 4, "outside 0..255"},
        {"1 65536 5", 1, 2, "outside 0..65535"},
        {"1 2 256", 1, 3, "outside 0..255"},
        {"1 2 -1", 1, 3, "outside 0..255"},
        {"1 2 99999999999999999999999", 1, 3, "outside 0..255"},
        {"1\n\n 2x 3", 3, 2, "not a decimal integer"},
        {"1 0x10 3", 1, 2, "not a decimal integer"},
        {"1 + 3", 1, 2, "not a decimal integer"},
        {"1 2.5 3", 1, 2, "not a decimal integer"},
        {std::string("1 2 3\n4 \0 6", 11), 2, 5, "not a decimal integer"},
        {"1 2 " + std::string(100, '1'), 1, 3, "longer than 99 characters"},
    };
    for (const Case &c : cases) {
        const auto f = parseSequenceFile(c.text);
        EXPECT_FALSE(f.ok()) << c.text;
        // Some cases hold a complete entry before the fault, and that entry must be gone too.
        EXPECT_TRUE(f.steps.empty()) << c.text;
        EXPECT_EQ(f.errorLine, c.line) << c.text;
        EXPECT_EQ(f.errorToken, c.token) << c.text;
        EXPECT_NE(f.error.find(c.says), std::string::npos) << f.error;
        EXPECT_NE(f.error.find("Line " + std::to_string(c.line)), std::string::npos) << f.error;
    }
    // The limit is exclusive: 1048576 blanks are refused, one fewer is read as an empty file.
    const auto big = parseSequenceFile(std::string(hvcontrol::kSequenceFileLimit, ' '));
    EXPECT_FALSE(big.ok());
    EXPECT_TRUE(parseSequenceFile(std::string(hvcontrol::kSequenceFileLimit - 1, ' ')).ok());
}
