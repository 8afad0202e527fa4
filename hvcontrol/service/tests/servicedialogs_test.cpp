// Service dialogs against simulated modules: the index list, user nominal values, profile option and
// module configuration. Supplies, hardware limits and polarity switch: servicelimits_test.cpp.
#include "servicefixture.h"

#include <QTest>

using namespace servicetest;

namespace {

// ---------------------------------------------------------------------------------------------------
// Index list

TEST(IndexList, ParsesPiecesNamesAndLenientIndexes)
{
    struct Case {
        const char *what;
        QByteArray text;
        std::vector<std::pair<QString, uint16_t>> expected;
    };
    const std::vector<Case> cases = {
        {"plain", "FVNominal0\t10\nFINominal0\t11\n", {{"FVNominal0", 10}, {"FINominal0", 11}}},
        {"leading blanks and controls, CRLF, trimmed index", "  \x01\x02UVNominal0\t  42 \r\n", {{"UVNominal0", 42}}},
        {"empty lines skipped", "\n\n   \r\nA\t1\n", {{"A", 1}}},
        {"no tab: empty name, the line's number", "17 abc\n", {{"", 17}}},
        {"stops at the first non-digit", "A\t12x5\nB\tnone\nC\t-3\n", {{"A", 12}, {"B", 0}, {"C", 0}}},
        {"kept to 16 bits", "A\t65537\n", {{"A", 1}}},
        {"first tab splits", "A\tB\t7\n", {{"A", 0}}},
        {"no final line end", "A\t9", {{"A", 9}}},
        {"127-character pieces", QByteArray(126, 'x') + "\t5\n", {{QString(126, QLatin1Char('x')), 0}, {"", 5}}},
    };
    for (const Case &c : cases) {
        const std::vector<Addrs> got = parseIndexList(c.text);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.expected[i].first) << c.what;
            EXPECT_EQ(got[i].index, c.expected[i].second) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// User nominal values

const QByteArray kIndexList = "FVNominal0\t1\nFINominal0\t2\nUVNominal0\t3\nUINominal0\t4\nFVNominal0\t99\n";

class UserDefinitionTest : public ServiceTest {
protected:
    // Opens the dialog on the module and waits until both lists are filled.
    void open(TuserDefinition &d, hvcontrol::access::THVMod24f &m, int channels)
    {
        d.SetModule(&m);
        d.show();
        ASSERT_TRUE(platform::test::waitPumping([&] { return d.UserListBox->count() == channels && d.UserListBox->currentRow() == 0; }, 20000));
    }
    static int serviceRequests(const std::vector<Frame> &frames) { return int(framesOn(frames, 0x3F9).size()); }
};

TEST_F(UserDefinitionTest, SixteenChannelsFillWriteCheckAndClose)
{
    writeFile(QStringLiteral("cfg/IndexList.txt"), kIndexList);
    hvcontrol::access::THVMod24f m;
    m.SetIdentifier(idOf(9));
    m.SetDeviceClass(21);
    TuserDefinition d;
    EXPECT_TRUE(d.indexesComplete());
    EXPECT_EQ(d.FindIndex(QStringLiteral("FVNominal0")), 1);  // the first entry of a name counts
    EXPECT_EQ(d.FindIndex(QStringLiteral("fvnominal0")), 0);
    open(d, m, 16);

    const std::vector<Frame> frames = settledFrames();
    // The select frame carries the serial text read as a decimal number.
    uint32_t serial = 0;
    dev<hvsim::ObjectSetModule>(Sixteen21, [&](hvsim::ObjectSetModule &s) {
        serial = s.serial();
        EXPECT_TRUE(s.serviceSelected());
    });
    const uint32_t decimal = uint32_t(QString::number(serial, 16).toUInt());
    const auto general = framesOn(frames, 4);
    ASSERT_FALSE(general.empty());
    EXPECT_EQ(bytes(general.front()), (std::vector<uint8_t>{0xE0, 0x04, 0x00, uint8_t(decimal >> 16), uint8_t(decimal >> 8), uint8_t(decimal)}));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("User definitions of the nominal values for the device ") + QString::number(serial, 16));
    // Four requests for the two hardware fields, eight per channel for the lists.
    EXPECT_EQ(serviceRequests(frames), 4 + 128);
    EXPECT_EQ(d.FactListBox->item(0)->text(), QStringLiteral("VNom00 3000    INom00 0.003"));
    EXPECT_EQ(d.UserListBox->item(15)->text(), QStringLiteral("VNom15 3000    INom15 0.003"));
    EXPECT_EQ(d.HwNomVltgEdt->text(), QStringLiteral("3000"));
    EXPECT_EQ(d.SwNomVltgEdt->text(), QStringLiteral("3000"));
    EXPECT_EQ(d.SwNomCrntEdt->text(), QStringLiteral("0.003"));
    EXPECT_EQ(d.ChnUpDwn->maximum(), 15);

    // Channel 3: a current above the factory one is refused with its range, and nothing is written, not
    // even the voltage; a voltage equal to the factory one is written.
    d.UserListBox->setCurrentRow(3);
    d.UserListBoxClick();
    EXPECT_EQ(d.ChnEdt->text(), QStringLiteral("3"));
    d.SwNomVltgEdt->setText(QStringLiteral("3000"));
    d.SwNomCrntEdt->setText(QStringLiteral("0.0030001"));
    settledFrames();  // drop what earlier steps sent
    b->prompt.clear();
    d.Button1Click();
    EXPECT_TRUE(framesOn(settledFrames(), 0x3F8).empty());
    EXPECT_EQ(b->prompt.messageTexts(), QStringList{QStringLiteral("0.0030001\nallowed: 0 .. 0.003 A")});
    d.SwNomCrntEdt->setText(QStringLiteral("0.003"));
    d.Button1Click();
    const std::vector<Frame> writes = framesOn(settledFrames(), 0x3F8);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].data[1], 4);
    EXPECT_EQ(uint16_t(writes[0].data[2] << 8 | writes[0].data[3]), 0x900 + 56 * 3);  // user voltage base + 56 x 3
    EXPECT_EQ(uint16_t(writes[1].data[2] << 8 | writes[1].data[3]), 0xD00 + 56 * 3);  // user current
    EXPECT_EQ(d.UserListBox->currentRow(), 3);
    EXPECT_EQ(d.UserListBox->count(), 16);

    // A lower voltage is written and shows in the refilled list.
    d.SwNomVltgEdt->setText(QStringLiteral("2500.5"));
    d.SwNomCrntEdt->setText(QStringLiteral("0.002"));
    d.Button1Click();
    EXPECT_EQ(d.UserListBox->item(3)->text(), QStringLiteral("VNom03 2500.5    INom03 0.002"));
    dev<hvsim::ObjectSetModule>(Sixteen21, [](hvsim::ObjectSetModule &s) { EXPECT_FLOAT_EQ(s.indexedValue(0x900 + 56 * 3), 2500.5f); });
    // The user's keys replace the value the dialog shows: "2000" typed where "2500.5" stands is 2000 V.
    d.SwNomVltgEdt->setText(QStringLiteral("2500.5"));
    d.SwNomVltgEdt->setCursorPosition(3);
    QTest::keyClicks(d.SwNomVltgEdt, QStringLiteral("2000"));
    d.Button1Click();
    dev<hvsim::ObjectSetModule>(Sixteen21, [](hvsim::ObjectSetModule &s) { EXPECT_FLOAT_EQ(s.indexedValue(0x900 + 56 * 3), 2000.f); });
    d.SwNomVltgEdt->setText(QStringLiteral("2500.5"));
    d.Button1Click();

    // "Restart && Close": the restart pair, then the mode frame {0xE0, 0x00} for class 21 on closing, and
    // the object back on its own identifier.
    settledFrames();  // drop what earlier steps sent
    d.Button2Click();
    EXPECT_FALSE(d.isVisible());
    const auto closing = framesOn(settledFrames(), 4);
    ASSERT_EQ(closing.size(), 3u);
    EXPECT_EQ(bytes(closing[0]), (std::vector<uint8_t>{0xC8}));
    EXPECT_EQ(bytes(closing[1]), (std::vector<uint8_t>{0xD0}));
    EXPECT_EQ(bytes(closing[2]), (std::vector<uint8_t>{0xE0, 0x00}));
    EXPECT_EQ(m.moduleIdentifier(), idOf(9));
    EXPECT_EQ(d.UserListBox->count(), 0);
}

