// The 16-channel window against the simulator: refresh rows and module line, the module selector, row
// entry and dialogs with their conversions, masks, failed reads, status words, keys, access codes, save and
// recording.
#include "entry/typedtext.h"
#include "classicfixture.h"

#include "ui/ports.h"
#include "ui/resolution.h"
#include "ui/statusword.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <algorithm>
#include <QFile>
#include <QTest>
#include <QTimer>

using namespace hvcontrol;
using namespace classictest;
using frametest::waitFor;

namespace {

QString showV(double nominal, double value, unsigned dc = 0)
{
    return displayResolution().FormatValue('V', float(nominal), float(value), dc);
}
QString showC(double nominal, double value, unsigned dc = 0)
{
    return displayResolution().FormatValue('C', float(nominal), float(value), dc);
}

QColor background(QLineEdit *e) { return e->palette().color(QPalette::Base); }

// Microamperes as typed beside a current field of class 0 (in its display unit).
QString uA(double microamps)
{
    return QString::number(inUnit(microamps, -6, displayResolution().GetCurrentExponent(0)), 'g', 12);
}

}  // namespace

TEST_F(ClassicFixture, RefreshShowsRowsStatusTableAndModuleLine)
{
    startProgram();
    THV638xxx *w = open(7);
    ASSERT_EQ(w->GetModule(), static_cast<void *>(HVMainForm->FindModule(QStringLiteral("ZXR 07"))));
    sim(0, [](hvsim::ClassicModule &m) {
        m.setGroupStatus(3, 0x0001);  // channel 0: current trip
        m.setMeasured(2, 25000, 10000);
    });
    w->run(ClassicCmd::AllOn);
    w->run(ClassicCmd::AllKillEnable);
    ticks(16);
    EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("ZXR 07"));
    EXPECT_EQ(w->Vmax2->text(), showV(3000, 3000));
    EXPECT_EQ(w->Cmax2->text(), showC(1e-3, 1e-3));
    EXPECT_EQ(w->Status[0]->text(), QStringLiteral("Current trip"));
    EXPECT_EQ(background(w->Status[0]), QColor(0xFF, 0, 0));
    EXPECT_EQ(w->Status[1]->text(), QStringLiteral("On, Kill enable"));
    EXPECT_EQ(background(w->Status[1]), QColor(0, 0xFF, 0));
    EXPECT_EQ(w->Vmeas[2]->text(), showV(3000, 1500));
    EXPECT_EQ(w->Imeas[2]->text(), showC(1e-3, 10000 * 1e-3 / 50000));
    EXPECT_EQ(w->SafetyL->text(), QStringLiteral("Safety loop is closed"));
    EXPECT_EQ(w->refreshCursor(), 1);

    // Filter 100 Hz is the word 192: release 3.x shows the frequency, release 4.x the word itself.
    box().answerInput(QStringLiteral("100"));
    w->run(ClassicCmd::Filter);
    EXPECT_TRUE(waitFor([&] {
        uint16_t f = 0;
        sim(0, [&](hvsim::ClassicModule &m) { f = m.filter(); });
        return f == 192;
    }, 2000));
    ticks(1);
    EXPECT_EQ(w->Filter->text(), QStringLiteral("100"));

    // Release 1.90 at address 12: 500 V and 2500 nA, doubled currents, no current trip of its own.
    open(12);
    sim(1, [](hvsim::ClassicModule &m) {
        m.setGroupStatus(3, 0x0001);
        m.setMeasured(0, 0, 25000);
    });
    w->ITrip[0]->setText(QStringLiteral("untouched"));
    ticks(16);
    EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("ZXR 12"));
    EXPECT_EQ(w->Vmax2->text(), showV(500, 500));
    EXPECT_EQ(w->Imeas[0]->text(), showC(2500e-9, 2 * 25000 * 2500e-9 / 50000));
    EXPECT_EQ(w->ITrip[0]->text(), QStringLiteral("untouched"));
    EXPECT_EQ(w->Status[0]->text(), QStringLiteral("Off"));

    // Release 4.10 at address 13 shows the filter word; a filter word 0 leaves the field alone below 4.
    open(13);
    box().answerInput(QStringLiteral("100"));
    w->run(ClassicCmd::Filter);
    EXPECT_TRUE(waitFor([&] {
        uint16_t f = 0;
        sim(3, [&](hvsim::ClassicModule &m) { f = m.filter(); });
        return f == 192;
    }, 2000));
    ticks(1);
    EXPECT_EQ(w->Filter->text(), QStringLiteral("192"));
    EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("ZXR 13"));

    // With the calibration word the measured values are raw numbers and the PWM button shows.
    overrideFirstCommandLineParameter(QStringLiteral("RuFeX"));
    open(7);
    ticks(3);
    EXPECT_EQ(w->Vmeas[2]->text(), QStringLiteral("25000"));
    EXPECT_EQ(w->Imeas[2]->text(), QStringLiteral("10000"));
    EXPECT_TRUE(w->toolButton("ToolButton20")->isEnabled());
}

