// The service entries against the simulator: bit rate and temperature through the menu with the window
// timers paused, the identifier dialog, the progress window and the module hints.
#include "busfixture.h"

#include "frame/bitrate.h"
#include "frame/identcfg.h"
#include "frame/modtemp.h"
#include "frame/modulehint.h"
#include "frame/progressform.h"
#include "frame/systemcrate.h"
#include "service/flashallzxr.h"
#include "service/flashallzxt.h"
#include "access/cancom.h"
#include "windows/hvviset16ch.h"
#include "windows/hvvset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvvset8ch.h"
#include "windows/vmecanhviset12ch.h"
#include "frame/modulemap.h"
#include "service/firmware/loaderrun.h"

#include "access/modulio.h"

#include "families/classic.h"
#include "families/iocard.h"
#include "families/objectset.h"

#include <QKeyEvent>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <atomic>
#include <thread>

using namespace hvcontrol;
using namespace frametest;

namespace {

const std::string kThreeFamilies = "module address=4 class=6 channels=8 vnom=3000 inom=3000\n"
                                   "module address=8 class=4 channels=16 vnom=3000 inom=3000\n"
                                   "module address=18 class=24 channels=8 vnom=6000 inom=1000\n";

QList<QByteArray> bytes(std::initializer_list<const char *> frames)
{
    QList<QByteArray> out;
    for (const char *f : frames)
        out << QByteArray(f);
    return out;
}

}  // namespace

TEST_F(BusFixture, BitRateCodeUnlocksTheEntryWhichSendsTheRateWithTheWindowTimersPaused)
{
    connect(kThreeFamilies, 3);
    THVMainForm *m = HVMainForm;
    prompts.answerInput(QStringLiteral("SetupsRbw"));
    m->ToolButton7Click();
    EXPECT_TRUE(m->Bitrate1->isEnabled());
    for (QAction *a : {m->ZXR1, m->ZXT1, m->Identifier1, m->Temperature1})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();

    // A running window timer is paused and restarted; one that was off stays off.
    HV650xxx->TimerHVChRefresh->start(1000);
    HV638xxx->TimerHVChRefresh->stop();
    enableTimer(m->GesStatTimer);
    bool pausedInside = false;
    whenShown(BtrForm, [&] {
        pausedInside = !HV650xxx->TimerHVChRefresh->isActive() && !m->GesStatTimer->isActive() &&
                       !m->LogOnTimer->isActive();
        EXPECT_EQ(BtrForm->ComboBox1->currentText(), QStringLiteral("125"));
        generalFrames();
        BtrForm->Button1->click();
        EXPECT_EQ(generalFrames(5), bytes({"c8", "c8", "c8", "d4 00 7d", "c4"}));
        BtrForm->ComboBox1->setCurrentIndex(4);
        BtrForm->Button1->click();
        EXPECT_EQ(generalFrames(5), bytes({"c8", "c8", "c8", "d4 00 fa", "c4"}));
        BtrForm->Button2->click();
    });
    m->Bitrate1->trigger();
    EXPECT_TRUE(pausedInside);
    EXPECT_TRUE(HV650xxx->TimerHVChRefresh->isActive());
    EXPECT_FALSE(HV638xxx->TimerHVChRefresh->isActive());
    EXPECT_TRUE(m->GesStatTimer->isActive());
    EXPECT_TRUE(m->LogOnTimer->isActive());
    EXPECT_TRUE(generalFrames().isEmpty());  // closing sends nothing more

    // Every family takes the frames on identifier 4.
    ASSERT_TRUE(waitFor([&] {
        bool done = true;
        bus->withDevice<hvsim::ClassicModule>(0, [&](auto &d) { done = done && d.general().bitRate() == 250; });
        bus->withDevice<hvsim::IoCard>(1, [&](auto &d) { done = done && d.general().bitRate() == 250; });
        bus->withDevice<hvsim::ObjectSetModule>(2, [&](auto &d) { done = done && d.general().bitRate() == 250; });
        return done;
    }, 2000));

    // Mode 1 only keeps the choice for the caller.
    BtrForm->SetMode(1);
    EXPECT_EQ(BtrForm->GetBitRate(), 0);
    BtrForm->ComboBox1->setCurrentIndex(1);
    BtrForm->Button1Click();
    EXPECT_EQ(BtrForm->GetBitRate(), 50);
    EXPECT_TRUE(generalFrames().isEmpty());
}

