// The profile's block reader, interpreters and writer on their own, without a bus.
#include "frame/profile.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace hvcontrol;

// The object family's ramp: five significant digits, shown with five decimals.
TEST(ProfileWriter, RampKeepsFiveSignificantDigitsInTheFixedFormat)
{
    const std::vector<std::pair<double, QByteArray>> cases = {
        {12.5, "12.50000"},   {123.456789, "123.46000"}, {0.123456789, "0.12346"},
        {1234.5678, "1234.60000"}, {0.0, "0.00000"},       {7.0, "7.00000"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(profile::fixedFive(value), text) << value;
}

// The three blocks mix CRLF and LF endings, text ahead of the first tag, values that do not parse,
// an empty value and an absent header line. Each header field is judged alone: one unusable value
// spoils neither its neighbours nor the next block.
TEST(ProfileReader, BlocksKeepTheirOwnLinesWhateverTheyHold)
{
    const QByteArray text = "junk before\r\n[ModulAdr]\t544\r\nDeviceClass\t6\r\nSerialNb\t4444\r\nGeneralStatus\t37\r\n"
                            "[ModulAdr]\t99999\nDeviceClass\t300\nSerialNb\t\nOn/Off\t1\n\n"
                            "[ModulAdr]\t520\nSerialNb\tabc\n";
    const std::vector<profile::Block> blocks = profile::splitBlocks(text);
    // Text ahead of the first [ModulAdr] makes no block of its own. A wrong count ends the test
    // here, because the checks below index up to blocks[2].
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].head.idWord, 544);
    EXPECT_EQ(blocks[0].head.deviceClass, 6);
    EXPECT_EQ(blocks[0].head.serial, QStringLiteral("4444"));
    // The header lines are taken out of the body, and the carriage return goes with the line end.
    EXPECT_EQ(blocks[0].body, QStringList{QStringLiteral("GeneralStatus\t37")});
    EXPECT_FALSE(blocks[1].head.idWord);       // not a 16-bit number
    EXPECT_FALSE(blocks[1].head.deviceClass);  // not a device class
    EXPECT_TRUE(blocks[1].head.serial.isEmpty());
    // Header lines with unusable values still count as header and stay out of the body. The blank
    // line before the next tag is kept as an empty string; name lines carry no tag, so a reader
    // has only their place to go by.
    EXPECT_EQ(blocks[1].body, (QStringList{QStringLiteral("On/Off\t1"), QString()}));
    EXPECT_FALSE(blocks[2].head.deviceClass);  // a missing line is missing, the next one is not taken
    EXPECT_EQ(blocks[2].head.serial, QStringLiteral("abc"));
}

TEST(ProfileReader, ObjectSetValuesTakeTheClassUnitsAndNamesAreCut)
{
    const QStringList body = {QStringLiteral("ModCtrl\t4"), QStringLiteral("Ramp\t12.50000"), QStringLiteral("On/Off\t3"),
                              QStringLiteral("VDAC\t2.500\t1,5"), QStringLiteral("IDAC\t1.50\tnan"),
                              QStringLiteral(" "), QString(QStringLiteral("x")).repeated(5000)};
    profile::Context context;
    context.channels = 2;
    // The exponents scale the written numbers to volts and amperes: 2.500 becomes 2.5 * 10^3 =
    // 2500, and 1.50 becomes 1.5 * 10^-3 = 0.0015.
    context.voltageExponent = 3;   // kV
    context.currentExponent = -3;  // mA
    context.firstRange.assign(2, AllowedRange{0, 6000});
    // The limits are in base units too: 0.0015 lies within 0 to 0.002, while the unscaled 1.50
    // would not.
    context.secondRange.assign(2, AllowedRange{0, 0.002});
    const profile::Plan p = profile::interpretBlock(access::CommandKind::Mod24f, body, 10, context);
    EXPECT_EQ(p.moduleControl, 4);
    EXPECT_DOUBLE_EQ(*p.rampFloat, 12.5);
    ASSERT_EQ(p.firstFloat.size(), 2u);
    EXPECT_DOUBLE_EQ(*p.firstFloat[0], 2500.0);
    EXPECT_FALSE(p.firstFloat[1]);  // "1,5": the comma is no decimal separator in a profile
    EXPECT_NEAR(*p.secondFloat[0], 0.0015, 1e-12);
    EXPECT_FALSE(p.secondFloat[1]);
    ASSERT_EQ(p.names.size(), 2u);
    // A single space is a name in its own right, neither trimmed away nor taken for a missing
    // line.
    EXPECT_EQ(*p.names[0], QByteArray(" "));
    EXPECT_EQ(p.names[1]->size(), profile::kNameLength);
    // The two problems are the refused "1,5" and "nan". Cutting the 5000-character name is not
    // reported as a problem.
    EXPECT_EQ(p.problems.size(), 2) << p.problems.join('|').toStdString();
    // The line number is the body's start plus the index, 10 + 3 = 13, and channels count from 0,
    // so the second value on the line is channel 1.
    EXPECT_TRUE(p.problems.value(0).startsWith(QLatin1String("line 13: VDAC channel 1")));
}