TEST_F(ClassicFixture, SelectorSwitchesOnEnterAndNeverTakesAnotherFamilysModule)
{
    startProgram();
    THV638xxx *w = open(7);
    void *m7 = HVMainForm->FindModule(QStringLiteral("ZXR 07"));
    void *m12 = HVMainForm->FindModule(QStringLiteral("ZXR 12"));
    ASSERT_EQ(w->MBox->count(), 3);
    w->run(ClassicCmd::Hotkeys);  // typing needs the selector enabled
    ASSERT_TRUE(w->MBox->isEnabled());
    sim(1, [](hvsim::ClassicModule &m) { m.setGroupStatus(1, 0x0005); });

    QLineEdit *edit = w->MBox->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("ZXR 1"));
    EXPECT_TRUE(w->selectorEditing());
    EXPECT_EQ(w->GetModule(), m7);
    // A name being typed is no module yet: the label the crate window matches windows by keeps the shown one.
    EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("Module 7"));
    QTest::keyClicks(edit, QStringLiteral("2"));
    EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("Module 7"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(w->GetModule(), m12);
    EXPECT_FALSE(w->selectorEditing());
    EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("Module 12"));
    EXPECT_EQ(w->ErrValue[0]->text(), QStringLiteral("0x0005"));  // the four status words are read
    EXPECT_EQ(w->ErrValue[0]->toolTip(), QStringLiteral(" 0000 0000 0000 0101"));

    // The name of a module of another family is never taken, typed or chosen.
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("ZXR 04"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(w->GetModule(), m12);
    emit w->MBox->textActivated(QStringLiteral("ZXR 04"));
    EXPECT_EQ(w->GetModule(), m12);
    // A name chosen from the list switches at once.
    emit w->MBox->textActivated(QStringLiteral("ZXR 07"));
    EXPECT_EQ(w->GetModule(), m7);
}

// A module name typed into the selector key by key, as the user types it into the focused box (which completes
// each key inline from its list of modules), is the name looked up: Return shows that module.
TEST_F(ClassicFixture, TheModuleNameTypedIntoTheSelectorIsTheModuleShown)
{
    startProgram();
    THV638xxx *w = open(7);
    ASSERT_EQ(w->MBox->count(), 3);
    w->run(ClassicCmd::Hotkeys);  // typing needs the selector enabled
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    for (const char *name : {"ZXR 13", "ZXR 12", "ZXR 07", "ZXR 12"}) {
        SCOPED_TRACE(name);
        QLineEdit *edit = w->MBox->lineEdit();
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 4, edit->height() / 2));
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus == w->MBox || focus == edit);
        QTest::keyClicks(focus, QString::fromLatin1(name));
        QTest::keyClick(focus, Qt::Key_Return);
        const QString typed = QString::fromLatin1(name);
        EXPECT_EQ(w->MBox->currentText(), typed);
        EXPECT_EQ(w->GetModule(), HVMainForm->FindModule(typed));
        EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("Module ") + QString::number(typed.right(2).toInt()));
    }
}