TEST_F(BusFixture, FlashAllEntriesHandTheListOverAndKeepTheMapOnKeptStatesMeanwhile)
{
    connect(kThreeFamilies, 3);
    THVMainForm *m = HVMainForm;
    TCANComunicator *list = m->GetCANComunicator();
    m->moduleList()->setSelected(0, true);
    for (bool objectFamily : {false, true}) {
        SCOPED_TRACE(objectFamily);
        QDialog *window = objectFamily ? static_cast<QDialog *>(FlashAllZXTs) : FlashAllZXRs;
        bool checked = false;
        whenShown(window, [&] {
            EXPECT_EQ(list->Busy, 1);
            EXPECT_EQ(m->ReadStatusOnPaint, 0);
            EXPECT_FALSE(m->LogOnTimer->isActive());
            EXPECT_EQ(m->GesStatTimer->isActive(), objectFamily);
            EXPECT_EQ(objectFamily ? FlashAllZXTs->moduleList() : FlashAllZXRs->moduleList(), list);
            for (int i = 0; i < m->moduleList()->count(); ++i)
                EXPECT_FALSE(m->moduleList()->entry(i).selected);
            // A run marks every entry it visits (maroon on the cached map), and a module's read that
            // failed meanwhile turned the bus status red.
            for (int i = 0; i < m->moduleList()->count(); ++i)
                m->moduleList()->setSelected(i, true);
            m->PaintModuleMap(false);
            QPalette red = m->StatLabel3->palette();
            red.setColor(QPalette::WindowText, Qt::red);
            m->StatLabel3->setPalette(red);
            checked = true;
            window->close();
        });
        if (objectFamily)
            m->ZXT1Click();
        else
            m->ZXR1Click();
        EXPECT_TRUE(checked);
        // Closed, the map and the bus status show the modules' own state at once.
        for (int i = 0; i < m->moduleList()->count(); ++i)
            EXPECT_FALSE(m->moduleList()->entry(i).selected);
        ASSERT_FALSE(m->ModuleMap->cells().empty());
        for (const MapCell &c : m->ModuleMap->cells())
            EXPECT_NE(c.colour, kMapMaroon) << c.name.toStdString();
        EXPECT_EQ(m->StatLabel3->text(), QStringLiteral("OK"));
        EXPECT_EQ(m->StatLabel3->palette().color(QPalette::WindowText), QColor(Qt::black));
        EXPECT_EQ(list->Busy, 0);
        EXPECT_EQ(m->ReadStatusOnPaint, 1);
        EXPECT_TRUE(m->LogOnTimer->isActive());
        EXPECT_TRUE(m->GesStatTimer->isActive());
    }
}

