// The *.pscfg file against the simulated controller: what a save writes, what a read changes, mapping,
// read options, the scaling product, and refusal of files that must change nothing.
#include "configfixture.h"

#include "configfile.h"
#include "readconfigdialog.h"
#include "xmldoc.h"

#include "testsupport/filedialogdriver.h"

#include <QFileInfo>
#include <QListWidget>

#include <xercesc/dom/DOMElement.hpp>

#include <fstream>

using namespace lvsupply;

namespace {

// Reads the file in binary, so the text compares byte for byte with no line-end translation. A
// file that cannot be opened gives an empty string, not an error.
std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string &path, const std::string &text)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the next call reads it. An existing file is truncated first.
    std::ofstream(path, std::ios::binary) << text;
}

// Turns on all three output branches. A default ReadOptions reads only the user data, which
// several tests below rely on by passing ReadOptions{}.
ReadOptions allOutputOptions()
{
    ReadOptions o;
    o.readOutputUserData = o.readOutputConfigurationData = o.readOutputCalibrationData = true;
    return o;
}

}  // namespace

TEST_F(ConfigTest, SaveWritesExactlyThePresentChannels)
{
    // start() returns the number of channels found, so a failed scan stops the test here and not
    // in the later comparisons.
    ASSERT_EQ(start("product 0010\nchannel 0\nchannel 3\nchannel 7"), 3);
    ASSERT_TRUE(saveConfiguration(path("a.pscfg")));
    ConfigDocument doc;
    ASSERT_TRUE(doc.open(path("a.pscfg")));
    auto *output = doc.findBranch("Output");
    ASSERT_NE(output, nullptr);
    std::vector<std::string> names;
    // The element traversal skips white space and comments between the tags, so the list holds tag
    // names only and does not depend on how the file is indented.
    for (auto *e = output->getFirstElementChild(); e; e = e->getNextElementSibling())
        names.push_back(QString::fromUtf16(e->getTagName()).toStdString());
    // Comparing whole vectors checks count and order together: a branch for an absent channel such
    // as U1 fails as surely as a missing U3.
    EXPECT_EQ(names, (std::vector<std::string>{"U0", "U3", "U7"}));
    // Branch order and a few values as the channel holds them.
    auto *u3 = doc.findBranch("Output.U3");
    std::vector<std::string> branches;
    for (auto *e = u3->getFirstElementChild(); e; e = e->getNextElementSibling())
        branches.push_back(QString::fromUtf16(e->getTagName()).toStdString());
    EXPECT_EQ(branches, (std::vector<std::string>{"Calibration", "Configuration", "User"}));
    EXPECT_EQ(ConfigDocument::attributeText(u3, "firmwareVersion"), "LVMOD 1.0.0.2");
    // The channel line gives no exponent, so -10 is the simulator's default. The comparison is on
    // the attribute's text, so the notation is checked along with the value.
    EXPECT_EQ(ConfigDocument::attributeText(doc.findBranch("Output.U3.Calibration"), "voltageExponent"), "-10");
    EXPECT_EQ(ConfigDocument::attributeText(doc.findBranch("Output.U3.User"), "unom"), "5");
    EXPECT_EQ(ConfigDocument::attributeText(doc.findBranch("Output.U3.User.ErrorAction"), "timeout"), "0");
    EXPECT_TRUE(prompt.messages().empty());
}

