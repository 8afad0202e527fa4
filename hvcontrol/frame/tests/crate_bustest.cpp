// The crate windows against the simulated crate unit: values, silent crate, status, passwords, release,
// switching off and on with the crate's modules leaving and rejoining the list, the crate list with two
// crates, the bit rate of all crates and the DBT/NMT dialog.
#include "entry/typedtext.h"
#include "busfixture.h"

#include "frame/bitrate.h"
#include "frame/cratebox.h"
#include "frame/cratescan.h"
#include "frame/idtnmt.h"
#include "frame/modulemap.h"
#include "frame/systemcrate.h"
#include "service/firmware/pollerpause.h"
#include "service/flashjqb.h"

#include "access/cancom.h"
#include "access/requestcycle.h"
#include "ui/modulewindow.h"
#include "windows/hvvset16ch.h"

#include "families/crate.h"

#include <QKeyEvent>
#include <QTest>
#include <functional>
#include <set>

using namespace hvcontrol;
using namespace frametest;

namespace {

// Modules in banks 0 (address 4), 1 (8 and the I/O card at 9) and 2 (16); the crate powers banks 1-7.
const std::string kOneCrate = "module address=4 class=6 channels=8 vnom=3000 inom=3000\n"
                              "module address=8 class=0 channels=16 vnom=2000 inom=2000\n"
                              "module address=9 class=4 channels=16 vnom=3000 inom=3000\n"
                              "module address=16 class=1 channels=8 vnom=3000 inom=3000\n"
                              "crate address=0x10 sub=0x7F0 bank=1 banks=7\n";

// Crate A (block 128, answers first) and crate B (block 256).
const std::string kTwoCrates = "module address=16 class=1 channels=8 vnom=3000 inom=3000\n"
                               "module address=24 class=6 channels=8 vnom=3000 inom=3000\n"
                               "module address=32 class=7 channels=8 vnom=4000 inom=2000\n"
                               "crate address=0x10 sub=0x7F0 bank=2 banks=2\n"
                               "crate address=0x11 sub=0x7E8 adc=0x123 emcy=0x85 bank=4 banks=1\n";

class CrateBus : public BusFixture {
protected:
    void start(const std::string &description, int modules, size_t firstCrate)
    {
        connect(description, modules);
        crateIndex = firstCrate;
        CrateContr->GetCrate()->setPowerWaitMs(10);
        CrateContr->SetModuleList(HVMainForm->GetCANComunicator());
    }
    void withCrate(size_t index, const std::function<void(hvsim::CrateUnit &)> &fn)
    {
        bus->withDevice<hvsim::CrateUnit>(index, fn);
    }
    // Addresses of the listed modules.
    std::set<int> listed() const
    {
        std::set<int> out;
        for (auto *e : HVMainForm->GetCANComunicator()->modules())
            out.insert((e->object()->moduleIdentifier() & 0x1F8) >> 3);
        return out;
    }
    QStringList rows(QListWidget *l) const
    {
        QStringList out;
        for (int i = 0; i < l->count(); ++i)
            out << l->item(i)->text();
        return out;
    }
    // Frames on one identifier since the last call.
    QList<QByteArray> framesOn(const char *id, int expected)
    {
        QList<QByteArray> out;
        for (const QByteArray &f : hostFrames(expected))
            if (f.startsWith(QByteArray(id) + ':'))
                out << f.mid(f.indexOf(':') + 2);
        return out;
    }
    // Waits until the crate's status word is `word`.
    bool statusWordBecomes(uint16_t word)
    {
        return waitFor([&] {
            uint16_t s = uint16_t(~word);
            withCrate(crateIndex, [&](hvsim::CrateUnit &c) { s = c.statusWord(); });
            return s == word;
        }, 2000);
    }
    // Runs the window's refresh until `shown` holds: one refresh reads every value, and on a loaded machine
    // an answer may miss the library's 30 ms now and then (the window keeps what it showed).
    bool refreshedUntil(TCrateContr *w, const std::function<bool()> &shown)
    {
        for (int i = 0; i < 20; ++i) {
            w->CrateParamRefreshTimer();
            if (shown())
                return true;
        }
        return false;
    }
    // Sets the crate's supplies (24.0, 5.0 and 12.0 V) and temperatures (-5 at fan stage 2, 31 at stage 1),
    // and activates its window.
    TCrateContr *showKnownValues()
    {
        withCrate(crateIndex, [](hvsim::CrateUnit &c) {
            c.setSupplies(2048, 2048, 1024);
            c.setTemperature(0, -5, true);
            c.setTemperature(1, 31, false);
        });
        CrateContr->FormActivate();
        return CrateContr;
    }
    // Both crates on the bus, the controller activated on the crate its first scan finds (A, which answers first).
    TCrateContr *activatedOnCrateA()
    {
        start(kTwoCrates, 3, 3);
        CrateContr->FormActivate();
        return CrateContr;
    }
    size_t crateIndex = 0;
};

}  // namespace