namespace {

// A flash-all run and the module window it must leave alone: the window shows the module at `address`
// (simulator index `device`) with a value typed in its third row, and the run handles the module at index
// `after` after it.
struct FlashAllCase {
    bool objectSet;  // the object-set loader (every object-set module), else the classic one (one kind)
    std::string description;
    int modules;
    int address;
    size_t device, after;
    int programmed;  // "Programmed!" messages the run shows
};

class FlashAllFixture : public BusFixture {
protected:
    // The window keeps its module and the value typed there (not sent yet), which then reaches that module
    // and no other.
    void expectWindowsKeepTheirModules(const FlashAllCase &c)
    {
        // A small image: four records of 16 bytes from 0x1000, and the end record.
        const QString image = QDir::current().filePath(QStringLiteral("image.hex"));
        {
            QByteArray text;
            auto record = [&](char type, uint16_t address, const QByteArray &data) {
                QByteArray b;
                b.append(char(data.size() + 3));
                b.append(char(address >> 8));
                b.append(char(address & 0xFF));
                b += data;
                uint8_t sum = 0;
                for (char ch : b)
                    sum = uint8_t(sum + uint8_t(ch));
                b.append(char(~sum));
                text += QByteArray("S") + type + b.toHex().toUpper() + '\n';
            };
            for (int i = 0; i < 4; ++i)
                record('1', uint16_t(0x1000 + 16 * i), QByteArray(16, char(0x5A)));
            record('9', 0x1000, {});
            writeFile(image, text);
        }
        firmware::setLoaderWaitScale(0.01);
        struct ScaleBack {
            ~ScaleBack() { firmware::setLoaderWaitScale(1.0); }
        } scaleBack;
        connect(c.description, c.modules);
        THVMainForm *m = HVMainForm;
        m->FormMouseDown(mapColumnX(c.address) + 1, mapBankY(c.address) + 5, Qt::LeftButton);
        ClassicModuleWindow *w = c.objectSet ? static_cast<ClassicModuleWindow *>(HV690xxx) : HV639xxx;
        access::CommandObject *shown = w->shownCommandObject();
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(waitFor([&] { return w->Vset[2]->isVisible(); }, 3000));  // the rows the module has
        w->run(ClassicCmd::Hotkeys);  // the fields take typing
        w->Vset[2]->setFocus();
        QTest::keyClicks(w->Vset[2], QStringLiteral("123"));
        ASSERT_EQ(w->Vset[2]->text(), QStringLiteral("123"));

        firmware::LoaderDialog *loader = c.objectSet ? static_cast<firmware::LoaderDialog *>(FlashAllZXTs) : FlashAllZXRs;
        int programmed = 0;
        whenShown(loader, [&] {
            if (!c.objectSet)
                FlashAllZXRs->ModType->setCurrentIndex(0);  // the class 0 kind
            prompts.answerFile(image);
            loader->OpenBtnClick();
            QObject::connect(loader, &firmware::LoaderDialog::messageShown, loader,
                             [&](const QString &t) { programmed += t == QStringLiteral("Programmed!"); });
            QObject::connect(loader, &firmware::LoaderDialog::runFinished, loader,
                             [loader] { loader->CloseBtnClick(); }, Qt::SingleShotConnection);
            loader->Button1Click();
        });
        if (c.objectSet)
            m->ZXT1Click();
        else
            m->ZXR1Click();
        ASSERT_EQ(programmed, c.programmed);

        EXPECT_EQ(w->shownCommandObject(), shown);
        EXPECT_EQ(w->Vset[2]->text(), QStringLiteral("123"));
        // Enter sends the typed value to the module the window shows, and to no other.
        auto volts = [&](size_t device) {
            double v = 0;
            if (c.objectSet)
                bus->withDevice<hvsim::ObjectSetModule>(device, [&](hvsim::ObjectSetModule &d) { v = d.channel(2).vset; });
            else
                bus->withDevice<hvsim::ClassicModule>(device, [&](hvsim::ClassicModule &d) { v = d.setVoltage(2) * 3000.0 / 1e7; });
            return v;
        };
        w->activateWindow();
        w->Vset[2]->setFocus();
        QTest::keyClick(w->Vset[2], Qt::Key_Return);
        EXPECT_TRUE(waitFor([&] { return std::abs(volts(c.device) - 123) < 1e-3; }, 3000)) << volts(c.device);
        EXPECT_EQ(volts(c.after), 0);
        EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join('|').toStdString();
    }
};

}  // namespace

// The classic loader programs ZXR 05 (class 0) and visits ZXR 06, whose window is open, and ZXR 14 after it.
TEST_F(FlashAllFixture, FlashAllLeavesEveryModuleWindowOnItsModuleWithTheTextTypedThere)
{
    expectWindowsKeepTheirModules({false,
                                   "module address=5 class=0 release=3.02\n"
                                   "module address=6 class=1 vnom=3000 inom=1000\n"
                                   "module address=14 class=1 vnom=3000 inom=1000\n",
                                   3, 6, 1, 2, 1});
}

// The object-set loader programs both object-set modules: the one whose window is open and one after it.
TEST_F(FlashAllFixture, ObjectSetFlashAllLeavesEveryModuleWindowOnItsModuleWithTheTextTypedThere)
{
    expectWindowsKeepTheirModules({true,
                                   "module address=18 class=24 channels=8 vnom=3000 inom=1000\n"
                                   "module address=20 class=24 channels=8 vnom=3000 inom=1000\n",
                                   2, 18, 0, 1, 2});
}