TEST_F(UserDefinitionTest, RefusalsAndMultiSelection)
{
    hvcontrol::access::THVMod24f m;
    m.SetIdentifier(idOf(6));
    m.SetDeviceClass(20);
    {
        // Without the index list nothing is written, and the message says that none is installed.
        TuserDefinition d;
        EXPECT_FALSE(d.indexesComplete());
        open(d, m, 8);
        settledFrames();  // drop what earlier steps sent
        d.Button1Click();
        EXPECT_TRUE(framesOn(settledFrames(), 0x3F8).empty());
        ASSERT_EQ(b->prompt.messages().size(), 1u);
        EXPECT_TRUE(b->prompt.messageTexts()[0].startsWith(QStringLiteral("No index list is installed")))
            << b->prompt.messageTexts()[0].toStdString();
        d.close();
        EXPECT_EQ(m.moduleIdentifier(), idOf(6));
    }
    // Class 20 closes with {0xE0, 0x04}.
    {
        const auto closing = framesOn(settledFrames(), 4);
        ASSERT_FALSE(closing.empty());
        EXPECT_EQ(bytes(closing.back()), (std::vector<uint8_t>{0xE0, 0x04}));
    }
    writeFile(QStringLiteral("cfg/IndexList.txt"), "FVNominal0\t1\nFINominal0\t2\nUVNominal0\t3\n");
    {
        TuserDefinition d;
        EXPECT_FALSE(d.indexesComplete());
    }
    writeFile(QStringLiteral("cfg/IndexList.txt"), kIndexList);
    b->prompt.clear();
    {
        // The factory voltage of channel 0 does not answer: nothing is written for it, not even a lower value.
        dev<hvsim::ObjectSetModule>(Cls20, [](hvsim::ObjectSetModule &s) {
            s.muteRead = [](const Frame &f) { return f.len >= 4 && f.data[1] == 4 && (f.data[2] << 8 | f.data[3]) == 0x100; };
        });
        TuserDefinition d;
        open(d, m, 8);
        EXPECT_EQ(d.FactListBox->item(0)->text(), QStringLiteral("VNom00 0    INom00 0.003"));
        d.SwNomVltgEdt->setText(QStringLiteral("-5"));
        d.SwNomCrntEdt->setText(QStringLiteral("0.004"));
        settledFrames();  // drop what earlier steps sent
        d.Button1Click();
        EXPECT_TRUE(framesOn(settledFrames(), 0x3F8).empty());
        dev<hvsim::ObjectSetModule>(Cls20, [](hvsim::ObjectSetModule &s) { s.muteRead = {}; });

        // Multi mode with nothing selected: nothing written, the lists refilled.
        d.SelBtnClick();
        EXPECT_EQ(d.SelBtn->text(), QStringLiteral("&Single selection"));
        d.UserListBox->clearSelection();
        d.SwNomVltgEdt->setText(QStringLiteral("100"));
        settledFrames();  // drop what earlier steps sent
        d.Button1Click();
        const auto frames = settledFrames();
        EXPECT_TRUE(framesOn(frames, 0x3F8).empty());
        EXPECT_EQ(serviceRequests(frames), 4 + 64);
        EXPECT_EQ(d.UserListBox->count(), 8);

        // Multi mode with channels 1 and 4: a current above the factory one writes nothing to either; one
        // within it, the voltage and the current of each.
        d.UserListBox->clearSelection();
        d.UserListBox->item(1)->setSelected(true);
        d.UserListBox->item(4)->setSelected(true);
        d.SwNomCrntEdt->setText(QStringLiteral("1"));
        settledFrames();  // drop what earlier steps sent
        b->prompt.clear();
        d.Button1Click();
        EXPECT_TRUE(framesOn(settledFrames(), 0x3F8).empty());
        EXPECT_EQ(b->prompt.messageTexts(), QStringList{QStringLiteral("1\nallowed: 0 .. 0.003 A")});
        d.SwNomCrntEdt->setText(QStringLiteral("0.002"));
        d.Button1Click();
        const auto writes = framesOn(settledFrames(), 0x3F8);
        ASSERT_EQ(writes.size(), 4u);
        EXPECT_EQ(uint16_t(writes[0].data[2] << 8 | writes[0].data[3]), 0x900 + 56);
        EXPECT_EQ(uint16_t(writes[2].data[2] << 8 | writes[2].data[3]), 0x900 + 56 * 4);

        // Not a number: the conversion error, nothing written.
        b->prompt.clear();
        d.SwNomVltgEdt->setText(QStringLiteral("12,x"));
        settledFrames();  // drop what earlier steps sent
        d.Button1Click();
        EXPECT_TRUE(framesOn(settledFrames(), 0x3F8).empty());
        EXPECT_EQ(b->prompt.messages().size(), 1u);
    }
    // Destroyed while open (program end): the identifier is restored all the same.
    EXPECT_EQ(m.moduleIdentifier(), idOf(6));
}