TEST_F(CrateBus, ShowsTheCrateRidesOutASilenceAndTakesStatusAndPasswords)
{
    start(kOneCrate, 4, 4);
    TCrateContr *w = showKnownValues();
    EXPECT_TRUE(w->CrateParamRefresh->isActive());
    EXPECT_EQ(w->CrateStatus->text(), QStringLiteral("Crate power supplies are on."));
    EXPECT_TRUE(refreshedUntil(w, [&] { return !w->Vcc24->text().isEmpty() && !w->T2->text().isEmpty() && !w->CID->text().isEmpty(); }));
    EXPECT_EQ(w->Vcc24->text(), QStringLiteral("24.0"));
    EXPECT_EQ(w->Vcc5->text(), QStringLiteral("5.0"));
    EXPECT_EQ(w->Vbat->text(), QStringLiteral("12.0"));
    EXPECT_EQ(w->T1->text(), QStringLiteral("-5"));
    EXPECT_EQ(w->FanBP->text(), QStringLiteral("Stage2"));
    EXPECT_EQ(w->T2->text(), QStringLiteral("31"));
    EXPECT_EQ(w->FanPS->text(), QStringLiteral("Stage1"));
    EXPECT_EQ(w->Status->text(), QStringLiteral("0"));
    EXPECT_EQ(w->CID->text(), QStringLiteral("0x7f0"));

    // Silent crate: no new values, NMT start every tick, values back after the first answer.
    size_t nmtBefore = 0;
    withCrate(crateIndex, [&](hvsim::CrateUnit &c) {
        c.faults.silent = true;
        c.setSupplies(1024, 1024, 1024);
        nmtBefore = c.nmtLog().size();
    });
    w->CrateParamRefreshTimer();
    w->CrateParamRefreshTimer();
    EXPECT_TRUE(w->crateSilent());
    EXPECT_EQ(w->Vcc24->text(), QStringLiteral("24.0"));
    ASSERT_TRUE(waitFor([&] {
        size_t n = 0;
        withCrate(crateIndex, [&](hvsim::CrateUnit &c) { n = c.nmtLog().size(); });
        return n >= nmtBefore + 4;
    }, 2000));
    withCrate(crateIndex, [&](hvsim::CrateUnit &c) {
        EXPECT_EQ(c.nmtLog().back().data[0], 1);
        c.faults.silent = false;
    });
    // The unanswered reads shortened the library's adaptive time-out; start again from its default.
    hvcontrol::access::Communication->SetCanTimeOut(30);
    EXPECT_TRUE(refreshedUntil(w, [&] { return !w->crateSilent(); }));
    EXPECT_TRUE(refreshedUntil(w, [&] { return w->Vcc24->text() == QStringLiteral("12.0"); })) << w->Vcc24->text().toStdString();

    // An alarm of the unit shows in Comment; the status reset acknowledges it and clears the text.
    withCrate(crateIndex, [](hvsim::CrateUnit &c) { c.raiseAlarm(3); });
    QTest::qWait(50);
    EXPECT_TRUE(refreshedUntil(w, [&] { return !w->Comment->text().isEmpty(); }));
    EXPECT_EQ(w->Comment->text(), QStringLiteral("Alarm temperature PS"));
    EXPECT_EQ(w->Status->text(), QStringLiteral("8"));
    w->ToolButton11Click();
    EXPECT_TRUE(w->Comment->text().isEmpty());
    EXPECT_TRUE(statusWordBecomes(0));

    // Status edit: a fourth digit is refused, Enter sends the number, the next tick shows the unit's again.
    w->Status->clear();
    QTest::keyClicks(w->Status, QStringLiteral("1234"));
    EXPECT_EQ(w->Status->text(), QStringLiteral("123"));
    w->CrateParamRefreshTimer();
    EXPECT_EQ(w->Status->text(), QStringLiteral("123")) << "a typed value is not overwritten";
    QTest::keyClick(w->Status, Qt::Key_Return);
    EXPECT_TRUE(statusWordBecomes(123));

    // Passwords: the box starts empty each time; a wrong or empty entry hides the firmware button again.
    for (const auto &[typed, open] : std::vector<std::pair<QString, bool>>{
             {QStringLiteral("bin7write"), true}, {QStringLiteral("bin7writ"), false},
             {QStringLiteral("bin7write"), true}, {QString(), false}}) {
        prompts.clear();
        prompts.answerInput(typed);
        w->ToolButton8Click();
        ASSERT_EQ(prompts.asked().size(), 1u);
        EXPECT_EQ(prompts.asked()[0].input.caption, QStringLiteral("Please enter password:"));
        EXPECT_TRUE(prompts.asked()[0].input.text.isEmpty());
        EXPECT_TRUE(prompts.asked()[0].input.password);
        EXPECT_EQ(!w->ToolButton7->isHidden(), open) << typed.toStdString();
        EXPECT_EQ(w->ToolButton7->isEnabled(), open) << typed.toStdString();
    }

    // Release box: device number, 14 blanks, release.
    prompts.clear();
    w->ToolButton10Click();
    ASSERT_EQ(prompts.messages().size(), 1u);
    EXPECT_EQ(prompts.messages()[0].caption, QStringLiteral("device number and firmware release"));
    EXPECT_EQ(prompts.messages()[0].text, QStringLiteral("12ab") + QString(14, QLatin1Char(' ')) + QStringLiteral("3.0a"));
}

// A crate unit that loses every fourth answer, under the library's own time-out: a crate read is sent once,
// without a retry and without a box; the window keeps what it showed, and the next refreshes bring every value.
TEST_F(CrateBus, ACrateThatLosesAnswersShowsEveryValueAfterAFewRefreshesWithoutABox)
{
    std::string losing = kOneCrate;
    losing.insert(losing.size() - 1, " dropevery=4");
    start(losing, 4, 4);
    TCrateContr *w = showKnownValues();
    hostFrames();
    w->CrateParamRefreshTimer();
    w->CrateParamRefreshTimer();
    QList<QByteArray> sent = hostFrames();
    // A missed answer makes the window start the unit again (NMT on identifier 0) and read it anew at its next
    // tick; a read is never sent again right after itself.
    for (qsizetype i = 1; i < sent.size(); ++i)
        if (!sent[i].startsWith("0:"))  // the network-management start goes out twice by itself
            EXPECT_NE(sent[i], sent[i - 1]) << "a read was sent again";
    sent.removeIf([](const QByteArray &f) { return f.startsWith("0:"); });
    ASSERT_GT(sent.size(), 6);
    EXPECT_TRUE(refreshedUntil(w, [&] {
        return w->Vcc24->text() == QStringLiteral("24.0") && w->Vcc5->text() == QStringLiteral("5.0") &&
               w->Vbat->text() == QStringLiteral("12.0") && w->T1->text() == QStringLiteral("-5") &&
               w->T2->text() == QStringLiteral("31") && w->CID->text() == QStringLiteral("0x7f0");
    })) << w->Vcc24->text().toStdString() << " " << w->Vcc5->text().toStdString() << " " << w->Vbat->text().toStdString();
}

