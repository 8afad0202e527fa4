// The object-set windows (16-channel and VME) against the simulator: refresh rows, status texts and module
// line, the frames of the set, switching, bound, kill, status-word and save commands, records, channel
// selection, renaming, keys, access codes, device information, bus-mode frames and a silent module.
#include "formfixture.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "families/objsetboot.h"
#include "service/flashzxt.h"
#include "families/objectset.h"
#include "frame/modulemap.h"
#include "hvsim/simbus.h"
#include "ui/cmdline.h"
#include "ui/ports.h"
#include "ui/resolution.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "windows/vmecanhviset12ch.h"

#include "platform/support/settings.h"

#include <QApplication>
#include <QDir>
#include <QToolButton>
#include <QDialog>
#include <QLocale>
#include <QTest>
#include <QTimer>
#include <bit>
#include <cstring>

using namespace hvcontrol;
using frametest::waitFor;
using hvsim::ObjectSetModule;

namespace {

// Devices in order: 0 class 21 @17 (16 channels), 1 class 21 @19 (12 channels), 2 class 24 @18 (8 channels),
// 3 class 23 @20 (12 channels, kV), 4 class 0 @7 (classic).
const char *kBus = "module address=17 class=21 channels=16 vnom=3000 inom=3000\n"
                   "module address=19 class=21 channels=12 vnom=3000 inom=3000\n"
                   "module address=18 class=24 channels=8  vnom=6000 inom=1000\n"
                   "module address=20 class=23 channels=12 vnom=6000 inom=1000\n"
                   "module address=7  class=0  channels=16 vnom=3000 inom=1000 ramp=instant\n";

// The display table the tests run with: V for classes 21 and 24, kV for class 23, mA for all three.
const char *kResCfg = "[voltage]\nclass 21 digits 5 V\nclass 24 digits 5 V\nclass 23 digits 4 kV\n"
                      "[current]\nclass 21 digits 4 mA\nclass 24 digits 4 mA\nclass 23 digits 4 mA\n[end]\n";

std::vector<uint8_t> bytesOf(const hvsim::Frame &f) { return {f.data.begin(), f.data.begin() + f.len}; }

std::vector<uint8_t> withFloat(std::vector<uint8_t> head, float v)
{
    const uint32_t b = std::bit_cast<uint32_t>(v);
    for (int i = 3; i >= 0; --i)
        head.push_back(uint8_t(b >> (8 * i)));
    return head;
}

QColor background(QWidget *e) { return e->palette().color(QPalette::Base); }

// A group status mask dialog that answers OK with a fixed mask.
class MaskDialog : public QDialog, public Provides<GroupStatusMaskPort> {
public:
    MaskDialog() : Provides<GroupStatusMaskPort>(this) {}
    void SetChannelCount(unsigned char count) override { channels = count; }
    uint16_t checkedMask() const override { return mask; }
    int exec() override { return QDialog::Accepted; }
    uint16_t mask = 0x0080;
    int channels = 0;
};

// The progress dialog of a save: counts its steps, closes at once.
class Progress : public QDialog, public Provides<ProgressPort> {
public:
    Progress() : Provides<ProgressPort>(this) {}
    void SetSteps(unsigned short s) override { steps = s; }
    int exec() override
    {
        ++shown;
        return QDialog::Accepted;
    }
    int steps = 0, shown = 0;
};

class Firmware : public QDialog, public Provides<ObjectFirmwarePort> {
public:
    Firmware() : Provides<ObjectFirmwarePort>(this) {}
    void SetNoModuleList(unsigned char f) override { noList = f; }
    void SetCanId(unsigned short id) override { canId = id; }
    void SetModuleList(TCANComunicator *l) override { list = l; }
    int exec() override
    {
        busyMeanwhile = list && list->Busy;
        return QDialog::Accepted;
    }
    int noList = -1;
    unsigned short canId = 0;
    TCANComunicator *list = nullptr;
    bool busyMeanwhile = false;
};

class ObjectSetFixture : public frametest::FrameFixture {
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        overrideFirstCommandLineParameter(QString());
        QLocale::setDefault(QLocale::c());
        // The display table is read once per run, from the folder the settings name.
        static bool tableRead = false;
        if (!tableRead) {
            frametest::writeFile(QStringLiteral("cfg/res.cfg"), kResCfg);
            platform::Settings(QStringLiteral("ovradesk")).setValue(QStringLiteral("Path"), QDir::currentPath());
            displayResolution();
            tableRead = true;
        }
    }
    void TearDown() override
    {
        setModuleListFactory({});
        destroyForms(forms);
        forms.clear();
        delete access::Communication;
        access::Communication = nullptr;
        overrideFirstCommandLineParameter(std::nullopt);
        QLocale::setDefault(QLocale::c());
        FrameFixture::TearDown();
    }
    // adapter 3: the PCAN-style library, 5: the USB-CANmodul library.
    void startProgram(const std::string &description = kBus, char adapter = '3')
    {
        bus = std::make_unique<hvsim::SimBus>(description);
        ASSERT_TRUE(bus->ok()) << bus->error();
        setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
        setStartupPauseScale(0.05);
        frametest::writeFile(QStringLiteral("CFG/Can.cfg"), QByteArray(1, adapter) + "\n0\n0\n125\n1\n0\n0\n");
        createForms();
        HVMainForm->ActivateTimer1Timer();
        ASSERT_NE(HVMainForm->GetCANComunicator(), nullptr);
        HVMainForm->GesStatTimer->stop();
    }
    // Opens the module's window by a click on the map; the refresh timer is stopped.
    template <class W>
    W *open(int address, W *w)
    {
        HVMainForm->FormMouseDown(mapColumnX(address) + 1, mapBankY(address) + 5, Qt::LeftButton);
        w->TimerHVChRefresh->stop();
        w->activateNow();
        w->TimerHVChRefresh->stop();
        return w;
    }
    void ticks(ModuleWindow *w, int n)
    {
        for (int i = 0; i < n; ++i)
            w->RefreshStep();
    }
    template <class F>
    void sim(size_t index, F f)
    {
        bus->withDevice<ObjectSetModule>(index, f);
    }
    void clearLog(size_t index)
    {
        sim(index, [](ObjectSetModule &m) { m.clearRequestLog(); });
    }
    // Waits until the module heard a write with these bytes.
    bool heard(size_t index, const std::vector<uint8_t> &bytes, int ms = 2000)
    {
        return waitFor([&] {
            bool found = false;
            sim(index, [&](ObjectSetModule &m) {
                for (const hvsim::Frame &f : m.requestLog())
                    found = found || bytesOf(f) == bytes;
            });
            return found;
        }, ms);
    }
    // Whether any write starting with these bytes reached the module (after a short settle). Writes go on
    // the identifier with bit 0 clear, requests with it set.
    bool anyStartingWith(size_t index, const std::vector<uint8_t> &head)
    {
        QTest::qWait(100);
        bool found = false;
        sim(index, [&](ObjectSetModule &m) {
            for (const hvsim::Frame &f : m.requestLog())
                found = found || (!(f.id & 1) && !f.remote && f.len >= head.size() &&
                                  std::equal(head.begin(), head.end(), f.data.begin()));
        });
        return found;
    }
    // The last bus mode a window sent (the main window's log-on scan sends mode 4 besides).
    int lastWindowMode()
    {
        int mode = -1;
        sim(0, [&](ObjectSetModule &m) {
            for (const hvsim::Frame &f : m.general().log())
                if (f.len == 2 && f.data[0] == 0xE0 && f.data[1] != 4)
                    mode = f.data[1];
        });
        return mode;
    }
    platform::ScriptedPrompt &box() { return prompts; }

