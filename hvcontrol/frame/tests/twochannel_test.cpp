// The two-channel standard window against the simulator: A/B refresh, status and LAM texts, recording and
// its file, the channel commands and the field entry with their checks, selection, password and names;
// and the shared two-channel pieces on their own.
#include "entry/typedtext.h"
#include "classicfixture.h"

#include "families/nim2.h"
#include "ui/ports.h"
#include "windows/hvvset2chstd.h"

#include <QDialog>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

using namespace hvcontrol;
using frametest::readFile;
using frametest::refusalText;
using frametest::waitFor;

namespace {

// Devices: 0 class 10 @9 with two channels; 1 class 13 @10 with one channel; 2 class 10 @11 whose channel
// B has its own nominal values (1000 V, 100 mA: more than the trip item carries).
const char *kBus = "module address=9  class=10 channels=2 vnom=3000 inom=3000\n"
                   "module address=10 class=13 channels=1 vnom=2000 inom=1000\n"
                   "module address=11 class=10 channels=2 vnom=3000 inom=3000 chvnom=2:1000 chinom=2:100000\n";

class TwoChannelTest : public classictest::ClassicFixture {
protected:
    THV720xxx *open(int address)
    {
        HVMainForm->FormMouseDown(mapColumnX(address) + 1, mapBankY(address) + 5, Qt::LeftButton);
        HV720xxx->TimerHVChRefresh->stop();
        HV720xxx->activateNow();
        HV720xxx->TimerHVChRefresh->stop();
        return HV720xxx;
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            HV720xxx->RefreshStep();
    }
    template <class F>
    void nim(size_t index, F f)
    {
        bus->withDevice<hvsim::Nim2Module>(index, f);
    }
    // Frames the program sent to the module identifier (writes) since the trace was last taken; waits
    // for the expected number (writes are not answered, so they may still travel), then a little longer
    // for any that should not be there.
    std::vector<std::string> writesTo(uint16_t id, size_t expected)
    {
        std::vector<std::string> out;
        auto take = [&] {
            for (const auto &t : bus->node().takeTrace())
                if (!t.sent && t.frame.id == id) {
                    std::string s;
                    for (int i = 0; i < t.frame.len; ++i) {
                        char b[4];
                        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", t.frame.data[i]);
                        s += b;
                    }
                    out.push_back(s);
                }
            return out.size() >= expected;
        };
        waitFor(take, 2000);
        QTest::qWait(60);
        take();
        return out;
    }
    // Codes of the reads the program sent to the module (id | 1), in order, since the trace was last taken.
    std::vector<int> readsOf(uint16_t id)
    {
        std::vector<int> out;
        for (const auto &t : bus->node().takeTrace())
            if (!t.sent && t.frame.id == (id | 1) && t.frame.len >= 1)
                out.push_back(t.frame.data[0]);
        return out;
    }
    QLineEdit *field(const char *name) { return HV720xxx->findChild<QLineEdit *>(QLatin1String(name)); }
    QLabel *label(const char *name) { return HV720xxx->findChild<QLabel *>(QLatin1String(name)); }
    void enter(QLineEdit *f, const QString &text)
    {
        QTest::mouseClick(f, Qt::LeftButton);
        // The user's keys over whatever the field holds: an empty text is the field emptied.
        QTest::keyClick(f, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(f, Qt::Key_Backspace);
        QTest::keyClicks(f, text);
        QTest::keyClick(f, Qt::Key_Return);
    }
};

// The module setup dialog as a port: records the device class and whether it was run modally.
class SetupDialog : public QDialog, public Provides<NimSetupPort> {
public:
    SetupDialog() : Provides<NimSetupPort>(this) {}
    void SetModuleKind(unsigned char deviceClass) override { kind = deviceClass; }
    int exec() override
    {
        modal = true;
        return QDialog::Rejected;
    }
    int kind = -1;
    bool modal = false;
};

constexpr uint16_t kId9 = 0x248, kId10 = 0x250, kId11 = 0x258;

// Whether a tool button of the bar is shown (its tool-bar action visible).
bool shown(QToolButton *b) { return b->property("visibleAction").value<QObject *>()->property("visible").toBool(); }

QColor background(QLineEdit *e) { return e->palette().color(QPalette::Base); }
QColor textColour(QWidget *w) { return w->palette().color(QPalette::WindowText); }

}  // namespace

// ---- the shared pieces ----

TEST(TwoChannelUnit, StatusTextRule)
{
    struct Case {
        uint8_t s;
        const char *text;
        bool error;
        bool red;
    } cases[] = {
        {0x00, "Remote, Negative, On, Kildis, Stable, ", false, false},
        {0x46, "Manual, Positive, On, Kildis, H2L, Ramp, ", false, true},
        {0x66, "Manual, Positive, On, Kildis, L2H, Ramp, ", false, true},
        {0x28, "Remote, Negative, Off, Kildis, Stable, ", false, true},  // bit 5 without bit 6: no direction
        {0x11, "Remote, Negative, On, Kilena, Stable, ", false, false},  // bit 0 not shown
        {0x8A, "Error", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s);
        const TwoChannelStatusText t = twoChannelStatusText(c.s);
        EXPECT_EQ(t.text, QLatin1String(c.text));
        EXPECT_EQ(t.error, c.error);
        EXPECT_EQ(twoChannelVsetRed(c.s), c.red);
    }
}

TEST(TwoChannelUnit, LamTextsAndWord)
{
    EXPECT_EQ(lamChannelText(0x00), QString());
    EXPECT_EQ(lamChannelText(0x01), QString());
    EXPECT_EQ(lamChannelText(0xFF), QStringLiteral("ILIM, EOP, KEY_CHANGED, RANGE, EXTINH, REG1ER, REG2ER, "));
    EXPECT_EQ(lamWordText(0x0A04), QStringLiteral("0x0a04"));
    EXPECT_EQ(lamWordText(0x00A0), QStringLiteral("0x00a0"));
    EXPECT_EQ(lamWordText(0xFFFF), QStringLiteral("0xffff"));
}

TEST(TwoChannelUnit, AlternationAndRecordLines)
{
    TwoChannelCursor cursor;
    TwoChannelRecord record;
    record.setRecording(true);
    std::vector<int> read;
    int secondReads = 0;
    auto tick = [&](int channels, int recount) {
        const int ch = cursor.advance(channels, [&] {
            ++secondReads;
            return recount;
        });
        read.push_back(ch);
        record.startPart(ch);
        record.addReading(QStringLiteral("v%1").arg(ch), QStringLiteral("t"));
        return record.commit(channels == 1);
    };
    // Two channels: B first, then A, B ...; a line only from an A part and the B part right after it.
    EXPECT_FALSE(tick(2, 2));
    EXPECT_FALSE(tick(2, 2));
    EXPECT_TRUE(tick(2, 2));
    EXPECT_EQ(read, (std::vector<int>{2, 1, 2}));
    EXPECT_EQ(secondReads, 2);  // only when the cursor stood on A
    EXPECT_EQ(record.lines(), QStringList{QStringLiteral("v1;t;v2;t;")});
    // A restart between A and B drops the partial line.
    tick(2, 2);  // A
    record.restart();
    cursor.restart();
    EXPECT_FALSE(tick(2, 2));  // B after the restart
    EXPECT_EQ(record.lines().size(), 1);
    // One channel (also when the second read reports one): A every tick, a line per tick.
    cursor.restart();
    EXPECT_TRUE(tick(1, 1));
    EXPECT_FALSE(tick(2, 1));  // the window keeps no line when the two reads disagree
    EXPECT_EQ(read.back(), 1);
    EXPECT_EQ(record.lines().size(), 2);
    record.setRecording(false);
    EXPECT_TRUE(record.lines().isEmpty());
}

// ---- the window ----

TEST_F(TwoChannelTest, RefreshReadsBThenAAndShowsBothColumns)
{
    startProgram(kBus);
    nim(0, [](hvsim::Nim2Module &m) {
        m.setMeasured(1, 1234, 567);
        m.setMeasured(2, 2000, 1500);
        m.setStatusWord(0x4608);  // A off, B manual, positive, ramping down
    });
    THV720xxx *w = open(9);
    ASSERT_EQ(static_cast<void *>(w->GetModule()), HVMainForm->FindModule(QStringLiteral("NIM 09")));
    EXPECT_EQ(w->selectedChannel(), 1);
    EXPECT_EQ(textColour(label("ChLabel01")), QColor(Qt::black));
    EXPECT_EQ(textColour(label("ChLabel02")), QColor(0x80, 0x80, 0x80));
    bus->node().setTracing(true);
    ticks(1);
    EXPECT_EQ(w->refreshCursor(), 2);
    // Device information twice, then channel B's items, the status word and the set voltage.
    EXPECT_EQ(readsOf(kId9), (std::vector<int>{0xE0, 0xE0, 0x9A, 0x82, 0x92, 0xAA, 0xB2, 0xC4, 0xA2}));
    EXPECT_EQ(field("Vmeas2")->text(), QStringLiteral("2000"));
    EXPECT_EQ(field("Imeas2")->text(), QStringLiteral("1.5000"));
    EXPECT_EQ(field("Umax2")->text(), QStringLiteral("3000"));
    EXPECT_EQ(field("Imax2")->text(), QStringLiteral("3.0000"));
    EXPECT_EQ(field("Grad2")->text(), QStringLiteral("10"));
    EXPECT_EQ(field("Status2")->text(), QStringLiteral("Manual, Positive, On, Kildis, H2L, Ramp, "));
    EXPECT_EQ(textColour(field("Vset2")), QColor(0xFF, 0, 0));
    EXPECT_TRUE(field("Vmeas1")->text().isEmpty());
    ticks(1);
    EXPECT_EQ(w->refreshCursor(), 1);
    EXPECT_EQ(readsOf(kId9), (std::vector<int>{0xE0, 0x99, 0x81, 0x91, 0xA9, 0xB1, 0xC4, 0xA1}));
    EXPECT_EQ(field("Vmeas1")->text(), QStringLiteral("1234"));
    EXPECT_EQ(field("Imeas1")->text(), QStringLiteral("0.5670"));
    EXPECT_EQ(field("Status1")->text(), QStringLiteral("Remote, Negative, Off, Kildis, Stable, "));
    EXPECT_EQ(background(field("Status1")), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_FALSE(w->StatusLabel3->text().isEmpty());
    EXPECT_FALSE(w->LTime->text().isEmpty());
    EXPECT_FALSE(w->columns[2].Panel->isHidden());

    // Bit 7 of B: "Error" on red; the Vset font still follows the manual and off bits.
    nim(0, [](hvsim::Nim2Module &m) { m.setStatusWord(0x8000); });
    ticks(1);
    EXPECT_EQ(field("Status2")->text(), QStringLiteral("Error"));
    EXPECT_EQ(background(field("Status2")), QColor(0xFF, 0, 0));
    EXPECT_EQ(textColour(field("Vset2")), QColor(Qt::black));

    // A status read that fails leaves the fields as they were (word 0 would read "On, ...").
    prompts.setMessageHandler([](const platform::MessageRequest &) { return unsigned(platform::Ignore); });
    nim(0, [](hvsim::Nim2Module &m) { m.muteCode(0xC4); });
    ticks(2);
    EXPECT_EQ(field("Status2")->text(), QStringLiteral("Error"));
    EXPECT_EQ(field("Status1")->text(), QStringLiteral("Remote, Negative, Off, Kildis, Stable, "));
    nim(0, [](hvsim::Nim2Module &m) { m.muteCode(0); });
}

TEST_F(TwoChannelTest, OneChannelModuleHidesBAndRecordsALinePerTick)
{
    startProgram(kBus);
    nim(1, [](hvsim::Nim2Module &m) { m.setMeasured(1, 700, 250); });
    THV720xxx *w = open(10);
    w->run(ClassicCmd::Statistic);
    EXPECT_TRUE(shown(w->toolButton("ToolButton12")));
    EXPECT_TRUE(w->toolButton("ToolButton12")->isEnabled());
    bus->node().setTracing(true);
    ticks(3);
    EXPECT_TRUE(w->columns[2].Panel->isHidden());
    EXPECT_TRUE(w->columns.LAMStat2->isHidden());
    EXPECT_EQ(w->refreshCursor(), 1);
    const std::vector<int> reads = readsOf(kId10);
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x82), 0);
    ASSERT_EQ(w->record().lines().size(), 3);
    const QStringList parts = w->record().lines().first().split(QLatin1Char(';'));
    ASSERT_EQ(parts.size(), 5);
    EXPECT_EQ(parts[0], QStringLiteral("700"));
    EXPECT_EQ(parts[2], QStringLiteral("0.2500"));
    EXPECT_FALSE(parts[1].isEmpty());
}

