// Frame behaviour without a bus: map geometry and status rules, Can.cfg, Scr.cfg, the forms and the
// timers and menu entries when the start-up produced no module list.
#include "formfixture.h"

#include "frame/color.h"
#include "frame/cratebox.h"
#include "frame/modulemap.h"
#include "access/families.h"
#include "ui/scrcfg.h"
#include "frame/progressform.h"
#include "frame/systemcrate.h"
#include "service/adcspscommongnd.h"
#include "service/cfgwxk.h"
#include "service/confighvm.h"
#include "service/flashzxr.h"
#include "service/groupstatmask.h"
#include "service/hwcvlimit.h"
#include "service/polswitch.h"
#include "service/supply.h"
#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"
#include "windows/vmecanhviset12ch.h"
#include "ui/ports.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QAbstractButton>
#include <QDialog>

using namespace hvcontrol;
using frametest::FrameFixture;
using frametest::readFile;
using frametest::writeFile;

TEST(ModuleMap, GeometryAndStrictHitRectangles)
{
    EXPECT_EQ(mapColumnX(0), 100);
    EXPECT_EQ(mapBankY(0), 40);
    EXPECT_EQ(mapColumnX(63), 590);
    EXPECT_EQ(mapBankY(63), 250);
    struct Row { int x, y; std::optional<int> hit; };
    const Row rows[] = {
        {101, 45, 0}, {100, 45, std::nullopt}, {101, 44, std::nullopt}, {139, 54, 0}, {140, 50, std::nullopt},
        {171, 50, 1}, {591, 255, 63}, {591, 254, std::nullopt}, {150, 50, std::nullopt}, {101, 55, std::nullopt},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
        EXPECT_EQ(mapHit(r.x, r.y), r.hit);
    }
}