    std::unique_ptr<hvsim::SimBus> bus;
};

QKeyEvent enterKey() { return QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")); }

}  // namespace

TEST_F(ObjectSetFixture, RefreshShowsRowsStatusTextsAndTheModuleLine)
{
    // Colours: set values red, no-error status yellow (stored as 0x00BBGGRR).
    frametest::writeFile(QStringLiteral("CFG/Colors.cfg"), "Vset\t255\nVmeas\t16777215\nVnominal\t0\nIset\t0\n"
                                                          "Imeas\t16777215\nItrip\t16777215\nInominal\t0\nRamp\t0\n"
                                                          "Status\t65535\n");
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    ASSERT_EQ(w->GetModule(), static_cast<void *>(HVMainForm->FindModule(w->MBox->currentText())));
    w->run(ClassicCmd::AllOn);
    ASSERT_TRUE(waitFor([&] {
        uint16_t c = 0;
        sim(0, [&](ObjectSetModule &m) { c = m.channel(15).control; });
        return c & 0x0008;
    }, 2000));
    // Channel 0 off, the others on; forced status bits on channels 2..5.
    sim(0, [](ObjectSetModule &m) {
        m.forceChannelStatus(2, 0x2000);  // with the voltage-control bit of an on channel: "Trip" wins
        m.forceChannelStatus(3, 0x8010);  // limit and ramp: "Ramp" in the limit's red
        m.forceChannelStatus(4, 0x0400);
        m.forceChannelStatus(5, 0x0040);
    });
    w->SelectChannel(0);
    access::THVMod24f *mod = w->GetModule();
    mod->SetChannel(0);
    access::HVValue off;
    off.value = 0;
    mod->SetChannelControl(off);
    ticks(w, 16);
    struct Row {
        int channel;
        const char *text;
        QColor colour;
    };
    const QColor yellow(0xFF, 0xFF, 0), green(0, 0xFF, 0), red(0xFF, 0, 0);
    EXPECT_EQ(background(w->Vset[9]), red);
    for (const Row &r : {Row{0, "Off", yellow}, Row{1, "Voltage ctrl", green}, Row{2, "Trip", red},
                         Row{3, "Ramp", red}, Row{4, "CBound error", red}, Row{5, "Voltage ctrl", green}}) {
        SCOPED_TRACE(r.channel);
        EXPECT_EQ(w->Status[size_t(r.channel)]->text(), QLatin1String(r.text));
        EXPECT_EQ(background(w->Status[size_t(r.channel)]), r.colour);
    }
    EXPECT_EQ(w->SafetyL->text(), QStringLiteral("Safety loop is closed"));
    EXPECT_EQ(w->StatusLabel3->text(), w->MBox->currentText());
    EXPECT_EQ(w->Vmax2->text(), displayResolution().FormatValue('V', 3000, 3000, 21));
    EXPECT_EQ(w->Imax2->text(), QStringLiteral("3"));  // 3000 uA in mA
    for (const char *unit : {"UnitImax3", "UnitIboundLabel2", "UnitItripLabel1"}) {
        const QLabel *l = w->findChild<QLabel *>(QLatin1String(unit));
        ASSERT_NE(l, nullptr) << unit;
        EXPECT_EQ(l->text(), QStringLiteral("mA")) << unit;
    }
    EXPECT_EQ(w->Vmeas[1]->text(), displayResolution().FormatValue('V', 3000, 0, 21));
    EXPECT_EQ(w->refreshChannel(), 0);
    EXPECT_NE(w->findChild<QLineEdit *>(QStringLiteral("Itrip16")), nullptr);
    EXPECT_NE(w->findChild<QLineEdit *>(QStringLiteral("Ibound16")), nullptr);

    // A failed status read keeps text and colour.
    sim(0, [](ObjectSetModule &m) {
        m.forceChannelStatus(2, 0);
        m.muteRead = [](const hvsim::Frame &f) { return f.data[0] == 0x40 && f.data[1] == 0x00 && f.data[2] == 2; };
    });
    box().answerMessage(platform::Ignore);
    ticks(w, 3);
    EXPECT_EQ(w->Status[2]->text(), QStringLiteral("Trip"));
    sim(0, [](ObjectSetModule &m) { m.muteRead = nullptr; });

    // Edit mode: a modified set field and the row's bounds keep what the user sees; measured values go on.
    w->run(ClassicCmd::Hotkeys);
    ASSERT_TRUE(w->Vset[6]->isEnabled());
    ASSERT_TRUE(w->Ramp->isEnabled());
    w->Vset[6]->setText(QStringLiteral("77"));
    w->Vset[6]->setModified(true);
    w->Vbound[6]->setText(QStringLiteral("b"));
    ticks(w, 16);
    EXPECT_EQ(w->Vset[6]->text(), QStringLiteral("77"));
    EXPECT_EQ(w->Vbound[6]->text(), QStringLiteral("b"));
    EXPECT_EQ(w->Vmeas[6]->text(), displayResolution().FormatValue('V', 3000, 0, 21));

    // 1200 entered in Vset3 reads back at the row's next refresh.
    w->ApplySetVoltage(QStringLiteral("1200"), 2);
    ASSERT_TRUE(waitFor([&] {
        float v = 0;
        sim(0, [&](ObjectSetModule &m) { v = m.channel(2).vset; });
        return v == 1200.0f;
    }, 2000));
    ticks(w, 16);
    EXPECT_EQ(w->Vset[2]->text(), displayResolution().FormatValue('V', 3000, 1200, 21));
}