TEST_F(BusFixture, TemperatureSendsOnlyAWholeNumberThatFitsSixteenBits)
{
    connect(kThreeFamilies, 3);
    struct Case {
        const char *text;
        const char *frame;  // nullptr: beep, nothing sent
    };
    const Case cases[] = {
        {"250", "d8 00 fa"}, {"-50", "d8 ff ce"}, {"32767", "d8 7f ff"}, {"-32768", "d8 80 00"},
        {"25.5", nullptr},   {"", nullptr},       {"abc", nullptr},       {"32768", nullptr},
        {"-32769", nullptr}, {"99999999999", nullptr},
    };
    generalFrames();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const int before = beeps;
        TempForm->Temperature->setText(QLatin1String(c.text));
        TempForm->Button1->click();
        if (c.frame) {
            EXPECT_EQ(generalFrames(3), bytes({"c8", c.frame, "c4"}));
            EXPECT_EQ(beeps, before);
        } else {
            EXPECT_TRUE(generalFrames().isEmpty());
            EXPECT_EQ(beeps, before + 1);
        }
    }
    ASSERT_TRUE(waitFor([&] {
        int16_t t = 0;
        bus->withDevice<hvsim::ClassicModule>(0, [&](auto &d) { t = d.general().temperature(); });
        return t == -32768;
    }, 2000));
}

TEST_F(BusFixture, ProgressWindowClosesAfterItsStepsAndSendsTheEndOfConfigurationOnce)
{
    connect("module address=4 class=6 channels=8 vnom=3000 inom=3000\n", 1);
    PForm->ProgressT->setInterval(30);

    for (int steps : {1, 20}) {
        SCOPED_TRACE(steps);
        generalFrames();
        int firstPosition = -1;
        whenShown(PForm, [&] { firstPosition = PForm->ProgressBar1->value(); });
        QElapsedTimer t;
        t.start();
        port<ProgressPort>()->SetSteps(static_cast<unsigned short>(steps));
        port<ProgressPort>()->dialog()->exec();
        EXPECT_EQ(firstPosition, 1);
        EXPECT_EQ(PForm->ProgressBar1->maximum(), steps);
        EXPECT_EQ(PForm->ProgressBar1->value(), steps);
        EXPECT_GE(t.elapsed(), steps * 30 - 10);
        EXPECT_FALSE(PForm->ProgressT->isActive());
        EXPECT_EQ(generalFrames(1), bytes({"c4"}));
    }

    // The close box and Esc end it early, with the same single frame.
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape);
        PForm->ProgressT->setInterval(1000);
        generalFrames();
        whenShown(PForm, [&] {
            if (escape)
                QTest::keyClick(PForm, Qt::Key_Escape);
            else
                PForm->close();
        });
        port<ProgressPort>()->SetSteps(20);
        port<ProgressPort>()->dialog()->exec();
        EXPECT_FALSE(PForm->ProgressT->isActive());
        EXPECT_EQ(generalFrames(1), bytes({"c4"}));
    }
}

TEST_F(BusFixture, IdentifierDialogReaddressesTheServedCardAndItsEntry)
{
    connect("module address=12 class=4 channels=16 vnom=3000 inom=3000\n"
            "module address=4 class=6 channels=8 vnom=3000 inom=3000\n",
            2);
    THVMainForm *m = HVMainForm;
    ModuleListPort &list = *m->moduleList();
    const int card = indexOf(QStringLiteral("BXJ 12"));
    ASSERT_GE(card, 0);
    auto *object = static_cast<THVModulIOStd *>(list.entry(card).object);

    // A selected module that is not an I/O card: the box, and nothing opens.
    for (int i = 0; i < list.count(); ++i)
        list.setSelected(i, false);
    list.setSelected(indexOf(QStringLiteral("ZXR 04")), true);
    m->Identifier1Click();
    EXPECT_TRUE(prompts.messageTexts().contains(
        QStringLiteral("No module has been found with properety to set a new identifier by software")));
    list.setSelected(indexOf(QStringLiteral("ZXR 04")), false);

    list.setSelected(card, true);
    QStringList shownAddress;
    whenShown(IDCfg, [&] {
        shownAddress << IDCfg->IDset->text();
        // Refused texts: a beep each, nothing sent.
        for (const char *bad : {"64", "1a", "", "-1"}) {
            hostFrames();
            const int before = beeps;
            IDCfg->IDset->setText(QLatin1String(bad));
            QTest::keyClick(IDCfg->IDset, Qt::Key_Return);
            EXPECT_EQ(beeps, before + 1) << bad;
            EXPECT_TRUE(hostFrames().isEmpty()) << bad;
        }
        IDCfg->IDset->setText(QStringLiteral("007"));
        QTest::keyClick(IDCfg->IDset, Qt::Key_Return);
        EXPECT_FALSE(IDCfg->isVisible());
        IDCfg->close();
    });
    m->Identifier1Click();
    EXPECT_EQ(shownAddress, QStringList{QStringLiteral("12")});
    EXPECT_EQ(hostFrames(7), bytes({"4: c8", "4: R", "4: c0 0c 07", "4: d0", "4: c8", "4: R", "4: c4"}));
    EXPECT_EQ(list.entry(card).name, QStringLiteral("BXJ 07"));
    EXPECT_EQ(object->moduleIdentifier(), 0x239);
    bus->withDevice<hvsim::IoCard>(0, [&](auto &d) { EXPECT_EQ(d.address(), 7); });

    // 63 is accepted.
    whenShown(IDCfg, [&] {
        IDCfg->IDset->setText(QStringLiteral("63"));
        QTest::keyClick(IDCfg->IDset, Qt::Key_Return);
        EXPECT_FALSE(IDCfg->isVisible());
        IDCfg->close();
    });
    m->Identifier1Click();
    EXPECT_EQ(list.entry(card).name, QStringLiteral("BXJ 63"));
    EXPECT_EQ(object->moduleIdentifier(), 0x201 + 8 * 63);

    // A card that no longer answers: a beep, no address frame, entry and identifier unchanged.
    bus->withDevice<hvsim::IoCard>(0, [&](auto &d) { d.faults.silent = true; });
    whenShown(IDCfg, [&] {
        EXPECT_TRUE(IDCfg->IDset->text().isEmpty());
        hostFrames();
        IDCfg->IDset->setText(QStringLiteral("5"));
        QTest::keyClick(IDCfg->IDset, Qt::Key_Return);
        EXPECT_EQ(hostFrames(2), bytes({"4: c8", "4: R"}));
        IDCfg->close();
    });
    const int before = beeps;
    m->Identifier1Click();
    EXPECT_EQ(beeps, before + 2);  // the read on activation and the one after Enter
    EXPECT_EQ(list.entry(card).name, QStringLiteral("BXJ 63"));
    EXPECT_EQ(object->moduleIdentifier(), 0x201 + 8 * 63);
}