TEST(ModuleMap, GoodRulesPerFamily)
{
    // Each row judges through the colour rule of the device class's family row.
    struct Row { const char *name; int deviceClass; uint16_t status; double release; bool nimRead; bool good; };
    const Row rows[] = {
        {"16ch-old-release-needs-05", 0, 0x25, 2.5, true, true},
        {"16ch-new-release-needs-65", 0, 0x25, 3.1, true, false},
        {"16ch-new-release-65", 0, 0x65, 3.1, true, true},
        {"8ch-25", 6, 0x25, 0, true, true},
        {"24bit-safety-open", 1, 0x21, 0, true, false},
        {"244-supplies-bad", 7, 0x05, 0, true, false},
        {"io-card-without-loop-bit", 4, 0x21, 0, true, true},
        {"io-card-sum-error", 4, 0x24, 0, true, false},
        {"object-high-byte", 20, 0x2500, 0, true, true},
        {"object-low-byte-ignored", 20, 0x0025, 0, true, false},
        {"nim-word-clean", 10, 0x1234, 0, true, true},
        {"nim-word-error-bit-b", 11, 0x8000, 0, true, false},
        {"nim-kept-byte", 10, 0x25, 0, false, true},
        {"nim-kept-byte-bad", 11, 0x00, 0, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(access::moduleGood(access::moduleFamily(uint8_t(r.deviceClass)).mapRule, r.status, r.release,
                                     r.nimRead),
                  r.good);
    }
}

TEST(ModuleMap, ColoursOfBothRefreshes)
{
    // Before the bus-status timer fired, a selected module is green or yellow.
    EXPECT_EQ(fullMapColour(true, true, false), kMapGreen);
    EXPECT_EQ(fullMapColour(false, true, false), kMapYellow);
    EXPECT_EQ(fullMapColour(true, true, true), kMapBlue);
    EXPECT_EQ(fullMapColour(false, true, true), kMapRed);
    EXPECT_EQ(fullMapColour(false, false, true), kMapYellow);
    EXPECT_EQ(cachedMapColour(true, true), kMapMaroon);
    EXPECT_EQ(cachedMapColour(false, false), kMapYellow);
    EXPECT_EQ(colourFromValue(kMapRed), QColor(255, 0, 0));
    EXPECT_EQ(colourFromValue(kMapBlue), QColor(0, 0, 255));
}

TEST(ModuleMap, ArrowMovesAndNameAddresses)
{
    const std::vector<int> addresses{1, 5, 9, 20, 63};
    EXPECT_EQ(mapMove(addresses, 5, MapMove::Left), 1);
    EXPECT_EQ(mapMove(addresses, 5, MapMove::Right), 9);
    EXPECT_EQ(mapMove(addresses, 63, MapMove::Right), std::nullopt);
    EXPECT_EQ(mapMove(addresses, 20, MapMove::Up), 9);
    EXPECT_EQ(mapMove(addresses, 9, MapMove::Up), 1);
    EXPECT_EQ(mapMove(addresses, 5, MapMove::Down), 20);
    EXPECT_EQ(mapMove(addresses, 1, MapMove::Up), std::nullopt);
    EXPECT_EQ(addressFromName(QStringLiteral("ZXR 07")), 7);
    EXPECT_EQ(addressFromName(QStringLiteral("")), std::nullopt);
    EXPECT_DOUBLE_EQ(access::releaseNumber(QStringLiteral("3.10")), 3.1);
}

TEST_F(FrameFixture, FormsAreCreatedOnceInOrder)
{
    createForms();
    ASSERT_EQ(forms.size(), 43u);
    EXPECT_EQ(forms[0], HVMainForm);
    EXPECT_EQ(forms[1], CAN_HW_Dialog);
    EXPECT_EQ(forms[3], HV638xxx);
    // The group-status mask is created twice; the global keeps the second one.
    EXPECT_NE(forms[26], forms[27]);
    EXPECT_EQ(forms[27], GroupStatusMask);
    EXPECT_EQ(forms[42], ADCSPS);
    EXPECT_EQ(HVMainForm->GetCANComunicator(), nullptr);
    EXPECT_EQ(*HVMainForm->ExitConfirmed, 0);
    // Without Scr.cfg the main window opens at top 1, left 1.
    EXPECT_EQ(HVMainForm->pos(), QPoint(1, 1));
    hvcontrol::destroyForms(forms);
    EXPECT_EQ(HVMainForm, nullptr);
    EXPECT_EQ(GroupStatusMask, nullptr);
}

TEST_F(FrameFixture, WindowPositionsAreReadAndSaved)
{
    writeFile(QStringLiteral("cfg/scr.cfg"), "abc\n20\n300\n400\n");
    createForms();
    // A first value that is not a number reads as 0; the file is found whatever the case of its name.
    EXPECT_EQ(HVMainForm->pos(), QPoint(20, 0));
    EXPECT_EQ(HV638xxx->pos(), QPoint(400, 300));

    CrateWin->move(77, 66);
    HVMainForm->Savescreen1Click();
    const QList<QByteArray> lines = readFile(QStringLiteral("cfg/scr.cfg")).split('\n');
    ASSERT_EQ(lines.size(), 33);  // 32 lines and the empty rest after the last line end
    EXPECT_EQ(lines[20], "66");
    EXPECT_EQ(lines[21], "77");
    EXPECT_EQ(lines[2], "300");
}

// The crate windows read their pairs (10 and 11) like every other window.
TEST_F(FrameFixture, CrateWindowsTakeTheirPositionsFromScrCfg)
{
    QByteArray text;
    for (int k = 1; k <= 16; ++k)
        text += QByteArray::number(10 * k) + ' ' + QByteArray::number(10 * k + 5) + '\n';
    writeFile(QStringLiteral("CFG/Scr.cfg"), text);
    createForms();
    EXPECT_EQ(CrateContr->pos(), QPoint(105, 100));
    EXPECT_EQ(CrateWin->pos(), QPoint(115, 110));
}

TEST_F(FrameFixture, CanCfgRoundTripAndReading)
{
    createForms();
    TCAN_HW_Dialog *d = CAN_HW_Dialog;
    EXPECT_FALSE(d->LoadCanCfg());
    EXPECT_EQ(d->GetCANLine(), 0);
    EXPECT_TRUE(d->PortBox->currentText().isEmpty());

    // A USB adapter picked in the list saves "0" for port and interrupt.
    d->HwTypBox->setCurrentRow(3);
    d->HwTypBoxClick();
    EXPECT_TRUE(d->CANline->isEnabled());
    d->BtrRate->setEditText(QStringLiteral("125"));
    d->CANline->setText(QStringLiteral("5"));
    d->ClrBox->setChecked(true);
    d->CrCheckBox->setChecked(false);
    HVMainForm->LogOnTimer->start();
    HVMainForm->GesStatTimer->start();
    d->SaveClick();
    EXPECT_EQ(readFile(QStringLiteral("CFG/Can.cfg")), "3\n0\n0\n125\n0\n0\n5\n");
    // After a save the program neither scans nor polls with the old settings.
    EXPECT_FALSE(HVMainForm->LogOnTimer->isActive());
    EXPECT_FALSE(HVMainForm->GesStatTimer->isActive());

    writeFile(QStringLiteral("CFG/Can.cfg"), "0\n0x378\n7\n250\n1\n1\n9\n");
    ASSERT_TRUE(d->LoadCanCfg());
    EXPECT_EQ(d->HwTypBox->currentRow(), 0);
    EXPECT_EQ(d->PortBox->currentText(), QStringLiteral("0x378"));
    EXPECT_EQ(d->IntBox->currentText(), QStringLiteral("7"));
    EXPECT_EQ(d->BtrRate->currentText(), QStringLiteral("250"));
    EXPECT_FALSE(d->ClrBox->isChecked());  // line 5 is inverted: 1 = not ticked
    EXPECT_TRUE(d->CrCheckBox->isChecked());
    EXPECT_TRUE(HVMainForm->ToolButton6->isEnabled());
    EXPECT_EQ(d->GetCANLine(), 9);
    // An ISA adapter picked in the list has no CAN line.
    d->HwTypBoxClick();
    EXPECT_EQ(d->CANline->text(), QStringLiteral("0"));
    EXPECT_FALSE(d->CANline->isEnabled());

    writeFile(QStringLiteral("CFG/Can.cfg"), "x\n0\n0\n125\n0\n0\nline\n");
    ASSERT_TRUE(d->LoadCanCfg());
    EXPECT_EQ(d->HwTypBox->currentRow(), 0);
    EXPECT_TRUE(d->ClrBox->isChecked());
    EXPECT_FALSE(d->CrCheckBox->isChecked());
    EXPECT_FALSE(HVMainForm->ToolButton6->isEnabled());
    EXPECT_EQ(d->GetCANLine(), 0);
}

// The bit rate typed into its box, key by key as the user types it (the box completes each key inline from its
// list), is the bit rate saved.
TEST_F(FrameFixture, TheBitRateTypedIsTheBitRateSaved)
{
    createForms();
    TCAN_HW_Dialog *d = CAN_HW_Dialog;
    writeFile(QStringLiteral("CFG/Can.cfg"), "3\n0\n0\n125\n0\n0\n0\n");
    ASSERT_TRUE(d->LoadCanCfg());
    d->show();
    d->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d));
    for (const char *typed : {"125", "250", "50", "20", "100"}) {
        SCOPED_TRACE(typed);
        ASSERT_TRUE(d->LoadCanCfg());  // the box shows the saved bit rate, the program's text
        QTest::mouseClick(d->BtrRate->lineEdit(), Qt::LeftButton, {}, QPoint(d->BtrRate->lineEdit()->width() - 4, 5));
        ASSERT_TRUE(d->BtrRate->hasFocus() || d->BtrRate->lineEdit()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(typed));
        d->SaveClick();
        EXPECT_EQ(readFile(QStringLiteral("CFG/Can.cfg")).split('\n').value(3).toStdString(), typed);
    }
    d->hide();
}

