// Access codes of the main window, the flash entries without a module list, and the colour dialog with
// its file; no bus.
#include "formfixture.h"

#include "frame/color.h"
#include "ui/colorscfg.h"
#include "frame/servicemenu.h"

#include "platform/support/settings.h"

using namespace hvcontrol;
using frametest::FrameFixture;
using frametest::readFile;
using frametest::writeFile;

namespace {

// Design colour of every column (the window background, a system colour).
constexpr int32_t kDesign = -16777211;

}  // namespace

TEST_F(FrameFixture, EachCodeUnlocksOnlyItsEntryAndAnyOtherEntryLocksAll)
{
    createForms();
    THVMainForm *m = HVMainForm;
    QAction *THVMainForm::*const items[] = {&THVMainForm::ZXR1, &THVMainForm::ZXT1, &THVMainForm::Identifier1,
                                            &THVMainForm::Bitrate1, &THVMainForm::Temperature1};
    struct Case {
        std::optional<QString> typed;  // nothing: the box cancelled
        int unlocks;                   // index into items, -1 none
        bool userMode;
    };
    const Case cases[] = {
        {QStringLiteral("bin7writeKTZ"), 0, false}, {QStringLiteral("SetupsRbw"), 3, false},
        {QStringLiteral("bin7writeKTW"), 1, false}, {QStringLiteral("SetupsQX"), 2, false},
        {QStringLiteral("SetupsKWavz"), 4, false},  {QStringLiteral("KapoTalmeru"), -1, true},
        {QStringLiteral("setupsrbw"), -1, false},    {QStringLiteral("SetupsRbw "), -1, false},
        {QString(), -1, false},                      {std::nullopt, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.value_or(QStringLiteral("<cancel>")).toStdString());
        prompts.answerInput(c.typed);
        m->ToolButton7->click();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ((m->*items[i])->isEnabled(), i == c.unlocks) << (m->*items[i])->objectName().toStdString();
        EXPECT_FALSE(m->JQB1->isEnabled());
        EXPECT_EQ(m->UserDefinitionMode, c.userMode ? *c.typed : QStringLiteral("No"));
    }
    // The menu entry asks the same way, with a password field.
    prompts.answerInput(QStringLiteral("SetupsQX"));
    m->Password->trigger();
    EXPECT_TRUE(m->Identifier1->isEnabled());
    const auto asked = prompts.asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().input.caption, QStringLiteral("Please enter password:"));
    EXPECT_TRUE(asked.back().input.password);
    EXPECT_TRUE(asked.back().input.label.isEmpty());

    // A code is a setting: a stored digest replaces the default; a stored empty code unlocks nothing.
    platform::Settings settings(QStringLiteral("ovradesk"));
    settings.setSecret(QStringLiteral("BitRateCode"), QStringLiteral("other"));
    EXPECT_FALSE(accessCodeMatches(kBitRateCode, QStringLiteral("SetupsRbw")));
    EXPECT_TRUE(accessCodeMatches(kBitRateCode, QStringLiteral("other")));
    settings.setSecret(QStringLiteral("TemperatureCode"), QString());
    EXPECT_FALSE(accessCodeMatches(kTemperatureCode, QString()));
    // The defaults are digests: the codes are not in the settings file either.
    EXPECT_FALSE(readFile(settings.filePath()).contains("other"));
}

TEST_F(FrameFixture, FlashEntriesWithoutAModuleListSaySoAndOpenNothing)
{
    createForms();
    ASSERT_EQ(HVMainForm->GetCANComunicator(), nullptr);
    HVMainForm->ZXR1Click();
    HVMainForm->ZXT1Click();
    EXPECT_EQ(prompts.messageTexts().filter(QStringLiteral("There is no module list")).size(), 2);
}

TEST_F(FrameFixture, ColoursApplyToCheckedColumnsAndSurviveSaveAndReload)
{
    createForms();
    TColorForm *f = ColorForm;
    for (QCheckBox *b : f->boxes())
        EXPECT_EQ(TColorForm::colourOf(b), kDesign);
    f->cbVset->setChecked(true);
    f->cbStat->setChecked(true);
    f->ColorBox1->setCurrentIndex(f->ColorBox1->findText(QStringLiteral("Red")));
    f->Button1->click();
    const auto boxes = f->boxes();
    for (size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(TColorForm::colourOf(boxes[i]), (i == 0 || i == 8) ? 0x0000FF : kDesign) << i;
    EXPECT_TRUE(readFile(QStringLiteral("CFG/Colors.cfg")).isEmpty());  // Apply writes nothing

    f->Button2->click();
    EXPECT_EQ(readFile(QStringLiteral("CFG/Colors.cfg")),
              QByteArray("Vset\t255\nVmeas\t-16777211\nVnominal\t-16777211\nIset\t-16777211\nImeas\t-16777211\n"
                         "Itrip\t-16777211\nInominal\t-16777211\nRamp\t-16777211\nStatus\t255\n"));
    // A new dialog (the next start) takes the saved colours, system colours included.
    TColorForm reloaded;
    EXPECT_EQ(TColorForm::colourOf(reloaded.cbVset), 0x0000FF);
    EXPECT_EQ(TColorForm::colourOf(reloaded.cbVmeas), kDesign);
    EXPECT_EQ(TColorForm::colourOf(reloaded.cbStat), 0x0000FF);

    // A file that cannot be saved is reported.
    QDir(QStringLiteral("CFG")).removeRecursively();
    writeFile(QStringLiteral("CFG"), "a file where the folder should be");
    f->Button2->click();
    EXPECT_EQ(prompts.messageTexts().filter(QStringLiteral("could not be saved")).size(), 1);
}

TEST(ColumnColours, PairsAreReadInOrderAndAMismatchTakesNothingFurther)
{
    struct Case {
        const char *text;
        ColumnColours expected;
    };
    const Case cases[] = {
        {"Vset\t255\nVmeas\t-2147483648\nVnominal\t16711680\n", {255, INT32_MIN, 16711680}},
        // Swapped lines: every name is compared with the token after the last one read.
        {"Vmeas\t1\nVset\t2\nVnominal\t3\nIset\t4\n", {}},
        {"Vset  x12\r\nVmeas\t-7junk\r\n", {0, -7}},
        {"Vset\t99999999999\nVmeas\t5\n", {0, 5}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseColumnColours(c.text), c.expected);
    }
    EXPECT_EQ(columnColour(0x0000FF, Qt::gray), QColor(255, 0, 0));
    EXPECT_EQ(columnColour(-16777211, Qt::gray), QColor(Qt::gray));
}
