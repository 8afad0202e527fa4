// The channel configuration dialogs and the read-file dialog, offscreen, against the simulated controller.
#include "configfixture.h"

#include "configfile.h"
#include "outputcalibration.h"
#include "outputconfiguration.h"
#include "readconfigdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <functional>

using namespace lvsupply;

namespace {

// What a user does: replace the text of an edit.
void type(QWidget *dialog, int id, const char *text)
{
    auto *e = control<QLineEdit>(dialog, id);
    ASSERT_NE(e, nullptr) << id;
    e->setText(text);
}

// What a user does with the keyboard: into the edit, select all it holds, type the new text.
void typeKeys(QWidget *dialog, int id, const char *text)
{
    auto *e = control<QLineEdit>(dialog, id);
    ASSERT_NE(e, nullptr) << id;
    QTest::mouseClick(e, Qt::LeftButton);
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(e, text);
}

}  // namespace

class DialogTest : public ConfigTest {
protected:
    void startChannel(const std::string &description, int channel = 0, bool expert = false)
    {
        start(description);
        selectedChannel = channel;
        if (expert)
            fCmdLine |= FCMD_EXPERT;
    }
};

TEST_F(DialogTest, ConfigurationWritesOnlyWhatTheUserChanged)
{
    startChannel("product 0010\nchannel 0 vexp -10 iexp -12");
    // Raw 21 shows as 0.021 and would come back as 22 if it were parsed again.
    poke(0, 0x2000, 12, 21, 2);
    poke(0, 0x1000, 22, 21, 2);
    OutputConfigurationDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "U0 Output Configuration");
    EXPECT_EQ(control<QLineEdit>(&dialog, 1069)->text(), "0.021");
    ctl->clearRequests();
    dialog.apply();
    EXPECT_TRUE(ackWrites().empty());

    type(&dialog, 1070, "7.5");
    type(&dialog, 1078, "250");
    dialog.apply();
    const auto writes = ackWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].offset, 14u);
    EXPECT_EQ(writes[1].offset, 26u);
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::maxUSense)), 7680);
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::minUSense)), 21);
}

TEST_F(DialogTest, ConfigurationRegulationFlagsAndFailureActions)
{
    startChannel("product 0010\nchannel 1", 1);
    OutputConfigurationDialog dialog;
    auto flags = [&] { return fieldValue(simUser(1).data(), field(UsrField::flags)); };
    ctl->clearRequests();
    control<QCheckBox>(&dialog, 1119)->click();  // slow regulation needs the moderate one
    EXPECT_EQ(flags(), 0x6);
    EXPECT_EQ(ackWrites().size(), 1u);
    EXPECT_TRUE(control<QCheckBox>(&dialog, 1118)->isChecked());
    ctl->clearRequests();
    control<QCheckBox>(&dialog, 1118)->click();  // and goes with it
    EXPECT_EQ(flags(), 0x0);
    EXPECT_EQ(ackWrites().size(), 1u);

    ASSERT_TRUE(writeUserField(1, UsrField::errorAction, 0x0155));
    dialog.refresh();
    ctl->clearRequests();
    control<QComboBox>(&dialog, 1094)->setCurrentIndex(3);  // "Switch all channels off." on time-out
    control<QComboBox>(&dialog, 1093)->setCurrentIndex(2);
    dialog.apply();
    EXPECT_EQ(fieldValue(simUser(1).data(), field(UsrField::errorAction)), 0xC955);
    EXPECT_EQ(ackWrites().size(), 2u);
    EXPECT_EQ(control<QComboBox>(&dialog, 1063)->itemText(0), "Ignore this failure.");
    EXPECT_EQ(control<QComboBox>(&dialog, 1065)->itemText(0), "Ignore the failure.");
}

TEST_F(DialogTest, ConfigurationRefusesOutOfRangeAndShowsTheModuleValueAfterARefusal)
{
    startChannel("product 0010\nchannel 0 vexp -10");
    OutputConfigurationDialog dialog;
    ctl->clearRequests();
    type(&dialog, 1069, "32");
    dialog.apply();
    EXPECT_TRUE(ackWrites().empty());
    ASSERT_EQ(prompt.messageTexts().size(), 1);
    EXPECT_EQ(prompt.messageTexts()[0], "Value 32.000000 is too large (maximum is 31.999023)");

    prompt.clear();
    dialog.refresh();
    sim::lvsim::refuseFieldWrite(0, 0x2000, 6, 0x21);
    type(&dialog, 1029, "77");
    dialog.apply();
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].caption, "MODULE_USER_CONFIG::rampUp: Error Code 0x21");
    dialog.refresh();
    EXPECT_EQ(control<QLineEdit>(&dialog, 1029)->text(), "10");
}