TEST_F(FrameFixture, SaveWritesNothingWhenNoFileCanBeCreated)
{
    createForms();
    writeFile(QStringLiteral("CFG/Can.cfg/blocker"), "");  // a folder where the file should be
    prompts.answerFile(std::nullopt);
    HVMainForm->LogOnTimer->start();
    CAN_HW_Dialog->SaveClick();
    EXPECT_TRUE(HVMainForm->LogOnTimer->isActive());
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.asked()[0].kind, platform::ScriptedPrompt::Asked::File);
}

// Unreadable values are reported with the file and the line and replaced by the field's default; every
// value is read from its own line, so an empty line never shifts the values after it.
TEST_F(FrameFixture, CanCfgWithBadValuesShowsDefaultsAndNamesTheLines)
{
    createForms();
    TCAN_HW_Dialog *d = CAN_HW_Dialog;
    struct Case {
        const char *name;
        QByteArray file;
        int type;
        const char *port, *irq, *kbit;
        bool clr, crate;
        int line;
        QList<int> badLines;
    };
    const Case cases[] = {
        {"garbage", "x\n0x378\nseven\n125\n1\n0\n3\n", 0, "0x378", "0", "125", false, false, 3, {1, 3}},
        {"empty file", "", 0, "0", "0", "125", false, false, 0, {1, 2, 3, 4, 5, 6, 7}},
        {"huge values", "3\n0\n0\n1000\n1\n0\n99999999999999999999\n", 3, "0", "0", "125", false, false, 0, {4, 7}},
        // What an empty combo used to leave: the check boxes and the line stay on their own lines.
        {"empty combo lines", "3\n\n\n125\n0\n1\n5\n", 3, "0", "0", "125", true, true, 5, {2, 3}},
        {"windows line ends", "5\r\n0\r\n0\r\n250\r\n0\r\n1\r\n2\r\n", 5, "0", "0", "250", true, true, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        writeFile(QStringLiteral("CFG/Can.cfg"), c.file);
        ASSERT_TRUE(d->LoadCanCfg());
        EXPECT_EQ(d->HwTypBox->currentRow(), c.type);
        EXPECT_EQ(d->PortBox->currentText(), QLatin1String(c.port));
        EXPECT_EQ(d->IntBox->currentText(), QLatin1String(c.irq));
        EXPECT_EQ(d->BtrRate->currentText(), QLatin1String(c.kbit));
        EXPECT_EQ(d->ClrBox->isChecked(), c.clr);
        EXPECT_EQ(d->CrCheckBox->isChecked(), c.crate);
        EXPECT_EQ(d->GetCANLine(), c.line);
        EXPECT_EQ(d->CANline->text(), QString::number(c.line));
        EXPECT_EQ(d->CanCfgFaulty(), !c.badLines.isEmpty());
        const QStringList texts = prompts.messageTexts();
        if (c.badLines.isEmpty()) {
            EXPECT_TRUE(texts.isEmpty());
            continue;
        }
        ASSERT_EQ(texts.size(), 1);
        EXPECT_TRUE(texts[0].contains(QDir::current().filePath(QStringLiteral("CFG/Can.cfg")))) << texts[0].toStdString();
        for (int line = 1; line <= 7; ++line)
            EXPECT_EQ(texts[0].contains(QStringLiteral("Line %1:").arg(line)), c.badLines.contains(line)) << line;
    }
}

// Empty fields are saved as their defaults and read back without a complaint; picking an adapter by
// keyboard acts as a click.
TEST_F(FrameFixture, CanCfgEmptyFieldsRoundTripAndKeyboardPick)
{
    createForms();
    TCAN_HW_Dialog *d = CAN_HW_Dialog;
    d->HwTypBox->setCurrentRow(2);
    d->HwTypBox->setFocus();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(d->HwTypBox, &down);
    ASSERT_EQ(d->HwTypBox->currentRow(), 3);
    EXPECT_EQ(d->PortBox->currentText(), QStringLiteral("0"));
    EXPECT_TRUE(d->CANline->isEnabled());

    d->PortBox->setEditText(QString());
    d->IntBox->setEditText(QString());
    d->BtrRate->setEditText(QString());
    d->CANline->setText(QString());
    d->CrCheckBox->setChecked(true);
    ASSERT_TRUE(d->WriteCanCfg());
    EXPECT_EQ(readFile(QStringLiteral("CFG/Can.cfg")), "3\n0\n0\n125\n1\n1\n0\n");
    ASSERT_TRUE(d->LoadCanCfg());
    EXPECT_FALSE(d->CanCfgFaulty());
    EXPECT_TRUE(prompts.messages().empty());
    EXPECT_TRUE(d->CrCheckBox->isChecked());
}

// A save into a folder nobody may write to keeps the old settings and says so; nothing is half-written.
TEST_F(FrameFixture, SaveToReadOnlyFolderIsReported)
{
    createForms();
    // /proc takes no new files, even from root.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc"), QStringLiteral("CFG")));
    HVMainForm->LogOnTimer->start();
    prompts.answerFile(QStringLiteral("/proc/Can.cfg"));
    CAN_HW_Dialog->SaveClick();
    EXPECT_TRUE(HVMainForm->LogOnTimer->isActive());
    const auto asked = prompts.asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, platform::ScriptedPrompt::Asked::File);
    EXPECT_TRUE(asked[0].file.caption.contains(QStringLiteral("Can.cfg cannot be written")));
    EXPECT_TRUE(asked[1].message.text.contains(QStringLiteral("were not saved")));
    EXPECT_TRUE(asked[1].message.text.contains(QStringLiteral("/proc/Can.cfg")));

    prompts.clear();
    HVMainForm->Savescreen1Click();
    ASSERT_EQ(prompts.messages().size(), 1u);
    EXPECT_TRUE(prompts.messageTexts()[0].contains(QStringLiteral("Scr.cfg")));
}