TEST_F(ClassicFixture, RowEntryConvertsChecksAndWritesTheRowsChannel)
{
    startProgram();
    THV638xxx *w = open(7);
    struct Case {
        QChar separator;
        const char *text;
        int raw;  // -1: refused with the box, -2: no number
        const char *shown;
    };
    // Nominal 3000 V.
    const Case volts[] = {
        {'.', "1500", 25000, ""},      {'.', "3000", 50000, ""}, {'.', "3000.01", -1, "3000.01"},
        {'.', "0.03", 1, ""},          {'.', "0.029", 0, ""},    {'.', "-1", -1, "-1"},
        {'.', "25,5", 425, ""},        {',', "25.5", 425, ""},   {',', "1500", 25000, ""},
        {'.', "1,2,5", -2, "'1.2,5' is not a valid floating point value."},
        {'.', "", -2, "'' is not a valid floating point value."},
    };
    for (const Case &c : volts) {
        SCOPED_TRACE(c.text);
        QLocale::setDefault(c.separator == ',' ? QLocale(QLocale::German) : QLocale::c());
        sim(0, [](hvsim::ClassicModule &m) { (void)m; });
        box().clear();
        w->ApplySetVoltage(QString::fromLatin1(c.text), 2);
        int written = -3;
        sim(0, [&](hvsim::ClassicModule &m) { written = int(m.setVoltage(2)); });
        if (c.raw >= 0) {
            EXPECT_TRUE(waitFor([&] {
                sim(0, [&](hvsim::ClassicModule &m) { written = int(m.setVoltage(2)); });
                return written == c.raw;
            }, 2000)) << written;
            EXPECT_TRUE(box().messages().empty());
        } else {
            ASSERT_EQ(box().messages().size(), 1u);
            // An out-of-range value's box names the channel's range too.
            EXPECT_EQ(box().messages()[0].text, c.raw == -1 ? refusalText(QString::fromLatin1(c.shown), 0, 3000, QStringLiteral("V"))
                                                            : QString::fromLatin1(c.shown));
            if (c.raw == -1)
                EXPECT_EQ(box().messages()[0].caption, QStringLiteral("Input value don't match!"));
        }
    }
    QLocale::setDefault(QLocale::c());

    // Current trip against 1000000 nA, written to the selected channel.
    w->SelectChannel(6);
    const std::pair<double, int> trips[] = {{1000, 50000}, {10, 500}, {1000.1, -1}};
    for (auto [microamps, raw] : trips) {
        SCOPED_TRACE(microamps);
        box().clear();
        w->ApplyCurrentTrip(uA(microamps), w->selectedChannel());
        if (raw < 0) {
            ASSERT_EQ(box().messages().size(), 1u);
            continue;
        }
        EXPECT_TRUE(waitFor([&] {
            int t = -1;
            sim(0, [&](hvsim::ClassicModule &m) { t = int(m.currentTrip(6)); });
            return t == raw;
        }, 2000));
    }

    // Enter in Vset5 writes channel 4; Enter in ITrip5 after a press on row 7 (the focus stays in ITrip5)
    // writes channel 4 as well, its own row; neither Enter reaches the form's keys (which would reset
    // every emergency).
    w->run(ClassicCmd::AllEmcySet);
    w->run(ClassicCmd::Hotkeys);
    ASSERT_FALSE(w->hotkeyMode());
    w->show();
    w->Vset[4]->setFocus();
    w->Vset[4]->setText(QString());
    QTest::keyClicks(w->Vset[4], QStringLiteral("750"));
    EXPECT_TRUE(platform::holdsUserText(w->Vset[4]));
    QTest::keyClick(w->Vset[4], Qt::Key_Return);
    EXPECT_FALSE(platform::holdsUserText(w->Vset[4]));
    w->ITrip[4]->setText(QString());
    QTest::keyClicks(w->ITrip[4], uA(20));
    QTest::mouseClick(w->Panel[6], Qt::LeftButton);
    EXPECT_EQ(w->selectedChannel(), 6);
    QTest::keyClick(w->ITrip[4], Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] {
        bool done = false;
        sim(0, [&](hvsim::ClassicModule &m) { done = m.setVoltage(4) == 12500 && m.currentTrip(4) == 1000; });
        return done;
    }, 2000));
    sim(0, [](hvsim::ClassicModule &m) {
        EXPECT_EQ(m.emergencyMask(), 0xFFFF);
        EXPECT_EQ(m.currentTrip(6), 500u);  // the selected row's threshold as the table above left it
    });
    // A text that is no number, typed in ITrip5 while row 7 is selected: the typed field keeps its text
    // and its edit, the selected row's field gets no mark.
    w->ITrip[4]->setText(QString());
    QTest::keyClicks(w->ITrip[4], QStringLiteral("x"));
    box().clear();
    QTest::keyClick(w->ITrip[4], Qt::Key_Return);
    EXPECT_EQ(box().messages().size(), 1u);
    EXPECT_EQ(w->ITrip[4]->text(), QStringLiteral("x"));
    EXPECT_TRUE(platform::holdsUserText(w->ITrip[4]));
    EXPECT_FALSE(w->ITrip[6]->property("conversionFailed").toBool());
    w->ITrip[4]->setText(uA(30));
    QTest::keyClick(w->ITrip[4], Qt::Key_Return);
    EXPECT_FALSE(platform::holdsUserText(w->ITrip[4]));
    EXPECT_TRUE(simShows(0, [](hvsim::ClassicModule &m) { return m.currentTrip(4) == 1500; }));

    // At ten characters of the user's own a digit first takes back the last edit; Backspace works as ever.
    // The program's text of ten characters is replaced by the first key, Backspace included.
    w->Vset[0]->setText(QString());
    QTest::keyClicks(w->Vset[0], QStringLiteral("1234567890"));
    QTest::keyClick(w->Vset[0], Qt::Key_5);
    EXPECT_EQ(w->Vset[0]->text(), QStringLiteral("5"));
    QTest::keyClick(w->Vset[0], Qt::Key_Backspace);
    QTest::keyClicks(w->Vset[0], QStringLiteral("1234567890"));
    QTest::keyClick(w->Vset[0], Qt::Key_Backspace);
    EXPECT_EQ(w->Vset[0]->text(), QStringLiteral("123456789"));
    w->Vset[0]->setText(QStringLiteral("1234567890"));
    QTest::keyClick(w->Vset[0], Qt::Key_5);
    EXPECT_EQ(w->Vset[0]->text(), QStringLiteral("5"));
    w->Vset[0]->setText(QStringLiteral("1234567890"));
    QTest::keyClick(w->Vset[0], Qt::Key_Backspace);
    EXPECT_EQ(w->Vset[0]->text(), QString());

    // Release 1.90: 500 V stands in for the nominal voltage; the current trip is ignored.
    open(12);
    box().clear();
    w->ApplySetVoltage(QStringLiteral("250"), 0);
    w->ApplySetVoltage(QStringLiteral("600"), 1);
    w->SelectChannel(0);
    w->ApplyCurrentTrip(uA(1), w->selectedChannel());
    EXPECT_TRUE(waitFor([&] {
        int v = -1;
        sim(1, [&](hvsim::ClassicModule &m) { v = int(m.setVoltage(0)); });
        return v == 25000;
    }, 2000));
    EXPECT_EQ(box().messageTexts(), QStringList{refusalText(QStringLiteral("600"), 0, 500, QStringLiteral("V"))});
    sim(1, [](hvsim::ClassicModule &m) { EXPECT_EQ(m.currentTrip(0), 0u); });
}