// The simulator's index list names the value table the simulated modules answer: the dialog shows their factory
// and user values, not zeros.
TEST_F(UserDefinitionTest, TheSimulatorsIndexListReadsItsModulesValues)
{
    QFile shipped(QStringLiteral(OVRA_SOURCE_DIR "/sim/hvsim/IndexList.txt"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    writeFile(QStringLiteral("cfg/IndexList.txt"), shipped.readAll());
    hvcontrol::access::THVMod24f m;
    m.SetIdentifier(idOf(9));
    m.SetDeviceClass(21);
    TuserDefinition d;
    EXPECT_TRUE(d.indexesComplete());
    open(d, m, 16);
    EXPECT_EQ(d.HwNomVltgEdt->text(), QStringLiteral("3000"));
    EXPECT_EQ(d.HwNomCrntEdt->text(), QStringLiteral("0.003"));
    EXPECT_EQ(d.FactListBox->item(15)->text(), QStringLiteral("VNom15 3000    INom15 0.003"));
    EXPECT_EQ(d.UserListBox->item(0)->text(), QStringLiteral("VNom00 3000    INom00 0.003"));
    d.close();
}

// The user values are read as the module windows read a typed number (the decimal-separator rule, no
// infinities or not-a-numbers) and must lie between 0 and the factory value in its polarity: anything else
// shows the conversion error or a refusal naming the range, and nothing is written.
TEST_F(UserDefinitionTest, UserValuesTakeTheWindowsNumberRulesAndTheFactoryPolarity)
{
    writeFile(QStringLiteral("cfg/IndexList.txt"), kIndexList);
    struct Case {
        const char *voltage, *current;
        const char *box;  // the one message, or nothing: written
        float written = 0;  // the user voltage channel 2 then holds
    };
    struct Module {
        const char *name;
        Dev dev;
        int address, deviceClass;
        std::vector<Case> cases;
    };
    const std::vector<Module> modules = {
        {"positive", Sixteen21, 9, 21, {
            {"-inf", "0.001", "'-inf' is not a valid floating point value."},
            {"nan", "0.001", "'nan' is not a valid floating point value."},
            {"inf", "0.001", "'inf' is not a valid floating point value."},
            {"-5000", "0.001", "-5000\nallowed: 0 .. 3000 V"},
            {"3000.5", "0.001", "3000.5\nallowed: 0 .. 3000 V"},
            {"1000", "-0.001", "-0.001\nallowed: 0 .. 0.003 A"},
            {"1,5", "0.001", nullptr, 1.5f},
            {"2750", "0.002", nullptr, 2750},
        }},
        {"negative", NegativeVme, 7, 24, {
            {"-4000", "0.001", "-4000\nallowed: -3000 .. 0 V"},
            {"2000", "0.001", "2000\nallowed: -3000 .. 0 V"},
            {"-2000", "0.001", nullptr, -2000},
            {"-3000", "0.003", nullptr, -3000},
        }},
    };
    for (const Module &mod : modules) {
        hvcontrol::access::THVMod24f m;
        m.SetIdentifier(idOf(mod.address));
        m.SetDeviceClass(uint8_t(mod.deviceClass));
        TuserDefinition d;
        open(d, m, mod.dev == Sixteen21 ? 16 : 8);
        auto held = [&] {
            float v = 0;
            dev<hvsim::ObjectSetModule>(mod.dev, [&](hvsim::ObjectSetModule &s) { v = s.indexedValue(0x900 + 56 * 2); });
            return v;
        };
        for (const Case &c : mod.cases) {
            SCOPED_TRACE(testing::Message() << mod.name << ": " << c.voltage << ", " << c.current);
            d.UserListBox->setCurrentRow(2);
            d.UserListBoxClick();
            d.SwNomVltgEdt->setText(QString::fromLatin1(c.voltage));
            d.SwNomCrntEdt->setText(QString::fromLatin1(c.current));
            const float before = held();
            settledFrames();  // drop what earlier steps sent
            b->prompt.clear();
            d.Button1Click();
            const auto writes = framesOn(settledFrames(), 0x3F8);
            if (c.box) {
                EXPECT_EQ(b->prompt.messageTexts(), QStringList{QString::fromUtf8(c.box)});
                EXPECT_TRUE(writes.empty());
                EXPECT_EQ(held(), before);
                continue;
            }
            EXPECT_TRUE(b->prompt.messageTexts().isEmpty()) << b->prompt.messageTexts().join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(writes.size(), 2u);
            EXPECT_FLOAT_EQ(held(), c.written);
        }
        d.close();
    }
}

// ---------------------------------------------------------------------------------------------------
// Profile option

TEST_F(ServiceTest, ProfileOptionFile)
{
    const struct {
        const char *what;
        const char *content;  // nullptr: no file
        bool checked;
    } cases[] = {
        {"one", "Profile sn. fit to modul sn.:\t1\n", true},
        {"zero", "Profile sn. fit to modul sn.:\t0\n", false},
        {"garbage", "Profile sn. fit to modul sn.:\tyes\n", false},
        {"no tab", "1\n", false},
        {"none", nullptr, false},
    };
    for (const auto &c : cases) {
        QFile::remove(QStringLiteral("CFG/InitORDSK.cfg"));
        if (c.content)
            writeFile(QStringLiteral("CFG/InitORDSK.cfg"), c.content);
        TPrfDlg d;
        EXPECT_EQ(d.ProfSnChkBox->isChecked(), c.checked) << c.what;
        EXPECT_EQ(child<QLabel>(&d, "Label1")->text(), QStringLiteral("Open a profile:"));
    }
    // The first Button1 creates the file.
    QDir(QStringLiteral("CFG")).removeRecursively();
    TPrfDlg d;
    d.ProfSnChkBox->setChecked(true);
    d.Button1Click();
    QFile f(QStringLiteral("CFG/InitORDSK.cfg"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("Profile sn. fit to modul sn.:\t1\n"));
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(b->prompt.messages().empty());
}

TEST_F(ServiceTest, ProfileOptionUnwritableIsReported)
{
    // A folder where the file should be: it cannot be written.
    QDir().mkpath(QStringLiteral("CFG/InitORDSK.cfg"));
    TPrfDlg d;
    d.setResult(-1);
    d.Button1Click();
    ASSERT_EQ(b->prompt.messages().size(), 1u);
    EXPECT_TRUE(b->prompt.messages()[0].text.contains(QStringLiteral("InitORDSK.cfg")));
    EXPECT_EQ(d.result(), -1);  // stays open
}


// ---------------------------------------------------------------------------------------------------
// Module configuration

class ConfigTest : public ServiceTest {
protected:
    void open(TConfig &d, uint8_t kind)
    {
        d.SetModuleKind(kind);
        d.show();
        QCoreApplication::processEvents();
    }
    void enter(TConfig &d, const char *text)
    {
        d.Edit1->setText(QString::fromLatin1(text));
        d.Edit1KeyPress(13);
    }
    static std::vector<std::vector<uint8_t>> payloads(const std::vector<Frame> &frames, uint16_t id)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const Frame &f : framesOn(frames, id))
            out.push_back(bytes(f));
        return out;
    }
    static const std::vector<uint8_t> &nmtStart()
    {
        static const std::vector<uint8_t> start{0xC4};
        return start;
    }
};

TEST_F(ConfigTest, BitRate)
{
    hvcontrol::access::THVModul16Std m;
    bind(m, 1, 0, ModuleWindowId::HV638xxx);
    TConfig d;
    open(d, 0);
    d.Timer1Timer();
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("125"));
    EXPECT_EQ(d.Label1->text(), QStringLiteral("kbit/s"));
    EXPECT_FALSE(window(ModuleWindowId::HV638xxx).timer.enabled);  // paused by the read-back
    const uint16_t id = idOf(1);

    // 75: refused with the message; only the reads and NMT start reach the bus.
    settledFrames();  // drop what earlier steps sent
    enter(d, "75");
    auto frames = settledFrames();
    EXPECT_EQ(b->prompt.messageTexts(), QStringList{QStringLiteral("Wrong bitrate, only 20, 50, 100, 125 or 250 kbit/s allowed!")});
    EXPECT_EQ(b->prompt.messages()[0].caption, QStringLiteral("ovraHVM"));
    EXPECT_TRUE(framesOn(frames, id).empty());
    EXPECT_EQ(payloads(frames, id | 1), (std::vector<std::vector<uint8_t>>{{0xDC}, {0xDC}}));
    EXPECT_EQ(payloads(frames, 4).back(), nmtStart());
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("125"));
    EXPECT_TRUE(d.Timer1->isActive());

    // The present rate: no write.
    settledFrames();  // drop what earlier steps sent
    enter(d, "125");
    EXPECT_TRUE(framesOn(settledFrames(), id).empty());

    // 250: written, read back.
    settledFrames();  // drop what earlier steps sent
    enter(d, "250");
    frames = settledFrames();
    EXPECT_EQ(payloads(frames, id), (std::vector<std::vector<uint8_t>>{{0xDC, 0x00, 0xFA}}));
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("250"));
    enter(d, "125");

    // A letter freezes the read-back until Enter; a text that is no number ends the handling (no NMT start).
    d.Edit1KeyPress('a');
    EXPECT_FALSE(d.Timer1->isActive());
    b->prompt.clear();
    settledFrames();  // drop what earlier steps sent
    enter(d, "12a");
    EXPECT_TRUE(payloads(settledFrames(), 4).empty());
    EXPECT_FALSE(d.Timer1->isActive());
    EXPECT_EQ(b->prompt.messages().size(), 1u);

    d.close();
    EXPECT_TRUE(window(ModuleWindowId::HV638xxx).timer.enabled);  // restarted on close
}