TEST_F(CrateBus, SwitchOffTakesTheCratesModulesOffAndSwitchOnBringsThemBack)
{
    // The one box is the exit question at the end; any other (a crate scan or a read that missed its answer)
    // fails the test with its text instead of taking that answer.
    answerBoxesByText({{kExitQuestion, platform::No}});
    start(kOneCrate, 4, 4);
    TCrateContr *w = CrateContr;
    w->FormActivate();
    // The 16-channel window runs on the module at address 8.
    HVMainForm->FormMouseDown(mapColumnX(8) + 1, mapBankY(8) + 5, Qt::LeftButton);
    auto *win = moduleWindow(access::ModuleWindowId::HV638xxx);
    ASSERT_TRUE(win && win->isVisible());
    enableTimer(win->TimerHVChRefresh);
    EXPECT_EQ(win->StatusLabel3->text().section(QLatin1Char(' '), 1, 1), QStringLiteral("8"));

    w->ToolButton2Click();
    EXPECT_EQ(rows(w->CrateLBox), QStringList{QStringLiteral(" 7f0")});
    // Block 64 up to 576: the classic modules of banks 1 and 2 leave; bank 0 and the I/O card stay.
    EXPECT_EQ(listed(), (std::set<int>{4, 9}));
    EXPECT_FALSE(win->isVisible());
    EXPECT_FALSE(win->TimerHVChRefresh->isActive());
    EXPECT_EQ(w->CrateStatus->text(), QStringLiteral("Crate power supplies are off."));
    EXPECT_FALSE(HVMainForm->LogOnTimer->isActive());
    withCrate(crateIndex, [](hvsim::CrateUnit &c) { EXPECT_FALSE(c.powerOn()); });

    w->ToolButton1Click();
    EXPECT_EQ(w->CrateStatus->text(), QStringLiteral("Crate power supplies are on."));
    EXPECT_TRUE(HVMainForm->LogOnTimer->isActive());
    EXPECT_TRUE(waitFor([&] { return listed() == std::set<int>{4, 8, 9, 16}; }, 20000));
}

// The firmware button: the crate's loader window opens modally for the crate's identifier with the
// crate's refresh and the main window's timers paused, between NMT 2 and NMT 1 (each sent twice).
// F1 in either crate window opens the help.
TEST_F(CrateBus, FirmwareButtonOpensTheLoaderBetweenNmtStopAndStart)
{
    start(kOneCrate, 4, 4);
    TCrateContr *w = CrateContr;
    w->FormActivate();
    ASSERT_TRUE(w->CrateParamRefresh->isActive());
    HVMainForm->LogOnTimer->start();
    auto nmt = [&] {
        std::vector<int> out;
        withCrate(crateIndex, [&](hvsim::CrateUnit &c) {
            for (const hvsim::Frame &f : c.nmtLog())
                out.push_back(f.len ? f.data[0] : -1);
        });
        return out;
    };
    const size_t before = nmt().size();
    bool shown = false, paused = false;
    unsigned short id = 0;
    std::vector<int> during;
    QTimer::singleShot(50, [&] {
        shown = QApplication::activeModalWidget() == JQBflash;
        paused = !w->CrateParamRefresh->isActive() && !HVMainForm->LogOnTimer->isActive() &&
                 !HVMainForm->GesStatTimer->isActive();
        id = JQBflash->GetCanId();
        during = nmt();
        JQBflash->reject();
    });
    w->ToolButton7Click();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(paused);
    EXPECT_EQ(id, w->GetCrate()->GetIdentifier());
    EXPECT_TRUE(waitFor([&] { return nmt().size() >= before + 4; }, 2000));
    const std::vector<int> sent = nmt();
    ASSERT_EQ(during.size(), before + 2);
    EXPECT_EQ(std::vector<int>(during.begin() + long(before), during.end()), (std::vector<int>{2, 2}));
    ASSERT_EQ(sent.size(), before + 4);
    EXPECT_EQ(std::vector<int>(sent.begin() + long(before) + 2, sent.end()), (std::vector<int>{1, 1}));
    EXPECT_TRUE(w->CrateParamRefresh->isActive());
    EXPECT_TRUE(HVMainForm->LogOnTimer->isActive());

    // F1 in either crate window opens the program's help (here: none installed, which is said).
    for (QWidget *window : {static_cast<QWidget *>(w), static_cast<QWidget *>(CrateWin)}) {
        prompts.clear();
        QTest::keyClick(window, Qt::Key_F1);
        ASSERT_EQ(prompts.messages().size(), 1u) << window->objectName().toStdString();
        EXPECT_TRUE(prompts.messages().at(0).text.startsWith(QStringLiteral("No help file is installed")));
    }
}

