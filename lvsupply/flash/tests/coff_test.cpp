// COFF reader against images the writer makes: versions, byte order, unit sizes, loadability, and
// files whose tables or data do not fit (refused before anything is allocated or read past).
#include "coff.h"
#include "coffwriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using sim::lvsim::CoffImage;

namespace {

// Builds COFF images in memory, writes them to temporary files and checks what the reader reports
// about them. c28xImage gives a well-formed four-section image; the tests read it back as it is or
// spoil one field before writing it. withCoff opens a file, runs the checks on the handle and
// closes it again, while the refusal test calls CoffOpen directly to compare error codes. File
// names carry the process id, so parallel test programs stay apart, but the same name within one
// process is overwritten.
std::string tempPath(const std::string &name) {
    const char *t = std::getenv("OVRA_TEST_TMP");
    std::string dir = t && *t ? t : "/tmp";
    std::filesystem::create_directories(dir);
    return dir + "/coff-" + std::to_string(::getpid()) + "-" + name;
}

// A failed write is recorded as a test failure, yet the path is still returned and the test goes
// on.
std::string writeImage(const CoffImage &img, const std::string &name) {
    const std::string path = tempPath(name);
    EXPECT_TRUE(img.write(path));
    return path;
}

std::string writeBytes(const std::vector<std::uint8_t> &bytes, const std::string &name) {
    const std::string path = tempPath(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anyone opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return path;
}

// Opens, runs f on the handle and closes whatever the result.
template <typename F>
int withCoff(const std::string &path, F f) {
    CoffHndl h = nullptr;
    const int rc = CoffOpen(path.c_str(), nullptr, &h);
    if (rc == COFF_OK)
        f(h);
    // Also runs after a failed open, because CoffOpen hands out a handle even then.
    CoffClose(h);
    return rc;
}

// Each section stands for one case: .text is loadable, .cinit has data but the copy flag, .bss has
// a size but no data, and .version has a name of exactly eight characters.
CoffImage c28xImage(int version, bool swapped) {
    CoffImage img;
    img.version = version;
    img.byteSwapped = swapped;
    img.entryPoint = 0x3F7FF6;
    CoffImage::Section text;
    text.name = ".text";
    text.address = 0x3E8000;
    text.data.assign(512, 0x5A);
    // Sizes count 16-bit units here: 0x100 units are the 512 bytes above.
    text.sizeUnits = 0x100;
    img.sections.push_back(text);
    // 400 words are 800 bytes, more than .text has, so a reader that overlooked the copy flag
    // would name this section as the largest loadable one.
    img.addWords(".cinit", 0x3F1000, std::vector<std::uint16_t>(400, 1)).flags = STYP_COPY;
    CoffImage::Section bss;
    bss.name = ".bss";
    bss.address = 0x8000;
    bss.flags = STYP_BSS;
    bss.sizeUnits = 0x80;
    img.sections.push_back(bss);
    img.addWords(".version", 0x3F7F70, std::vector<std::uint16_t>(16, 0x4142));
    return img;
}

}  // namespace

TEST(Coff, ReadsEveryVersionInEitherByteOrder) {
    for (int version : {0, 1, 2}) {
        for (bool swapped : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(version) + (swapped ? " swapped" : ""));
            const auto path = writeImage(c28xImage(version, swapped), "v" + std::to_string(version) + std::to_string(swapped));
            const int rc = withCoff(path, [&](CoffHndl h) {
                const CoffHeader &hd = h->header;
                // Versions 0, 1 and 2 are expected as 0xC0, 0xC1 and 0xC2.
                EXPECT_EQ(hd.version, version == 0 ? 0xC0 : 0xC0 + version);
                EXPECT_EQ(hd.targetId, 0x9D);
                EXPECT_EQ(hd.byteSwapped, swapped);
                EXPECT_EQ(hd.entryPoint, 0x3F7FF6u);
                // A failed ASSERT leaves only this lambda, which keeps the checks below from
                // indexing missing sections, and withCoff still closes the handle.
                ASSERT_EQ(hd.sectionCount, 4);
                // 0x100 units of a C28x image are 512 bytes.
                EXPECT_EQ(CoffUnitsToBytes(h, hd.sections[0].size), 512u);
                EXPECT_EQ(CoffIsLoadable(h, 1), COFF_OK);
                EXPECT_EQ(CoffIsLoadable(h, 2), COFF_ERR_NOT_LOADABLE);  // copy flag, whatever its size
                EXPECT_EQ(CoffIsLoadable(h, 3), COFF_ERR_NOT_LOADABLE);  // no raw data
                EXPECT_EQ(CoffIsLoadable(h, 4), COFF_OK);
                // The functions count sections from 1, while the sections array starts at 0. So 0
                // and 5 both lie outside the four sections and are simply not loadable.
                EXPECT_EQ(CoffIsLoadable(h, 0), COFF_ERR_NOT_LOADABLE);
                EXPECT_EQ(CoffIsLoadable(h, 5), COFF_ERR_NOT_LOADABLE);
                EXPECT_EQ(hd.cinitIndex, 2);
                EXPECT_EQ(hd.bssIndex, 3);
                // Also counted from 1: this is .text with its 512 bytes, not the bigger .cinit.
                EXPECT_EQ(hd.largestLoadableIndex, 1);
                EXPECT_EQ(hd.largestLoadableBytes, 512u);
                EXPECT_EQ(hd.sections[3].virtualAddress, 0x3F7F70u);
                // An 8-character name fills its field without a NUL.
                EXPECT_TRUE(CoffSectionNameIs(hd.sections[3], ".version"));
                EXPECT_TRUE(CoffSectionNameStartsWith(hd.sections[3], ".version"));
                // The name must match in full: a shorter one is refused here, a longer one on the
                // next line.
                EXPECT_FALSE(CoffSectionNameIs(hd.sections[3], ".versio"));
                EXPECT_FALSE(CoffSectionNameIs(hd.sections[0], ".text2"));
                std::uint8_t buf[40];
                std::uint64_t n = 0;
                // The buffer holds 40 bytes but the section only 16 words, so the read is cut to
                // 32 and still succeeds.
                EXPECT_EQ(CoffReadSection(h, 4, buf, 0, sizeof buf, &n), COFF_OK);
                EXPECT_EQ(n, 32u);
                // The word 0x4142 lies low byte first in the data, and this holds for the swapped
                // images too.
                EXPECT_EQ(buf[0], 0x42);
                EXPECT_EQ(buf[1], 0x41);
                // Starting at 30 of 32 bytes leaves 2 to read. Starting at 32, just past the last
                // byte, is an error and not an empty read.
                EXPECT_EQ(CoffReadSection(h, 4, buf, 30, sizeof buf, &n), COFF_OK);
                EXPECT_EQ(n, 2u);
                EXPECT_EQ(CoffReadSection(h, 4, buf, 32, 1, &n), COFF_ERR_OUTSIDE);
                EXPECT_EQ(CoffReadSection(h, 9, buf, 0, 1, &n), COFF_ERR_INDEX);
            });
            // If the open failed, the lambda would not run and none of its checks would count;
            // this line catches that.
            EXPECT_EQ(rc, COFF_OK);
        }
    }
}