// The refresh leaves a typed text alone, but a text typed and not sent belongs to the module it was typed for:
// shown another module, the field shows that module's value again. Its mark (not sent; or not applied, the
// module silent at Enter) goes with it, and the value sent to no module reached neither.
TEST_F(ClassicFixture, ATextTypedForOneModuleIsGivenUpWhenTheWindowShowsAnother)
{
    startProgram();
    platform::test::answerCommunicationErrors(prompts, platform::Ignore);
    struct Left {
        const char *name;
        int row;
        bool enter;  // Enter with the module silent; else the focus leaves the field
    };
    for (const Left &l : {Left{"typed and left", 1, false}, Left{"not applied", 2, true}}) {
        SCOPED_TRACE(l.name);
        THV638xxx *w = open(7);
        ticks(2);
        if (w->hotkeyMode())
            w->run(ClassicCmd::Hotkeys);
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QLineEdit *e = w->Vset[size_t(l.row)];
        e->setFocus();
        QTest::keyClicks(e, QStringLiteral("1200"));
        if (l.enter) {
            sim(0, [](hvsim::ClassicModule &m) { m.faults.silent = true; });
            QTest::keyClick(e, Qt::Key_Return);
            sim(0, [](hvsim::ClassicModule &m) { m.faults.silent = false; });
        } else {
            w->Vset[0]->setFocus();
        }
        ticks(2);
        EXPECT_EQ(e->text(), QStringLiteral("1200"));
        EXPECT_TRUE(e->property("notApplied").toBool());
        open(13);
        ticks(16);
        EXPECT_FALSE(platform::holdsUserText(e));
        EXPECT_NE(e->text(), QStringLiteral("1200"));
        EXPECT_FALSE(e->property("notApplied").toBool()) << "the mark outlived its text";
        EXPECT_EQ(e->palette().color(QPalette::Text), QApplication::palette(e).color(QPalette::Text));
        sim(3, [&](hvsim::ClassicModule &m) { EXPECT_EQ(m.setVoltage(l.row), 0u); });
    }
}