TEST_F(CrateBus, CrateListOrdersTwoCratesAndSwitchOffSparesTheOtherCratesModules)
{
    TCrateContr *w = activatedOnCrateA();
    EXPECT_EQ(w->CID->text(), QStringLiteral("0x7f0"));
    CrateWin->show();
    EXPECT_EQ(rows(CrateWin->CListBoxSUBID), (QStringList{QStringLiteral(" 7e8"), QStringLiteral(" 7f0")}));
    EXPECT_EQ(rows(CrateWin->CListBoxAddr), (QStringList{QStringLiteral(" 11"), QStringLiteral(" 10")}));
    // ADC and EMCY identifiers are listed without their bit 0, as the SUB identifiers are.
    EXPECT_EQ(rows(CrateWin->CListBoxADCID), (QStringList{QStringLiteral(" 122"), QStringLiteral(" 180")}));
    EXPECT_EQ(rows(CrateWin->CListBoxEMCYID), (QStringList{QStringLiteral(" 84"), QStringLiteral(" 90")}));
    EXPECT_TRUE(CrateWin->Timer1->isActive());

    // The selection reaches the crate controller within a tick.
    CrateWin->CListBoxSUBID->setCurrentRow(0);
    ASSERT_TRUE(waitFor([&] { return (w->GetCrate()->moduleIdentifier() & 0x7FF) == 0x7E8; }, 1500));
    CrateWin->CListBoxSUBID->setCurrentRow(1);
    EXPECT_EQ(CrateWin->CListBoxAddr->currentRow(), 1);
    ASSERT_TRUE(waitFor([&] { return (w->GetCrate()->moduleIdentifier() & 0x7FF) == 0x7F0; }, 1500));
    EXPECT_EQ(rows(w->CrateLBox), rows(CrateWin->CListBoxSUBID));
    EXPECT_EQ(w->CrateLBox->currentRow(), 1);
    CrateWin->close();
    EXPECT_EQ(CrateWin->CListBoxSUBID->count(), 0);

    // Crate A (block 128) with crate B on at block 256: only blocks 128 and 192 leave.
    w->ToolButton2Click();
    EXPECT_EQ(listed(), (std::set<int>{32}));
    EXPECT_EQ(w->GetCrate()->moduleIdentifier() & 0x7FF, 0x7F0) << "the crate identifier is set back";
    withCrate(3, [](hvsim::CrateUnit &c) { EXPECT_FALSE(c.powerOn()); });
    withCrate(4, [](hvsim::CrateUnit &c) { EXPECT_TRUE(c.powerOn()); });
}

TEST_F(CrateBus, BitRateOfAllCratesOnlyAfterApply)
{
    start(kTwoCrates, 3, 3);
    CrateContr->FormActivate();
    CrateWin->show();
    prompts.answerInput(QStringLiteral("SetupsRbw"));
    CrateWin->ToolButton2Click();
    EXPECT_FALSE(CrateWin->ToolButton5->isHidden());
    EXPECT_TRUE(CrateWin->ToolButton1->isHidden());

    // Closed without Apply: nothing goes to the crates.
    hostFrames();
    whenShown(BtrForm, [] { BtrForm->Button2->click(); });
    CrateWin->ToolButton5Click();
    EXPECT_TRUE(framesOn("0", 0).isEmpty());

    whenShown(BtrForm, [] {
        BtrForm->ComboBox1->setCurrentText(QStringLiteral("250"));
        BtrForm->Button1->click();
        BtrForm->Button2->click();
    });
    CrateWin->ToolButton5Click();
    QList<QByteArray> all;
    for (const QByteArray &f : hostFrames(8))
        if (f.startsWith("0:") || f.startsWith("7e8:") || f.startsWith("7f0:"))
            all << f;
    QList<QByteArray> expected{"0: 02", "0: 02", "0: 10", "0: 10", "7e8: 43 fa", "7f0: 43 fa", "0: 10", "0: 10"};
    EXPECT_EQ(all, expected);
    withCrate(3, [](hvsim::CrateUnit &c) { EXPECT_EQ(c.bitRateCode(), 250); });
    withCrate(4, [](hvsim::CrateUnit &c) { EXPECT_EQ(c.bitRateCode(), 250); });
    EXPECT_TRUE(HVMainForm->LogOnTimer->isActive());
}

// The list activated again while the bit rate goes out to every crate (as a window manager does once the
// modal bit-rate dialog has closed) scans only after the sequence: no NMT stop or crate scan between the
// crates' frames, and the list the sequence walks stays whole.
TEST_F(CrateBus, AnActivationDuringTheBitRateOfAllCratesScansOnlyAfterIt)
{
    start(kTwoCrates, 3, 3);
    // The sequence's own pauses between the crates, in which the activation arrives.
    setStartupPauseScale(1.0);
    CrateContr->FormActivate();
    CrateWin->show();
    ASSERT_TRUE(waitFor([] { return CrateWin->isActiveWindow(); }, 5000));
    prompts.answerInput(QStringLiteral("SetupsRbw"));
    CrateWin->ToolButton2Click();
    ASSERT_EQ(rows(CrateWin->CListBoxSUBID).size(), 2);

    hostFrames();
    bool activated = false;
    whenShown(BtrForm, [&] {
        BtrForm->ComboBox1->setCurrentText(QStringLiteral("250"));
        BtrForm->Button1->click();
        BtrForm->Button2->click();
        // Delivered at the first turn of the event loop after the dialog, inside the sequence.
        QTimer::singleShot(0, [&] {
            activated = true;
            CrateWin->activateWindow();
            QEvent activation(QEvent::ActivationChange);
            QApplication::sendEvent(CrateWin, &activation);
        });
    });
    CrateWin->ToolButton5Click();
    ASSERT_TRUE(activated);
    // The sequence, then the one scan the activation asked for (its NMT stop and the crate scan).
    const QList<QByteArray> sequence{"0: 02", "0: 02", "0: 10", "0: 10", "7e8: 43 fa", "7f0: 43 fa", "0: 10", "0: 10"};
    QList<QByteArray> seen;
    waitFor([&] {
        for (const QByteArray &f : hostFrames())
            if (f.startsWith("0:") || f.startsWith("7e8:") || f.startsWith("7f0:"))
                seen << f;
        return seen.mid(sequence.size()).contains("7e8: R");
    }, 5000);
    ASSERT_GE(seen.size(), sequence.size()) << seen.join('|').toStdString();
    EXPECT_EQ(seen.mid(0, sequence.size()), sequence) << seen.join('|').toStdString();
    EXPECT_EQ(seen.mid(sequence.size()).count("7e8: R"), 1) << seen.join('|').toStdString();
    withCrate(3, [](hvsim::CrateUnit &c) { EXPECT_EQ(c.bitRateCode(), 250); });
    withCrate(4, [](hvsim::CrateUnit &c) { EXPECT_EQ(c.bitRateCode(), 250); });
    EXPECT_EQ(rows(CrateWin->CListBoxSUBID), (QStringList{QStringLiteral(" 7e8"), QStringLiteral(" 7f0")}));
    setStartupPauseScale(0.05);
}