// Every field with a maximum beside it refuses a value above that maximum, writes nothing, and ON does not
// switch the channel on after such a refusal (the simulated controller would put out the written voltage).
TEST_F(DialogTest, ConfigurationRefusesValuesAboveTheShownMaximum)
{
    startChannel("product 0010\nchannel 0 vexp -10 iexp -12");
    OutputConfigurationDialog dialog;
    EXPECT_EQ(control<QLineEdit>(&dialog, 1008)->text(), "8.000");
    const auto userBefore = simUser(0);
    struct Case {
        int control;
        const char *text;
        const char *message;
    } cases[] = {
        {1007, "20", "Value 20.000000 is too large (maximum is 8.000000)"},
        {1033, "5.5", "Value 5.500000 is too large (maximum is 5.000000)"},
        {1071, "10.5", "Value 10.500000 is too large (maximum is 10.000000)"},
        {1070, "9.5", "Value 9.500000 is too large (maximum is 9.000000)"},
        {1072, "6.25", "Value 6.250000 is too large (maximum is 6.000000)"},
        {1073, "81", "Value 81 is too large (maximum is 80)"},
        {1076, "51", "Value 51 is too large (maximum is 50)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control);
        prompt.clear();
        ctl->clearRequests();
        type(&dialog, c.control, c.text);
        control<QPushButton>(&dialog, 4)->click();  // ON: apply, refresh, switch
        EXPECT_EQ(prompt.messageTexts(), QStringList{c.message});
        EXPECT_TRUE(ackWrites().empty());
        EXPECT_FALSE(waitFor([&] { return ctl->channel(0).on; }, 300));
        EXPECT_EQ(simUser(0), userBefore);
    }
    // A value the module refuses keeps the channel off as well: it would switch on at the old value.
    prompt.clear();
    sim::lvsim::refuseFieldWrite(0, 0x2000, field(UsrField::Unom).offset, 0x21);
    type(&dialog, 1007, "7");
    control<QPushButton>(&dialog, 4)->click();
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].caption, "MODULE_USER_CONFIG::Unom: Error Code 0x21");
    EXPECT_FALSE(waitFor([&] { return ctl->channel(0).on; }, 300));
    EXPECT_EQ(simUser(0), userBefore);
    sim::lvsim::refuseFieldWrite(0, 0x2000, field(UsrField::Unom).offset, 0);
    // The maximum itself is taken, and ON then switches on.
    prompt.clear();
    type(&dialog, 1007, "8");
    control<QPushButton>(&dialog, 4)->click();
    EXPECT_TRUE(prompt.messageTexts().isEmpty());
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::Unom)), 8192);
    EXPECT_TRUE(waitFor([&] { return ctl->channel(0).on; }));
    // OFF goes through even when a value is refused.
    type(&dialog, 1007, "20");
    control<QPushButton>(&dialog, 3)->click();
    EXPECT_TRUE(waitFor([&] { return !ctl->channel(0).on; }));
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::Unom)), 8192);
}

// A value field takes one complete number in its format: whatever else is typed as Nominal Voltage is
// refused with a box naming the text, nothing is written, and ON leaves the channel off; a switched-on
// channel keeps its voltage. The user's locale has no say (a decimal comma is refused there too).
TEST_F(DialogTest, ConfigurationRefusesTextThatIsNotOneNumber)
{
    CommaLocale comma;  // where the system can provide one
    startChannel("product 0010\nchannel 0 vexp -10 iexp -12");
    OutputConfigurationDialog dialog;
    const auto userBefore = simUser(0);
    for (const char *text : {"7,5", "7 V", "7V", "abc", "", "7.5.1", "7,5 V", "x7"}) {
        SCOPED_TRACE(text);
        prompt.clear();
        ctl->clearRequests();
        type(&dialog, 1007, text);
        control<QPushButton>(&dialog, 4)->click();  // ON: apply, refresh, switch
        EXPECT_EQ(prompt.messageTexts(),
                  QStringList{QString("\"%1\" is not a valid number: one number with a decimal point (such as 7.5) is "
                                      "expected")
                                  .arg(text)});
        EXPECT_TRUE(ackWrites().empty());
        EXPECT_FALSE(waitFor([&] { return ctl->channel(0).on; }, 300));
        EXPECT_EQ(simUser(0), userBefore);
    }
    // "7.5" is taken and ON switches on; "7,5" typed then on the switched-on channel changes nothing.
    prompt.clear();
    type(&dialog, 1007, "7.5");
    control<QPushButton>(&dialog, 4)->click();
    EXPECT_TRUE(prompt.messageTexts().isEmpty());
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::Unom)), 7680);
    EXPECT_TRUE(waitFor([&] { return ctl->channel(0).on; }));
    ctl->clearRequests();
    type(&dialog, 1007, "7,5");
    dialog.apply();
    EXPECT_EQ(prompt.messageTexts().size(), 1);
    EXPECT_TRUE(ackWrites().empty());
    EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::Unom)), 7680);
}