TEST_F(TwoChannelTest, RecordingPairsAAndBOfOneModuleAndSavesWithCrLf)
{
    startProgram(kBus);
    nim(0, [](hvsim::Nim2Module &m) {
        m.setMeasured(1, 100, 1000);
        m.setMeasured(2, 200, 2000);
    });
    THV720xxx *w = open(9);
    w->run(ClassicCmd::Statistic);
    ticks(5);  // B (no A before it), A, B, A, B
    ASSERT_EQ(w->record().lines().size(), 2);
    const QStringList f = w->record().lines().first().split(QLatin1Char(';'));
    ASSERT_EQ(f.size(), 9);
    EXPECT_EQ(f[0], QStringLiteral("100"));
    EXPECT_EQ(f[2], QStringLiteral("1.0000"));
    EXPECT_EQ(f[4], QStringLiteral("200"));
    EXPECT_EQ(f[6], QStringLiteral("2.0000"));

    // An activation after an A tick drops the partial line: no line of A parts with another B part.
    ticks(1);  // A
    w->activateNow();
    w->TimerHVChRefresh->stop();
    ticks(1);  // B
    EXPECT_EQ(w->record().lines().size(), 2);
    // A switch to another module between A and B drops it too.
    ticks(1);  // A of module 9
    HVMainForm->FormMouseDown(mapColumnX(11) + 1, mapBankY(11) + 5, Qt::LeftButton);
    w->TimerHVChRefresh->stop();
    ASSERT_EQ(static_cast<void *>(w->GetModule()), HVMainForm->FindModule(QStringLiteral("NIM 11")));
    EXPECT_EQ(w->record().lines().size(), 2);

    // Saving twice writes the same lines twice over (the list is kept), each ended by CR LF.
    QDir().mkpath(QStringLiteral("Data"));
    const QString path = QDir::current().filePath(QStringLiteral("Data/rec.txt"));
    prompts.answerFile(path, 0);
    w->run(ClassicCmd::SaveMeasurement);
    const QByteArray first = readFile(QStringLiteral("Data/rec.txt"));
    EXPECT_EQ(first, (w->record().lines().join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    prompts.answerFile(path, 0);
    w->run(ClassicCmd::SaveMeasurement);
    EXPECT_EQ(readFile(QStringLiteral("Data/rec.txt")), first);
    // Another filter than Data saves nothing; a file that cannot be written is reported, the list kept.
    prompts.answerFile(QDir::current().filePath(QStringLiteral("Data/other.txt")), 1);
    w->run(ClassicCmd::SaveMeasurement);
    EXPECT_FALSE(QFile::exists(QStringLiteral("Data/other.txt")));
    prompts.clear();
    prompts.answerFile(QDir::current().filePath(QStringLiteral("missing/dir/rec.txt")), 0);
    w->run(ClassicCmd::SaveMeasurement);
    EXPECT_EQ(prompts.messages().size(), 1u);
    EXPECT_EQ(w->record().lines().size(), 2);

    // Switching recording off discards the lines without a question.
    w->run(ClassicCmd::Statistic);
    EXPECT_TRUE(w->record().lines().isEmpty());
    EXPECT_FALSE(shown(w->toolButton("ToolButton12")));
    EXPECT_FALSE(w->toolButton("ToolButton12")->isEnabled());

    // Record time: the first box offers 0; 2 gives 2000 ms; a fraction is a conversion error.
    EXPECT_EQ(w->GetRecordInterval(), 1u);
    prompts.clear();
    prompts.answerInput(QStringLiteral("2"));
    w->run(ClassicCmd::RecordTime);
    EXPECT_EQ(prompts.asked().front().input.text, QStringLiteral("0"));
    EXPECT_EQ(w->GetRecordInterval(), 2000u);
    prompts.answerInput(QStringLiteral("1.5"));
    w->run(ClassicCmd::RecordTime);
    EXPECT_EQ(w->GetRecordInterval(), 2000u);
}

TEST_F(TwoChannelTest, LamStatusAndDeviceInformationAndUnaskedReport)
{
    startProgram(kBus);
    THV720xxx *w = open(9);
    nim(0, [](hvsim::Nim2Module &m) { m.setLamWord(0x0A04); });
    w->run(ClassicCmd::LamStatus);
    EXPECT_EQ(field("LAMStat1")->text(), QStringLiteral("EOP, "));
    EXPECT_EQ(field("LAMStat2")->text(), QStringLiteral("ILIM, KEY_CHANGED, "));
    EXPECT_EQ(label("LAMStatGr")->text(), QStringLiteral("0x0a04"));
    nim(0, [](hvsim::Nim2Module &m) { m.setLamWord(0); });
    w->run(ClassicCmd::LamStatus);
    EXPECT_TRUE(field("LAMStat1")->text().isEmpty());
    EXPECT_EQ(label("LAMStatGr")->text(), QStringLiteral("0x0000"));

    w->run(ClassicCmd::DeviceInfo);
    ASSERT_FALSE(prompts.messages().empty());
    EXPECT_EQ(prompts.messages().back().caption, QStringLiteral("Device information of HV module"));
    EXPECT_TRUE(prompts.messages().back().text.startsWith(QStringLiteral("Device: ")));
    EXPECT_TRUE(prompts.messages().back().text.endsWith(QStringLiteral("    Channel number: 2    WXK: 9")));

    // A report the module sends unasked shows in the warning line at the next read.
    nim(0, [](hvsim::Nim2Module &m) { m.reportStatus(0x05, 0x00); });  // supplies out of bounds
    ASSERT_TRUE(waitFor([&] {
        bool pending = true;
        nim(0, [&](hvsim::Nim2Module &m) { pending = m.reportPending(); });
        return !pending;
    }, 2000));
    // The report may still travel when a read drains the queue: the reads go on until it is taken.
    EXPECT_TRUE(waitFor([&] {
        ticks(1);
        return w->StatusLabel1->text().startsWith(QStringLiteral("Voltage supplies"));
    }, 3000));
    EXPECT_TRUE(w->StatusLabel1->text().startsWith(QStringLiteral("Voltage supplies are out of bounds at CAN device")))
        << w->StatusLabel1->text().toStdString();
    EXPECT_TRUE(w->StatusLabel1->text().contains(QLatin1Char('9')));
}

TEST_F(TwoChannelTest, DialogCommandsCheckTheChannelTheyWrite)
{
    startProgram(kBus);
    THV720xxx *w = open(11);
    ticks(2);  // B, then A: the module object addresses A
    bus->node().setTracing(true);
    w->SelectChannel(2);
    // Channel B's nominal voltage is 1000 V although the last tick read A (3000 V).
    prompts.answerInput(QStringLiteral("1500"));
    w->run(ClassicCmd::SetVoltage);
    EXPECT_EQ(prompts.messageTexts().back(), refusalText(QStringLiteral("1500"), 0, 1000, QStringLiteral("V")));
    prompts.answerInput(QStringLiteral("1000"));
    w->run(ClassicCmd::SetVoltage);
    prompts.answerInput(QStringLiteral("-1"));
    w->run(ClassicCmd::SetVoltage);
    prompts.answerInput(std::nullopt);  // Cancel writes nothing
    w->run(ClassicCmd::SetVoltage);
    EXPECT_EQ(writesTo(kId11, 1), (std::vector<std::string>{"a2 03 e8"}));
    EXPECT_EQ(w->GetModule()->GetChannel(), 1);  // the channel the refresh left

    // Channel A: separator swap and truncation; the prompt names the channel.
    w->SelectChannel(1);
    prompts.clear();
    prompts.answerInput(QStringLiteral("100,7"));
    w->run(ClassicCmd::SetVoltage);
    EXPECT_EQ(prompts.asked().front().input.label, QStringLiteral("for channel A"));
    EXPECT_EQ(writesTo(kId11, 1), (std::vector<std::string>{"a1 00 64"}));

    // Current trip in mA: 0.5 gives 500 uA, 1.005 gives 1005 uA as the field takes it (its binary product
    // falls a hair below 1005); B's 100 mA nominal does not let more than 65.535 mA through.
    prompts.answerInput(QStringLiteral("0.5"));
    w->run(ClassicCmd::CurrentTrip);
    prompts.answerInput(QStringLiteral("1.005"));
    w->run(ClassicCmd::CurrentTrip);
    w->SelectChannel(2);
    prompts.answerInput(QStringLiteral("70"));
    w->run(ClassicCmd::CurrentTrip);
    prompts.answerInput(QStringLiteral("65.535"));
    w->run(ClassicCmd::CurrentTrip);
    EXPECT_EQ(writesTo(kId11, 3), (std::vector<std::string>{"a9 01 f4", "a9 03 ed", "aa ff ff"}));

    // Ramp 2..255 whole; 1 and 256 refused, 2.5 a conversion error.
    prompts.clear();
    for (const char *v : {"1", "256", "2", "255", "2.5"}) {
        prompts.answerInput(QLatin1String(v));
        w->run(ClassicCmd::Ramp);
    }
    EXPECT_EQ(prompts.asked().front().input.label, QStringLiteral("of modul 11"));
    EXPECT_EQ(writesTo(kId11, 2), (std::vector<std::string>{"b2 02", "b2 ff"}));
    EXPECT_EQ(prompts.messages().size(), 3u);  // two refusals, one conversion error

    // Without the channel's nominal values (the read fails) nothing is written.
    prompts.setMessageHandler([](const platform::MessageRequest &r) {
        return r.text == QLatin1String("Communication error!") ? unsigned(platform::Ignore) : unsigned(platform::NoButton);
    });
    nim(2, [](hvsim::Nim2Module &m) { m.muteCode(0x98); });
    prompts.clear();
    prompts.answerInput(QStringLiteral("10"));
    w->run(ClassicCmd::SetVoltage);
    for (const auto &asked : prompts.asked())
        EXPECT_NE(asked.kind, platform::ScriptedPrompt::Asked::Input);  // no box without the range
    prompts.clear();
    w->run(ClassicCmd::Hotkeys);
    enter(field("ITrip2"), QStringLiteral("1"));
    EXPECT_EQ(writesTo(kId11, 0), std::vector<std::string>{});
    nim(2, [](hvsim::Nim2Module &m) { m.muteCode(0); });
    prompts.setMessageHandler({});

    // Start voltage change of the selected channel; the module object addresses its channel again after.
    w->GetModule()->SetChannel(1);
    w->run(ClassicCmd::StartVoltageChange);
    EXPECT_EQ(w->GetModule()->GetChannel(), 1);
    EXPECT_EQ(writesTo(kId11, 1), (std::vector<std::string>{"8a"}));
    // The form's keys in hotkey mode: S starts, V asks for the set voltage.
    w->run(ClassicCmd::Hotkeys);
    ASSERT_TRUE(w->hotkeyMode());
    QTest::keyClick(w, Qt::Key_S);
    prompts.answerInput(QStringLiteral("20"));
    QTest::keyClick(w, Qt::Key_V);
    EXPECT_EQ(writesTo(kId11, 2), (std::vector<std::string>{"8a", "a2 00 14"}));
}

// A right click on channel B's entry field opens one menu, the channel popup; channel A's field, which carries no
// popup, opens its own edit menu.
TEST_F(TwoChannelTest, ARightClickOnAnEntryOpensOneMenu)
{
    startProgram(kBus);
    THV720xxx *w = open(11);
    w->run(ClassicCmd::Hotkeys);
    ASSERT_FALSE(w->hotkeyMode());
    for (const char *name : {"Vset2", "ITrip2", "Vset1"}) {
        SCOPED_TRACE(name);
        QLineEdit *f = field(name);
        ASSERT_TRUE(f->isEnabled());
        const QPoint at(4, f->height() / 2);
        QTest::mousePress(f, Qt::RightButton, {}, at);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, f->mapToGlobal(at));
        QApplication::sendEvent(f, &menu);
        QStringList open;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<QMenu *>(top) && top->isVisible())
                open << top->objectName();
        EXPECT_EQ(open, QStringList{QLatin1String(QByteArray(name).endsWith('2') ? "PopupMenu1" : "qt_edit_menu")});
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<QMenu *>(top))
                top->close();
        QTest::mouseRelease(f, Qt::RightButton, {}, at);
    }
}