TEST_F(CrateBus, DbtNmtDialogReadsTheDeviceAndGivesNewIdentifiers)
{
    start(kTwoCrates, 3, 3);
    CrateContr->FormActivate();
    CrateWin->show();
    prompts.answerInput(QStringLiteral("QLMW"));
    CrateWin->ToolButton2Click();
    ASSERT_FALSE(CrateWin->ToolButton1->isHidden());

    CrateWin->CListBoxSUBID->setCurrentRow(0);  // 7e8: address 11, ADC 122 (0x123 listed without bit 0), EMCY 84
    // The dialog was left in decimal display: the list's texts are still read as hexadecimal.
    DBTNMT->HDClick();
    EXPECT_EQ(DBTNMT->HD->text(), QStringLiteral("HEX"));
    hostFrames();
    whenShown(DBTNMT, [&] {
        EXPECT_EQ(DBTNMT->Device_ID->text(), QStringLiteral("12ab"));
        EXPECT_EQ(DBTNMT->SUB_ID->text(), QStringLiteral("2024"));
        EXPECT_EQ(DBTNMT->Address->text(), QStringLiteral("17"));
        EXPECT_EQ(DBTNMT->Label1->text(), QStringLiteral("d"));
        // DBT bytes are the same in both displays.
        DBTNMT->Address->setText(QStringLiteral("5"));
        DBTNMT->EMCY_ID->setText(QStringLiteral("133"));
        DBTNMT->Button1Click();
        DBTNMT->HDClick();
        EXPECT_EQ(DBTNMT->EMCY_ID->text(), QStringLiteral("85"));
        EXPECT_EQ(DBTNMT->adcText(), QStringLiteral("122"));
        DBTNMT->Button1Click();
        // Refused texts: nothing is sent.
        prompts.clear();
        DBTNMT->SUB_ID->setText(QStringLiteral("800"));
        DBTNMT->Button1Click();
        DBTNMT->SUB_ID->setText(QStringLiteral("7x8"));
        DBTNMT->Button1Click();
        DBTNMT->Address->setText(QStringLiteral("100"));
        DBTNMT->Button2Click();
        EXPECT_EQ(prompts.messages().size(), 3u);
        // New SUB identifier 7d0, new address 12, typed by the user where the dialog shows 7e8 and 5: the keys
        // replace the shown text.
        DBTNMT->SUB_ID->setText(QStringLiteral("7e8"));
        DBTNMT->Address->setText(QStringLiteral("5"));
        QTest::keyClicks(DBTNMT->SUB_ID, QStringLiteral("7d0"));
        QTest::keyClicks(DBTNMT->Address, QStringLiteral("11"));
        DBTNMT->Button1Click();
        DBTNMT->Address->setText(QStringLiteral("12"));
        DBTNMT->Button2Click();
        DBTNMT->ToolButton1Click();
    });
    CrateWin->ToolButton1Click();
    const QList<QByteArray> frames = hostFrames();
    QList<QByteArray> dbt;
    for (const QByteArray &f : frames)
        if (f.startsWith("7e8:") || f.startsWith("7ea:") || f.startsWith("0:"))
            dbt << f;
    ASSERT_GE(dbt.size(), 7);
    EXPECT_EQ(dbt.mid(0, 7), (QList<QByteArray>{"7e8: c6", "0: 02", "7e8: 05 12 20 08 50 7e 80 0c",
                                                 "7e8: 05 12 20 08 50 7e 80 0c", "7e8: 11 12 20 08 50 7d 00 0c",
                                                 "7ea: 11 12", "7e8: 01"}));
    // The crate list scanned again on leaving: it shows the new identifier.
    EXPECT_EQ(rows(CrateWin->CListBoxSUBID), (QStringList{QStringLiteral(" 7d0"), QStringLiteral(" 7f0")}));
    EXPECT_EQ(rows(CrateWin->CListBoxAddr).value(0), QStringLiteral(" 12"));

    // A crate that does not answer the device-ID request.
    withCrate(4, [](hvsim::CrateUnit &c) { c.faults.silent = true; });
    CrateWin->CListBoxSUBID->setCurrentRow(0);
    whenShown(DBTNMT, [] {
        EXPECT_EQ(DBTNMT->Device_ID->text(), QStringLiteral("Not found!"));
        DBTNMT->close();
    });
    CrateWin->ToolButton1Click();
}