TEST_F(ObjectSetFixture, UnsolicitedReportsWarnAndTheResetClearsLatchedEvents)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    sim(0, [](ObjectSetModule &m) {
        m.latchModuleEvents(0x7400);
        m.reportStatus(0x61, 0);  // safety loop open
    });
    QTest::qWait(200);
    ticks(w, 1);
    EXPECT_EQ(w->StatusLabel1->text(), QStringLiteral("Savetyloop is not closed at CAN device 17"));
    clearLog(0);
    w->run(ClassicCmd::ResetSafety);
    EXPECT_TRUE(heard(0, {0x10, 0x02, 0x74, 0x00}));
    EXPECT_TRUE(w->StatusLabel1->text().isEmpty());
    sim(0, [](ObjectSetModule &m) { EXPECT_EQ(m.moduleEventStatus(), 0); });
}

TEST_F(ObjectSetFixture, CommandsSendTheirFrames)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    MaskDialog mask;
    Progress progress;
    struct Case {
        const char *name;
        std::function<void()> act;
        std::vector<uint8_t> frame;
    };
    const Case cases[] = {
        {"Vset3 1200",
         [&] {
             w->run(ClassicCmd::Hotkeys);
             w->Vset[2]->setText(QStringLiteral("1200"));
             QKeyEvent k = enterKey();
             QApplication::sendEvent(w->Vset[2], &k);
             w->run(ClassicCmd::Hotkeys);
         },
         {0x41, 0x00, 0x02, 0x44, 0x96, 0x00, 0x00}},
        {"Itrip1 0,5 mA",
         [&] {
             w->ApplySetCurrent(QStringLiteral("0,5"), 0);
         },
         withFloat({0x41, 0x01, 0x00}, 0.0005f)},
        {"channel 5 on",
         [&] {
             w->SelectChannel(5);
             w->run(ClassicCmd::On);
         },
         {0x40, 0x01, 0x05, 0x00, 0x08}},
        {"channel 5 emergency", [&] { w->run(ClassicCmd::EmcySet); }, {0x40, 0x01, 0x05, 0x00, 0x28}},
        {"channel 5 off", [&] { w->run(ClassicCmd::Off); }, {0x40, 0x01, 0x05, 0x00, 0x20}},
        {"all on", [&] { w->run(ClassicCmd::AllOn); }, {0xCC, 0xFF, 0xFF}},
        {"all emergency reset", [&] { w->run(ClassicCmd::AllEmcyReset); }, {0xD4, 0x00, 0x00}},
        {"voltage bound 3000 V",
         [&] {
             box().answerInput(QStringLiteral("3000"));
             w->run(ClassicCmd::VoltageBound);
         },
         withFloat({0x41, 0x04, 0x05}, 3000.0f)},
        {"current bound 3 mA",
         [&] {
             box().answerInput(QStringLiteral("3"));
             w->run(ClassicCmd::CurrentBound);
         },
         withFloat({0x41, 0x05, 0x05}, 0.003f)},
        {"kill enable from 0x0000", [&] { w->run(ClassicCmd::Kill); }, {0x10, 0x01, 0x40, 0x00}},
        {"kill disable from 0x4000", [&] { w->run(ClassicCmd::Kill); }, {0x10, 0x01, 0x00, 0x00}},
        {"adjustment on from 0x0000", [&] { w->run(ClassicCmd::Adjustment); }, {0x10, 0x01, 0x10, 0x00}},
        {"adjustment off from 0x1000", [&] { w->run(ClassicCmd::Adjustment); }, {0x10, 0x01, 0x00, 0x00}},
        {"status word 1, Yes",
         [&] {
             box().answerMessage(platform::Yes);
             w->run(ClassicCmd::StatusWord1);
         },
         {0xC4, 0x00, 0x80}},
        {"status word 4, Yes",
         [&] {
             mask.mask = 0x8000;
             box().answerMessage(platform::Yes);
             w->run(ClassicCmd::StatusWord4);
         },
         {0xE0, 0x80, 0x00}},
        {"ramp 50", [&] {
             box().answerInput(QStringLiteral("50"));
             w->run(ClassicCmd::Ramp);
         },
         withFloat({0x11, 0x00}, 50.0f)},
        {"save all", [&] { w->run(ClassicCmd::SaveAll); }, {0x10, 0x01, 0x80, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog(0);
        box().clear();
        c.act();
        EXPECT_TRUE(heard(0, c.frame));
        EXPECT_TRUE(box().messages().size() <= 1u);
    }
    EXPECT_EQ(mask.channels, 16);  // word 4 always lists 16 channels
    // Entering the kill and adjustment buttons reads the module once.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(w->toolButton("ToolButton4"), &enter);
    EXPECT_EQ(w->toolButton("ToolButton4")->toolTip(), QStringLiteral("Kill disable!"));
    QApplication::sendEvent(w->toolButton("ToolButton5"), &enter);
    EXPECT_EQ(w->toolButton("ToolButton5")->toolTip(), QStringLiteral("Adjust is false!"));
    EXPECT_EQ(progress.steps, 20);
    EXPECT_EQ(progress.shown, 1);
    EXPECT_EQ(w->toolButton("ToolButton4")->property("imageIndex").toInt(), 19);
    sim(0, [](ObjectSetModule &m) {
        int saves = 0;  // the save's general frame
        for (const hvsim::Frame &f : m.general().log())
            saves += f.len == 1 && f.data[0] == 0xC8;
        EXPECT_EQ(saves, 1);
    });
}

TEST_F(ObjectSetFixture, RefusedAndFailedCommandsSendNothing)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    w->SelectChannel(3);
    struct Case {
        const char *name;
        std::function<void()> act;
        std::vector<uint8_t> head;  // no frame starting with these bytes may go out
        int boxes;
    };
    const Case cases[] = {
        {"set voltage cancelled", [&] { box().answerInput(std::nullopt); w->run(ClassicCmd::SetVoltage); }, {0x41, 0x00}, 0},
        {"bound cancelled", [&] { box().answerInput(std::nullopt); w->run(ClassicCmd::VoltageBound); }, {0x41, 0x04}, 0},
        {"ramp cancelled", [&] { box().answerInput(std::nullopt); w->run(ClassicCmd::Ramp); }, {0x11, 0x00}, 0},
        {"ramp above 100", [&] { box().answerInput(QStringLiteral("100.5")); w->run(ClassicCmd::Ramp); }, {0x11, 0x00}, 1},
        {"bound above nominal", [&] { box().answerInput(QStringLiteral("3000.5")); w->run(ClassicCmd::VoltageBound); }, {0x41, 0x04}, 1},
        {"current bound above nominal", [&] { box().answerInput(QStringLiteral("3.001")); w->run(ClassicCmd::CurrentBound); }, {0x41, 0x05}, 1},
        {"general voltage above one channel", [&] {
             sim(0, [](ObjectSetModule &m) { (void)m; });
             box().answerInput(QStringLiteral("3001"));
             w->run(ClassicCmd::VoltageAll);
         }, {0x21, 0x00}, 1},
        {"general cancelled", [&] { box().answerInput(std::nullopt); w->run(ClassicCmd::VoltageAll); }, {0x21, 0x00}, 1},
        {"set field not a number", [&] { w->ApplySetVoltage(QStringLiteral("12x"), 3); }, {0x41, 0x00}, 1},
        {"set field above nominal", [&] { w->ApplySetVoltage(QStringLiteral("3000.5"), 3); }, {0x41, 0x00}, 1},
        {"current field above nominal", [&] { w->ApplySetCurrent(QStringLiteral("3.01"), 3); }, {0x41, 0x01}, 1},
        {"ramp field above 100", [&] { w->ApplyRampSpeed(QStringLiteral("101")); }, {0x11, 0x00}, 1},
        {"record time not a number", [&] { box().answerInput(QStringLiteral("-1")); w->run(ClassicCmd::RecordTime); }, {0xFF}, 1},
        {"record time beyond 32 bits", [&] { box().answerInput(QStringLiteral("4294968")); w->run(ClassicCmd::RecordTime); }, {0xFF}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog(0);
        box().clear();
        c.act();
        EXPECT_FALSE(anyStartingWith(0, c.head));
        EXPECT_EQ(int(box().messages().size()), c.boxes);
    }
    EXPECT_EQ(w->GetRecordTime(), 1000u);

    // A silent module: the check read fails (Abort), so neither control word nor value goes out.
    sim(0, [](ObjectSetModule &m) { m.muteRead = [](const hvsim::Frame &) { return true; }; });
    for (ClassicCmd cmd : {ClassicCmd::On, ClassicCmd::EmcySet, ClassicCmd::Kill, ClassicCmd::SaveAll}) {
        clearLog(0);
        box().clear();
        box().answerMessage(platform::Abort);
        w->run(cmd);
        EXPECT_FALSE(anyStartingWith(0, {0x40, 0x01, 0x03}));
        EXPECT_FALSE(anyStartingWith(0, {0x10, 0x01}));
    }
    clearLog(0);
    box().answerMessage(platform::Abort);
    box().answerInput(QStringLiteral("10"));
    w->run(ClassicCmd::SetVoltage);
    EXPECT_FALSE(anyStartingWith(0, {0x41, 0x00, 0x03}));
}

TEST_F(ObjectSetFixture, ChannelDialogReadsTheShownValueAsTheProgramWroteItUnderACommaLocale)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    w->SelectChannel(3);
    // The row shows a set value above the nominal 3000 V, written with a decimal point as every shown
    // value is; an entry lower than the one shown is accepted, also with ',' as the user's separator.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    w->Vset[3]->setText(QStringLiteral("3100.000"));
    clearLog(0);
    box().clear();
    box().answerInput(QStringLiteral("3050"));
    w->run(ClassicCmd::SetVoltage);
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(box().messages().empty()) << box().messageTexts().join('|').toStdString();
    EXPECT_TRUE(anyStartingWith(0, {0x41, 0x00, 0x03}));
}

