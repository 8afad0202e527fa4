// XML document layer: branch paths, number attributes, save/open round trip and refusal of hostile files.
#include "xmldoc.h"

#include "syslog.h"

#include <gtest/gtest.h>

#include <xercesc/dom/DOMElement.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <fstream>
#include <string>

namespace {

// Binary mode keeps bytes such as NUL and line ends as given, which the malformed inputs and the
// line numbers in error messages depend on. The stream is a temporary, so the file is flushed and
// closed before the path is returned and can be opened at once.
std::string writeFile(const QTemporaryDir &dir, const char *name, const std::string &text)
{
    const std::string path = dir.filePath(name).toStdString();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Reads raw bytes, so two saved files can be compared exactly. A file that can't be opened yields
// an empty string rather than a failure.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Xerces keeps names as zero-terminated UTF-16, so the name goes through QString to become UTF-8
// that compares with plain literals.
std::string name(const xercesc::DOMElement *e)
{
    return QString::fromUtf16(e->getTagName()).toStdString();
}

}  // namespace

TEST(ConfigDocument, CreatesBranchesOnceAndFindsOnlyExactLastComponent)
{
    ConfigDocument doc;
    // Opening with no path gives a fresh document whose root already exists, so branches can be
    // added straight away.
    ASSERT_TRUE(doc.open(std::nullopt));
    auto *u3 = doc.getOrCreateBranch("Output.U3");
    ASSERT_NE(u3, nullptr);
    EXPECT_EQ(name(doc.root()), "PsConfig");
    EXPECT_EQ(doc.root()->getChildElementCount(), 1u);
    auto *output = doc.root()->getFirstElementChild();
    EXPECT_EQ(name(output), "Output");
    EXPECT_EQ(output->getChildElementCount(), 1u);
    // Asking for an existing path must return the same element, not a second sibling of the same
    // name; callers can therefore repeat the call freely.
    EXPECT_EQ(doc.getOrCreateBranch("Output.U3"), u3);

    auto *u30 = doc.getOrCreateBranch("Output.U30");
    EXPECT_EQ(doc.findBranch("Output.U30"), u30);
    EXPECT_EQ(doc.findBranch("Output.U3"), u3);
    EXPECT_EQ(doc.findBranch("Output.U4"), nullptr);
    // Only U30 present: U3 must not match it.
    ConfigDocument other;
    ASSERT_TRUE(other.open(std::nullopt));
    other.getOrCreateBranch("Output.U30");
    EXPECT_EQ(other.findBranch("Output.U3"), nullptr);
}

TEST(ConfigDocument, IntegerAttributesFollowPercentIRulesAndRefuseGarbage)
{
    ConfigDocument doc;
    ASSERT_TRUE(doc.open(std::nullopt));
    auto *e = doc.getOrCreateBranch("Output.U0");
    // The prefix picks the base: "0x10" is 16 and "010" is octal 8. Blanks around the number are
    // accepted, but trailing letters, empty text and values one past the 32-bit range are refused.
    // The smallest value is spelled -2147483647 - 1 because 2147483648 does not fit an int
    // literal.
    struct Row { const char *text; bool found; int value; } rows[] = {
        {"0x10", true, 16}, {"010", true, 8}, {"-5", true, -5}, {" 42 ", true, 42},
        {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
        {"letters", false, 0}, {"12abc", false, 0}, {"", false, 0}, {"2147483648", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        ConfigDocument::setText(e, "v", r.text);
        // 777 is a marker: after a refusal it must still be there, so a caller can preset a
        // default and ignore the result.
        std::int32_t out = 777;
        EXPECT_EQ(ConfigDocument::getInteger(e, "v", out), r.found);
        EXPECT_EQ(out, r.found ? r.value : 777);
    }
    std::int32_t out = 1;
    EXPECT_FALSE(ConfigDocument::getInteger(e, "absent", out));
    EXPECT_EQ(out, 1);
}

TEST(ConfigDocument, DoublesRoundTripBitExactAndRefuseNonFinite)
{
    ConfigDocument doc;
    ASSERT_TRUE(doc.open(std::nullopt));
    auto *e = doc.getOrCreateBranch("Output.U0");
    // The values cover inexact fractions, a negative zero and the smallest subnormal double,
    // 5e-324.
    for (double v : {0.1, -1.0 / 3.0, 31.9990234375, 1e-300, -0.0, 123456789.125, 5e-324}) {
        ConfigDocument::setDouble(e, "d", v);
        double back = 0;
        ASSERT_TRUE(ConfigDocument::getDouble(e, "d", back));
        // Compared by bytes because == would treat -0.0 and 0.0 as equal and miss a lost sign.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << ConfigDocument::formatDouble(v);
    }
    // Twenty significant digits are more than the 17 a double needs to survive the trip through
    // text; 2.5 is exact and gets no trailing zeros.
    EXPECT_EQ(ConfigDocument::formatDouble(1e-7), "9.9999999999999995475E-08");
    EXPECT_EQ(ConfigDocument::formatDouble(2.5), "2.5");
    // Stricter than the integer reader: hexadecimal is refused here, as are a decimal comma, a
    // unit suffix, non-finite words and 1e999, which overflows a double.
    for (const char *bad : {"nan", "inf", "-INF", "infinity", "1.5V", "1,5", "", "  ", "0x10", "1e999", "abc"}) {
        ConfigDocument::setText(e, "d", bad);
        double back = 9;
        EXPECT_FALSE(ConfigDocument::getDouble(e, "d", back)) << bad;
        EXPECT_EQ(back, 9);
    }
    ConfigDocument::setText(e, "d", " -1.25e1 ");
    double padded = 0;
    EXPECT_TRUE(ConfigDocument::getDouble(e, "d", padded));
    EXPECT_EQ(padded, -12.5);
}

TEST(ConfigDocument, SavedFileReadsBackUnchanged)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("a.pscfg").toStdString();
    {
        ConfigDocument doc;
        ASSERT_TRUE(doc.open(std::nullopt));
        auto *u7 = doc.getOrCreateBranch("Output.U7");
        // The two escaped bytes are one UTF-8 letter, so this also checks the conversion to the
        // DOM's UTF-16 and back. The space after them ends the hex escape.
        ConfigDocument::setText(u7, "firmwareVersion", "LV-FW \xc3\xa4 1.2.3.4");
        auto *cal = doc.getOrCreateBranch(u7, "Calibration.calUSen");
        ConfigDocument::setInteger(cal, "gain", -12);
        ConfigDocument::setDouble(cal, "offset", 0.0205078125);
        // 4000000000 exceeds the signed 32-bit maximum of 2147483647, hence the unsigned setter.
        // The branch already exists as the parent of calUSen and is found here, not created.
        ConfigDocument::setUnsigned(doc.getOrCreateBranch(u7, "Calibration"), "serialNumber", 4000000000u);
        ASSERT_TRUE(doc.save(path));
    }
    const std::string first = readFile(path);
    EXPECT_NE(first.find("\n  <Output>"), std::string::npos) << "indented";

    ConfigDocument doc;
    ASSERT_TRUE(doc.open(path)) << doc.lastError();
    auto *cal = doc.findBranch("Output.U7.Calibration.calUSen");
    ASSERT_NE(cal, nullptr);
    std::int32_t gain = 0;
    double offset = 0;
    EXPECT_TRUE(ConfigDocument::getInteger(cal, "gain", gain));
    EXPECT_TRUE(ConfigDocument::getDouble(cal, "offset", offset));
    EXPECT_EQ(gain, -12);
    EXPECT_EQ(offset, 0.0205078125);
    EXPECT_EQ(ConfigDocument::attributeText(doc.findBranch("Output.U7"), "firmwareVersion"),
              "LV-FW \xc3\xa4 1.2.3.4");
    // Saving the reopened document must give the same bytes; if the indentation read from the file
    // were kept and indented again, the file would grow with each save.
    const std::string again = dir.filePath("b.pscfg").toStdString();
    ASSERT_TRUE(doc.save(again));
    EXPECT_EQ(readFile(again), first);
}

TEST(ConfigDocument, MissingFileGivesEmptyDocumentAndBadSaveFails)
{
    QTemporaryDir dir;
    ConfigDocument doc;
    // A path that does not exist counts as success and gives an empty root, unlike a file that
    // exists but can't be parsed.
    ASSERT_TRUE(doc.open(dir.filePath("none.pscfg").toStdString()));
    EXPECT_EQ(name(doc.root()), "PsConfig");
    EXPECT_EQ(doc.findBranch("Output.U0"), nullptr);

    EXPECT_FALSE(doc.save(dir.filePath("no/such/folder/x.pscfg").toStdString()));
    EXPECT_FALSE(doc.lastError().empty());
}

TEST(ConfigDocument, SyntaxErrorNamesLineAndColumn)
{
    QTemporaryDir dir;
    const auto path = writeFile(dir, "bad.pscfg", "<?xml version=\"1.0\"?>\n<PsConfig>\n  <Output>\n</PsConfig>\n");
    std::vector<std::string> lines;
    // The sink holds a reference to the local vector, so it must be removed again before the test
    // ends; each line is copied because only a pointer is passed in.
    lvsupply::logging::setDebugSink([&](const char *line) { lines.emplace_back(line); });
    ConfigDocument doc;
    EXPECT_FALSE(doc.open(path));
    lvsupply::logging::setDebugSink({});
    EXPECT_FALSE(doc.hasDocument());
    EXPECT_NE(doc.lastError().find("Line 4"), std::string::npos) << doc.lastError();
    // The log names the file, line and column, as an error line.
    const std::string where = "\"" + path + "\" Line 4 Column";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
        return l[0] == 'E' && l.find(where) != std::string::npos;
    }));
}