// The parameter is the product code put into the start script. Product 0011 takes the scaling path
// of the test, the others take the plain one.
class ConfigProductTest : public ConfigTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(ConfigProductTest, WholeSetupSurvivesSaveChangeAndReadBack)
{
    {
        const char *product = GetParam();
        const bool scaling = std::string(product) == "0011";
        // The scaling product derives its exponents from the gains (3.0 and 1.0 give -9 and -11): its
        // channels are set up to agree, as a real one would after the gains were written.
        const std::string channels = scaling ? "\nchannel 0 vexp -9 iexp -11\nchannel 2 vexp -9 iexp -11"
                                               "\nchannel 5 vexp -9 iexp -11"
                                             : "\nchannel 0 vexp -9 iexp -11\nchannel 2\nchannel 5";
        // The ids 0, 2 and 5 leave gaps on purpose: a mix-up of channel id and position in the
        // list would put values into the wrong channel.
        ASSERT_EQ(start(std::string("product ") + product + channels), 3);
        // A setup with something in every field the file carries.
        for (int id : {0, 2, 5}) {
            // Adding the id gives each channel its own values (30000, 30002 and 30005 here), so
            // data that ends up in another channel's branch is noticed.
            ASSERT_TRUE(writeSystemField(id, SysField::calIModGain, 30000 + id));
            // Negative offsets (-21, -23, -26) check that the sign survives the way through the
            // text and back into the raw field.
            ASSERT_TRUE(writeSystemField(id, SysField::calUSenOffset, -21 - id));
            ASSERT_TRUE(writeSystemField(id, SysField::maxPower, 200 + id));
            // The multiplier spreads the id over several two-bit actions: channel 0 gets 0xC000,
            // channel 2 gets 0xC222 and channel 5 gets 0xC555.
            ASSERT_TRUE(writeUserField(id, UsrField::errorAction, 0xC000 | (0x111 * id)));
            ASSERT_TRUE(writeUserField(id, UsrField::idGroup, 2));
            ASSERT_TRUE(writeUserField(id, UsrField::minUSense, 300 + id));
            // The two kinds of product carry different items, so each gets values only in fields
            // that its file holds. The scaling product takes a float gain here; the others take
            // flags, phase, nominal voltage and ramp.
            if (scaling) {
                ASSERT_TRUE(writeUserFloat(id, UsrField::ugain, 3.0f));
            } else {
                ASSERT_TRUE(writeSystemField(id, SysField::flags, 0x25));
                ASSERT_TRUE(writeSystemField(id, SysField::calISetOffset, 77));
                ASSERT_TRUE(writeSystemField(id, SysField::phase, 123));
                ASSERT_TRUE(writeUserField(id, UsrField::flags, 0x6));
                ASSERT_TRUE(writeUserField(id, UsrField::Unom, 4000 + id));
                ASSERT_TRUE(writeUserField(id, UsrField::rampDown, 33));
            }
        }
        // Snapshots of both 64-byte blocks, indexed by channel id; six entries make index 5 valid,
        // and the entries of the unused ids stay zero and are not compared. They must be taken
        // after all the writes above and before the pokes below.
        std::array<std::array<std::uint8_t, 64>, 6> system{}, user{};
        for (int id : {0, 2, 5}) {
            system[id] = simSystem(id);
            user[id] = simUser(id);
        }
        const std::string file = path((std::string(product) + ".pscfg").c_str());
        ASSERT_TRUE(saveConfiguration(file));

        // Someone changes the supply.
        for (int id : {0, 2, 5}) {
            poke(id, 0x1000, 16, 1, 2);
            poke(id, 0x1000, 22, 0, 2);
            poke(id, 0x1000, 46, 9, 2);
            poke(id, 0x2000, 0, 1, 2);
            poke(id, 0x2000, 10, 0, 2);
            poke(id, 0x2000, 12, 0, 2);
            // The last argument is the width in bytes. The scaling product has a four-byte item
            // overwritten at offset 2, the others a two-byte one at offset 28. Without these
            // changes the final comparison would pass even if the read wrote nothing.
            poke(id, 0x2000, scaling ? 2 : 28, 0, scaling ? 4 : 2);
            if (!scaling) {
                poke(id, 0x1000, 4, 0, 4);
                poke(id, 0x1000, 32, 0, 2);
                poke(id, 0x2000, 2, 0, 2);
            }
        }
        ReadOptions options = allOutputOptions();
        // remoteChannelMax as the file selection means matching: each supply channel takes the
        // branch of its own number, U0 for 0, U2 for 2 and U5 for 5.
        ASSERT_TRUE(readConfiguration(file, remoteChannelMax, {0, 2, 5}, options));
        for (int id : {0, 2, 5}) {
            SCOPED_TRACE(id);
            // The whole block is compared, not just the poked fields, so a read that disturbs a
            // neighbouring field fails as well.
            EXPECT_EQ(simSystem(id), system[id]);
            EXPECT_EQ(simUser(id), user[id]);
        }
        EXPECT_TRUE(prompt.messages().empty()) << prompt.messageTexts().join("|").toStdString();
        if (scaling) {
            // Only the items of the scaling product are in its file; its gains stand under Configuration.
            const std::string text = readText(file);
            // This is a plain substring search over the file's text, so "calUMod" covers every
            // name that contains it. It is case-sensitive: "unom" does not match the end of a name
            // such as maxUnom.
            for (const char *absent : {"serialNumber", "idModule", "voltageExponent", "unom", "rampUp", "calUMod"})
                EXPECT_EQ(text.find(absent), std::string::npos) << absent;
            ConfigDocument doc;
            ASSERT_TRUE(doc.open(file));
            EXPECT_EQ(ConfigDocument::attributeText(doc.findBranch("Output.U2.Configuration"), "ugain"), "3");
            // An accepted gain of 3.0 (binary exponent 1) sets the program's voltage exponent to 1 - 10.
            EXPECT_EQ(Connections::channel[2].voltageExponent, -9);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Products, ConfigProductTest, ::testing::Values("0010", "0011", "0012"));

TEST_F(ConfigTest, FileWrittenByTheProgramReadsBackUnchanged)
{
    start("product 0010\nchannel 1\nchannel 4");
    ASSERT_TRUE(saveConfiguration(path("one.pscfg")));
    ASSERT_TRUE(readConfiguration(path("one.pscfg"), remoteChannelMax, {1, 4}, allOutputOptions()));
    ASSERT_TRUE(saveConfiguration(path("two.pscfg")));
    // The second save follows a read of the first file, so a value that lost precision or changed
    // its notation on the way through text would make the two files differ.
    EXPECT_EQ(readText(path("one.pscfg")), readText(path("two.pscfg")));
}

TEST_F(ConfigTest, FileChannelMappingAndMatching)
{
    start("product 0010\nchannel 2\nchannel 4\nchannel 5\nchannel 6");
    ASSERT_TRUE(writeUserField(2, UsrField::maxTimeout, 222));
    ASSERT_TRUE(writeUserField(5, UsrField::maxTimeout, 555));
    ASSERT_TRUE(saveConfiguration(path("m.pscfg")));
    // Changed after the save, so the file still holds 555 for U5 while the channel holds 1. Only a
    // real read from U5 can bring 555 back at the end.
    ASSERT_TRUE(writeUserField(5, UsrField::maxTimeout, 1));

    // File channel 2 into supply channels 4 and 6.
    ASSERT_TRUE(readConfiguration(path("m.pscfg"), 2, {4, 6}, ReadOptions{}));
    // The value is taken from the simulated module's raw bytes and not from the program's copy, so
    // it proves that the write reached the channel.
    EXPECT_EQ(fieldValue(simUser(4).data(), field(UsrField::maxTimeout)), 222);
    EXPECT_EQ(fieldValue(simUser(6).data(), field(UsrField::maxTimeout)), 222);
    // "MATCHING" (the entry at the channel count): channel 5 from U5.
    ASSERT_TRUE(readConfiguration(path("m.pscfg"), remoteChannelMax, {5}, ReadOptions{}));
    EXPECT_EQ(fieldValue(simUser(5).data(), field(UsrField::maxTimeout)), 555);
}

TEST_F(ConfigTest, ReadOptionsSelectTheBranches)
{
    start("product 0010\nchannel 0");
    ASSERT_TRUE(saveConfiguration(path("o.pscfg")));
    // Drops the requests of the scan and the save, so that ackWrites() below lists only what the
    // read sends.
    ctl->clearRequests();
    ASSERT_TRUE(readConfiguration(path("o.pscfg"), remoteChannelMax, {0}, ReadOptions{}));
    const auto writes = ackWrites();
    // Needed because the loop below would pass on an empty list. The file was just saved from this
    // very channel, so this also shows that values equal to the present ones are still written.
    ASSERT_FALSE(writes.empty());
    for (const auto &w : writes)
        EXPECT_EQ(w.area, 0x2000u) << "offset " << w.offset;

    ctl->clearRequests();
    ReadOptions calibration;
    // User data is on by default and has to be switched off to read the calibration alone.
    calibration.readOutputUserData = false;
    calibration.readOutputCalibrationData = true;
    ASSERT_TRUE(readConfiguration(path("o.pscfg"), remoteChannelMax, {0}, calibration));
    for (const auto &w : ackWrites())
        EXPECT_TRUE(w.area == 0x1000u && w.offset >= 10 && w.offset <= 30) << "offset " << w.offset;
}

TEST_F(ConfigTest, PartialFilesWriteWhatTheyHoldAndRefuseWhatDoesNotFit)
{
    // Both exponents are given so that the starting point is known: the file below changes the
    // voltage exponent only, and the current one must still be -12 afterwards.
    start("product 0010\nchannel 0 vexp -10 iexp -12");
    // The attributes cover the number formats and limits: "0x10" is read as hexadecimal 16 and
    // "010" as octal 8, 70000 and -1 lie outside an unsigned 16-bit field, and "abc" is no number.
    // The action value 7 is binary 111, of which the two low bits leave 3.
    writeText(path("p.pscfg"),
              "<?xml version=\"1.0\"?><PsConfig><Output><U0>"
              "<Calibration voltageExponent=\"-8\"><calUSen gain=\"0x10\"/></Calibration>"
              "<User idGroup=\"70000\" rampUp=\"-1\" maxTimeout=\"010\" maxPower=\"abc\">"
              "<ErrorAction power=\"7\"/></User>"
              "</U0></Output></PsConfig>");
    const auto before = simUser(0);
    ReadOptions options = allOutputOptions();
    // Refused values do not make the read fail: it still returns true, and the values that fit are
    // written.
    ASSERT_TRUE(readConfiguration(path("p.pscfg"), remoteChannelMax, {0}, options));
    // The exponent word takes the new voltage exponent and keeps the current one.
    EXPECT_EQ(std::int8_t(simSystem(0)[10]), -8);
    // Bytes 10 and 11 of the system block hold the voltage and the current exponent. The block is
    // unsigned, so the cast is needed to see 0xF4 as -12 and not as 244.
    EXPECT_EQ(std::int8_t(simSystem(0)[11]), -12);
    EXPECT_EQ(fieldValue(simSystem(0).data(), field(SysField::calUSenGain)), 16);
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::maxTimeout)), 8);
    // Out of range or not a number: left alone, never wrapped.
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::idGroup)), fieldValue(before.data(), field(UsrField::idGroup)));
    // Compared with the snapshot from before the read. Had -1 been wrapped into 16 bits, the field
    // would hold 65535; 70000 in idGroup would have become 4464.
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::rampUp)), fieldValue(before.data(), field(UsrField::rampUp)));
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::maxPower)), fieldValue(before.data(), field(UsrField::maxPower)));
    // A failure action takes the value's two low bits.
    EXPECT_EQ((fieldValue(simUser(0).data(), field(UsrField::errorAction)) >> 10) & 3, 3);
}