// Numbers in the files stay in the C locale whatever locale the user runs.
TEST_F(FrameFixture, SettingsFilesIgnoreACommaLocale)
{
    const QLocale old;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    createForms();
    HVMainForm->move(1234, 2345);
    HVMainForm->Savescreen1Click();
    const QList<QByteArray> lines = readFile(QStringLiteral("CFG/Scr.cfg")).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QByteArray::number(HVMainForm->y()));
    int top = 0, left = 0;
    ASSERT_TRUE(readScreenPosition(1, top, left));
    EXPECT_EQ(QPoint(left, top), HVMainForm->pos());

    writeFile(QStringLiteral("CFG/Can.cfg"), "0\n0x378\n7\n250\n1\n1\n9\n");
    ASSERT_TRUE(CAN_HW_Dialog->LoadCanCfg());
    ASSERT_TRUE(CAN_HW_Dialog->WriteCanCfg());
    EXPECT_EQ(readFile(QStringLiteral("CFG/Can.cfg")), "0\n0x378\n7\n250\n1\n1\n9\n");
    QLocale::setDefault(old);
}

// At the default font every window shows its controls whole: nothing lies outside the window, no tool
// bar hides buttons behind its overflow arrow, and no control is squeezed below what it needs.
TEST_F(FrameFixture, NoWindowCutsItsControls)
{
    createForms();
    HVMainForm->StatLabel1->setText(QStringLiteral("ovradesk has been connected to ovranet on the PEAK hardware!"));
    HVMainForm->StatLabel2->setText(QStringLiteral("Bus status: "));
    HVMainForm->StatLabel3->setText(QStringLiteral("BUSHEAVY"));
    for (QWidget *form : forms) {
        SCOPED_TRACE(form->objectName().toStdString());
        form->show();
        QApplication::processEvents();
        const QRect inside = form->rect();
        for (QWidget *child : form->findChildren<QWidget *>()) {
            if (!child->isVisibleTo(form) || child->objectName() == QLatin1String("qt_toolbar_ext_button")) {
                EXPECT_FALSE(child->objectName() == QLatin1String("qt_toolbar_ext_button") && child->isVisibleTo(form))
                    << "tool bar overflows";
                continue;
            }
            const QRect r(child->mapTo(form, QPoint(0, 0)), child->size());
            EXPECT_TRUE(inside.contains(r)) << child->objectName().toStdString() << " at "
                                            << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            const QSize need = child->minimumSizeHint();
            if (qobject_cast<QLabel *>(child) || qobject_cast<QAbstractButton *>(child))
                EXPECT_TRUE(child->width() >= need.width() && child->height() >= need.height())
                    << child->objectName().toStdString() << " " << child->width() << "x" << child->height()
                    << " needs " << need.width() << "x" << need.height();
        }
        form->hide();
    }
}