TEST(ConfigDocument, RefusesHostileDocuments)
{
    QTemporaryDir dir;
    const auto secret = writeFile(dir, "secret.txt", "TOPSECRET");
    const std::string secretUrl = "file://" + secret;
    // The DTD really exists beside the document, so its refusal can't be put down to a missing
    // file.
    writeFile(dir, "evil.dtd", "<!ENTITY leak SYSTEM \"" + secretUrl + "\">");
    // Entity d would expand to 10 × 10 × 10 × 10 = 10000 characters. The plain DOCTYPE declares
    // nothing and is still refused. The binary row gives its length, 5, because its first byte is
    // NUL and would otherwise end the string. The huge row is well formed but exceeds the size
    // limit by the 21 bytes of its root tags.
    struct Row { const char *name; std::string text; } rows[] = {
        {"internal-entities",
         "<?xml version=\"1.0\"?><!DOCTYPE PsConfig [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;"
         "&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
         "<PsConfig><Output><U0 firmwareVersion=\"&d;\"/></Output></PsConfig>"},
        {"external-entity",
         "<?xml version=\"1.0\"?><!DOCTYPE PsConfig [<!ENTITY x SYSTEM \"" + secretUrl +
             "\">]><PsConfig><Output><U0 firmwareVersion=\"v\">&x;</U0></Output></PsConfig>"},
        {"external-dtd",
         "<?xml version=\"1.0\"?><!DOCTYPE PsConfig SYSTEM \"evil.dtd\"><PsConfig><Output/></PsConfig>"},
        {"plain-doctype", "<?xml version=\"1.0\"?><!DOCTYPE PsConfig><PsConfig/>"},
        {"truncated", "<?xml version=\"1.0\"?><PsConfig><Output><U0 idGroup=\"1"},
        {"binary", std::string("\x00\x01\x02\xff\xfe", 5)},
        {"empty", ""},
        {"huge", "<PsConfig>" + std::string(std::size_t(kMaxConfigFileBytes), ' ') + "</PsConfig>"},
        {"deep", [] {
             // The 200000 opening and closing tags balance, so this is well-formed XML whose
             // trouble is its depth, not its syntax.
             std::string t = "<PsConfig>";
             for (int i = 0; i < 200000; ++i)
                 t += "<a>";
             for (int i = 0; i < 200000; ++i)
                 t += "</a>";
             return t + "</PsConfig>";
         }()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const auto path = writeFile(dir, r.name, r.text);
        ConfigDocument doc;
        EXPECT_FALSE(doc.open(path));
        // A refused file must leave no partial document behind, and the reason must be available
        // to the caller.
        EXPECT_FALSE(doc.hasDocument());
        EXPECT_FALSE(doc.lastError().empty());
    }
}

TEST(ConfigDocument, NeverLoadsSchemaLocationsNamedInTheFile)
{
    QTemporaryDir dir;
    // A schema that would refuse the document if it were ever loaded and applied.
    const auto xsd = writeFile(dir, "strict.xsd",
                               "<?xml version=\"1.0\"?><xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                               "<xs:element name=\"Other\"/></xs:schema>");
    // The schema declares only the element Other, so validating against it would reject the
    // PsConfig root; a successful open shows that the location hint had no effect.
    const auto path = writeFile(
        dir, "s.pscfg",
        "<?xml version=\"1.0\"?><PsConfig xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:noNamespaceSchemaLocation=\"file://" + xsd + "\"><Output><U1 firmwareVersion=\"x\"/></Output></PsConfig>");
    ConfigDocument doc;
    ASSERT_TRUE(doc.open(path)) << doc.lastError();
    EXPECT_NE(doc.findBranch("Output.U1"), nullptr);
}