TEST_F(ConfigTest, FilesThatMustChangeNothingAreReported)
{
    start("product 0010\nchannel 0");
    // The document type declares an entity that would expand to 9. The file is otherwise well
    // formed, so what is tested is the refusal of the declaration itself.
    writeText(path("dtd.pscfg"), "<?xml version=\"1.0\"?><!DOCTYPE PsConfig [<!ENTITY g \"9\">]>"
                                 "<PsConfig><Output><U0><User idGroup=\"&g;\"/></U0></Output></PsConfig>");
    // The User element is not closed before U0 ends, so the file is not well-formed XML. The
    // attribute before the error looks usable, but must not be written.
    writeText(path("broken.pscfg"), "<PsConfig><Output><U0><User idGroup=\"9\"></U0></Output></PsConfig>");
    struct Row {
        const char *file;
        const char *message;
    } rows[] = {
        {"dtd.pscfg", "Error in configuration file"},
        {"broken.pscfg", "Error in configuration file"},
        {"missing.pscfg", "does not exist"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file);
        // Both records are cleared in each round, so the single message and the empty write list
        // belong to this row's file alone.
        prompt.clear();
        ctl->clearRequests();
        EXPECT_FALSE(readConfiguration(path(r.file), remoteChannelMax, {0}, allOutputOptions()));
        EXPECT_TRUE(ackWrites().empty());
        ASSERT_EQ(prompt.messageTexts().size(), 1);
        EXPECT_TRUE(prompt.messageTexts()[0].contains(r.message)) << prompt.messageTexts()[0].toStdString();
    }
}

