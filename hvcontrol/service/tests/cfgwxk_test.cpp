// Two-channel module configuration dialog against simulated NIM modules through the real CAN library.
#include "objbus.h"

#include "service/cfgwxk.h"

#include "access/nim2hp.h"
#include "access/nim2std.h"
#include "families/nim2.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace objbus;
using hvsim::Frame;

Bench *Bench::instance = nullptr;

namespace {

constexpr uint16_t idOf(int address) { return uint16_t(0x200 | address << 3); }

enum Dev { HpTwo = 0, StdTwo, HpOne, Class13, HpSilent };
const char *kDescription =
    "module address=9 class=11 channels=2 vnom=3000 inom=1000\n"
    "module address=10 class=10 channels=2 vnom=3000 inom=3000\n"
    "module address=11 class=11 channels=1 vnom=3000 inom=1000\n"
    "module address=12 class=13 channels=2 vnom=3000 inom=3000\n"
    "module address=14 class=11 channels=2 silent=1\n";

// A window double that can be closed (a closed window's refresh is never restarted).
struct ShownWindow : FakeWindow {
    bool shown = true;
    bool isShown() const override { return shown; }
};
ShownWindow g_stdWindow, g_hpWindow;

// Configuration writes of a frame list: {code, bytes...} on the module identifier.
std::vector<std::vector<uint8_t>> writes(const std::vector<Frame> &frames, uint16_t id, uint8_t code, int len)
{
    std::vector<std::vector<uint8_t>> out;
    for (const Frame &f : frames)
        if (f.id == id && f.len == len && f.data[0] == code)
            out.push_back(bytes(f));
    return out;
}

class CfgNimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = Bench::instance;
        b->prompt.clear();
        b->prompt.setMessageHandler({});
        Services::setModuleWindow(ModuleWindowId::HV720xxx, &g_stdWindow);
        Services::setModuleWindow(ModuleWindowId::HV736xxx, &g_hpWindow);
        for (ShownWindow *w : {&g_stdWindow, &g_hpWindow})
            w->module = nullptr, w->timer.enabled = true, w->shown = true;
        b->bus->node().setTracing(true);
        settledFrames();
    }

    template <class M>
    void bind(M &m, int address, uint8_t deviceClass)
    {
        m.SetIdentifier(idOf(address));
        m.SetDeviceClass(deviceClass);
        (deviceClass == 11 || deviceClass == 12 ? g_hpWindow : g_stdWindow).module = &m;
    }
    void open(TCfgNIM &d, uint8_t kind)
    {
        d.SetModuleKind(kind);
        d.show();
        QCoreApplication::processEvents();
    }
    void enter(TCfgNIM &d, const char *text)
    {
        d.Edit1->setText(QString::fromLatin1(text));
        d.Edit1KeyPress(13);
    }
    std::vector<Frame> settledFrames() { return programFramesUpToMarker(); }
    static std::vector<Qt::CheckState> checks(const QListWidget *list)
    {
        std::vector<Qt::CheckState> out;
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->item(i)->checkState());
        return out;
    }

    Bench *b = nullptr;
};

TEST_F(CfgNimTest, FormAsCreated)
{
    TCfgNIM d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Configurations of WXK"));
    EXPECT_EQ(d.ComboBox1->count(), 2);
    EXPECT_EQ(d.ComboBox1->itemText(1), QStringLiteral("bitmask of the auto start function"));
    EXPECT_EQ(d.CheckListBox1->count(), 4);
    EXPECT_EQ(d.CheckListBox2->item(3)->text(), QStringLiteral("activate auto start"));
    EXPECT_TRUE(d.Edit2->isHidden());
    EXPECT_EQ(d.Button1->text(), QStringLiteral("&Cancel"));
    EXPECT_EQ(d.Button2->text(), QStringLiteral("&Ok"));
    EXPECT_EQ(d.Timer1->interval(), 1000);
    EXPECT_FALSE(d.Timer1->isActive());
}