// Whole numbers are read in decimal, leading zeros or not: "010" is ten and "09" nine, in every integer field
// of both channel dialogs.
TEST_F(DialogTest, IntegerFieldsReadDecimalWithLeadingZeros)
{
    startChannel("product 0010\nchannel 0 vexp -10 iexp -12", 0, true);
    struct Case {
        int control;
        const char *text;
        UsrField field;
        int stored;
    } configuration[] = {
        {1029, "010", UsrField::rampUp, 10},   {1030, "09", UsrField::rampDown, 9},
        {1076, "045", UsrField::maxPower, 45}, {1078, "0250", UsrField::maxTimeout, 250},
        {1021, "02", UsrField::idGroup, 2},    {1073, "-07", UsrField::maxTemperature, -7},
    };
    {
        OutputConfigurationDialog dialog;
        for (const Case &c : configuration) {
            SCOPED_TRACE(c.text);
            prompt.clear();
            typeKeys(&dialog, c.control, c.text);
            dialog.apply();
            EXPECT_TRUE(prompt.messageTexts().isEmpty()) << prompt.messageTexts().join(" | ").toStdString();
            EXPECT_EQ(std::int16_t(fieldValue(simUser(0).data(), field(c.field))), c.stored);
        }
    }
    prompt.clear();
    OutputCalibrationDialog dialog;
    typeKeys(&dialog, 1074, "033000");
    typeKeys(&dialog, 1080, "-09");
    typeKeys(&dialog, 1082, "09");
    dialog.apply();
    EXPECT_TRUE(prompt.messageTexts().isEmpty()) << prompt.messageTexts().join(" | ").toStdString();
    EXPECT_EQ(fieldValue(simSystem(9).data(), field(SysField::calUSenGain)), 33000);
    EXPECT_EQ(std::int8_t(simSystem(9)[10]), -9);
    EXPECT_EQ(dialog.channel(), 9);
}

// A click into a field puts the caret where it lands, but the value shown is the program's: the first key typed
// replaces it whatever way the click came, and Enter writes exactly what was typed.
TEST_F(DialogTest, TheFirstKeyTypedIntoAShownValueReplacesIt)
{
    startChannel("product 0010\nchannel 0 vexp -10 iexp -12");
    OutputConfigurationDialog dialog;
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    struct Way {
        const char *name;
        std::function<void(QLineEdit *)> click;
        std::function<void(QLineEdit *, const QString &)> enter;  // the value typed, or pasted
    };
    auto keys = [](QLineEdit *e, const QString &text) { QTest::keyClicks(e, text); };
    auto clickAtEnd = [](QLineEdit *e) { QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(e->width() - 4, e->height() / 2)); };
    // The context menu's Paste, as the user picks it from the menu the field opens.
    auto menuPaste = [](QLineEdit *e, const QString &text) {
        QApplication::clipboard()->setText(text);
        QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(e->width() - 4, e->height() / 2), e->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(e, &open);
        QMenu *menu = e->findChild<QMenu *>();
        ASSERT_NE(menu, nullptr);
        for (QAction *a : menu->actions())
            if (a->text().startsWith(QLatin1String("&Paste")))
                a->trigger();
        delete menu;
    };
    const Way ways[] = {
        {"click at the end", clickAtEnd, keys},
        {"click before the number", [](QLineEdit *e) { QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(3, e->height() / 2)); },
         keys},
        {"double click", [](QLineEdit *e) { QTest::mouseDClick(e, Qt::LeftButton, {}, QPoint(6, e->height() / 2)); }, keys},
        {"Ctrl+V after a click at the end", clickAtEnd,
         [](QLineEdit *e, const QString &text) {
             QApplication::clipboard()->setText(text);
             QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
         }},
        {"the context menu's Paste after a click at the end", clickAtEnd, menuPaste},
    };
    struct Field {
        int control;
        const char *shown, *typed, *after;
    };
    for (const Field &f : {Field{1070, "5", "3.3", "3.300"}, Field{1029, "1", "010", "10"}}) {
        // Shown as the program shows it ("5.000"): the value typed or pasted replaces it, never "5.0003.3".
        for (const Way &w : ways) {
            SCOPED_TRACE(std::string(w.name) + " into " + std::to_string(f.control));
            prompt.clear();
            type(&dialog, f.control, f.shown);
            dialog.apply();
            dialog.refresh();
            auto *e = control<QLineEdit>(&dialog, f.control);
            w.click(e);
            ASSERT_EQ(dialog.focusWidget(), e);
            w.enter(e, QString::fromLatin1(f.typed));
            EXPECT_EQ(e->text().toStdString(), f.typed);
            QTest::keyClick(e, Qt::Key_Return);
            EXPECT_TRUE(prompt.messageTexts().isEmpty()) << prompt.messageTexts().join(" | ").toStdString();
            EXPECT_EQ(e->text().toStdString(), f.after);
            if (f.control == 1070)  // what reached the controller: 3.3 V at the scale of 2^-10 V, 3379.2 rounded
                EXPECT_EQ(fieldValue(simUser(0).data(), field(UsrField::maxUSense)), 3379);
        }
    }
}