TEST_F(ConfigTest, ChannelWhoseModuleCannotBeReadIsNotMergedAndIsReported)
{
    start("product 0010\nchannel 0\nchannel 1");
    ASSERT_TRUE(saveConfiguration(path("r.pscfg")));
    // Channel 1 stops answering (the controller reports a module time-out for it).
    ctl->withChannels([](auto &channels) { channels[1].present = false; });
    ctl->clearRequests();
    // Still true, because channel 0 was read. A channel that cannot be read is left out and
    // reported without holding up the others.
    ASSERT_TRUE(readConfiguration(path("r.pscfg"), remoteChannelMax, {0, 1}, allOutputOptions()));
    // The file does hold a U1 branch, saved while the channel still answered, so the absence of
    // writes to channel 1 comes from its failed module read and not from a lack of data.
    for (const auto &w : ackWrites())
        EXPECT_EQ(w.id, 0);
    ASSERT_EQ(prompt.messageTexts().size(), 1);
    EXPECT_TRUE(prompt.messageTexts()[0].contains("channel(s) 1 could not be read"));

    // Saving now cannot give the channel's present values: the save says so and writes nothing, neither
    // over an existing file nor a new one.
    const std::string before = readText(path("r.pscfg"));
    // The first name exists already and the second does not: the refused save must neither
    // truncate the one nor leave an empty or partial file under the other.
    for (const char *name : {"r.pscfg", "new.pscfg"}) {
        SCOPED_TRACE(name);
        prompt.clear();
        EXPECT_FALSE(saveConfiguration(path(name)));
        ASSERT_EQ(prompt.messageTexts().size(), 1);
        EXPECT_TRUE(prompt.messageTexts()[0].contains("channel(s) 1 could not be read")) << prompt.messageTexts()[0].toStdString();
        EXPECT_TRUE(prompt.messageTexts()[0].contains("left as it was"));
        EXPECT_EQ(prompt.messages()[0].icon, platform::PromptIcon::Warning);
    }
    EXPECT_EQ(readText(path("r.pscfg")), before);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("new.pscfg"))));
}

TEST_F(ConfigTest, FailedSaveIsReported)
{
    start("product 0010\nchannel 0");
    // The folders in this path do not exist and the save is not expected to create them. The
    // failure shows as one message and a false result.
    EXPECT_FALSE(saveConfiguration(path("no/such/folder/x.pscfg")));
    ASSERT_EQ(prompt.messageTexts().size(), 1);
    EXPECT_TRUE(prompt.messageTexts()[0].contains("could not be written"));
}

TEST_F(ConfigTest, RefusedFieldDuringReadIsShownAndReadingGoesOn)
{
    start("product 0010\nchannel 0");
    writeText(path("f.pscfg"), "<PsConfig><Output><U0><Calibration><calUSen gain=\"1000\" offset=\"0\"/>"
                               "<calIMod gain=\"2000\"/></Calibration></U0></Output></PsConfig>");
    // Makes the simulated module 0 refuse writes at offset 20 of area 0x1000 with code 0x12. The
    // caption checked below ties that offset to calUSenGain, the first value in the file.
    sim::lvsim::refuseFieldWrite(0, 0x1000, 20, 0x12);
    ReadOptions options;
    options.readOutputCalibrationData = true;
    // The read returns true although one field was refused. The offset and the calIMod gain, which
    // follow the refused gain in the file, are checked in the module below.
    ASSERT_TRUE(readConfiguration(path("f.pscfg"), remoteChannelMax, {0}, options));
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].caption, "MODULE_SYSTEM_CONFIG::calUSenGain: Error Code 0x12");
    EXPECT_EQ(fieldValue(simSystem(0).data(), field(SysField::calUSenOffset)), 0);
    EXPECT_EQ(fieldValue(simSystem(0).data(), field(SysField::calIModGain)), 2000);
}