TEST_F(TwoChannelTest, FieldEntryWritesTheFieldsChannel)
{
    startProgram(kBus);
    THV720xxx *w = open(11);
    ticks(2);
    w->run(ClassicCmd::Hotkeys);
    ASSERT_FALSE(w->hotkeyMode());
    ASSERT_TRUE(field("Vset2")->isEnabled());
    bus->node().setTracing(true);
    enter(field("Vset2"), QStringLiteral("900"));
    EXPECT_EQ(w->selectedChannel(), 2);
    EXPECT_FALSE(platform::holdsUserText(field("Vset2")));
    enter(field("Vset2"), QStringLiteral("1001"));  // beyond B's 1000 V
    EXPECT_FALSE(platform::holdsUserText(field("Vset2")));    // a refusal gives the field back too
    enter(field("Vset1"), QStringLiteral("100,7"));  // whole volts only: conversion error
    EXPECT_TRUE(platform::holdsUserText(field("Vset1")));
    enter(field("ITrip1"), QStringLiteral("0.5"));
    enter(field("ITrip1"), QStringLiteral("0.0005"));  // a fraction of a microampere
    EXPECT_EQ(writesTo(kId11, 2), (std::vector<std::string>{"a2 03 84", "a9 01 f4"}));

    // A modified field is left alone by the refresh until Enter; with hotkeys on it is rewritten.
    QTest::keyClick(field("Vset1"), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field("Vset1"), QStringLiteral("12"));
    ticks(2);
    EXPECT_EQ(field("Vset1")->text(), QStringLiteral("12"));
    w->run(ClassicCmd::Hotkeys);
    ticks(2);
    EXPECT_EQ(field("Vset1")->text(), QStringLiteral("0"));

    // At ten characters of the user's own a typing key first takes back the last edit; Backspace does not.
    // The first key typed replaces the program's text.
    w->run(ClassicCmd::Hotkeys);
    QLineEdit *vset1 = field("Vset1");
    QTest::mouseClick(vset1, Qt::LeftButton);
    vset1->setText(QStringLiteral("123456789"));
    QTest::keyClicks(vset1, QStringLiteral("1234567890"));
    EXPECT_EQ(vset1->text(), QStringLiteral("1234567890"));
    QTest::keyClick(vset1, Qt::Key_Backspace);
    EXPECT_EQ(vset1->text(), QStringLiteral("123456789"));
    QTest::keyClick(vset1, Qt::Key_0);
    QTest::keyClick(vset1, Qt::Key_5);
    EXPECT_EQ(vset1->text(), QStringLiteral("1234567895"));
    w->run(ClassicCmd::Hotkeys);

    // On a one-channel module the entry in B's field writes the only channel, without a switch.
    open(10);
    ticks(1);
    w->run(ClassicCmd::Hotkeys);
    bus->node().takeTrace();
    enter(field("Vset2"), QStringLiteral("50"));
    EXPECT_EQ(writesTo(kId10, 1), (std::vector<std::string>{"a1 00 32"}));
}