TEST_F(DialogTest, ConfigurationMaximaAreForTheExpertAndOnOffSwitch)
{
    startChannel("product 0010\nchannel 0 vexp -10");
    {
        OutputConfigurationDialog dialog;
        EXPECT_TRUE(control<QLineEdit>(&dialog, 1008)->isReadOnly());
        EXPECT_TRUE(control<QLineEdit>(&dialog, 1075)->isReadOnly());
        control<QPushButton>(&dialog, 4)->click();
        EXPECT_TRUE(waitFor([&] { return ctl->channel(0).on; }));
        control<QPushButton>(&dialog, 3)->click();
        EXPECT_TRUE(waitFor([&] { return !ctl->channel(0).on; }));
    }
    fCmdLine |= FCMD_EXPERT;
    OutputConfigurationDialog dialog;
    ASSERT_FALSE(control<QLineEdit>(&dialog, 1008)->isReadOnly());
    type(&dialog, 1008, "6");
    dialog.apply();
    EXPECT_EQ(fieldValue(simSystem(0).data(), field(SysField::maxUnom)), 6144);
    // A maximum lowered in the same apply already holds for the value beside it.
    prompt.clear();
    type(&dialog, 1008, "4");
    type(&dialog, 1007, "4.5");
    dialog.apply();
    EXPECT_EQ(fieldValue(simSystem(0).data(), field(SysField::maxUnom)), 4096);
    EXPECT_EQ(prompt.messageTexts(), QStringList{"Value 4.500000 is too large (maximum is 4.000000)"});
}

TEST_F(DialogTest, ScalingProductConfigurationEditsTheGains)
{
    startChannel("product 0011\nchannel 0");
    OutputConfigurationDialog dialog;
    for (int missing : {1091, 1096, 1007, 1033, 1029, 1030, 1071, 1073, 1117, 1008, 1034, 1077, 1081})
        EXPECT_EQ(control(&dialog, missing), nullptr) << missing;
    EXPECT_FALSE(control<QLineEdit>(&dialog, 1075)->isReadOnly());
    ctl->clearRequests();
    type(&dialog, 1031, "1.2");
    dialog.apply();
    const auto writes = ackWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].offset, 2u);
    EXPECT_EQ(writes[0].bytes, 4u);
}

TEST_F(DialogTest, CalibrationIsReadOnlyOutsideExpertMode)
{
    startChannel("product 0010\nchannel 2 serial 4711", 2);
    OutputCalibrationDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "U2 Output Calibration (read only)");
    EXPECT_TRUE(control<QLineEdit>(&dialog, 1074)->isReadOnly());
    EXPECT_TRUE(control<QCheckBox>(&dialog, 1116)->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(control<QLabel>(&dialog, 1085)->text(), "0x1267");
    EXPECT_EQ(control<QLabel>(&dialog, 1083)->text(), "LVMOD 1.0.0.2");
    ctl->clearRequests();
    type(&dialog, 1074, "1234");
    dialog.apply();
    control<QPushButton>(&dialog, 1)->click();
    EXPECT_TRUE(ackWrites().empty());
    // What does not react shows so: every field, option box and wizard button is disabled; Cancel is not.
    for (int id : {1082, 1077, 1080, 1074, 1053, 1054, 1086, 1116, 1123, 1107, 1112, 1113, 1121})
        EXPECT_FALSE(control(&dialog, id)->isEnabled()) << id;
    EXPECT_TRUE(control(&dialog, 2)->isEnabled());
}