TEST_F(CfgNimTest, HighPrecisionBitRate)
{
    THVNIM2HP m;
    bind(m, 9, 11);
    TCfgNIM d;
    open(d, 11);
    EXPECT_TRUE(d.Timer1->isActive());
    EXPECT_EQ(d.ComboBox1->currentIndex(), 0);
    d.Timer1Timer();
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("125"));
    EXPECT_FALSE(g_hpWindow.timer.enabled);  // the window's refresh stays stopped while polling
    const uint16_t id = idOf(9);

    // The module's own rate: nothing but the read.
    settledFrames();
    enter(d, "125");
    auto frames = settledFrames();
    EXPECT_TRUE(writes(frames, id, 0xDC, 3).empty());
    EXPECT_FALSE(frames.empty());

    // "0100" is 100: written after the differing read, then a pause of 500 ms, then read back.
    QElapsedTimer clock;
    clock.start();
    enter(d, "0100");
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_EQ(writes(settledFrames(), id, 0xDC, 3), (std::vector<std::vector<uint8_t>>{{0xDC, 0x00, 0x64}}));
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("100"));
    b->bus->withDevice<hvsim::Nim2HpModule>(HpTwo, [](hvsim::Nim2HpModule &s) { EXPECT_EQ(s.bitRate(), 100); });

    // Not in the list: the box, nothing written, the module's rate shown again.
    enter(d, "75");
    EXPECT_TRUE(writes(settledFrames(), id, 0xDC, 3).empty());
    ASSERT_EQ(b->prompt.messages().size(), 1u);
    EXPECT_EQ(b->prompt.messages()[0].text, QStringLiteral("Wrong bitrate, only 20, 50, 100, 125 or 250 kbit/s allowed!"));
    EXPECT_EQ(b->prompt.messages()[0].caption, QStringLiteral("ovraHVM"));
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("100"));

    // Typing stops the poll, and the first key replaces the rate shown; a refresh leaves the typed text alone.
    // Enter in the field writes (here: nothing differs) and starts the poll again.
    QTest::keyClick(d.Edit1, Qt::Key_End);
    QTest::keyClick(d.Edit1, Qt::Key_1);
    EXPECT_FALSE(d.Timer1->isActive());
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("1"));
    d.Timer1Timer();
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("1"));
    QTest::keyClicks(d.Edit1, QStringLiteral("00"));
    QTest::keyClick(d.Edit1, Qt::Key_Return);
    EXPECT_TRUE(d.Timer1->isActive());
    EXPECT_TRUE(writes(settledFrames(), id, 0xDC, 3).empty());
    // A text that is no number writes nothing and leaves the poll stopped.
    d.Edit1KeyPress('1');
    b->prompt.clear();
    enter(d, "12a");
    EXPECT_TRUE(writes(settledFrames(), id, 0xDC, 3).empty());
    EXPECT_EQ(b->prompt.messages().size(), 1u);
    EXPECT_FALSE(d.Timer1->isActive());
    // Ok with such a text keeps the dialog open.
    d.Button2Click();
    EXPECT_TRUE(d.isVisible());

    enter(d, "125");
    EXPECT_TRUE(d.Timer1->isActive());
    d.Button1->click();
    EXPECT_FALSE(d.Timer1->isActive());
    EXPECT_TRUE(g_hpWindow.timer.enabled);  // restarted on close
}