TEST_F(FrameFixture, WithoutModuleListTimersAndEntriesDoNothing)
{
    createForms();
    THVMainForm *m = HVMainForm;
    ASSERT_EQ(m->moduleList(), nullptr);
    m->LogOnTimerTimer();
    m->ReadStatTimerTimer();
    m->GesStatTimerTimer();
    m->FormMouseDown(101, 45, Qt::LeftButton);
    m->FormKeyDown(Qt::Key_Return);
    m->FormKeyDown(Qt::Key_Right);
    m->ToolButton8Click();
    m->ToolButton2Click();
    EXPECT_EQ(m->FindModule(QStringLiteral("ZXR 01")), nullptr);
    EXPECT_TRUE(m->ModuleMap->cells().empty());
    EXPECT_EQ(m->GesStatTimer->interval(), 15000);
    EXPECT_EQ(m->LogOnTimer->interval(), 1000);
}

TEST_F(FrameFixture, CancelRestoresExactlyTheRunningTimers)
{
    createForms();
    THVMainForm *m = HVMainForm;
    struct Row { bool gesStat, logOn, logOnSlow, readStat; };
    const Row rows[] = {{false, true, false, false}, {true, true, true, false}, {false, false, false, true},
                        {false, false, false, false}};
    for (const Row &r : rows) {
        QTimer *timers[] = {m->GesStatTimer, m->LogOnTimer, m->LogOnSlow, m->ReadStatTimer};
        const bool want[] = {r.gesStat, r.logOn, r.logOnSlow, r.readStat};
        for (int i = 0; i < 4; ++i)
            want[i] ? timers[i]->start() : timers[i]->stop();
        prompts.answerMessage(platform::Cancel);
        EXPECT_FALSE(m->ConfirmExit());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(timers[i]->isActive(), want[i]) << "timer " << i;
    }
    const auto asked = prompts.messages();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().caption, QStringLiteral("Program terminate with voltage ramping to zero?"));
    EXPECT_EQ(asked.back().text, QStringLiteral(" "));
    EXPECT_EQ(asked.back().buttons, unsigned(platform::Yes | platform::No | platform::Cancel));
}