TEST_F(DialogTest, CalibrationWritesChangedFieldsAndExponentWord)
{
    startChannel("product 0010\nchannel 0 vexp -10 iexp -12", 0, true);
    poke(0, 0x1000, 22, 21, 2);  // USense offset raw 21: shown 0.021, must not come back as 22
    bool rescaled = false;
    OutputCalibrationDialog dialog;
    dialog.setExponentChanged([&] { rescaled = true; });
    EXPECT_EQ(dialog.windowTitle(), "U0 Output Calibration");
    for (int id : {1082, 1074, 1054, 1116, 1107, 1113})
        EXPECT_TRUE(control(&dialog, id)->isEnabled()) << id;
    ctl->clearRequests();
    type(&dialog, 1080, "-9");
    type(&dialog, 1074, "33000");
    dialog.apply();
    EXPECT_TRUE(rescaled);
    EXPECT_EQ(std::int8_t(simSystem(0)[10]), -9);
    EXPECT_EQ(std::int8_t(simSystem(0)[11]), -12);
    EXPECT_EQ(fieldValue(simSystem(0).data(), field(SysField::calUSenGain)), 33000);
    EXPECT_EQ(fieldValue(simSystem(0).data(), field(SysField::calUSenOffset)), 21);
    EXPECT_EQ(ackWrites().size(), 2u);

    ctl->clearRequests();
    control<QCheckBox>(&dialog, 1123)->click();
    EXPECT_EQ(fieldValue(simSystem(0).data(), field(SysField::flags)), 0x20);
    EXPECT_EQ(ackWrites().size(), 1u);
}

TEST_F(DialogTest, CalibrationModuleIdChange)
{
    startChannel("product 0010\nchannel 0 serial 4711\nchannel 3 serial 4712", 0, true);
    OutputCalibrationDialog dialog;
    struct Row {
        const char *text;
        const char *message;
    } refused[] = {
        {"3", "Module ID 3 is already used by module with serial number 4712"},
        {"127", "Module ID 127 is out of range (0...126)"},
        {"-1", "Module ID -1 is out of range (0...126)"},
    };
    for (const Row &r : refused) {
        SCOPED_TRACE(r.text);
        prompt.clear();
        ctl->clearRequests();
        type(&dialog, 1082, r.text);
        dialog.apply();
        ASSERT_EQ(prompt.messageTexts().size(), 1);
        EXPECT_EQ(prompt.messageTexts()[0].toStdString(), r.message);
        EXPECT_TRUE(ctl->requests().empty());
        dialog.refresh();
    }
    type(&dialog, 1082, "9");
    dialog.apply();
    EXPECT_EQ(dialog.channel(), 9);
    EXPECT_EQ(selectedChannel, 9);
    EXPECT_TRUE(Connections::channel[9].present());
    EXPECT_FALSE(Connections::channel[0].present());
    EXPECT_EQ(Connections::channel[9].moduleId, 9);
    // The controller serves the channel under its new id.
    EXPECT_TRUE(ctl->channel(9).present);
    EXPECT_EQ(static_cast<MODULE_SYSTEM_CONFIG &>(Connections::channel[9]).read(), 0);
    EXPECT_EQ(Connections::channel[9].serialNumber, 4711u);
}