// An address another listed module holds, of whatever family, is refused with a message and nothing is sent:
// two modules on one address would both take every frame meant for either. A free address still moves the card.
TEST_F(BusFixture, IdentifierDialogRefusesAnAddressAListedModuleHolds)
{
    connect("module address=8 class=4 channels=16 vnom=3000 inom=3000\n"
            "module address=1 class=0 channels=16 vnom=2000 inom=2000\n"
            "module address=5 class=7 channels=8 vnom=4000 inom=2000\n"
            "module address=10 class=10 channels=2 vnom=3000 inom=3000\n"
            "module address=18 class=24 channels=8 vnom=6000 inom=1000\n",
            5);
    THVMainForm *m = HVMainForm;
    ModuleListPort &list = *m->moduleList();
    const int card = indexOf(QStringLiteral("BXJ 08"));
    ASSERT_GE(card, 0);
    auto *object = static_cast<THVModulIOStd *>(list.entry(card).object);
    for (int i = 0; i < list.count(); ++i)
        list.setSelected(i, i == card);
    QStringList held;
    for (int i = 0; i < list.count(); ++i)
        if (i != card)
            held << QString::number(access::moduleAddress(list.entry(i).object->GetIdentifier()));
    ASSERT_EQ(held.size(), 4);
    whenShown(IDCfg, [&] {
        for (const QString &address : held) {
            SCOPED_TRACE(address.toStdString());
            hostFrames();
            prompts.clear();
            IDCfg->IDset->setText(address);
            QTest::keyClick(IDCfg->IDset, Qt::Key_Return);
            EXPECT_TRUE(IDCfg->isVisible());
            EXPECT_TRUE(hostFrames().isEmpty());
            EXPECT_EQ(prompts.messageTexts().filter(QStringLiteral("Address %1 is held by ").arg(address)).size(), 1)
                << prompts.messageTexts().join('|').toStdString();
        }
        IDCfg->IDset->setText(QStringLiteral("9"));
        QTest::keyClick(IDCfg->IDset, Qt::Key_Return);
        EXPECT_FALSE(IDCfg->isVisible());
        IDCfg->close();
    });
    m->Identifier1Click();
    EXPECT_EQ(list.entry(card).name, QStringLiteral("BXJ 09"));
    EXPECT_EQ(object->moduleIdentifier(), 0x201 + 8 * 9);
    bus->withDevice<hvsim::IoCard>(0, [&](auto &d) { EXPECT_EQ(d.address(), 9); });
    for (int i = 0; i < list.count(); ++i)
        if (i != card)
            EXPECT_NE(access::moduleAddress(list.entry(i).object->GetIdentifier()), 9u) << i;
}