// A second module window opens the dialog while it is open: every window whose refresh the dialog paused runs
// again once it closes, not only the one that opened it last.
TEST_F(ConfigTest, ClosingRestartsEveryWindowThatOpenedIt)
{
    hvcontrol::access::THVModul16Std sixteen;
    bind(sixteen, 1, 0, ModuleWindowId::HV638xxx);
    hvcontrol::access::THVModulIOStd card;
    bind(card, 8, 4, ModuleWindowId::HV613xxx);
    hvcontrol::access::THVModul244SHP eight;
    bind(eight, 4, 7, ModuleWindowId::HV658xxx);
    TConfig d;
    for (const uint8_t kind : {0, 4, 7}) {
        open(d, kind);
        d.Timer1Timer();
    }
    for (const ModuleWindowId id : {ModuleWindowId::HV638xxx, ModuleWindowId::HV613xxx, ModuleWindowId::HV658xxx})
        EXPECT_FALSE(window(id).timer.enabled) << int(id);
    d.close();
    for (const ModuleWindowId id : {ModuleWindowId::HV638xxx, ModuleWindowId::HV613xxx, ModuleWindowId::HV658xxx})
        EXPECT_TRUE(window(id).timer.enabled) << int(id);
}

TEST_F(ConfigTest, ThresholdLimitsAndSetupsWord)
{
    hvcontrol::access::THVModul16Std m;
    bind(m, 1, 0, ModuleWindowId::HV638xxx);
    TConfig d;
    open(d, 0);
    d.ComboBox1->setCurrentIndex(1);
    EXPECT_EQ(d.Label1->text(), QStringLiteral("V"));
    const uint16_t id = idOf(1);

    settledFrames();  // drop what earlier steps sent
    enter(d, "600");
    EXPECT_EQ(payloads(settledFrames(), id | 2), (std::vector<std::vector<uint8_t>>{{0xD8, 0x27, 0x10}}));  // 10000
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("600"));

    settledFrames();  // drop what earlier steps sent
    enter(d, "601");
    EXPECT_TRUE(framesOn(settledFrames(), id | 2).empty());
    EXPECT_EQ(b->prompt.messageTexts(), QStringList{QStringLiteral("Wrong value, max. is 20% of nominal voltage!")});
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("600"));

    setFirstParameter("SETUPS");  // compared lower-cased
    settledFrames();  // drop what earlier steps sent
    enter(d, "601");
    EXPECT_EQ(payloads(settledFrames(), id | 2), (std::vector<std::vector<uint8_t>>{{0xD8, 0x27, 0x20}}));  // 10016
    // Even so, a value the 16-bit word cannot hold is refused, not cut.
    b->prompt.clear();
    settledFrames();  // drop what earlier steps sent
    enter(d, "4000");
    EXPECT_TRUE(framesOn(settledFrames(), id | 2).empty());
    EXPECT_EQ(b->prompt.messages().size(), 1u);
    setFirstParameter("none");
    enter(d, "600");
    d.close();
}