// A block missing any one of its lines, in every family's layout: a name is never taken from another channel's
// line (nor from a tag line); with a line missing other than a name line every channel keeps its own name.
TEST(ProfileReader, ALineMissingFromABlockShiftsNoChannelName)
{
    using access::CommandKind;
    struct Layout {
        CommandKind family;
        QStringList head;  // the lines before the names
        int names;
        QStringList tail;
    };
    // Builds a tagged line with one tab-separated 1 per channel: values("Ramp", 2) gives Ramp, 1,
    // 1.
    auto values = [](const char *tag, int count) {
        QStringList l{QLatin1String(tag)};
        for (int i = 0; i < count; ++i)
            l << QStringLiteral("1");
        return l.join(QLatin1Char('\t'));
    };
    // When a name line is lost, the first of these lines moves up into the place of the last name,
    // where it must not be taken for one.
    const QStringList classicTail = {QStringLiteral("Nominal Voltage\t3000"), QStringLiteral("Nominal Current\t3000"),
                                     QString(), QString()};
    const QStringList classicHead = {QStringLiteral("GeneralStatus\t1"), QStringLiteral("FiltFr\t1"),
                                     QStringLiteral("Ramp\t1"), QStringLiteral("On/Off\t1")};
    // The name count is the channel count handed to the interpreter and can differ from the number
    // of values on a line: ModulIOStd has 16 DAC values but 8 ITrip values and 8 names.
    const Layout layouts[] = {
        {CommandKind::Modul16Std, classicHead + QStringList{QStringLiteral("KilEna\t0"), values("DAC", 16), values("ITrip", 16)}, 16, classicTail},
        {CommandKind::ModulIOStd, classicHead + QStringList{QStringLiteral("KilEna\t0"), values("DAC", 16), values("ITrip", 8)}, 8, classicTail},
        {CommandKind::Modul24SHP, classicHead + QStringList{QStringLiteral("KilEna\t0"), values("DAC", 8), values("ITrip", 8)}, 8, classicTail},
        {CommandKind::Modul8Std, classicHead + QStringList{values("VDAC", 8), values("IDAC", 8)}, 8, classicTail},
        {CommandKind::Modul244SHP, classicHead + QStringList{values("VDAC", 8), values("IDAC", 8)}, 8, classicTail},
        {CommandKind::Mod24f, {QStringLiteral("ModCtrl\t0"), QStringLiteral("Ramp\t1.00000"), QStringLiteral("On/Off\t1"),
                               values("VDAC", 8), values("IDAC", 8)}, 8, classicTail},
        {CommandKind::NIM2Std, {QStringLiteral("GeneralStatus\t1"), values("Ramp", 2), values("DAC", 2), values("ITrip", 2),
                                values("Stat", 2), QStringLiteral("ChnName")}, 2,
         {QStringLiteral("MaxValues\t3000\t3000\t3000\t3000"), QString(), QString()}},
        {CommandKind::NIM2HP, {QStringLiteral("Adjust\t1"), values("Ramp", 2), values("DAC", 2), values("ITrip", 2),
                               values("Stat", 2), QStringLiteral("ChnName")}, 2,
         {QStringLiteral("MaxValues\t3000\t3000\t3000\t3000"), QString(), QString()}},
    };
    for (const Layout &l : layouts) {
        // Every channel gets a different name, so a name that slipped to a neighbour shows up in
        // the comparison below.
        QStringList names;
        for (int ch = 0; ch < l.names; ++ch)
            names << QStringLiteral("name %1").arg(ch);
        const QStringList body = l.head + names + l.tail;
        profile::Context context;
        context.channels = l.names;
        // Round -1 interprets the complete block; each later round leaves out exactly one line.
        for (int missing = -1; missing < body.size(); ++missing) {
            SCOPED_TRACE(QStringLiteral("family %1, line %2 missing: %3")
                             .arg(int(l.family))
                             .arg(missing)
                             .arg(missing < 0 ? QString() : body[missing])
                             .toStdString());
            QStringList cut = body;
            if (missing >= 0)
                cut.removeAt(missing);
            const profile::Plan p = profile::interpretBlock(l.family, cut, 1, context);
            // The list keeps one entry per channel even when a line is lost, which the indexing
            // below relies on.
            ASSERT_EQ(p.names.size(), size_t(l.names));
            // For Modul16Std the head has 7 lines and there are 16 names, so indexes 7 to 22 are
            // name lines. Round -1 never counts as one.
            const bool nameLine = missing >= l.head.size() && missing < l.head.size() + l.names;
            for (int ch = 0; ch < l.names; ++ch) {
                // A name that is present must be the channel's own. An absent one is accepted only
                // when a name line was removed, since the remaining untagged lines do not tell
                // which channel lost its name.
                if (p.names[size_t(ch)])
                    EXPECT_EQ(*p.names[size_t(ch)], names[ch].toLatin1()) << "channel " << ch;
                else
                    EXPECT_TRUE(nameLine) << "channel " << ch << " lost its name";
            }
            // A lost name line must also be reported, so that names are not dropped silently.
            if (nameLine)
                EXPECT_FALSE(p.problems.isEmpty());
        }
    }
}