TEST_F(CfgNimTest, StandardBitRateIsNotReadableButWritable)
{
    THVNIM2Std m;
    bind(m, 10, 10);
    m.SetBitRate(250);
    TCfgNIM d;
    open(d, 10);
    d.Timer1Timer();
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("Not readable!"));
    EXPECT_FALSE(g_stdWindow.timer.enabled);
    settledFrames();
    QElapsedTimer clock;
    clock.start();
    enter(d, "125");
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_EQ(writes(settledFrames(), idOf(10), 0xDC, 3), (std::vector<std::vector<uint8_t>>{{0xDC, 0x00, 0x7D}}));
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("125"));
    d.Timer1Timer();
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("Not readable!"));

    // The masks of a standard module: B's list shows, a change of B alone writes B alone.
    d.ComboBox1->setCurrentIndex(1);
    EXPECT_FALSE(d.CheckListBox2->isHidden());
    d.CheckListBox2->item(0)->setCheckState(Qt::Checked);
    settledFrames();
    d.Edit1KeyPress(13);
    const auto frames = settledFrames();
    EXPECT_TRUE(writes(frames, idOf(10), 0xB9, 2).empty());
    EXPECT_EQ(writes(frames, idOf(10), 0xBA, 2), (std::vector<std::vector<uint8_t>>{{0xBA, 0x01}}));
    d.close();
    EXPECT_TRUE(g_stdWindow.timer.enabled);
}

TEST_F(CfgNimTest, AutoStartMasksOfBothChannels)
{
    THVNIM2HP m;
    bind(m, 9, 11);
    m.SetChannel(1);
    m.SetAutoStartMask(0x05);
    m.SetChannel(2);
    m.SetAutoStartMask(0x08);
    // The module object addresses channel B when the dialog starts: every switch is undone.
    TCfgNIM d;
    open(d, 11);
    d.ComboBox1->setCurrentIndex(1);
    EXPECT_EQ(m.GetChannel(), 2);
    EXPECT_TRUE(d.Edit1->isHidden());
    EXPECT_TRUE(d.Edit2->isHidden());
    EXPECT_FALSE(d.StaticText1->isHidden());
    EXPECT_FALSE(d.StaticText2->isHidden());
    EXPECT_FALSE(d.CheckListBox2->isHidden());
    EXPECT_EQ(checks(d.CheckListBox1), (std::vector<Qt::CheckState>{Qt::Checked, Qt::Unchecked, Qt::Checked, Qt::Unchecked}));
    EXPECT_EQ(checks(d.CheckListBox2), (std::vector<Qt::CheckState>{Qt::Unchecked, Qt::Unchecked, Qt::Unchecked, Qt::Checked}));

    // Unchanged masks: no write.
    const uint16_t id = idOf(9);
    settledFrames();
    d.Edit1KeyPress(13);
    auto frames = settledFrames();
    EXPECT_TRUE(writes(frames, id, 0xB9, 2).empty());
    EXPECT_TRUE(writes(frames, id, 0xBA, 2).empty());

    // One item of channel A changed (a greyed item counts as unchecked): only A's new byte is written.
    d.CheckListBox1->item(2)->setCheckState(Qt::Unchecked);
    d.CheckListBox1->item(1)->setCheckState(Qt::PartiallyChecked);
    QElapsedTimer clock;
    clock.start();
    d.Edit1KeyPress(13);
    EXPECT_GE(clock.elapsed(), 500);
    frames = settledFrames();
    EXPECT_EQ(writes(frames, id, 0xB9, 2), (std::vector<std::vector<uint8_t>>{{0xB9, 0x01}}));
    EXPECT_TRUE(writes(frames, id, 0xBA, 2).empty());
    EXPECT_EQ(m.GetChannel(), 2);
    b->bus->withDevice<hvsim::Nim2HpModule>(HpTwo, [](hvsim::Nim2HpModule &s) {
        EXPECT_EQ(s.autoStart(1), 0x01);
        EXPECT_EQ(s.autoStart(2), 0x08);
    });

    // The poll reads both masks into the carriers.
    d.Timer1Timer();
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("1"));
    EXPECT_EQ(d.Edit2->text(), QStringLiteral("8"));

    // Back to the bit rate: the lists go, the rate field comes back.
    d.ComboBox1->setCurrentIndex(0);
    EXPECT_TRUE(d.CheckListBox1->isHidden());
    EXPECT_TRUE(d.StaticText2->isHidden());
    EXPECT_FALSE(d.Edit1->isHidden());
    EXPECT_EQ(d.Label1->text(), QStringLiteral("kbit/s"));
    d.close();
}