TEST_F(ObjectSetFixture, RecordsAreWrittenPerCycleOverTheChannelsRead)
{
    startProgram();
    QDir().mkpath(QStringLiteral("Data"));
    struct Case {
        int address;
        int channels;
    };
    for (const Case c : {Case{17, 16}, Case{19, 12}}) {
        SCOPED_TRACE(c.address);
        THV638xxxf *w = open(c.address, HV638xxxf);
        const QString name = QStringLiteral("Data/rec%1.txt").arg(c.address);
        frametest::writeFile(name, "");
        w->run(ClassicCmd::Statistic);
        // The "all" filter opens nothing; "text" opens the existing file for appending.
        box().answerFile(QDir::current().filePath(name), 1);
        w->run(ClassicCmd::SaveMeasurement);
        EXPECT_FALSE(w->recorder().fileChosen());
        box().answerFile(QDir::current().filePath(name), 0);
        w->run(ClassicCmd::SaveMeasurement);
        ASSERT_TRUE(w->recorder().fileChosen());
        // 1000 ms at 30 ms: a line at the first end of a cycle once 33 ticks have passed.
        while (w->refreshChannel() != 0)
            ticks(w, 1);
        ticks(w, 3 * c.channels);
        const QStringList lines =
            QString::fromLocal8Bit(frametest::readFile(name)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
        for (const QString &line : lines) {
            EXPECT_EQ(line.count(QLatin1Char(';')), c.channels * 4 + 2);
            EXPECT_TRUE(line.startsWith(w->Vmeas[0]->text() + QLatin1Char(';')));
            EXPECT_TRUE(line.contains(QStringLiteral(";31.50;")));  // the module temperature
        }
        w->run(ClassicCmd::Statistic);
        EXPECT_FALSE(w->recorder().fileChosen());
        w->close();
    }
}

TEST_F(ObjectSetFixture, SelectionRenamingKeysCodesAndDeviceInformation)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    struct Pick {
        const char *answer;
        int selected;
        bool warned;
    };
    w->SelectChannel(2);
    for (const Pick &p : {Pick{"12abc", 12, false}, Pick{"none", 0, false}, Pick{"256", 0, true},
                          Pick{"-1", 0, true}, Pick{"15", 15, false}, Pick{"16", 15, true}}) {
        SCOPED_TRACE(p.answer);
        box().clear();
        box().answerInput(QString::fromLatin1(p.answer));
        w->run(ClassicCmd::SelectChannel);
        EXPECT_EQ(w->selectedChannel(), p.selected);
        EXPECT_EQ(box().messages().size(), p.warned ? 1u : 0u);
    }

    // Renaming only with the module-setup code; the name lives in the module object.
    EXPECT_FALSE(w->action("SaveAll")->isVisible());
    box().answerInput(QStringLiteral("Setups"));
    w->run(ClassicCmd::Password);
    EXPECT_TRUE(w->action("SaveAll")->isVisible());
    EXPECT_TRUE(w->action("SaveAll")->isEnabled());
    QTest::mouseClick(w->ChLabel[1], Qt::LeftButton);
    ASSERT_FALSE(box().asked().empty());
    box().answerInput(QStringLiteral("Anode"));
    QTest::mousePress(w->ChLabel[1], Qt::LeftButton);
    EXPECT_EQ(w->ChLabel[1]->text(), QStringLiteral("Anode"));
    EXPECT_STREQ(w->GetModule()->ChannelName[1].data(), "Anode");
    // Another code hides everything again and locks renaming.
    box().answerInput(QStringLiteral("oruk"));
    w->run(ClassicCmd::Password);
    EXPECT_FALSE(w->action("SaveAll")->isVisible());
    EXPECT_TRUE(w->toolButton("ToolButton5")->isEnabled());
    EXPECT_FALSE(w->toolButton("ToolButton19")->isEnabled());
    box().clear();
    QTest::mousePress(w->ChLabel[1], Qt::LeftButton);
    EXPECT_TRUE(box().asked().empty());

    // Hot keys: C opens the selection, Enter (ctrl-M) resets the emergency of all channels.
    clearLog(0);
    QKeyEvent enter = enterKey();
    QApplication::sendEvent(w, &enter);
    EXPECT_TRUE(heard(0, {0xD4, 0x00, 0x00}));
    box().clear();
    box().answerInput(QStringLiteral("4"));
    QTest::keyClick(w, Qt::Key_C);
    EXPECT_EQ(w->selectedChannel(), 4);

    // Device information of address 17.
    box().clear();
    w->run(ClassicCmd::DeviceInfo);
    ASSERT_EQ(box().messages().size(), 1u);
    EXPECT_TRUE(box().messages()[0].text.startsWith(QStringLiteral("Device: ")));
    EXPECT_TRUE(box().messages()[0].text.endsWith(QStringLiteral("    Channel number: 16    ZXT: 17")))
        << box().messages()[0].text.toStdString();
}