TEST_F(CrateBus, NoCrateOnTheBusSendsNothingToTheNetworkIdentifierButManagement)
{
    start("module address=4 class=6 channels=8 vnom=3000 inom=3000\n", 1, 0);
    TCrateContr *w = CrateContr;
    w->FormActivate();
    EXPECT_FALSE(w->Comment->text().isEmpty());
    hostFrames();
    w->CrateParamRefreshTimer();
    w->ToolButton1Click();
    EXPECT_TRUE(framesOn("0", 0).isEmpty()) << "no read or power command on identifier 0";
    prompts.clear();
    w->ToolButton2Click();
    ASSERT_EQ(prompts.messages().size(), 1u);
    EXPECT_TRUE(prompts.messages()[0].text.contains(QStringLiteral("no crate was switched off")));
    EXPECT_EQ(listed(), (std::set<int>{4}));
    CrateWin->show();
    EXPECT_EQ(CrateWin->CListBoxSUBID->count(), 0);
    EXPECT_FALSE(CrateWin->Timer1->isActive());
}

// Crates on the bus, none chosen: no button sends anything to identifier 0 (the crates' network
// management) but the switch-off's NMT stop; each says that no crate is chosen; the switch-off leaves
// the main window's log-on and status timers running.
TEST_F(CrateBus, WithoutAChosenCrateNoButtonSendsToTheNetworkIdentifier)
{
    start(kTwoCrates, 3, 3);
    TCrateContr *w = CrateContr;
    // Both crates are silent while the window first looks for one; they answer from then on.
    for (size_t i : {size_t(3), size_t(4)})
        withCrate(i, [](hvsim::CrateUnit &c) { c.faults.silent = true; });
    w->FormActivate();
    for (size_t i : {size_t(3), size_t(4)})
        withCrate(i, [](hvsim::CrateUnit &c) { c.faults.silent = false; });
    ASSERT_FALSE(w->hasCrate());
    const QString noCrate = w->Comment->text();
    ASSERT_FALSE(noCrate.isEmpty());
    // A firmware window that opened would be closed at once (the test then fails instead of hanging).
    prompts.answerInput(QStringLiteral("bin7write"));
    w->ToolButton8Click();
    hostFrames();
    prompts.clear();
    bool loaderShown = false;
    whenShown(JQBflash, [&] {
        loaderShown = true;
        JQBflash->reject();
    });
    const std::vector<std::pair<const char *, std::function<void()>>> presses = {
        {"Release", [&] { w->ToolButton10Click(); }},
        {"Reset status", [&] { w->ToolButton11Click(); }},
        {"Enter in Status", [&] {
             w->Status->setText(QStringLiteral("12"));
             QTest::keyClick(w->Status, Qt::Key_Return);
         }},
        {"Flash programming", [&] { w->ToolButton7Click(); }},
    };
    for (const auto &[name, press] : presses) {
        w->Comment->clear();
        press();
        EXPECT_EQ(w->Comment->text(), noCrate) << name;
        EXPECT_TRUE(framesOn("0", 0).isEmpty()) << name;
    }
    EXPECT_TRUE(prompts.messages().empty()) << "no release box";
    EXPECT_FALSE(loaderShown);
    withCrate(3, [](hvsim::CrateUnit &c) { EXPECT_EQ(c.statusWord(), 0); });
    withCrate(4, [](hvsim::CrateUnit &c) { EXPECT_EQ(c.statusWord(), 0); });

    // Switch-off: the scan finds both crates, nothing is switched and the main timers keep running.
    CrateWin->close();
    HVMainForm->LogOnTimer->start();
    HVMainForm->GesStatTimer->start();
    w->ToolButton2Click();
    EXPECT_TRUE(prompts.messages().empty()) << prompts.messageTexts().join('|').toStdString();
    EXPECT_EQ(rows(w->CrateLBox), (QStringList{QStringLiteral(" 7e8"), QStringLiteral(" 7f0")}));
    EXPECT_TRUE(w->Comment->text().contains(QStringLiteral("No crate is chosen"))) << w->Comment->text().toStdString();
    EXPECT_TRUE(HVMainForm->LogOnTimer->isActive());
    EXPECT_TRUE(HVMainForm->GesStatTimer->isActive());
    HVMainForm->LogOnTimer->stop();
    HVMainForm->GesStatTimer->stop();
    for (const QByteArray &f : framesOn("0", 0))
        EXPECT_EQ(f, QByteArray("02")) << "only the NMT stop goes to identifier 0";
    withCrate(3, [](hvsim::CrateUnit &c) { EXPECT_TRUE(c.powerOn()); });
    withCrate(4, [](hvsim::CrateUnit &c) { EXPECT_TRUE(c.powerOn()); });
    EXPECT_EQ(listed(), (std::set<int>{16, 24, 32}));
}

// Enter with an empty field or one that is not a status word writes nothing (a failed conversion would be 0)
// and says why.
TEST_F(CrateBus, StatusEnterSendsOnlyANumber)
{
    start(kOneCrate, 4, 4);
    TCrateContr *w = CrateContr;
    w->FormActivate();
    ASSERT_TRUE(w->hasCrate());
    withCrate(crateIndex, [](hvsim::CrateUnit &c) { c.raiseAlarm(3); });
    ASSERT_TRUE(statusWordBecomes(8));
    hostFrames();
    for (const QString &typed : {QString(), QStringLiteral("ab"), QStringLiteral(" "), QStringLiteral("-1")}) {
        prompts.clear();
        // The user's keys over whatever the field holds: an empty text is the field emptied.
        QTest::keyClick(w->Status, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w->Status, Qt::Key_Backspace);
        QTest::keyClicks(w->Status, typed);
        QTest::keyClick(w->Status, Qt::Key_Return);
        // A typed text stays the user's, to be corrected (an emptied field may have shown no text of the
        // program's yet).
        if (!typed.isEmpty())
            EXPECT_TRUE(platform::holdsUserText(w->Status)) << typed.toStdString();
        EXPECT_EQ(prompts.messageTexts(), QStringList{QStringLiteral("'%1' is not a valid integer value.").arg(typed)})
            << typed.toStdString();
    }
    // A number afterwards is sent: the only status write the crate saw.
    w->Status->setText(QStringLiteral("7"));
    QTest::keyClick(w->Status, Qt::Key_Return);
    ASSERT_TRUE(statusWordBecomes(7));
    int writes = 0;
    for (const QByteArray &f : framesOn("7f0", 0))
        writes += f.startsWith("27 ") ? 1 : 0;
    EXPECT_EQ(writes, 1);
}