// 64 units show every unit size as a whole number of bytes: 8 means one bit per unit, 64 one byte,
// 128 two and 256 four. Targets 0x94 and 0x9A still open, but their units convert to 0 bytes.
TEST(Coff, BytesPerUnitFollowTheTarget) {
    struct Row {
        std::uint16_t target;
        std::uint64_t bytesFor64Units;
    } rows[] = {{0x90, 8}, {0x91, 64}, {0x95, 64}, {0x99, 64}, {0x9C, 64}, {0x92, 128},
                {0x98, 128}, {0x9D, 128}, {0x93, 256}, {0x94, 0}, {0x9A, 0}};
    for (const auto &row : rows) {
        CoffImage img;
        img.targetId = row.target;
        const auto path = writeImage(img, "target");
        SCOPED_TRACE(row.target);
        EXPECT_EQ(withCoff(path, [&](CoffHndl h) { EXPECT_EQ(CoffUnitsToBytes(h, 64), row.bytesFor64Units); }), COFF_OK);
    }
}

// Each image breaks one thing, so the expected code can be tied to that one cause.
TEST(Coff, RefusesFilesThatAreNotCoffOrDoNotFit) {
    const std::string text = "This is a plain text file, certainly not an object file.\n";
    struct Row {
        const char *name;
        std::string path;
        int expected;
    };
    CoffImage tooManySections = c28xImage(2, false);
    tooManySections.sectionCountOverride = 0xFFFF;  // a section table far past the end of the file
    CoffImage dataPastEnd = c28xImage(2, false);
    // The section has 0x200 bytes: 0xFFFFFF00 + 0x200 is 0x100000100, which cut to 32 bits becomes
    // 0x100 and would seem to lie inside the file.
    dataPastEnd.sections[0].rawPosition = 0xFFFFFF00;  // 32-bit position + size wraps in 32 bits
    CoffImage hugeSection = c28xImage(1, false);
    hugeSection.sections[0].sizeUnits = 0xFFFFFFFF;  // 8 GiB of a 2-byte target: never allocated
    CoffImage symbolsPastEnd = c28xImage(0, false);
    // A symbol table that does not fit gives COFF_ERR_FILE, unlike section tables or data that do
    // not fit.
    symbolsPastEnd.symbolCountOverride = 0x10000000;
    CoffImage badTarget = c28xImage(2, false);
    badTarget.targetId = 0xA5;
    std::vector<std::uint8_t> truncated = c28xImage(2, false).bytes();
    // 30 bytes keep the file header whole and end within the optional header, hence a file error
    // rather than "not COFF".
    truncated.resize(30);
    // All files are written before the loop opens the first, so every row needs its own file name.
    std::vector<Row> rows = {
        {"text file", writeBytes({text.begin(), text.end()}, "text"), COFF_ERR_NOT_COFF},
        {"empty file", writeBytes({}, "empty"), COFF_ERR_NOT_COFF},
        {"section table past the end", writeImage(tooManySections, "many"), COFF_ERR_NOT_COFF},
        {"section data past the end", writeImage(dataPastEnd, "datapast"), COFF_ERR_NOT_COFF},
        {"huge section", writeImage(hugeSection, "huge"), COFF_ERR_NOT_COFF},
        {"symbol table past the end", writeImage(symbolsPastEnd, "symbols"), COFF_ERR_FILE},
        {"target id out of range", writeImage(badTarget, "target"), COFF_ERR_NOT_COFF},
        {"cut inside the optional header", writeBytes(truncated, "cut"), COFF_ERR_FILE},
        {"missing file", tempPath("does-not-exist"), COFF_ERR_OPEN},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CoffHndl h = nullptr;
        EXPECT_EQ(CoffOpen(row.path.c_str(), nullptr, &h), row.expected);
        EXPECT_NE(h, nullptr);  // handed out for the caller to close
        CoffClose(h);
    }
    // Closing a null handle has to be harmless.
    CoffClose(nullptr);
}