// Values the file holds but the program cannot write are not dropped silently: one message after the read
// counts them and names the first; the good values are still written.
TEST_F(ConfigTest, RefusedValuesOfTheFileAreCountedAndTheFirstIsNamed)
{
    // At exponent -10 one volt is 1024 raw steps, so the 100 V of maxUSense below would need
    // 102400, more than 16 bits hold. That is why the message says the value does not fit the
    // field.
    start("product 0010\nchannel 0 vexp -10\nchannel 1 vexp -10");
    const auto user0 = simUser(0);
    // Of the six values only idGroup is good. The five refusals are maxUSense and maxPower (too
    // large for the field), unom and the timeout action (not numbers), and in U1 an exponent of
    // 200, beyond the signed byte's limit of 127.
    writeText(path("bad.pscfg"),
              "<PsConfig><Output>"
              "<U0><User idGroup=\"5\" maxUSense=\"100\" maxPower=\"70000\" unom=\"abc\">"
              "<ErrorAction timeout=\"x\"/></User></U0>"
              "<U1><Calibration voltageExponent=\"200\"/></U1>"
              "</Output></PsConfig>");
    ReadOptions options;
    options.readOutputCalibrationData = true;
    ASSERT_TRUE(readConfiguration(path("bad.pscfg"), remoteChannelMax, {0, 1}, options));
    // One box for the whole read, however many values and channels were refused.
    ASSERT_EQ(prompt.messageTexts().size(), 1) << prompt.messageTexts().join("|").toStdString();
    EXPECT_EQ(prompt.messageTexts()[0].toStdString(),
              "5 value(s) of the configuration file were refused and not written (details in the log); the first: "
              "channel 0, User \"maxUSense\" (\"100\" does not fit the field)");
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::idGroup)), 5);
    for (UsrField f : {UsrField::maxUSense, UsrField::maxPower, UsrField::Unom, UsrField::errorAction})
        EXPECT_EQ(fieldValue(simUser(0).data(), field(f)), fieldValue(user0.data(), field(f)));
    EXPECT_EQ(std::int8_t(simSystem(1)[10]), -10);

    // A file whose values all fit says nothing.
    prompt.clear();
    // The save takes the channels as they now stand, so every value comes from a field and must
    // fit when it is read back, with all branches enabled this time.
    ASSERT_TRUE(saveConfiguration(path("good.pscfg")));
    ASSERT_TRUE(readConfiguration(path("good.pscfg"), remoteChannelMax, {0, 1}, allOutputOptions()));
    EXPECT_TRUE(prompt.messageTexts().isEmpty()) << prompt.messageTexts().join("|").toStdString();
}

// A user value above the channel's hardware maximum is refused as the dialog refuses a typed one and counted
// with the file's other refusals; a value at the maximum, or below a maximum the same read raised, is taken.
TEST_F(ConfigTest, UserValuesAboveTheChannelsMaximaAreRefused)
{
    // These exponents give 1024 steps per volt and 4096 per ampere. All values in the next file
    // therefore fit their 16-bit fields (20 V is 20480, 5.5 A is 22528), and only the channel's
    // maxima can refuse them.
    start("product 0010\nchannel 0 vexp -10 iexp -12");
    const auto user = simUser(0);
    writeText(path("high.pscfg"), "<PsConfig><Output><U0><User unom=\"20\" inom=\"5.5\" maxUModule=\"10.5\" "
                                  "maxUSense=\"25\" maxCurrent=\"6.25\" maxTemperature=\"81\" maxPower=\"51\"/>"
                                  "</U0></Output></PsConfig>");
    ASSERT_TRUE(readConfiguration(path("high.pscfg"), remoteChannelMax, {0}, ReadOptions{}));
    EXPECT_EQ(simUser(0), user);
    ASSERT_EQ(prompt.messageTexts().size(), 1) << prompt.messageTexts().join("|").toStdString();
    // "First" follows the order in which the program handles the fields, not the text of the file:
    // unom stands before maxUSense there and is refused as well, yet maxUSense is named.
    EXPECT_EQ(prompt.messageTexts()[0].toStdString(),
              "7 value(s) of the configuration file were refused and not written (details in the log); the first: "
              "channel 0, User \"maxUSense\" (\"25\" is above the channel's maximum 9)");

    prompt.clear();
    // The same 20 V that was refused above is now within the new maximum of 30 V. maxUSense 9 and
    // maxPower 50 sit exactly on their limits, which the comparison must let through.
    writeText(path("raised.pscfg"), "<PsConfig><Output><U0><Configuration maxUnom=\"30\"/>"
                                    "<User unom=\"20\" maxUSense=\"9\" maxPower=\"50\"/></U0></Output></PsConfig>");
    ReadOptions options;
    // Without this option maxUnom would not be read, and unom would be measured against the old
    // maximum again.
    options.readOutputConfigurationData = true;
    ASSERT_TRUE(readConfiguration(path("raised.pscfg"), remoteChannelMax, {0}, options));
    EXPECT_TRUE(prompt.messageTexts().isEmpty()) << prompt.messageTexts().join("|").toStdString();
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::Unom)), 20 * 1024);
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::maxUSense)), 9 * 1024);
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::maxPower)), 50);
}