TEST_F(ClassicFixture, CommandsConvertAndWriteNothingAfterAFailedRead)
{
    startProgram();
    THV638xxx *w = open(7);
    auto onMask = [&] {
        uint16_t v = 0;
        sim(0, [&](hvsim::ClassicModule &m) { v = m.onMask(); });
        return v;
    };
    for (int ch : {0, 1}) {
        w->SelectChannel(ch);
        w->run(ClassicCmd::On);
    }
    ASSERT_TRUE(waitFor([&] { return onMask() == 0x0003; }, 2000));
    w->SelectChannel(3);
    w->run(ClassicCmd::On);
    EXPECT_TRUE(waitFor([&] { return onMask() == 0x000B; }, 2000));

    // Ramp at 3000 V, volts: 10 V/s is 167; too slow and too fast are refused, the box naming the speed as
    // typed in the unit of its range, and 4500 V/s (75000, beyond 16 bits) is refused instead of wrapping to 9464.
    struct RampCase {
        const char *text;
        const char *refusal;  // "" when written
        uint32_t raw;
    };
    const RampCase ramps[] = {{"10", "", 167}, {"0.1", "0.1", 167}, {"2500", "2500", 167}, {"4500", "4500", 167}};
    for (const RampCase &r : ramps) {
        SCOPED_TRACE(r.text);
        box().clear();
        box().answerInput(QString::fromLatin1(r.text));
        w->run(ClassicCmd::Ramp);
        // 4 to 40000 steps of 3000 V / 50000.
        if (*r.refusal)
            EXPECT_EQ(box().messageTexts(), QStringList{refusalText(QString::fromLatin1(r.refusal), 0.24, 2400,
                                                                    QStringLiteral("V/sec"))});
        EXPECT_TRUE(waitFor([&] {
            uint32_t v = 0;
            sim(0, [&](hvsim::ClassicModule &m) { v = m.ramp24(); });
            return v == r.raw;
        }, 2000));
    }
    // Cancel in the ramp dialog and in a text-input box says nothing and writes nothing.
    box().clear();
    box().answerInput(std::nullopt);
    w->run(ClassicCmd::Ramp);
    EXPECT_TRUE(box().messages().empty());
    w->SelectChannel(5);
    w->Vset[5]->setText(QStringLiteral("1500"));
    box().answerInput(std::nullopt);
    w->run(ClassicCmd::SetVoltage);
    // Filter: 60 Hz writes 320; 25 Hz writes nothing.
    box().answerInput(QStringLiteral("60"));
    w->run(ClassicCmd::Filter);
    box().answerInput(QStringLiteral("25"));
    w->run(ClassicCmd::Filter);
    EXPECT_TRUE(waitFor([&] {
        uint16_t f = 0;
        sim(0, [&](hvsim::ClassicModule &m) { f = m.filter(); });
        return f == 320;
    }, 2000));
    sim(0, [](hvsim::ClassicModule &m) { EXPECT_EQ(m.setVoltage(5), 0u); });

    // Set voltage dialog in the display unit; all-channel commands write without reading.
    box().answerInput(QStringLiteral("1500"));
    w->run(ClassicCmd::SetVoltage);
    w->run(ClassicCmd::AllEmcySet);
    EXPECT_TRUE(waitFor([&] {
        bool ok = false;
        sim(0, [&](hvsim::ClassicModule &m) { ok = m.setVoltage(5) == 25000 && m.emergencyMask() == 0xFFFF; });
        return ok;
    }, 2000));

    // A module whose reads fail: the box is answered with Abort, and nothing is written.
    sim(0, [](hvsim::ClassicModule &m) { m.faults.corrupt = true; });
    box().clear();
    platform::test::answerCommunicationErrors(box(), platform::Abort);
    w->SelectChannel(4);
    w->run(ClassicCmd::On);
    w->ApplySetVoltage(QStringLiteral("100"), 7);
    box().answerInput(QStringLiteral("5"));
    w->run(ClassicCmd::Ramp);
    EXPECT_TRUE(box().messageTexts().contains(QStringLiteral("Communication error!")));
    sim(0, [](hvsim::ClassicModule &m) { m.faults.corrupt = false; });
    QTest::qWait(100);
    EXPECT_EQ(onMask(), 0x000B);
    sim(0, [](hvsim::ClassicModule &m) {
        EXPECT_EQ(m.setVoltage(7), 0u);
        EXPECT_EQ(m.ramp24(), 167u);
    });

    // No module (it left the list): refresh and commands do nothing.
    w->clearModule();
    box().clear();
    ticks(2);
    w->run(ClassicCmd::AllOff);
    w->ApplySetVoltage(QStringLiteral("10"), 0);
    EXPECT_TRUE(box().messages().empty());
    EXPECT_EQ(onMask(), 0x000B);
}