TEST_F(FrameFixture, CloseBoxAsksOnceAndCancelKeepsTheWindow)
{
    createForms();
    THVMainForm *m = HVMainForm;
    m->show();
    prompts.answerMessage(platform::Cancel);
    EXPECT_FALSE(m->close());
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(*m->ExitConfirmed, 0);
    prompts.answerMessage(platform::No);
    EXPECT_TRUE(m->close());
    EXPECT_EQ(*m->ExitConfirmed, 1);
    EXPECT_EQ(prompts.messages().size(), 2u);
}

TEST_F(FrameFixture, EveryKeptWindowReopensWhereTheSaveLeftIt)
{
    // The save writes the pairs in its own order and every window and dialog reads its own pair: a window
    // reading the wrong pair would open where another one was.
    createForms();
    auto kept = [] {
        return std::vector<QWidget *>{HVMainForm, HV638xxx,   HV639xxx, HV639xx3, HV650xxx, HV613xxx,
                                      HV720xxx,   HV736xxx,   Supplies, CrateContr, CrateWin, Config,
                                      CfgNIM,     HV658xxx,   HV690xxx, HV638xxxf};
    };
    std::vector<QWidget *> windows = kept();
    for (size_t i = 0; i < windows.size(); ++i)
        windows[i]->move(int(10 + i), int(300 + i));
    HVMainForm->Savescreen1Click();
    hvcontrol::destroyForms(forms);
    createForms();
    windows = kept();
    for (size_t i = 0; i < windows.size(); ++i)
        EXPECT_EQ(windows[i]->pos(), QPoint(int(10 + i), int(300 + i))) << windows[i]->objectName().toStdString();
}