// A file that holds nothing for the chosen channels (an unrelated XML file, a file of other channels, channel
// branches without the branches the options read) writes nothing to them and names them in one box; a read
// that read no channel at all is not a success (the read dialog stays open).
TEST_F(ConfigTest, ChannelsTheFileHoldsNothingForAreNamed)
{
    start("product 0010\nchannel 0\nchannel 1\nchannel 2");
    writeText(path("other.xml"), "<?xml version=\"1.0\"?><Settings><Window width=\"5\"/></Settings>");
    writeText(path("u0.pscfg"), "<PsConfig><Output><U0><User maxTimeout=\"77\"/></U0>"
                                "<U2><Calibration><calUSen gain=\"5\"/></Calibration></U2></Output></PsConfig>");
    const int matching = remoteChannelMax;
    // The expected result of one read: whether any channel was read, and the channel list as the
    // message prints it, including the file channel where a single one was selected.
    struct Case {
        const char *file;
        int fileSelection;
        bool read;
        const char *channels;
    } cases[] = {
        {"other.xml", matching, false, "0, 1, 2"},
        {"u0.pscfg", matching, true, "1, 2"},       // U2 holds only calibration, which the options do not read
        {"u0.pscfg", 2, false, "0, 1, 2 (file channel U2)"},
        {"u0.pscfg", 1, false, "0, 1, 2 (file channel U1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.fileSelection));
        prompt.clear();
        ctl->clearRequests();
        EXPECT_EQ(readConfiguration(path(c.file), c.fileSelection, {0, 1, 2}, ReadOptions{}), c.read);
        // Only channel 0 has user data under its own number in these files, so a write to any
        // other id is wrong in every case.
        for (const auto &w : ackWrites())
            EXPECT_EQ(w.id, 0);
        // Writes must occur exactly when the read reports success, which rules out both a false
        // success and a partial write before a failure.
        EXPECT_EQ(ackWrites().empty(), !c.read);
        ASSERT_EQ(prompt.messageTexts().size(), 1) << prompt.messageTexts().join("|").toStdString();
        EXPECT_EQ(prompt.messageTexts()[0].toStdString(),
                  "The configuration file holds nothing the chosen options read for channel(s) " +
                      std::string(c.channels) + "; nothing was written to them");
    }
}

// Exponents other than the channel's rescale every voltage and current it holds: a read takes them only
// together with the configuration and user data, which the file gives in its own scale. Otherwise the
// channel keeps its exponents, the box names it, and the other calibration values are read in its scale.
TEST_F(ConfigTest, OtherExponentsAreReadOnlyWithTheValuesTheyScale)
{
    // The file's exponents for U0 (-8 and -10) differ from those of channel 0, while U1 repeats
    // those of channel 1. Channel 1 is the control: it must be read normally and must not appear
    // in the message.
    start("product 0010\nchannel 0 vexp -10 iexp -12\nchannel 1 vexp -10 iexp -12");
    writeText(path("exp.pscfg"),
              "<PsConfig><Output>"
              "<U0><Calibration voltageExponent=\"-8\" currentExponent=\"-10\">"
              "<calUSen gain=\"1000\" offset=\"0.5\"/></Calibration>"
              "<Configuration maxUnom=\"30\"/><User unom=\"6\"/></U0>"
              "<U1><Calibration voltageExponent=\"-10\" currentExponent=\"-12\">"
              "<calUSen gain=\"2000\"/></Calibration></U1>"
              "</Output></PsConfig>");
    // The three combinations that lack the configuration, the user data or both. The complete
    // combination comes after the loop, because it changes the exponents for good.
    struct Case {
        bool configuration, user;
    } kept[] = {{false, false}, {false, true}, {true, false}};
    for (const Case &c : kept) {
        SCOPED_TRACE(std::to_string(c.configuration) + std::to_string(c.user));
        prompt.clear();
        ReadOptions options;
        options.readOutputCalibrationData = true;
        options.readOutputConfigurationData = c.configuration;
        options.readOutputUserData = c.user;
        // Taken anew in each round, since the round that reads user data may change Unom.
        const auto user = simUser(0);
        ASSERT_TRUE(readConfiguration(path("exp.pscfg"), remoteChannelMax, {0, 1}, options));
        EXPECT_EQ(std::int8_t(simSystem(0)[10]), -10);
        EXPECT_EQ(std::int8_t(simSystem(0)[11]), -12);
        EXPECT_EQ(fieldValue(simSystem(0).data(), field(SysField::calUSenGain)), 1000);
        // The file gives the offset in volts, so it is converted with the exponent the channel
        // keeps: 0.5 V at 1024 steps per volt is 512. The gain is a plain number and does not
        // depend on the exponent.
        EXPECT_EQ(fieldValue(simSystem(0).data(), field(SysField::calUSenOffset)), 512);
        EXPECT_EQ(fieldValue(simSystem(1).data(), field(SysField::calUSenGain)), 2000);
        if (!c.user)
            EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::Unom)),
                      fieldValue(user.data(), field(UsrField::Unom)));
        ASSERT_EQ(prompt.messageTexts().size(), 1) << prompt.messageTexts().join("|").toStdString();
        EXPECT_EQ(prompt.messageTexts()[0].toStdString(),
                  "Channel(s) 0 kept their voltage and current exponents: the file's differ, and as they scale every "
                  "voltage and current of a channel they are read only together with the output configuration and "
                  "user data. The other calibration values were read.");
    }

    prompt.clear();
    // With all three branches enabled the same file is taken completely, new exponents included,
    // and there is nothing left to report.
    ASSERT_TRUE(readConfiguration(path("exp.pscfg"), remoteChannelMax, {0, 1}, allOutputOptions()));
    EXPECT_TRUE(prompt.messageTexts().isEmpty()) << prompt.messageTexts().join("|").toStdString();
    EXPECT_EQ(std::int8_t(simSystem(0)[10]), -8);
    EXPECT_EQ(std::int8_t(simSystem(0)[11]), -10);
    // The same 0.5 V is now 128, because exponent -8 gives 256 steps per volt. The maximum of 30 V
    // becomes 7680 and the 6 V of unom 1536 in the same scale, so the exponents must be settled
    // before the values are converted.
    EXPECT_EQ(fieldValue(simSystem(0).data(), field(SysField::calUSenOffset)), 128);
    EXPECT_EQ(fieldValue(simSystem(0).data(), field(SysField::maxUnom)), 30 * 256);
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::Unom)), 6 * 256);
}