TEST_F(ConfigTest, ItemRestrictionsRelayMaskAndMissingModule)
{
    // Release 2.05: the threshold snaps back to the bit rate.
    hvcontrol::access::THVModul16Std old;
    bind(old, 2, 0, ModuleWindowId::HV638xxx);
    {
        TConfig d;
        open(d, 0);
        d.ComboBox1->setCurrentIndex(1);
        EXPECT_EQ(d.ComboBox1->currentIndex(), 0);
        d.ComboBox1->setCurrentIndex(2);
        EXPECT_EQ(d.ComboBox1->currentIndex(), 0);
        d.close();
    }
    // Relay mask 0x85: items 0 and 2 checked; unchecking item 0 writes 0x84 (bit 7 kept).
    hvcontrol::access::THVModul16Std m;
    bind(m, 1, 0, ModuleWindowId::HV638xxx);
    m.SetRelayMask(0x85);
    {
        TConfig d;
        open(d, 0);
        d.ComboBox1->setCurrentIndex(2);
        EXPECT_EQ(d.Edit1->text(), QStringLiteral("133"));
        EXPECT_FALSE(d.LabRM->isHidden());
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(d.CheckListBox1->item(i)->checkState(), (i == 0 || i == 2) ? Qt::Checked : Qt::Unchecked) << i;
        d.CheckListBox1->item(0)->setCheckState(Qt::Unchecked);
        settledFrames();  // drop what earlier steps sent
        d.Edit1KeyPress(13);
        EXPECT_EQ(payloads(settledFrames(), idOf(1) | 2), (std::vector<std::vector<uint8_t>>{{0xD4, 0x84}}));
        EXPECT_EQ(d.Edit1->text(), QStringLiteral("132"));
        d.close();
    }
    // A class-6 module with nominal voltage 0: the threshold is refused, never divided by zero.
    hvcontrol::access::THVModul8Std zero;
    bind(zero, 5, 6, ModuleWindowId::HV650xxx);
    {
        TConfig d;
        open(d, 6);
        d.ComboBox1->setCurrentIndex(2);  // no relay mask for class 6
        EXPECT_EQ(d.ComboBox1->currentIndex(), 0);
        d.ComboBox1->setCurrentIndex(1);
        b->prompt.clear();
        settledFrames();  // drop what earlier steps sent
        enter(d, "1");
        EXPECT_TRUE(framesOn(settledFrames(), idOf(5) | 2).empty());
        EXPECT_EQ(b->prompt.messageTexts(), QStringList{QStringLiteral("Wrong value, max. is 20% of nominal voltage!")});
        d.close();
    }
    // The window serving the kind shows no module (another window's module is never taken): NMT start only.
    window(ModuleWindowId::HV650xxx).module = nullptr;
    {
        TConfig d;
        open(d, 6);
        settledFrames();  // drop what earlier steps sent
        enter(d, "250");
        const auto frames = settledFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].id, 4);
        EXPECT_EQ(bytes(frames[0]), nmtStart());
        d.Button4Click();
        EXPECT_EQ(bytes(settledFrames().at(0)), (std::vector<uint8_t>{0xC8}));
        d.close();
    }
}