TEST_F(TwoChannelTest, SelectionPasswordAndNames)
{
    startProgram(kBus);
    THV720xxx *w = open(9);
    prompts.answerInput(QStringLiteral("b"));
    w->run(ClassicCmd::SelectChannel);
    EXPECT_EQ(w->selectedChannel(), 2);
    EXPECT_EQ(textColour(label("ChLabel02")), QColor(Qt::black));
    EXPECT_EQ(textColour(label("ChLabel01")), QColor(0x80, 0x80, 0x80));
    prompts.clear();
    prompts.answerInput(QStringLiteral("2"));
    w->run(ClassicCmd::SelectChannel);
    EXPECT_EQ(w->selectedChannel(), 2);
    ASSERT_EQ(prompts.messages().size(), 1u);
    EXPECT_EQ(prompts.messages()[0].text, QStringLiteral("Wrong channel has been selected!"));
    EXPECT_EQ(prompts.asked().front().input.text, QStringLiteral("B"));
    EXPECT_EQ(textColour(label("ChLabel02")), QColor(Qt::black));
    prompts.answerInput(std::nullopt);  // Cancel keeps it
    w->run(ClassicCmd::SelectChannel);
    EXPECT_EQ(w->selectedChannel(), 2);
    // The form's keys run the commands.
    prompts.answerInput(QStringLiteral("a"));
    QTest::keyClick(w, Qt::Key_C);
    EXPECT_EQ(w->selectedChannel(), 1);

    // Renaming needs the setup code; the name lives in the module and comes back after a switch.
    QTest::mouseClick(label("ChLabel01"), Qt::LeftButton);
    EXPECT_EQ(label("ChLabel01")->text(), QStringLiteral("Channel A"));
    QToolButton *setup = w->toolButton("ToolButton2");
    EXPECT_FALSE(shown(setup));
    prompts.answerInput(QStringLiteral("Setups"));
    w->run(ClassicCmd::Password);
    EXPECT_TRUE(shown(setup));
    EXPECT_TRUE(setup->isEnabled());
    {
        SetupDialog dialog;
        QTest::mouseClick(setup, Qt::LeftButton);
        EXPECT_EQ(dialog.kind, 10);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(dialog.modal);
    }
    prompts.answerInput(QStringLiteral("Cathode side long"));
    QTest::mouseClick(label("ChLabel01"), Qt::LeftButton);
    ASSERT_FALSE(prompts.asked().empty());
    EXPECT_TRUE(prompts.asked().back().input.freeText) << "the box would replace the proposed name at the first key";
    EXPECT_EQ(label("ChLabel01")->text(), QStringLiteral("Cathode side long"));
    EXPECT_STREQ(w->GetModule()->ChannelNames[0], "Cathode sid");
    open(11);
    EXPECT_EQ(label("ChLabel01")->text(), QStringLiteral("Cathode side long"));  // adopted by the new module
    prompts.answerInput(QStringLiteral("Other"));
    QTest::mouseClick(label("ChLabel01"), Qt::LeftButton);
    open(9);
    EXPECT_EQ(label("ChLabel01")->text(), QStringLiteral("Cathode sid"));
    w->close();
    open(9);
    EXPECT_EQ(label("ChLabel01")->text(), QStringLiteral("Cathode sid"));

    // A wrong password after the right one locks again.
    prompts.answerInput(QStringLiteral("setups"));
    w->run(ClassicCmd::Password);
    EXPECT_FALSE(shown(setup));
    EXPECT_FALSE(setup->isEnabled());
    prompts.answerInput(QStringLiteral("Again"));
    QTest::mouseClick(label("ChLabel01"), Qt::LeftButton);
    EXPECT_EQ(label("ChLabel01")->text(), QStringLiteral("Cathode sid"));
}