// Every channel the main window shows is saved and offered by the read dialog, module ids at and above the
// channel count included (scanned with the scan-all flag).
TEST_F(ConfigTest, ChannelsAtAndAboveTheChannelCountAreSavedAndOffered)
{
    // Must be set before start(), which does the scan; the ids 12 and 40 are found only with this
    // flag.
    fCmdLine |= FCMD_SCAN_ALL;
    ASSERT_EQ(start("product 0010\nchannel 1\nchannel 12\nchannel 40"), 3);
    ASSERT_TRUE(writeUserField(12, UsrField::maxTimeout, 1212));
    ASSERT_TRUE(writeUserField(40, UsrField::maxTimeout, 4040));
    ASSERT_TRUE(saveConfiguration(path("all.pscfg")));
    ConfigDocument doc;
    ASSERT_TRUE(doc.open(path("all.pscfg")));
    std::vector<std::string> names;
    for (auto *e = doc.findBranch("Output")->getFirstElementChild(); e; e = e->getNextElementSibling())
        names.push_back(QString::fromUtf16(e->getTagName()).toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"U1", "U12", "U40"}));
    doc.release();

    ASSERT_TRUE(writeUserField(12, UsrField::maxTimeout, 1));
    ASSERT_TRUE(writeUserField(40, UsrField::maxTimeout, 1));
    // The state is shared by the whole program. It is reset so that nothing from an earlier save
    // or read affects the dialog, and the file name is set before the dialog is built.
    configFileState() = ConfigFileState{};
    configFileState().fileName = path("all.pscfg");
    ReadConfigDialog dialog;
    auto *list = control<QListWidget>(&dialog, 1064);
    // Twelve rows for the ordinary channels 0 to 11 come first, then one for each higher id found.
    // From there on the row is not the channel id: row 13 stands for channel 40, so the selection
    // has to go by the id and not by the row.
    ASSERT_EQ(list->count(), 14);
    EXPECT_EQ(list->item(12)->text(), "12");
    EXPECT_EQ(list->item(13)->text(), "40");
    // Nothing was clicked: the channels that are present, and only those, are selected when the
    // dialog opens.
    EXPECT_EQ(dialog.selectedChannels(), (std::vector<int>{1, 12, 40}));
    // Called directly in place of a button press. It performs the read, and the dialog closes as
    // accepted only because that read succeeds.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(fieldValue(simUser(12).data(), field(UsrField::maxTimeout)), 1212);
    EXPECT_EQ(fieldValue(simUser(40).data(), field(UsrField::maxTimeout)), 4040);
    EXPECT_TRUE(prompt.messageTexts().isEmpty()) << prompt.messageTexts().join("|").toStdString();
}

// The firmware name only documents the channel: control bytes in it are written as the replacement character,
// and the save goes through.
TEST_F(ConfigTest, ControlBytesInAFirmwareNameDoNotStopTheSave)
{
    start("product 0010\nchannel 0");
    ctl->withChannels([](auto &channels) {
        // The hexadecimal escapes end where a character that is no hex digit follows, so \x01 is
        // one byte before the M. The copy leaves out the terminating zero and replaces nine bytes
        // of the stored firmware text.
        const char name[] = "LV\x01MOD\x1b\t\x7f";
        std::memcpy(channels[0].firmware.data(), name, sizeof name - 1);
    });
    // The program took the name during the scan, before it was changed, and so has to read it
    // again. The cast picks the firmware block's read() among those the channel inherits.
    ASSERT_EQ(static_cast<MODULE_FIRMWARE &>(Connections::channel[0]).read(), 0);
    ASSERT_TRUE(saveConfiguration(path("fw.pscfg"))) << prompt.messageTexts().join("|").toStdString();
    EXPECT_TRUE(prompt.messageTexts().isEmpty());
    ConfigDocument doc;
    ASSERT_TRUE(doc.open(path("fw.pscfg")));
    // XML 1.0 does not allow 0x01 and 0x1B in any form, so these become U+FFFD, while tab and 0x7F
    // are legal and stay. A literal tab in an attribute would be read back as a space, so its
    // return shows that it was written as a character reference.
    EXPECT_EQ(ConfigDocument::attributeText(doc.findBranch("Output.U0"), "firmwareVersion"),
              "LV\uFFFDMOD\uFFFD\t\x7f 1.0.0.2");
}

TEST_F(ConfigTest, SaveAddsTheExtensionOnlyWhenTheNameHasNone)
{
    start("product 0010\nchannel 0");
    struct Case {
        const char *typed;
        const char *saved;
    } cases[] = {{"plain", "plain.pscfg"}, {"kept.pscfg", "kept.pscfg"}, {"other.xml", "other.xml"}};
    // An extension other than .pscfg counts as one and is kept. The shared state must hold the
    // name actually used, not the one typed, since later commands start from it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        prompt.answerFile(QString::fromStdString(path(c.typed)));
        saveConfigurationCommand();
        EXPECT_EQ(configFileState().fileName, path(c.saved));
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path(c.saved))));
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("plain"))));
}

