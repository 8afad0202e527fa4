// Command line, channel lines, title and the measurement display texts.
#include "channels.h"
#include "communicate.h"
#include "dialogutilities.h"
#include "statusdisplay.h"
#include "statusline.h"
#include "testapp.h"

#include <QDialog>
#include <QLabel>
#include <gtest/gtest.h>

using namespace xakvo;

// Every row checks all three results, so a row about a bad port word also pins what becomes of the
// flags. Missing words fall back separately: an empty line gives COM4 with 0x0A00, while "COM3"
// alone keeps its port and takes just the default flags.
TEST(CommandLine, ReadsPortAndFlagWordWithDefaults)
{
    // One character over the limit and exactly at the limit: together the two words pin the
    // boundary between a refused port word and one taken whole.
    const std::string longWord(kMaxPortWord + 1, 'X');
    const std::string longestWord(kMaxPortWord, 'Y');
    struct Case {
        std::string line, port;
        std::uint32_t flags;
        bool refused;
    } cases[] = {
        {"", "COM4", 0x0A00, false},
        {"COM3", "COM3", 0x0A00, false},
        {"COM3 0x20", "COM3", 0x20, false},
        {"COM3 32", "COM3", 32, false},
        {"COM3 040", "COM3", 32, false},        // octal, as %i reads it
        {"  COM5 \t 0xA01  ", "COM5", 0xA01, false},
        {"COM3 xyz", "COM3", 0x0A00, false},    // unreadable flag word keeps the default
        {"COM3 0x20junk", "COM3", 0x20, false}, // the readable prefix counts
        {"COM3 -1", "COM3", 0xFFFFFFFF, false},
        {longestWord + " 0x21", longestWord, 0x21, false},
        // An overlong port word is refused; its tail never leaks into the flag word.
        {longWord + "123", "COM4", 0x0A00, true},
        {longWord + " 0x21", "COM4", 0x21, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const CommandLine cmd = parseCommandLine(c.line);
        EXPECT_EQ(cmd.port, c.port);
        EXPECT_EQ(cmd.flags, c.flags);
        EXPECT_EQ(cmd.portRefused, c.refused);
    }
}

// Spaces count in the comparison: state and flag words end in one, the closing "!" does not.
TEST(StatusLine, StateAndFlagTextsOfStatusWords)
{
    struct Case {
        std::uint16_t status;
        const char *text;
    } cases[] = {
        {0x0000, "OFF "},
        {0x0040, "Off "},
        {0x0001, "ON "},
        {0x0003, "UP "},              // rising wins over on
        {0x0005, "DOWN "},
        {0x0013, "INHIBIT "},         // inhibit wins over everything
        {0x0009, "ON ILimit "},
        {0xFFFF, "INHIBIT TEMP UModMax IModMax USenMin USenMax Power Timeout ILimit r R !"},
        {0x0881, "ON USenMin !"},
        {0x0220, "OFF r R "},
    };
    for (const Case &c : cases) {
        // The trace prints the status in decimal, so a failing 0x0881 row appears as 2177.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(statusText(c.status), c.text);
    }
}

namespace {
// Fills the caller's channel with raw values that scale to round numbers; the tests then change
// single fields to reach their special cases.
KEB &sampleChannel(KEB &ch)
{
    ch.moduleId = 3;
    ch.presence = 1234;
    // The exponents are powers of two: raw 5 * 1024 times 2^-10 is 5.000 V, 4096 times 2^-12 is
    // 1.000 A, and 5632 times 2^-10 is 5.500 V.
    ch.MODULE_SYSTEM_CONFIG_DATA::voltageExponent = -10;
    ch.MODULE_SYSTEM_CONFIG_DATA::currentExponent = -12;
    ch.measure0 = {0x0001, 5 * 1024, 4096, 5 * 1024 + 512};
    ch.measure1.temperature = 41;
    ch.measure2 = {3, 4, 5000};
    // The meaning of the first value depends on the product: 77 is printed as rx1Count for product
    // 17 and as idle for product 18.
    ch.measure3 = {77, 88};
    return ch;
}
}  // namespace

TEST(StatusLine, ChannelLinePerProductAndFlags)
{
    KEB ch;
    sampleChannel(ch);
    EXPECT_EQ(channelLine(ch, 16, 0x0A00), "U3   Usense:  5.000V  I:  1.000A  Umodule:  5.500V  Status: ON ");
    EXPECT_EQ(channelLine(ch, 17, 0x0A00), "U3   Usense:  5.000V  I:  1.000A  Status: ON ");
    // Same channel and product as above; the different flag word alone appends the counters.
    EXPECT_EQ(channelLine(ch, 17, 0x0404),
              "U3   Usense:  5.000V  I:  1.000A  Status: ON , rx0Overflow: 3, rx1Overflow: 4, rx0Count: 5000"
              ", rx1Count: 77, mainCounter: 88");
    EXPECT_EQ(channelLine(ch, 18, 0x0404),
              "U3   Usense:  5.000V  I:  1.000A  Umodule:  5.500V  Status: ON , idle: 77, mainCounter: 88");

    // For a slave the state text stays, but its label changes from "Status:" to "Slave:".
    ch.MODULE_SYSTEM_CONFIG_DATA::flags = SYSFLAG_IS_SLAVE;
    EXPECT_EQ(channelLine(ch, 17, 0x0A00), "U3   Usense:  5.000V  I:  1.000A  Slave:  ON ");
    EXPECT_FALSE(channelShown(ch, 0x0A00));
    EXPECT_TRUE(channelShown(ch, 0x0A20));  // expert mode shows slaves
    // Presence 0 hides the channel even with the expert flag set, so presence outranks it.
    ch.presence = 0;
    EXPECT_FALSE(channelShown(ch, 0x0A20));
}

TEST(StatusLine, TitleAndStatistics)
{
    EXPECT_EQ(windowTitle(16, 1, 0, 0x0A00), "XakVO controlling QT730 channel U0");
    EXPECT_EQ(windowTitle(18, 3, 15, 0x0A00), "XakVO controlling TRUX channel U15");
    EXPECT_EQ(windowTitle(17, 0, -1, 0x0A00), "XakVO controlling JZV: Looking for modules...");
    // With channel -1 the title reports the search instead of naming a channel.
    EXPECT_EQ(windowTitle(0, 2, 1, 0x20), "XakVO controlling UNKNOWN channel U1 (fCmdLine=20)");
    lvsupply::ComCounters counters;
    counters.readRetries = 2;
    counters.writeRetries = 3;
    counters.moduleReadErrors = 4;
    counters.moduleWriteErrors = 5;
    // The counters all differ, so a swapped one would show. The "Write Errors" label is filled
    // from writeRetries, not from moduleWriteErrors.
    EXPECT_EQ(statisticsLine(7, counters),
              "Measurement 7, Read Retrys: 2, Write Errors: 3, OtherMessage: 0, TraceOverflow: 0    "
              "Module Read Errors: 4, Module Write Errors: 5");
}

// These are the dialog's longer wordings, with rules of their own: 0x0013 reads "ILLEGAL, Voltage
// rising" here but plain "INHIBIT " in the channel line.
TEST(StatusDisplay, StateTextAndFlagList)
{
    EXPECT_EQ(stateText(0x0000), "OFF");
    EXPECT_EQ(stateText(0x0001), "ON");
    EXPECT_EQ(stateText(0x0010), "INHIBIT");
    EXPECT_EQ(stateText(0x0013), "ILLEGAL, Voltage rising");
    EXPECT_EQ(stateText(0x0005), "ON, Voltage falling");
    EXPECT_EQ(flagList(0x0000), "");
    EXPECT_EQ(flagList(0x1800), "Sense Voltage too LOW\nSense Voltage too HIGH\n");
    EXPECT_EQ(flagList(0x8460), "Temperature too HIGH\nPower too HIGH\nInternal: Synchronized\nReserved Status Flag!\n");
}

TEST(StatusDisplay, FieldsShowSpecialRawValuesAndClampNegativePower)
{
    // Qt needs the application object before the first widget is made.
    testApp();
    QDialog dialog;
    for (int id : {1086, 1088, 1091, 1092, 1095, 1096, 1097}) {  // 1087 left out: missing controls are skipped
        auto *l = new QLabel(&dialog);
        // The control number, as object name, is how GetDlgItem finds the label.
        l->setObjectName(QString::number(id));
    }
    auto text = [&](int id) { return dlgControlText(GetDlgItem(&dialog, id)); };
    KEB ch;
    sampleChannel(ch);
    ShowChannelStatus(&dialog, ch);
    EXPECT_EQ(text(1086), "ON");
    EXPECT_EQ(text(1088), "5.000");
    EXPECT_EQ(text(1091), "5.500");
    EXPECT_EQ(text(1092), "1.000");
    // Voltages and currents show three decimals, powers one: 5.000 V × 1.000 A gives 5.0 in 1095,
    // and 5.500 V × 1.000 A gives 5.5 in 1096.
    EXPECT_EQ(text(1095), "5.0");
    EXPECT_EQ(text(1096), "5.5");
    EXPECT_EQ(text(1097), "41");

    ch.measure0.uModule = -32768;  // the module reports its terminal voltage as fine
    ch.measure0.iModule = -4096;   // negative current: both powers show 0
    ch.measure1.temperature = 32767;
    // The same dialog is filled again, so these checks also prove that earlier texts are replaced.
    ShowChannelStatus(&dialog, ch);
    EXPECT_EQ(text(1091), " OK ");
    EXPECT_EQ(text(1095), "0.0");
    EXPECT_EQ(text(1096), "32.0");  // module power still from the scaled raw value: -32 V × -1 A
    EXPECT_EQ(text(1097), "FAIL");
    // The two extremes now change places: for both voltage and temperature, 32767 reads FAIL and
    // -32768 reads OK.
    ch.measure0.uModule = 32767;
    ch.measure1.temperature = -32768;
    ShowChannelStatus(&dialog, ch);
    EXPECT_EQ(text(1091), "FAIL");
    EXPECT_EQ(text(1097), " OK ");
}