TEST_F(CfgNimTest, OneChannelModuleShowsAndWritesOnlyChannelA)
{
    THVNIM2HP m;
    bind(m, 11, 11);
    TCfgNIM d;
    open(d, 11);
    d.ComboBox1->setCurrentIndex(1);
    EXPECT_FALSE(d.CheckListBox1->isHidden());
    EXPECT_TRUE(d.CheckListBox2->isHidden());
    EXPECT_TRUE(d.StaticText2->isHidden());
    d.CheckListBox1->item(3)->setCheckState(Qt::Checked);
    d.CheckListBox2->item(3)->setCheckState(Qt::Checked);
    settledFrames();
    d.Button2Click();
    const auto frames = settledFrames();
    EXPECT_EQ(writes(frames, idOf(11), 0xB9, 2), (std::vector<std::vector<uint8_t>>{{0xB9, 0x08}}));
    EXPECT_TRUE(writes(frames, idOf(11), 0xBA, 2).empty());
    EXPECT_FALSE(d.isVisible());
}

TEST_F(CfgNimTest, ClosingRestartsTheKindsWindowOnlyWhileItIsShown)
{
    THVNIM2Std m;
    bind(m, 12, 13);
    {
        TCfgNIM d;
        open(d, 13);
        d.Timer1Timer();
        EXPECT_FALSE(g_stdWindow.timer.enabled);
        EXPECT_TRUE(g_hpWindow.timer.enabled);
        d.close();
        EXPECT_TRUE(g_stdWindow.timer.enabled);
    }
    {
        TCfgNIM d;
        open(d, 13);
        d.Timer1Timer();
        g_stdWindow.shown = false;
        d.close();
        EXPECT_FALSE(g_stdWindow.timer.enabled);
    }
    // Another kind, or a window without a module: the poll and the write do nothing.
    g_stdWindow.module = nullptr;
    for (uint8_t kind : {uint8_t(13), uint8_t(7)}) {
        TCfgNIM d;
        open(d, kind);
        settledFrames();
        d.Timer1Timer();
        enter(d, "250");
        EXPECT_TRUE(settledFrames().empty()) << int(kind);
        EXPECT_EQ(d.Edit1->text(), QStringLiteral("250"));
        d.close();
    }
}

// A second window opens the dialog while it is open: the first window's refresh, paused for the dialog, runs
// again on close as well as the second one's.
TEST_F(CfgNimTest, ClosingRestartsEveryWindowThatOpenedIt)
{
    THVNIM2Std standard;
    bind(standard, 12, 13);
    THVNIM2HP precision;
    bind(precision, 9, 11);
    TCfgNIM d;
    open(d, 13);
    d.Timer1Timer();
    open(d, 11);
    d.Timer1Timer();
    EXPECT_FALSE(g_stdWindow.timer.enabled);
    EXPECT_FALSE(g_hpWindow.timer.enabled);
    d.close();
    EXPECT_TRUE(g_stdWindow.timer.enabled);
    EXPECT_TRUE(g_hpWindow.timer.enabled);
}

TEST_F(CfgNimTest, SilentModuleAsksOneBoxAtATime)
{
    THVNIM2HP m;
    bind(m, 14, 11);
    TCfgNIM d;
    open(d, 11);
    // Each box stays open for longer than a poll interval; no further poll may start meanwhile.
    int open = 0, most = 0, boxes = 0;
    b->prompt.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QStringLiteral("Communication error!"))
            return platform::NoButton;
        ++boxes;
        most = std::max(most, ++open);
        // A change of item while the box is open would poll again: it has to pass by.
        if (boxes == 1)
            d.ComboBox1->setCurrentIndex(1);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        --open;
        return platform::Abort;
    });
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    d.close();
    b->prompt.setMessageHandler({});
    EXPECT_GE(boxes, 1);
    EXPECT_EQ(most, 1);
    EXPECT_GT(d.skippedPolls(), 0);
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir config;
    qputenv("OVRA_CONFIG_DIR", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::AddGlobalTestEnvironment(new Bench(kDescription));
    return RUN_ALL_TESTS();
}