// The dialog shows the card's address, read back, with the caret after it: the address the user types is the one
// the card gets ("5" on a card at 3: address 5, never 35), whatever way the user's keys edit it.
TEST_F(BusFixture, IdentifierDialogMovesTheCardToTheAddressTypedNotOneMergedWithTheShownOne)
{
    connect("module address=3 class=4 channels=16 vnom=3000 inom=3000\n", 1);
    THVMainForm *m = HVMainForm;
    ModuleListPort &list = *m->moduleList();
    const int card = indexOf(QStringLiteral("BXJ 03"));
    ASSERT_GE(card, 0);
    for (int i = 0; i < list.count(); ++i)
        list.setSelected(i, i == card);
    struct Case {
        const char *name;
        std::function<void(QLineEdit *)> edit;
        int address;
    } cases[] = {
        {"digit typed after the shown address", [](QLineEdit *e) { QTest::keyClicks(e, QStringLiteral("5")); }, 5},
        {"pasted with Ctrl+V", [](QLineEdit *e) {
             QApplication::clipboard()->setText(QStringLiteral("6"));
             QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
         }, 6},
        {"Backspace, then digits", [](QLineEdit *e) {
             QTest::keyClick(e, Qt::Key_Backspace);
             QTest::keyClicks(e, QStringLiteral("41"));
         }, 41},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString shown;
        whenShown(IDCfg, [&] {
            shown = IDCfg->IDset->text();
            EXPECT_EQ(IDCfg->IDset->cursorPosition(), shown.size());
            c.edit(IDCfg->IDset);
            QTest::keyClick(IDCfg->IDset, Qt::Key_Return);
            IDCfg->close();
        });
        m->Identifier1Click();
        EXPECT_FALSE(shown.isEmpty());
        bus->withDevice<hvsim::IoCard>(0, [&](auto &d) { EXPECT_EQ(d.address(), c.address); });
        EXPECT_EQ(list.entry(card).name, QStringLiteral("BXJ %1").arg(c.address, 2, 10, QLatin1Char('0')));
    }
}