TEST_F(ClassicFixture, StatusWordsKeysCodesAndChannelSelection)
{
    startProgram();
    THV638xxx *w = open(7);
    MaskDialog mask;
    sim(0, [](hvsim::ClassicModule &m) {
        m.setGroupStatus(3, 0x8003);
        m.setGroupStatus(2, 0x0006);
    });
    // Yes, then the mask dialog with boxes 0 and 15 checked: 0x8001 resets those bits.
    box().answerMessage(platform::Yes);
    w->run(ClassicCmd::StatusWord3);
    EXPECT_EQ(mask.caption, QStringLiteral("Group Status error current trip (GroupStatITrip)!"));
    EXPECT_EQ(mask.channels, 16);
    EXPECT_TRUE(waitFor([&] {
        uint16_t g = 0;
        sim(0, [&](hvsim::ClassicModule &m) { g = m.groupStatus(3); });
        return g == 0x0002;
    }, 2000));
    // No shows the word; Cancel changes nothing.
    box().answerMessage(platform::No);
    w->run(ClassicCmd::StatusWord3);
    EXPECT_EQ(w->ErrValue[2]->text(), QStringLiteral("0x0002"));
    // With the hidden status word: read, written back unchanged (resetting it), shown, without a question.
    overrideFirstCommandLineParameter(QStringLiteral("quy"));
    box().clear();
    w->run(ClassicCmd::StatusWord2);
    EXPECT_TRUE(box().messages().empty());
    EXPECT_EQ(w->ErrValue[1]->text(), QStringLiteral("0x0006"));
    EXPECT_TRUE(waitFor([&] {
        uint16_t g = 1;
        sim(0, [&](hvsim::ClassicModule &m) { g = m.groupStatus(2); });
        return g == 0;
    }, 2000));
    overrideFirstCommandLineParameter(QString());

    // Keys in hotkey mode: ctrl-Y sets every emergency, ctrl-M resets them, O switches the selected one on.
    w->show();
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] {
        uint16_t e = 0;
        sim(0, [&](hvsim::ClassicModule &m) { e = m.emergencyMask(); });
        return e == 0xFFFF;
    }, 2000));
    QTest::keyClick(w, Qt::Key_M, Qt::ControlModifier);
    w->SelectChannel(2);
    QTest::keyClick(w, Qt::Key_O);
    EXPECT_TRUE(waitFor([&] {
        bool ok = false;
        sim(0, [&](hvsim::ClassicModule &m) { ok = m.emergencyMask() == 0 && m.onMask() == 0x0004; });
        return ok;
    }, 2000));

    // Access codes: the firmware code, then the setup code, leaves only the setup functions unlocked.
    QToolButton *flash = w->toolButton("ToolButton17");
    QToolButton *setup = w->toolButton("ToolButton19");
    box().answerInput(QStringLiteral("bin7write"));
    w->run(ClassicCmd::Password);
    EXPECT_TRUE(flash->isEnabled());
    EXPECT_TRUE(w->action("Flash")->isEnabled());
    box().answerInput(QStringLiteral("Setups"));
    w->run(ClassicCmd::Password);
    EXPECT_FALSE(flash->isEnabled());
    EXPECT_FALSE(w->action("Flash")->isEnabled());
    EXPECT_TRUE(setup->isEnabled());
    EXPECT_TRUE(w->action("SaveAll")->isEnabled());
    // With the setup code a label click renames the channel and its name cell.
    box().answerInput(QStringLiteral("Detector upper half"));
    QTest::mouseClick(w->ChLabel[1], Qt::LeftButton);
    EXPECT_EQ(w->ChLabel[1]->text(), QStringLiteral("Detector upper half"));
    EXPECT_STREQ(w->GetModule()->ChannelNames[1], "Detector up");
    // An empty entry locks everything.
    box().answerInput(std::nullopt);
    w->run(ClassicCmd::Password);
    EXPECT_FALSE(setup->isEnabled());
    EXPECT_FALSE(w->action("SaveAll")->isEnabled());
    box().clear();
    QTest::mouseClick(w->ChLabel[1], Qt::LeftButton);
    EXPECT_TRUE(box().asked().empty());

    // Channel selection: 16 and 256 are refused (256 is no channel 0); text without digits selects 0.
    w->SelectChannel(3);
    for (const char *answer : {"16", "256"}) {
        box().clear();
        box().answerInput(QString::fromLatin1(answer));
        w->run(ClassicCmd::SelectChannel);
        EXPECT_EQ(box().messageTexts(), QStringList{QStringLiteral("Wrong channel has been selected!")});
        EXPECT_EQ(w->selectedChannel(), 3);
    }
    box().answerInput(QStringLiteral("x"));
    w->run(ClassicCmd::SelectChannel);
    EXPECT_EQ(w->selectedChannel(), 0);
    // Record time in whole seconds; 0 stops the lines; a value beyond the interval's range is no number.
    const std::pair<const char *, uint32_t> times[] = {{"3", 3000}, {"0", 0}, {"4294968", 0}, {"2.5", 0}};
    for (auto [text, ms] : times) {
        box().answerInput(QString::fromLatin1(text));
        w->run(ClassicCmd::RecordTime);
        EXPECT_EQ(w->GetRecordTime(), ms) << text;
    }
}