TEST(ProfileReader, ClassicFieldsAreCheckedAgainstTheirWidths)
{
    struct Case {
        access::CommandKind family;
        const char *line;
        // Whether the first channel's value is accepted. For example, Modul8Std refuses 65535
        // although it fits 16 bits, because its full scale is 50000, whereas NIM2Std refuses 65536
        // for its width and NIM2HP takes it.
        bool taken;
    };
    // Classic set values go up to their full scale (the nominal value), never to the field's width.
    const Case cases[] = {
        {access::CommandKind::Modul16Std, "16777215", false},  {access::CommandKind::Modul16Std, "50000", true},
        {access::CommandKind::Modul16Std, "50001", false},     {access::CommandKind::Modul24SHP, "10000000", true},
        {access::CommandKind::Modul24SHP, "10000001", false},  {access::CommandKind::Modul8Std, "65535", false},
        {access::CommandKind::Modul8Std, "50000", true},       {access::CommandKind::Modul244SHP, "16777215", false},
        {access::CommandKind::Modul244SHP, "10000000", true},  {access::CommandKind::ModulIOStd, "0x10", false},
        {access::CommandKind::ModulIOStd, "50001", false},     {access::CommandKind::NIM2Std, "65536", false},
        {access::CommandKind::NIM2HP, "65536", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const bool twoChannel = c.family == access::CommandKind::NIM2Std || c.family == access::CommandKind::NIM2HP;
        // These two families write their set values under VDAC and have no KilEna line; the other
        // one-ramp families use DAC and need KilEna before it, as in the layouts of the test
        // above.
        const bool eight = c.family == access::CommandKind::Modul8Std || c.family == access::CommandKind::Modul244SHP;
        const QString tag = eight ? QStringLiteral("VDAC") : QStringLiteral("DAC");
        QStringList body;
        if (twoChannel)
            body = {c.family == access::CommandKind::NIM2HP ? QStringLiteral("Adjust\t1") : QStringLiteral("GeneralStatus\t1"),
                    QStringLiteral("Ramp\t10\t10"), QStringLiteral("DAC\t%1\t0").arg(QLatin1String(c.line))};
        else
            body = {QStringLiteral("GeneralStatus\t1"), QStringLiteral("FiltFr\t1"), QStringLiteral("Ramp\t1"),
                    QStringLiteral("On/Off\t1")};
        if (!twoChannel) {
            if (c.family == access::CommandKind::Modul16Std || c.family == access::CommandKind::ModulIOStd ||
                c.family == access::CommandKind::Modul24SHP)
                body << QStringLiteral("KilEna\t0");
            // The block ends after this line with a single value on it, so other problems may be
            // reported; the test therefore looks only at channel 0 and prints the problems just to
            // explain a failure.
            body << tag + QLatin1Char('\t') + QLatin1String(c.line);
        }
        profile::Context context;
        // The two-channel ranges come from the module: wide enough here to leave the field's width to decide.
        context.firstRange.assign(2, AllowedRange{0, 1e9});
        const profile::Plan p = profile::interpretBlock(c.family, body, 1, context);
        ASSERT_FALSE(p.first.empty());
        // A refused value leaves the entry empty instead of being clamped to the limit.
        EXPECT_EQ(p.first[0].has_value(), c.taken) << p.problems.join('|').toStdString();
    }
}