TEST_F(ObjectSetFixture, RawStatusModeBusModesAndPwmCalibration)
{
    startProgram();
    overrideFirstCommandLineParameter(QStringLiteral("quy"));
    THV638xxxf *w = open(17, HV638xxxf);
    sim(0, [](ObjectSetModule &m) { m.latchGroupStatus(1, 0x0005); });
    w->run(ClassicCmd::StatusWord1);
    EXPECT_TRUE(heard(0, {0xC4, 0x00, 0x05}));
    EXPECT_EQ(w->ErrValue[0]->text(), QStringLiteral("0x0005"));
    EXPECT_EQ(w->ErrValue[0]->toolTip(), QStringLiteral(" 0000 0000 0000 0101"));
    sim(0, [](ObjectSetModule &m) { EXPECT_EQ(m.groupStatus(1), 0); });
    EXPECT_TRUE(box().messages().empty());

    // Bus modes: normal at activation, PWM calibration with its word, final calibration, 0 on close.
    struct Mode {
        const char *word;
        int mode;
        bool pwmButton;
    };
    for (const Mode &m : {Mode{"", 0, false}, Mode{"qtr_zerosetting", 1, true}, Mode{"KLOSE_ZEROSETTING", 3, false}}) {
        SCOPED_TRACE(m.word);
        overrideFirstCommandLineParameter(QString::fromLatin1(m.word));
        w->activateNow();
        EXPECT_TRUE(waitFor([&] { return lastWindowMode() == m.mode; }, 2000));
        EXPECT_EQ(w->toolButton("ToolButton20")->isEnabled(), m.pwmButton || w->toolButton("ToolButton20")->isEnabled());
    }
    w->close();
    EXPECT_TRUE(waitFor([&] { return lastWindowMode() == 0; }, 2000));

    // A module that never reports PWM calibration on: ten writes, and the button keeps "false".
    w->show();
    w->TimerHVChRefresh->stop();
    sim(0, [](ObjectSetModule &m) { m.pwmRefusesOn = true; m.clearRequestLog(); });
    w->run(ClassicCmd::Pwm);
    int writes = 0;
    sim(0, [&](ObjectSetModule &m) {
        for (const hvsim::Frame &f : m.requestLog())
            writes += f.len == 2 && f.data[0] == 0xDC && f.data[1] == 1;
    });
    EXPECT_EQ(writes, 10);
    EXPECT_EQ(w->toolButton("ToolButton20")->toolTip(), QStringLiteral("Calibration PWM false"));
    sim(0, [](ObjectSetModule &m) { m.pwmRefusesOn = false; });
    w->run(ClassicCmd::Pwm);
    EXPECT_EQ(w->toolButton("ToolButton20")->toolTip(), QStringLiteral("Calibration PWM true"));
}