TEST_F(ClassicFixture, SaveRunsTheProgressDialogWithTheRefreshPausedOrOnlyClearsTheBit)
{
    startProgram();
    THV638xxx *w = open(7);
    w->TimerHVChRefresh->start();
    bool pausedMeanwhile = false;
    QTimer::singleShot(50, [&] {
        pausedMeanwhile = !w->refreshRunning() && !HVMainForm->GesStatTimer->isActive();
        if (QWidget *d = QApplication::activeModalWidget())
            d->close();
    });
    w->run(ClassicCmd::SaveAll);
    EXPECT_TRUE(pausedMeanwhile);
    EXPECT_TRUE(w->refreshRunning());
    EXPECT_TRUE(HVMainForm->GesStatTimer->isActive());
    int saveFrames = 0;
    sim(0, [&](hvsim::ClassicModule &m) { saveFrames = m.controlWrites(); });
    EXPECT_EQ(saveFrames, 1);
    // The bit is set now: the command only clears it, without a dialog.
    bool dialogShown = false;
    QTimer::singleShot(50, [&] {
        if (QWidget *d = QApplication::activeModalWidget()) {
            dialogShown = true;
            d->close();
        }
    });
    w->run(ClassicCmd::SaveAll);
    QTest::qWait(100);
    EXPECT_FALSE(dialogShown);
    sim(0, [&](hvsim::ClassicModule &m) { EXPECT_EQ(m.controlWrites(), 2); });
}

TEST_F(ClassicFixture, RecordingWritesWholeLinesPerPassAndReportsFailures)
{
    startProgram();
    THV638xxx *w = open(7);
    QDir().mkpath(QStringLiteral("Data"));
    const QString first = QDir::current().filePath(QStringLiteral("Data/first.txt"));
    const QString second = QDir::current().filePath(QStringLiteral("Data/second.txt"));
    w->run(ClassicCmd::Statistic);
    ASSERT_TRUE(w->toolButton("ToolButton16")->isEnabled());
    box().answerFile(first);
    w->run(ClassicCmd::SaveMeasurement);
    // 1000 ms at 60 ms: a line at every row-16 tick once 16 ticks have passed.
    ticks(40);
    QStringList lines = QString::fromLocal8Bit(frametest::readFile(QStringLiteral("Data/first.txt"))).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    for (const QString &line : lines) {
        EXPECT_EQ(line.count(QLatin1Char(';')), 16 * 4 + 2) << line.toStdString();
        EXPECT_TRUE(line.startsWith(w->Vmeas[0]->text() + QLatin1Char(';')));
    }
    // 2000 ms: the first row-16 tick with the counter at 33 or more.
    w->SetRecordTime(2000);
    ticks(8);  // finishes the pass that runs (cursor back at 1)
    ticks(48);
    lines = QString::fromLocal8Bit(frametest::readFile(QStringLiteral("Data/first.txt"))).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 3);

    // A second file closes the first; lines go to the second only.
    box().answerFile(second);
    w->run(ClassicCmd::SaveMeasurement);
    w->SetRecordTime(1000);
    ticks(32);
    EXPECT_EQ(QString::fromLocal8Bit(frametest::readFile(QStringLiteral("Data/first.txt"))).count('\n'), 3);
    EXPECT_EQ(QString::fromLocal8Bit(frametest::readFile(QStringLiteral("Data/second.txt"))).count('\n'), 2);

    // A file that cannot be opened is reported and leaves none.
    box().clear();
    box().answerFile(QDir::current().filePath(QStringLiteral("missing/folder/x.txt")));
    w->run(ClassicCmd::SaveMeasurement);
    EXPECT_EQ(box().messages().size(), 1u);
    EXPECT_FALSE(w->recorder().fileChosen());

    // Switched off: the file is closed and no more lines come.
    box().answerFile(second);
    w->run(ClassicCmd::SaveMeasurement);
    w->run(ClassicCmd::Statistic);
    EXPECT_FALSE(w->recorder().fileChosen());
    EXPECT_FALSE(w->toolButton("ToolButton16")->isEnabled());
    ticks(32);
    EXPECT_EQ(QString::fromLocal8Bit(frametest::readFile(QStringLiteral("Data/second.txt"))).count('\n'), 2);
}