TEST_F(DialogTest, ReadDialogKeepsTheUsersChoices)
{
    start("product 0010\nchannel 0\nchannel 1\nchannel 4");
    fCmdLine |= FCMD_EXPERT;
    ASSERT_TRUE(writeUserField(4, UsrField::maxTimeout, 444));
    ASSERT_TRUE(saveConfiguration(path("d.pscfg")));
    ASSERT_TRUE(writeUserField(4, UsrField::maxTimeout, 1));
    configFileState() = ConfigFileState{};

    ReadConfigDialog dialog;
    auto *combo = control<QComboBox>(&dialog, 1120);
    auto *list = control<QListWidget>(&dialog, 1064);
    ASSERT_EQ(combo->count(), 13);
    EXPECT_EQ(combo->currentText(), "MATCHING");
    ASSERT_EQ(list->count(), 12);
    EXPECT_EQ(dialog.selectedChannels(), (std::vector<int>{0, 1, 4}));
    EXPECT_TRUE(control<QCheckBox>(&dialog, 1121)->isHidden());

    combo->setCurrentIndex(4);
    list->item(0)->setSelected(false);
    list->item(1)->setSelected(false);
    control<QCheckBox>(&dialog, 1096)->setChecked(true);
    prompt.answerFile(QString::fromStdString(path("d.pscfg")));
    control<QPushButton>(&dialog, 1103)->click();  // BROWSE
    EXPECT_EQ(combo->currentIndex(), 4);
    EXPECT_EQ(dialog.selectedChannels(), (std::vector<int>{4}));
    EXPECT_TRUE(control<QCheckBox>(&dialog, 1096)->isChecked());
    EXPECT_EQ(control<QLineEdit>(&dialog, 1119)->text().toStdString(), path("d.pscfg"));

    combo->setCurrentIndex(12);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(fieldValue(simUser(4).data(), field(UsrField::maxTimeout)), 444);
    EXPECT_TRUE(configFileState().options.readOutputCalibrationData);
}

TEST_F(DialogTest, ReadDialogWithoutFileAsksAndReportsMissingFile)
{
    start("product 0010\nchannel 0");
    fCmdLine |= FCMD_EXPERT;
    configFileState() = ConfigFileState{};
    ReadConfigDialog dialog;
    control<QCheckBox>(&dialog, 1095)->setChecked(true);
    prompt.answerFile(QString::fromStdString(path("nothing.pscfg")));
    dialog.accept();
    // The ticked box survives the file dialog; the missing file is reported and the dialog stays.
    EXPECT_TRUE(control<QCheckBox>(&dialog, 1095)->isChecked());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(prompt.messageTexts().size(), 1);
    EXPECT_TRUE(prompt.messageTexts()[0].contains("does not exist"));
}

TEST_F(DialogTest, ReadDialogFixesTheChoicesOfTheScalingProduct)
{
    start("product 0011\nchannel 0");
    configFileState() = ConfigFileState{};
    ReadConfigDialog dialog;
    EXPECT_TRUE(control<QCheckBox>(&dialog, 1118)->isChecked());
    EXPECT_TRUE(control<QCheckBox>(&dialog, 1095)->isChecked());
    EXPECT_FALSE(control<QCheckBox>(&dialog, 1096)->isChecked());
    for (int id : {1118, 1120, 1064, 1095, 1096})
        EXPECT_FALSE(control(&dialog, id)->isEnabled()) << id;

    fCmdLine |= FCMD_FILE_CHOICES_OPEN;
    ReadConfigDialog open;
    EXPECT_TRUE(control(&open, 1095)->isEnabled());
    EXPECT_TRUE(control(&open, 1120)->isEnabled());
}

// The file field is an edit: what it shows when OK is pressed is the file read; emptied, OK asks.
TEST_F(DialogTest, ReadDialogReadsTheTypedPathAndAsksWhenTheFieldIsEmpty)
{
    start("product 0010\nchannel 4");
    ASSERT_TRUE(writeUserField(4, UsrField::maxTimeout, 111));
    ASSERT_TRUE(saveConfiguration(path("old.pscfg")));
    ASSERT_TRUE(writeUserField(4, UsrField::maxTimeout, 222));
    ASSERT_TRUE(saveConfiguration(path("typed.pscfg")));
    ASSERT_TRUE(writeUserField(4, UsrField::maxTimeout, 1));
    configFileState() = ConfigFileState{};
    configFileState().fileName = path("old.pscfg");  // the file of the previous read

    {
        ReadConfigDialog dialog;
        EXPECT_EQ(control<QLineEdit>(&dialog, 1119)->text().toStdString(), path("old.pscfg"));
        type(&dialog, 1119, ("  " + path("typed.pscfg") + " ").c_str());
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(fieldValue(simUser(4).data(), field(UsrField::maxTimeout)), 222);
        EXPECT_EQ(configFileState().fileName, path("typed.pscfg"));
        EXPECT_TRUE(prompt.asked().empty());
    }
    {
        ReadConfigDialog dialog;
        type(&dialog, 1119, "");
        prompt.answerFile(std::nullopt);  // the user cancels the file dialog
        dialog.accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].kind, platform::ScriptedPrompt::Asked::File);
        EXPECT_EQ(fieldValue(simUser(4).data(), field(UsrField::maxTimeout)), 222);
    }
}