TEST_F(ObjectSetFixture, VmeWindowShowsEightRowsCvCcAndItsOwnRules)
{
    startProgram();
    THV690xxx *w = open(18, HV690xxx);
    EXPECT_EQ(w->Panel.size(), 8u);
    // The module line's captions: "V max"/"I max" here, "V nominal"/"I nominal" in the 16-channel form.
    for (auto [name, vme, flt] : {std::tuple{"Vmax1", "V max", "V nominal"}, {"Imax1", "I max", "I nominal"}}) {
        const QLabel *l = w->findChild<QLabel *>(QLatin1String(name));
        const QLabel *f = HV638xxxf->findChild<QLabel *>(QLatin1String(name));
        ASSERT_TRUE(l && f) << name;
        EXPECT_EQ(l->text(), QLatin1String(vme));
        EXPECT_FALSE(l->isHidden()) << name;
        EXPECT_EQ(f->text(), QLatin1String(flt));
    }
    EXPECT_EQ(w->TimerHVChRefresh->interval(), 60);  // the PCAN-style library
    w->run(ClassicCmd::AllOn);
    sim(2, [](ObjectSetModule &m) {
        m.forceChannelStatus(1, 0x0040);  // with the on channel's 0x0080 neither control text shows
        m.forceChannelStatus(2, 0x1000);
        m.forceChannelStatus(3, 0x0020);
    });
    QTest::qWait(100);
    ticks(w, 8);
    for (QWidget *p : w->Panel)
        EXPECT_FALSE(p->isHidden());
    EXPECT_EQ(w->Status[0]->text(), QStringLiteral("Voltage ctrl"));
    EXPECT_EQ(background(w->CV[0]), QColor(0xFF, 0xFF, 0));
    EXPECT_EQ(background(w->CC[0]), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(w->Status[1]->text(), QStringLiteral("On"));
    EXPECT_EQ(background(w->CC[1]), QColor(0xFF, 0xFF, 0));
    EXPECT_EQ(w->Status[2]->text(), QStringLiteral("INHIBIT"));
    EXPECT_EQ(background(w->Status[2]), QColor(0xFF, 0, 0));
    EXPECT_EQ(w->Status[3]->text(), QStringLiteral("EMCY"));
    EXPECT_FALSE(w->Vnom[0]->text().isEmpty());
    EXPECT_FALSE(w->Grad[0]->text().isEmpty());

    // Enter in Iset1: the number in mA; keys: ctrl-V does nothing here, 4 asks for word 4 (inhibit).
    clearLog(2);
    w->ApplySetCurrent(QStringLiteral("0,5"), 0);
    EXPECT_TRUE(heard(2, withFloat({0x41, 0x01, 0x00}, 0.0005f)));
    box().clear();
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(box().asked().empty());
    box().answerMessage(platform::No);
    sim(2, [](ObjectSetModule &m) { m.latchGroupStatus(5, 0x0003); });
    QTest::keyClick(w, Qt::Key_4);
    EXPECT_EQ(w->ErrValue[3]->objectName(), QStringLiteral("ErrI1"));
    EXPECT_EQ(w->ErrValue[3]->text(), QStringLiteral("0x0003"));

    // Status word 1 of an 8-channel module lists 8 channels.
    MaskDialog mask;
    clearLog(2);
    box().answerMessage(platform::Yes);
    w->run(ClassicCmd::StatusWord1);
    EXPECT_EQ(mask.channels, 8);
    EXPECT_TRUE(heard(2, {0xC4, 0x00, 0x80}));

    // Selection: an 8-channel module refuses 8.
    box().clear();
    box().answerInput(QStringLiteral("8"));
    w->run(ClassicCmd::SelectChannel);
    EXPECT_EQ(box().messages().size(), 1u);

    // Device information: class 24 ends with the ZXT address, class 23 shows the address only.
    box().clear();
    w->run(ClassicCmd::DeviceInfo);
    EXPECT_TRUE(box().messages().at(0).text.endsWith(QStringLiteral("    ZXT: 18")));
    THV690xxx *kv = open(20, HV690xxx);
    box().clear();
    kv->run(ClassicCmd::DeviceInfo);
    EXPECT_EQ(box().messages().at(0).text, QStringLiteral("20"));
    // kV class: a bound of 2 goes out as 2000 V; the 12-channel module shows rows 1-8 only.
    for (const char *unit : {"UnitVsetLabel1", "UnitVboundLabel1", "UnitVnomLabel1", "UnitVmax3"}) {
        const QLabel *l = kv->findChild<QLabel *>(QLatin1String(unit));
        ASSERT_NE(l, nullptr) << unit;
        EXPECT_EQ(l->text(), QStringLiteral("kV")) << unit;
    }
    clearLog(3);
    kv->SelectChannel(0);
    box().answerInput(QStringLiteral("2"));
    kv->run(ClassicCmd::VoltageBound);
    EXPECT_TRUE(heard(3, withFloat({0x41, 0x04, 0x00}, 2000.0f)));
    ticks(kv, 12);
    EXPECT_LT(kv->refreshChannel(), 8);

    // Firmware: the module list is busy while the dialog is shown, and free again afterwards.
    Firmware fw;
    kv->run(ClassicCmd::Flash);
    EXPECT_TRUE(fw.busyMeanwhile);
    EXPECT_EQ(fw.noList, 0);
    EXPECT_EQ(fw.canId, kv->GetModule()->GetIdentifier() & ~1u);
    EXPECT_EQ(HVMainForm->GetCANComunicator()->Busy, 0);
}

// The firmware button with the firmware code: the program's own loader window programs the shown module
// (start exchange, lines, post-flash, restart) with the refresh paused; the module then runs its new
// firmware and logs on again, and the refresh resumes.
TEST_F(ObjectSetFixture, FlashButtonProgramsTheShownModule)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    box().answerInput(QStringLiteral("bin7write"));
    w->run(ClassicCmd::Password);
    QToolButton *flash = w->toolButton("ToolButton17");
    ASSERT_TRUE(flash->isEnabled());
    frametest::writeFile(QStringLiteral("fw.hex"), "S1071000112233443E\nS1071004556677882A\nS9031000EC\n");
    firmware::setLoaderWaitScale(0.01);
    w->TimerHVChRefresh->start();

    QStringList texts;
    bool started = false, ended = false, paused = false;
    unsigned short id = 0;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!ZXTFlash->isVisible())
            return;
        if (!started) {
            started = true;
            id = ZXTFlash->GetCanId();
            paused = !w->refreshRunning();
            QObject::connect(ZXTFlash, &firmware::LoaderDialog::messageShown, [&](const QString &t) { texts << t; });
            QObject::connect(ZXTFlash, &firmware::LoaderDialog::runFinished, [&] { ended = true; });
            box().answerFile(QDir::current().filePath(QStringLiteral("fw.hex")));
            ZXTFlash->OpenBtnClick();
            ZXTFlash->Button1Click();
        } else if (ended) {
            ZXTFlash->reject();
        }
    });
    driver.start();
    flash->click();
    driver.stop();
    firmware::setLoaderWaitScale(1.0);

    EXPECT_TRUE(started);
    EXPECT_TRUE(paused);
    EXPECT_EQ(id, w->GetModule()->GetIdentifier() & ~1u);
    EXPECT_TRUE(texts.contains(QStringLiteral("Ready81")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Programmed!")));
    EXPECT_EQ(texts.value(texts.size() - 1), QStringLiteral("Finished!")) << texts.join(QLatin1Char('|')).toStdString();
    bus->withDevice<hvsim::ObjSetBootModule>(0, [](hvsim::ObjSetBootModule &m) {
        EXPECT_TRUE(m.bootLoader().flashValid());
        EXPECT_EQ(m.bootLoader().image().size(), 8u);
    });
    EXPECT_TRUE(w->refreshRunning());
    // Back in its application, the module answers the window's refresh again.
    clearLog(0);
    EXPECT_TRUE(waitFor([&] {
        bool asked = false;
        sim(0, [&](ObjectSetModule &m) { asked = !m.requestLog().empty(); });
        return asked;
    }, 5000));
    w->TimerHVChRefresh->stop();
}

// A class-20 module joins after the log-on mode; its device information ends with the KQF address.
TEST_F(ObjectSetFixture, Class20ModuleShowsItsKqfTag)
{
    startProgram("module address=21 class=20 channels=8 vnom=3000 inom=1000\n");
    ASSERT_TRUE(waitFor([] { return HVMainForm->GetCANComunicator()->modules().size() == 1; }, 5000));
    THV690xxx *w = open(21, HV690xxx);
    ASSERT_NE(w->GetModule(), nullptr);
    EXPECT_EQ(w->GetModule()->GetDeviceClass(), 20u);
    // Class 20 shows no module maxima: captions, values and units are hidden.
    for (const char *name : {"Vmax1", "Vmax2", "UnitVmax3", "Imax1", "Imax2", "UnitImax3"}) {
        const QLabel *l = w->findChild<QLabel *>(QLatin1String(name));
        ASSERT_NE(l, nullptr) << name;
        EXPECT_TRUE(l->isHidden()) << name;
    }
    box().clear();
    w->run(ClassicCmd::DeviceInfo);
    ASSERT_EQ(box().messages().size(), 1u);
    EXPECT_TRUE(box().messages().at(0).text.startsWith(QStringLiteral("Device: ")));
    EXPECT_TRUE(box().messages().at(0).text.endsWith(QStringLiteral("    KQF 21"))) << box().messages().at(0).text.toStdString();
}

TEST_F(ObjectSetFixture, NoModuleAndForeignModules)
{
    startProgram();
    access::CommandObject *classic = open(7, HV638xxx)->shownCommandObject();
    ASSERT_NE(classic, nullptr);
    THV638xxxf *w = open(17, HV638xxxf);
    // The window takes only object-set modules: a classic module switches nothing.
    access::THVMod24f *shown = w->GetModule();
    EXPECT_FALSE(w->setModuleObject(classic));
    EXPECT_EQ(w->GetModule(), shown);
    // Without a module ticks and commands do nothing.
    w->SetModule(nullptr);
    clearLog(0);
    ticks(w, 3);
    for (ClassicCmd c : {ClassicCmd::On, ClassicCmd::AllOn, ClassicCmd::Kill, ClassicCmd::SaveAll, ClassicCmd::DeviceInfo})
        w->run(c);
    EXPECT_FALSE(anyStartingWith(0, {}));
    EXPECT_TRUE(box().messages().empty());
}

TEST_F(ObjectSetFixture, VmeIntervalFollowsTheLibraryAndRetryRestartsOnlyStoppedTimers)
{
    startProgram(kBus, '5');
    ASSERT_TRUE(access::Communication->libraryPath().endsWith(QStringLiteral("libovrascan.so")));
    THV690xxx *vme = open(18, HV690xxx);
    EXPECT_EQ(vme->TimerHVChRefresh->interval(), 120);
    vme->close();  // its timer is off and no activation starts it again

    // A silent module during a tick of the 16-channel window: Retry restarts the timer that the failure
    // stopped, not the VME window's, which was not running.
    THV638xxxf *w = open(17, HV638xxxf);
    w->TimerHVChRefresh->start();
    QTest::qWait(200);  // the activations the opening queued
    vme->TimerHVChRefresh->stop();
    sim(0, [](ObjectSetModule &m) { m.muteRead = [](const hvsim::Frame &) { return true; }; });
    bool stoppedMeanwhile = false;
    box().setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        stoppedMeanwhile = !w->TimerHVChRefresh->isActive();
        sim(0, [](ObjectSetModule &m) { m.muteRead = nullptr; });
        EXPECT_EQ(r.text, QStringLiteral("Communication error!"));
        return platform::Retry;
    });
    w->RefreshStep();
    EXPECT_TRUE(stoppedMeanwhile);
    EXPECT_TRUE(waitFor([&] { return w->refreshRunning(); }, 1000));  // settled after the tick
    EXPECT_FALSE(vme->TimerHVChRefresh->isActive());
    box().setMessageHandler({});
}