// "test1" typed over an existing test1.pscfg is asked about before the file is replaced, as "test1.pscfg" is:
// in Qt's own dialog and in any dialog that returns the name as typed and asks nothing (a native one).
TEST_F(ConfigTest, ANameThatGetsTheExtensionIsAskedAboutBeforeAFileIsReplaced)
{
    start("product 0010\nchannel 0");
    const QString existing = QString::fromStdString(path("test1.pscfg"));
    platform::QtPrompt dialogs;
    for (const bool native : {false, true}) {
        // Each kind of dialog is run with both answers. The file and the remembered name are set
        // again in every round, as a round with Yes replaces both.
        for (const bool replace : {false, true}) {
            const std::string what = std::string(native ? "native dialog" : "Qt's dialog") + (replace ? ", Yes" : ", No");
            writeText(path("test1.pscfg"), "keep");
            configFileState().fileName = path("start.pscfg");
            QStringList questions;
            if (native) {
                prompt.clear();
                // The answers are queued in the order the command asks: the file name, the
                // question about replacing, and the file name again. After Yes the save goes ahead
                // and the last one is not needed.
                prompt.answerFile(QString::fromStdString(path("test1")));
                prompt.answerMessage(replace ? platform::Yes : platform::No);
                prompt.answerFile(std::nullopt);  // the dialog again after No: cancelled
                saveConfigurationCommand();
                questions = prompt.messageTexts();
            } else {
                platform::setPrompt(&dialogs);
                // Has to exist before the command runs, because the command returns only when the
                // dialog is closed; this object types the name and answers the question meanwhile.
                const platform::test::FileDialogUser user(QStringLiteral("test1"),
                                                          replace ? QMessageBox::Yes : QMessageBox::No);
                saveConfigurationCommand();
                // The scripted prompt is put back before the checks: a failing ASSERT leaves the
                // test at once, and the program would be left with a pointer to the local dialogs
                // object.
                platform::setPrompt(&prompt);
                questions = user.questions();
            }
            // Exactly one question, so Qt's own dialog and the program must not both ask about the
            // same file.
            ASSERT_EQ(questions.size(), 1) << what;
            EXPECT_TRUE(questions[0].contains(QStringLiteral("test1.pscfg")) &&
                        questions[0].contains(QStringLiteral("already exists")))
                << what << ": " << questions[0].toStdString();
            if (replace) {
                EXPECT_NE(readText(path("test1.pscfg")).find("PsConfig"), std::string::npos) << what;
                EXPECT_EQ(configFileState().fileName, path("test1.pscfg")) << what;
            } else {
                EXPECT_EQ(readText(path("test1.pscfg")), "keep") << what;
                EXPECT_EQ(configFileState().fileName, path("start.pscfg")) << what;
            }
            // Whatever the answer, no file may appear under the name as typed, without the
            // extension.
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("test1")))) << what;
        }
    }
}

// Numbers in the file are the same whatever the user's locale, a decimal comma included.
TEST_F(ConfigTest, CommaLocaleWritesAndReadsDecimalPoints)
{
    // At exponent -9 a volt is 512 steps, so 2.5 V (1280) and 3.75 V (1920) are exact in the raw
    // field and come back without rounding.
    start("product 0010\nchannel 2 vexp -9 unom 6");
    auto unomOf = [](const char *value) {
        return "<PsConfig><Output><U2><User unom=\"" + std::string(value) + "\"/></U2></Output></PsConfig>";
    };
    // Reads the user block from the module again before converting, so the result reflects what
    // was written there and not a value left in the program.
    auto unomVolts = [] {
        EXPECT_EQ(static_cast<MODULE_USER_CONFIG &>(Connections::channel[2]).read(), 0);
        return Connections::channel[2].rawToVoltage(Connections::channel[2].Unom);
    };
    writeText(path("half.pscfg"), unomOf("2.5"));
    ASSERT_TRUE(readConfiguration(path("half.pscfg"), remoteChannelMax, {2}, ReadOptions{}));
    ASSERT_TRUE(saveConfiguration(path("c.pscfg")));
    const std::string inC = readText(path("c.pscfg"));
    // This text, saved before the locale changes, is the reference for the later comparison, so it
    // must be known to contain a fractional value with a point.
    ASSERT_NE(inC.find("unom=\"2.5\""), std::string::npos);

    CommaLocale comma;
    // Not every system can supply such a locale; the test is then skipped, as the checks below
    // would prove nothing.
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma could be made";
    // Both lines check the setup itself: QString::number keeps the point in any locale, while the
    // default QLocale must now print a comma. Otherwise the rest would run under an ordinary
    // locale.
    ASSERT_EQ(QString::number(0.5), "0.5");
    ASSERT_EQ(QLocale().toString(0.5), "0,5");
    ASSERT_TRUE(saveConfiguration(path("comma.pscfg")));
    EXPECT_EQ(readText(path("comma.pscfg")), inC);
    writeText(path("more.pscfg"), unomOf("3.75"));
    ASSERT_TRUE(readConfiguration(path("more.pscfg"), remoteChannelMax, {2}, ReadOptions{}));
    // A conversion that followed the locale could stop at the point and give 3, or refuse the
    // value and leave the earlier 2.5; both are far outside the tolerance.
    EXPECT_NEAR(unomVolts(), 3.75, 1e-6);
}