// A firmware run pauses the crate controller's refresh and the crate list's timer with every other
// bus-reading poller, and restarts them afterwards.
TEST_F(CrateBus, FirmwareRunsPauseTheCratePolls)
{
    start(kTwoCrates, 3, 3);
    CrateContr->FormActivate();
    CrateWin->show();
    ASSERT_TRUE(CrateContr->CrateParamRefresh->isActive());
    ASSERT_TRUE(CrateWin->Timer1->isActive());
    {
        // The timers tick on through the pause, and their ticks read nothing.
        firmware::PollerPause pause;
        pause.pause();
        hostFrames();
        waitFor([] { return false; }, 1200);
        EXPECT_TRUE(hostFrames().isEmpty()) << "the crate polls read during the pause";
    }
    EXPECT_TRUE(CrateContr->CrateParamRefresh->isActive());
    EXPECT_TRUE(CrateWin->Timer1->isActive());
    hostFrames();
    EXPECT_TRUE(waitFor([&] { return !hostFrames().isEmpty(); }, 2000)) << "the crate refresh reads again";
}

// Every activation of the crate list scans again: "Choose another crate" on a list that is shown
// brings it to the front and lists the crates that answer now.
TEST_F(CrateBus, ChooseAnotherCrateOnAShownListScansAgain)
{
    start(kTwoCrates, 3, 3);
    TCrateContr *w = CrateContr;
    w->show();
    w->ToolButton6Click();
    ASSERT_TRUE(waitFor([&] { return CrateWin->isActiveWindow(); }, 5000));
    EXPECT_EQ(rows(CrateWin->CListBoxSUBID), (QStringList{QStringLiteral(" 7e8"), QStringLiteral(" 7f0")}));
    // The chosen crate stays chosen when it answers the scan again.
    CrateWin->CListBoxSUBID->setCurrentRow(1);
    w->activateWindow();
    ASSERT_TRUE(waitFor([&] { return w->isActiveWindow(); }, 5000));
    hostFrames();
    w->ToolButton6Click();
    ASSERT_TRUE(waitFor([&] { return CrateWin->isActiveWindow(); }, 5000));
    ASSERT_TRUE(waitFor([&] { return framesOn("7e8", 0).contains("R"); }, 5000)) << "no scan";
    EXPECT_EQ(rows(CrateWin->CListBoxSUBID), (QStringList{QStringLiteral(" 7e8"), QStringLiteral(" 7f0")}));
    EXPECT_EQ(CrateWin->CListBoxSUBID->currentRow(), 1);
    EXPECT_EQ(CrateWin->CListBoxAddr->currentRow(), 1);
    w->activateWindow();
    ASSERT_TRUE(waitFor([&] { return w->isActiveWindow(); }, 5000));
    ASSERT_TRUE(CrateWin->isVisible());
    withCrate(4, [](hvsim::CrateUnit &c) { c.faults.silent = true; });
    w->ToolButton6Click();
    EXPECT_TRUE(waitFor([&] { return rows(CrateWin->CListBoxSUBID) == QStringList{QStringLiteral(" 7f0")}; }, 5000))
        << rows(CrateWin->CListBoxSUBID).join('|').toStdString();
    EXPECT_TRUE(CrateWin->isActiveWindow());
    withCrate(4, [](hvsim::CrateUnit &c) { c.faults.silent = false; });
    CrateWin->close();
    w->close();
}

// A module announces itself while a crate scan reads the crates' answers from the queue: the scan keeps the
// announcement, and the next log-on scan puts the module on the list.
TEST_F(CrateBus, AnAnnouncementTheCrateScanDrainsReachesTheLogOnScan)
{
    start(kOneCrate, 4, 4);
    HVMainForm->LogOnTimer->stop();
    auto *list = HVMainForm->GetCANComunicator();
    for (auto *e : list->modules())
        if ((e->object()->moduleIdentifier() & 0x1F8) >> 3 == 16) {
            list->RemoveModule(e);
            break;
        }
    ASSERT_EQ(listed(), (std::set<int>{4, 8, 9}));
    access::forgetKeptAnnouncements();
    // The announcement goes out ahead of the crate's answer, so it waits in the queue the scan reads.
    bus->node().inject(hvsim::Frame::make(uint16_t(0x200 | (16 << 3)), {0xD8, 0x00, 1}));
    const std::vector<CrateAnswer> crates = scanCrates();
    ASSERT_EQ(crates.size(), 1u);
    EXPECT_EQ(crates[0].sub & 0xFFE, 0x7F0);
    EXPECT_TRUE(access::announcementKept());
    HVMainForm->LogOnTimerTimer();
    EXPECT_EQ(listed(), (std::set<int>{4, 8, 9, 16}));
    EXPECT_FALSE(access::announcementKept());
}