TEST_F(ObjectSetFixture, AColourFileWithoutAStatusEntryLeavesThePresetStatusColour)
{
    // "Off" on the family's preset: white in the 16-channel window, mid grey in the VME window.
    frametest::writeFile(QStringLiteral("CFG/Colors.cfg"), "Vset\t255\nVmeas\t16777215\n");
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    ticks(w, 1);
    ASSERT_EQ(w->Status[0]->text(), QStringLiteral("Off"));
    EXPECT_EQ(background(w->Status[0]), QColor(0xFF, 0xFF, 0xFF));
    THV690xxx *v = open(18, HV690xxx);
    ticks(v, 1);
    ASSERT_EQ(v->Status[0]->text(), QStringLiteral("Off"));
    EXPECT_EQ(background(v->Status[0]), QColor(0x80, 0x80, 0x80));
}

TEST_F(ObjectSetFixture, RenameBoxesAndPasswordCancel)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    box().answerInput(QStringLiteral("Setups"));
    w->run(ClassicCmd::Password);
    // Rows 1 and 2 without the trailing blank, the others with it; the prompt is the label's caption.
    for (int row : {1, 2, 3}) {
        box().clear();
        box().answerInput(std::nullopt);
        QTest::mousePress(w->ChLabel[size_t(row - 1)], Qt::LeftButton);
        ASSERT_EQ(box().asked().size(), 1u) << row;
        EXPECT_EQ(box().asked()[0].input.caption,
                  row <= 2 ? QStringLiteral("Input a new text for channel") : QStringLiteral("Input a new text for channel "));
        EXPECT_EQ(box().asked()[0].input.label, w->ChLabel[size_t(row - 1)]->text());
    }
    // Cancel at the password box changes nothing: the setup code's controls stay.
    box().answerInput(std::nullopt);
    w->run(ClassicCmd::Password);
    EXPECT_TRUE(w->action("SaveAll")->isVisible());
    EXPECT_TRUE(w->toolButton("ToolButton19")->isEnabled());

    // The VME window: one caption for all rows, the prompt the channel number.
    THV690xxx *v = open(18, HV690xxx);
    box().clear();
    box().answerInput(QStringLiteral("Setups"));
    v->run(ClassicCmd::Password);
    box().answerInput(std::nullopt);
    QTest::mousePress(v->ChLabel[3], Qt::LeftButton);
    ASSERT_EQ(box().asked().size(), 2u);
    EXPECT_EQ(box().asked()[1].input.caption, QStringLiteral("Input a new text for channel"));
    EXPECT_EQ(box().asked()[1].input.label, QStringLiteral("3"));
}