TEST_F(ClassicFixture, ARampClimbsToOnAndATripLatchesWordThree)
{
    startProgram("module address=7 class=0 channels=16 vnom=3000 inom=1000 load=10\n");
    THV638xxx *w = open(7);
    MaskDialog mask;
    box().answerInput(QStringLiteral("1500"));  // 1500 V/s: raw 25000
    w->run(ClassicCmd::Ramp);
    w->ApplySetVoltage(QStringLiteral("1000"), 0);
    w->SelectChannel(0);
    w->run(ClassicCmd::On);
    // Row 1 is refreshed every 16 ticks: on lime, first "Ramp" with the output climbing, then "On".
    QStringList texts;
    std::vector<double> outputs;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 8000 && !(texts.contains(QStringLiteral("Ramp")) && texts.endsWith(QStringLiteral("On")))) {
        ticks(16);
        texts << w->Status[0]->text();
        outputs.push_back(w->Vmeas[0]->text().toDouble());
        if (texts.back() == QLatin1String("Ramp"))
            EXPECT_EQ(background(w->Status[0]), QColor(0, 0xFF, 0));
        QTest::qWait(20);
    }
    ASSERT_TRUE(texts.contains(QStringLiteral("Ramp"))) << texts.join(',').toStdString();
    EXPECT_EQ(texts.back(), QStringLiteral("On"));
    // The pass that first showed "On" may have read the voltage a step before the end of the ramp (the
    // row's reads are spread over the pass): one more pass shows the settled value.
    ticks(16);
    outputs.push_back(w->Vmeas[0]->text().toDouble());
    EXPECT_TRUE(std::is_sorted(outputs.begin(), outputs.end()));
    EXPECT_NEAR(outputs.back(), 1000, 1);
    EXPECT_EQ(w->Imeas[0]->text(), showC(1e-3, 100e-6));  // 1000 V over 10 MOhm

    // A 50 uA threshold trips the channel: "Current trip", the warning line, word 3; the mask resets it.
    w->ApplyCurrentTrip(uA(50), w->selectedChannel());
    ASSERT_TRUE(waitFor([&] {
        ticks(16);
        return w->Status[0]->text() == QLatin1String("Current trip");
    }, 4000));
    EXPECT_EQ(background(w->Status[0]), QColor(0xFF, 0, 0));
    EXPECT_TRUE(w->StatusLabel1->text().startsWith(QStringLiteral("Sumbit"))) << w->StatusLabel1->text().toStdString();
    w->ShowGroupStatus(3);
    EXPECT_EQ(w->ErrValue[2]->text(), QStringLiteral("0x0001"));
    box().answerMessage(platform::Yes);
    w->run(ClassicCmd::StatusWord3);
    EXPECT_TRUE(waitFor([&] {
        uint16_t g = 1;
        sim(0, [&](hvsim::ClassicModule &m) { g = m.groupStatus(3); });
        return g == 0;
    }, 2000));
    EXPECT_TRUE(w->StatusLabel1->text().isEmpty());
}