TEST_F(FrameFixture, WindowsAndDialogsAreReachableThroughTheUiLayerOnly)
{
    // Windows and dialogs never link each other: each form that serves the others is found through the
    // window registry or its port, and nothing is found once the forms are gone.
    createForms();
    const std::pair<access::ModuleWindowId, QWidget *> windows[] = {
        {access::ModuleWindowId::HV638xxx, HV638xxx}, {access::ModuleWindowId::HV639xxx, HV639xxx},
        {access::ModuleWindowId::HV639xx3, HV639xx3}, {access::ModuleWindowId::HV650xxx, HV650xxx},
        {access::ModuleWindowId::HV658xxx, HV658xxx}, {access::ModuleWindowId::HV613xxx, HV613xxx},
        {access::ModuleWindowId::HV720xxx, HV720xxx}, {access::ModuleWindowId::HV736xxx, HV736xxx},
        {access::ModuleWindowId::HV690xxx, HV690xxx}, {access::ModuleWindowId::HV638xxxf, HV638xxxf},
    };
    for (const auto &[id, window] : windows)
        EXPECT_EQ(moduleWindow(id), window) << window->objectName().toStdString();
    const std::pair<QDialog *, QDialog *> ports[] = {
        {port<ProgressPort>()->dialog(), PForm},
        {port<SuppliesPort>()->dialog(), Supplies},
        {port<ModuleSetupPort>()->dialog(), Config},
        {port<NimSetupPort>()->dialog(), CfgNIM},
        {port<HardwareLimitsPort>()->dialog(), HWLim},
        {port<GroupStatusMaskPort>()->dialog(), GroupStatusMask},  // the second of the two
        {port<ModuleFirmwarePort>()->dialog(), ZXRflash},
        {port<PolaritySwitchPort>()->dialog(), ExgPolSwitch},
    };
    for (const auto &[found, global] : ports)
        EXPECT_EQ(found, global) << global->objectName().toStdString();
    // A window hands the dialog the module kind through the port.
    port<HardwareLimitsPort>()->SetModuleKind(7);
    EXPECT_EQ(HWLim->moduleKind(), 7);

    hvcontrol::destroyForms(forms);
    for (const auto &[id, window] : windows)
        EXPECT_EQ(moduleWindow(id), nullptr);
    EXPECT_EQ(port<ProgressPort>(), nullptr);
    EXPECT_EQ(port<GroupStatusMaskPort>(), nullptr);
}

// Save writes no bit rate the CAN libraries cannot run at (the next start would refuse it, or run at another):
// it says which rates they take and leaves the file as it was; every rate of the list is saved.
TEST_F(FrameFixture, SaveRefusesABitRateTheLibrariesCannotUse)
{
    createForms();
    TCAN_HW_Dialog *d = CAN_HW_Dialog;
    d->HwTypBox->setCurrentRow(3);
    ASSERT_TRUE(d->WriteCanCfg());
    const QByteArray saved = readFile(QStringLiteral("CFG/Can.cfg"));
    for (const char *rate : {"1000", "2501000", "0", "500", "12a"}) {
        SCOPED_TRACE(rate);
        prompts.clear();
        d->BtrRate->setEditText(QLatin1String(rate));
        d->SaveClick();
        EXPECT_EQ(readFile(QStringLiteral("CFG/Can.cfg")), saved);
        ASSERT_EQ(prompts.messageTexts().size(), 1);
        EXPECT_TRUE(prompts.messageTexts().front().contains(QStringLiteral("20, 50, 100, 125, 250")))
            << prompts.messageTexts().front().toStdString();
    }
    for (int i = 0; i < d->BtrRate->count(); ++i) {
        const QString rate = d->BtrRate->itemText(i);
        SCOPED_TRACE(rate.toStdString());
        prompts.clear();
        d->BtrRate->setEditText(rate);
        ASSERT_TRUE(d->WriteCanCfg());
        EXPECT_TRUE(prompts.messageTexts().isEmpty());
        EXPECT_EQ(readFile(QStringLiteral("CFG/Can.cfg")).split('\n').value(3), rate.toLatin1());
        ASSERT_TRUE(d->LoadCanCfg());
        EXPECT_FALSE(d->CanCfgFaulty());
    }
}