// Which modules a switch-off drops follows from the power states of the window's crate and of every listed crate:
// when one of them goes unanswered (the one record of the unit held another crate's answer), nothing is switched
// and the box says which crate. An unanswered power state at the activation is shown as unknown, not as off.
TEST_F(CrateBus, AnUnansweredPowerStateSwitchesNothingOffAndShowsUnknown)
{
    start(kTwoCrates, 3, 3);
    TCrateContr *w = CrateContr;
    withCrate(3, [](hvsim::CrateUnit &c) { c.muteCode(0xC1); });
    w->FormActivate();
    EXPECT_EQ(w->CID->text(), QStringLiteral("0x7f0"));
    EXPECT_EQ(w->CrateStatus->text(), QStringLiteral("Crate power state unknown: the crate did not answer."));

    const auto bothOn = [&] {
        for (size_t crate : {3u, 4u})
            withCrate(crate, [&](hvsim::CrateUnit &c) { EXPECT_TRUE(c.powerOn()) << crate; });
    };
    for (const auto &[muted, text] : std::vector<std::pair<size_t, QString>>{
             {3, QStringLiteral("The crate did not answer its power-state read: no crate was switched off.")},
             {4, QStringLiteral("Crate 0x7e8 did not answer its power-state read: no crate was switched off.")}}) {
        withCrate(3, [&](hvsim::CrateUnit &c) { c.muteCode(muted == 3 ? 0xC1 : 0); });
        withCrate(4, [&](hvsim::CrateUnit &c) { c.muteCode(muted == 4 ? 0xC1 : 0); });
        prompts.clear();
        w->ToolButton2Click();
        EXPECT_EQ(prompts.messageTexts(), QStringList{text});
        EXPECT_EQ(listed(), (std::set<int>{16, 24, 32})) << "muted crate " << muted;
        bothOn();
        EXPECT_EQ(w->GetCrate()->moduleIdentifier() & 0x7FF, 0x7F0);
    }
}

// The crate list opens on the controller's crate: opened and closed without a choice, "Switch off" cuts the crate
// "Crate ID" names, no other, and the map drops its modules at once. A crate chosen in the list is named at once.
TEST_F(CrateBus, TheListOpensOnTheControllersCrateAndSwitchOffCutsTheCrateShown)
{
    TCrateContr *w = activatedOnCrateA();
    ASSERT_EQ(w->CID->text(), QStringLiteral("0x7f0"));
    // The window loses the activation to the list: no refresh of its own names the crate meanwhile.
    w->FormDeactivate();
    HVMainForm->PaintModuleMap(false);
    const auto mapped = [] {
        std::set<int> out;
        for (const MapCell &c : HVMainForm->ModuleMap->cells())
            out.insert(c.address);
        return out;
    };
    ASSERT_EQ(mapped(), (std::set<int>{16, 24, 32}));

    CrateWin->show();
    EXPECT_EQ(CrateWin->CListBoxSUBID->currentRow(), 1);
    CrateWin->Timer1Timer();
    CrateWin->close();
    EXPECT_EQ(w->GetCrate()->moduleIdentifier() & 0x7FF, 0x7F0);
    EXPECT_EQ(w->CID->text(), QStringLiteral("0x7f0"));

    w->ToolButton2Click();
    withCrate(3, [](hvsim::CrateUnit &c) { EXPECT_FALSE(c.powerOn()); });
    withCrate(4, [](hvsim::CrateUnit &c) { EXPECT_TRUE(c.powerOn()); });
    EXPECT_EQ(listed(), (std::set<int>{32}));
    // No timer runs and nobody clicks the main window: the removal itself repaints the map.
    EXPECT_TRUE(waitFor([&] { return mapped() == std::set<int>{32}; }, 1000)) << mapped().size();

    CrateWin->show();
    CrateWin->CListBoxSUBID->setCurrentRow(0);
    CrateWin->Timer1Timer();
    EXPECT_EQ(w->GetCrate()->moduleIdentifier() & 0x7FF, 0x7E8);
    EXPECT_EQ(w->CID->text(), QStringLiteral("0x7e8")) << "named with the crate it acts on";
    CrateWin->close();
}

// A crate chosen that does not answer: its Release box says so, and shows no other crate's numbers.
TEST_F(CrateBus, ASilentCratesReleaseBoxSaysItDidNotAnswer)
{
    TCrateContr *w = activatedOnCrateA();
    prompts.clear();
    w->ToolButton10Click();
    EXPECT_EQ(prompts.messageTexts(), QStringList{QStringLiteral("12ab") + QString(14, QLatin1Char(' ')) + QStringLiteral("3.0a")});

    withCrate(4, [](hvsim::CrateUnit &c) { c.faults.silent = true; });
    w->chooseCrate(0x7E8, 0x85);
    prompts.clear();
    w->ToolButton10Click();
    ASSERT_EQ(prompts.messages().size(), 1u);
    EXPECT_EQ(prompts.messages()[0].caption, QStringLiteral("device number and firmware release"));
    EXPECT_EQ(prompts.messages()[0].text,
              QStringLiteral("The crate did not answer: its device number and firmware release are not known."));
}

// The alarms of the crate chosen in the list show, also when a module's read drains them; the first crate's do not.
TEST_F(CrateBus, AlarmsFollowTheCrateChosenInTheList)
{
    TCrateContr *w = activatedOnCrateA();
    CrateWin->show();
    CrateWin->CListBoxSUBID->setCurrentRow(0);
    CrateWin->Timer1Timer();
    CrateWin->close();
    ASSERT_EQ(w->GetCrate()->moduleIdentifier() & 0x7FF, 0x7E8);

    withCrate(3, [](hvsim::CrateUnit &c) { c.raiseAlarm(3); });
    QTest::qWait(50);
    for (int i = 0; i < 3; ++i)
        w->CrateParamRefreshTimer();
    EXPECT_TRUE(w->Comment->text().isEmpty()) << w->Comment->text().toStdString();

    withCrate(4, [](hvsim::CrateUnit &c) { c.raiseAlarm(4); });
    QTest::qWait(50);
    HVMainForm->moduleList()->readStatus(indexOf(QStringLiteral("ZXR 16")));
    EXPECT_EQ(w->Comment->text(), QStringLiteral("Alarm temperature BP"));
}