TEST_F(ConfigTest, ObjectSetThresholdInPercent)
{
    hvcontrol::access::THVMod24f m;
    bind(m, 9, 21, ModuleWindowId::HV638xxxf);
    // A module in the other object-set window is not the one class 21 is configured on.
    hvcontrol::access::THVMod24f other;
    bind(other, 6, 20, ModuleWindowId::HV690xxx);
    TConfig d;
    open(d, 21);
    d.ComboBox1->setCurrentIndex(1);
    EXPECT_EQ(d.Label1->text(), QStringLiteral("%"));
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("5"));
    settledFrames();  // drop what earlier steps sent
    enter(d, "20");
    const auto frames = settledFrames();
    const uint32_t bits = objset::floatToBits(20.0f);
    EXPECT_EQ(payloads(frames, idOf(9) | 2), (std::vector<std::vector<uint8_t>>{
        {0x11, 0x07, uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)}}));
    EXPECT_TRUE(framesOn(frames, idOf(6) | 2).empty());
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("20"));
    settledFrames();  // drop what earlier steps sent
    enter(d, "25");
    EXPECT_TRUE(framesOn(settledFrames(), idOf(9) | 2).empty());
    EXPECT_EQ(b->prompt.messageTexts(), QStringList{QStringLiteral("Wrong value, max. is 20% of nominal voltage!")});
    enter(d, "5");
    d.close();
}

}  // namespace