TEST_F(BusFixture, IdentifierDialogRefusesAnAnswerFromAnotherCardAndAFailedReadAfterTheRestart)
{
    connect("module address=12 class=4 channels=16 vnom=3000 inom=3000\n"
            "module address=20 class=4 channels=16 vnom=3000 inom=3000\n",
            2);
    THVMainForm *m = HVMainForm;
    ModuleListPort &list = *m->moduleList();
    const int served = indexOf(QStringLiteral("BXJ 20"));
    ASSERT_GE(served, 0);
    auto *object = static_cast<THVModulIOStd *>(list.entry(served).object);
    // The card at 12 answers the address request first.
    bus->withDevice<hvsim::IoCard>(1, [&](auto &d) { d.faults.answerDelayMs = 200; });
    for (int i = 0; i < list.count(); ++i)
        list.setSelected(i, i == served);
    whenShown(IDCfg, [&] {
        hostFrames();
        IDCfg->IDset->setText(QStringLiteral("7"));
        QTest::keyClick(IDCfg->IDset, Qt::Key_Return);
        EXPECT_EQ(hostFrames(2), bytes({"4: c8", "4: R"}));  // no address write
        IDCfg->close();
    });
    m->Identifier1Click();
    EXPECT_TRUE(prompts.messageTexts().filter(QStringLiteral("not the card at address 20")).size() == 1);
    EXPECT_EQ(list.entry(served).name, QStringLiteral("BXJ 20"));
    EXPECT_EQ(object->moduleIdentifier(), 0x2A0);

    // The served card answers, but not after the restart: nothing changes, and the dialog says so.
    bus->withDevice<hvsim::IoCard>(1, [&](auto &d) { d.faults.answerDelayMs = 0; });
    bus->withDevice<hvsim::IoCard>(0, [&](auto &d) { d.faults.silent = true; });
    waitFor([] { return false; }, 500);  // the late answers of the delayed card have come and gone
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        while (!stop) {
            for (const auto &t : bus->node().takeTrace())
                if (!t.sent && t.frame.id == 4 && t.frame.len == 1 && t.frame.data[0] == 0xD0)
                    bus->withDevice<hvsim::IoCard>(1, [&](auto &d) { d.faults.silent = true; });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    whenShown(IDCfg, [&] {
        IDCfg->IDset->setText(QStringLiteral("7"));
        QTest::keyClick(IDCfg->IDset, Qt::Key_Return);
        EXPECT_FALSE(IDCfg->isVisible());
        IDCfg->close();
    });
    m->Identifier1Click();
    stop = true;
    watcher.join();
    EXPECT_TRUE(prompts.messageTexts().filter(QStringLiteral("No card answered after the restart. Identifier and "
                                                             "name of BXJ 20 have not been changed.")).size() == 1)
        << prompts.messageTexts().join('|').toStdString();
    EXPECT_EQ(list.entry(served).name, QStringLiteral("BXJ 20"));
    EXPECT_EQ(object->moduleIdentifier(), 0x2A0);
}

TEST_F(BusFixture, HintsNameTheModuleUnderThePointerAndReadItOnlyOnEntry)
{
    const std::string description = "module address=1 class=0 channels=16 vnom=2000 inom=2000 serial=0x1a2b release=1.99\n"
                                    "module address=4 class=6 channels=8 vnom=3000 inom=3000 serial=0x44\n"
                                    "module address=10 class=10 channels=2 vnom=3000 inom=3000\n"
                                    "module address=12 class=11 channels=2 vnom=4000 inom=3000\n"
                                    "module address=18 class=24 channels=8 vnom=6000 inom=1500\n";
    connect(description, 5);
    THVMainForm *m = HVMainForm;
    auto inside = [](int address) { return QPoint(mapColumnX(address) + 5, mapBankY(address) + 10); };

    struct Case {
        int address;
        QStringList lines;  // lines the hint must hold
    };
    const Case cases[] = {
        {1, {"Device 1a2b", "Device class 0", "Firmware 1.99", "Vnominal 0.5kV", "Inominal 2.5\u00B5A"}},
        {4, {"Device 44", "Device class 6", "Vnominal 3kV", "Inominal 3mA"}},
        {10, {"Device class 10", "Vnominal 3kV", "Inominal 3mA", "Vnominal B 3kV", "Inominal B 3mA"}},
        {12, {"Device class 11", "Vnominal A 4kV", "Inominal A 3mA", "Vnominal B 4kV"}},
        {18, {"Device class 24", "Vnominal 6kV", "Inominal 1.5mA"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        const QPoint p = inside(c.address);
        m->FormMouseMove(p.x(), p.y());
        EXPECT_TRUE(m->ShowHint);
        const QStringList lines = m->Hint.split(QLatin1Char('\n'));
        for (const QString &l : c.lines)
            EXPECT_TRUE(lines.contains(l)) << m->Hint.toStdString();
    }
    // Resting inside a place reads nothing more.
    const QPoint p = inside(4);
    m->FormMouseMove(p.x(), p.y());
    const QString hint = m->Hint;
    hostFrames();
    m->FormMouseMove(p.x() + 1, p.y());
    for (const QByteArray &f : hostFrames())
        EXPECT_FALSE(f.startsWith("221: ")) << f.toStdString();
    EXPECT_EQ(m->Hint, hint);
    EXPECT_EQ(m->moduleList()->entry(indexOf(QStringLiteral("ZXR 04"))).highlighted, true);

    // The border is outside; a gap hides the hint and clears every entry's mark.
    m->FormMouseMove(mapColumnX(4), p.y());
    EXPECT_FALSE(m->ShowHint);
    m->FormMouseMove(p.x(), p.y());
    EXPECT_TRUE(m->ShowHint);
    m->FormMouseMove(5, 5);
    EXPECT_FALSE(m->ShowHint);
    for (int i = 0; i < m->moduleList()->count(); ++i)
        EXPECT_FALSE(m->moduleList()->entry(i).highlighted);
    EXPECT_EQ(m->Hint, hint);  // kept until another place is entered
}

TEST(HintNumbers, HashFourAndGeneralFormats)
{
    struct Case {
        double value;
        const char *hashFour;
        const char *general;
    };
    const Case cases[] = {
        {0.0015, ".0015", "0.0015"}, {1.5, "1.5", "1.5"}, {3, "3", "3"}, {0.00004, "0", "4e-05"},
        {12.34567, "12.3457", "12.34567"}, {0, "0", "0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hashFourNumber(c.value), QLatin1String(c.hashFour)) << c.value;
        EXPECT_EQ(generalNumber(c.value), QLatin1String(c.general)) << c.value;
    }
}

// The dialog serves each selected card through the I/O card window; afterwards the window shows the card its
// selector names again, the selector holding the cards' names as they stand (a card re-addressed, shown or
// not, under its new name), the label naming the card shown, and a value typed there goes to that card.
TEST_F(BusFixture, IdentifierDialogGivesTheIoCardWindowItsCardBack)
{
    connect("module address=12 class=4 channels=8 vnom=3000 inom=3000\n"
            "module address=13 class=8 channels=8 vnom=3000 inom=3000\n",
            2);
    THVMainForm *m = HVMainForm;
    ModuleListPort &list = *m->moduleList();
    ASSERT_EQ(openWindowOf(12), HV613xxx);
    THVModulIOStd *shown = HV613xxx->GetModule();
    ASSERT_NE(shown, nullptr);
    HV613xxx->TimerHVChRefresh->stop();
    struct Case {
        const char *name;
        const char *visited;  // the card the dialog serves
        int device;           // its device in the simulator (the other one answers the address request late)
        const char *address;  // typed into the dialog; none: closed without a change
        QStringList selector;  // the selector's names afterwards
        const char *shownName;
        const char *label;
    };
    const Case cases[] = {
        {"closed without a change", "BXJ 13", 1, nullptr, {"BXJ 12", "BXJ 13"}, "BXJ 12", "Module 12"},
        {"another card re-addressed", "BXJ 13", 1, "21", {"BXJ 12", "BXJ 21"}, "BXJ 12", "Module 12"},
        {"the card shown re-addressed", "BXJ 12", 0, "20", {"BXJ 20", "BXJ 21"}, "BXJ 20", "Module 20"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int d = 0; d < 2; ++d)
            bus->withDevice<hvsim::IoCard>(d, [&](auto &card) { card.faults.answerDelayMs = d == c.device ? 0 : 200; });
        for (int i = 0; i < list.count(); ++i)
            list.setSelected(i, list.entry(i).name == QLatin1String(c.visited));
        whenShown(IDCfg, [&] {
            if (c.address) {
                IDCfg->IDset->setText(QLatin1String(c.address));
                QTest::keyClick(IDCfg->IDset, Qt::Key_Return);
            }
            IDCfg->close();
        });
        m->Identifier1Click();
        EXPECT_EQ(HV613xxx->GetModule(), shown);
        QStringList names;
        for (int i = 0; i < HV613xxx->MBox->count(); ++i)
            names << HV613xxx->MBox->itemText(i);
        EXPECT_EQ(names, c.selector) << names.join('|').toStdString();
        EXPECT_EQ(HV613xxx->MBox->currentText().toStdString(), c.shownName);
        EXPECT_EQ(HV613xxx->StatusLabel3->text().toStdString(), c.label);
    }
    EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join('|').toStdString();
    for (int d = 0; d < 2; ++d)
        bus->withDevice<hvsim::IoCard>(d, [](auto &card) { card.faults.answerDelayMs = 0; });
    waitFor([] { return false; }, 500);  // the late answers have come and gone
    // The next value goes to the card the window names.
    HV613xxx->SelectChannel(1);
    prompts.answerInput(QStringLiteral("1000"));
    HV613xxx->run(ClassicCmd::SetVoltage);
    uint16_t shownCard = 0, other = 0;
    EXPECT_TRUE(frametest::waitFor([&] {
        bus->withDevice<hvsim::IoCard>(0, [&](auto &c) { shownCard = c.setVoltage(1); });
        return shownCard != 0;
    }, 2000));
    bus->withDevice<hvsim::IoCard>(1, [&](auto &c) { other = c.setVoltage(1); });
    EXPECT_EQ(other, 0);
    // The selector takes the new name of the other card.
    HV613xxx->run(ClassicCmd::Hotkeys);
    ASSERT_TRUE(HV613xxx->MBox->isEnabled());
    QLineEdit *selector = HV613xxx->MBox->lineEdit();
    selector->setFocus();
    selector->selectAll();
    QTest::keyClicks(selector, QStringLiteral("bxj 21"));
    QTest::keyClick(selector, Qt::Key_Return);
    EXPECT_TRUE(prompts.messageTexts().filter(QStringLiteral("No module of this window")).isEmpty());
    EXPECT_NE(HV613xxx->GetModule(), shown);
    EXPECT_EQ(HV613xxx->StatusLabel3->text().toStdString(), "Module 21");
    HV613xxx->close();
}