TEST_F(TwoChannelTest, DemonstrationBusModuleRefreshesBothChannelsAndTakesASetVoltage)
{
    startProgram(frametest::defaultDescription());
    // Thirteen devices take a while to log on on a loaded machine.
    ASSERT_TRUE(waitFor([] { return HVMainForm->FindModule(QStringLiteral("NIM 10")) != nullptr; }, 30000)) << [] {
        std::string names;
        for (const hvcontrol::MapCell &c : HVMainForm->ModuleMap->cells())
            names += c.name.toStdString() + ";";
        return names;
    }();
    THV720xxx *w = open(10);
    ASSERT_EQ(static_cast<void *>(w->GetModule()), HVMainForm->FindModule(QStringLiteral("NIM 10")));
    ticks(2);
    EXPECT_EQ(field("Umax1")->text(), QStringLiteral("3000"));
    EXPECT_EQ(field("Umax2")->text(), QStringLiteral("3000"));
    EXPECT_FALSE(field("Status1")->text().isEmpty());
    EXPECT_FALSE(field("Status2")->text().isEmpty());
    w->SelectChannel(2);
    prompts.answerInput(QStringLiteral("1500"));
    w->run(ClassicCmd::SetVoltage);
    EXPECT_TRUE(waitFor([&] {
        uint32_t v = 0;
        nim(6, [&](hvsim::Nim2Module &m) { v = m.setVoltage(2); });
        return v == 1500;
    }, 2000));
    ticks(1);  // B
    EXPECT_EQ(field("Vset2")->text(), QStringLiteral("1500"));
}