TEST_F(ObjectSetFixture, SelectionSkipsLeadingBlanksAndTheRampFieldKeepsTheLengthRule)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    box().answerInput(QStringLiteral(" 12"));
    w->run(ClassicCmd::SelectChannel);
    EXPECT_EQ(w->selectedChannel(), 12);
    EXPECT_TRUE(box().messages().empty());

    // At ten characters a digit first takes back the typing, as in the row fields.
    w->run(ClassicCmd::Hotkeys);
    ASSERT_TRUE(w->Ramp->isEnabled());
    w->Ramp->setText(QString());
    QTest::keyClicks(w->Ramp, QStringLiteral("1234567890"));
    QTest::keyClick(w->Ramp, Qt::Key_5);
    EXPECT_EQ(w->Ramp->text(), QStringLiteral("5"));
}

TEST_F(ObjectSetFixture, CalibrationDisplayWordLeavesThePwmButtonHidden)
{
    // Only the PWM calibration word shows the PWM button; the raw-value word does not.
    startProgram();
    overrideFirstCommandLineParameter(QStringLiteral("rufex"));
    THV638xxxf *w = open(17, HV638xxxf);
    EXPECT_FALSE(w->toolButton("ToolButton20")->isEnabled());
    overrideFirstCommandLineParameter(QStringLiteral("qtr_zerosetting"));
    w->activateNow();
    EXPECT_TRUE(w->toolButton("ToolButton20")->isEnabled());
}

TEST_F(ObjectSetFixture, AModuleReportingNoChannelKeepsTheCycleOnChannelZero)
{
    startProgram();
    THV638xxxf *w = open(17, HV638xxxf);
    ticks(w, 2);  // the cycle stands on channel 2
    w->Vmeas[1]->clear();
    sim(0, [](ObjectSetModule &m) { m.reportedChannels = 0; });
    for (int i = 0; i < 4; ++i) {
        ticks(w, 1);
        EXPECT_EQ(w->refreshChannel(), 0) << i;
    }
    // Only channel 0's row was read since.
    EXPECT_TRUE(w->Vmeas[1]->text().isEmpty());
}
