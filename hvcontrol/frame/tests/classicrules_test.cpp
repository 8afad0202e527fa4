// The rules the classic windows share, family by family, against the simulator: the row entry writes its
// own row, a box whose module left the list or whose read failed writes nothing, Cancel in any value box,
// the device-information box, activation, the order of a tick's reads and its period beside the running
// main window, the reset and save frames, help, and numbers under a comma locale.
#include "classicfixture.h"
#include "ui/resolution.h"

#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QTest>
#include <algorithm>
#include <clocale>

using namespace hvcontrol;
using namespace classictest;
using frametest::waitFor;

namespace {

// Devices in order: 0 class 0 @7, 1 class 1 @2, 2 class 6 @4 (channels 0 and 1 at 2000 V, channel 2 at
// 1000 V), 3 class 3 @3, 4 class 7 @5, 5 class 0 @12.
const char *kFamiliesBus =
    "module address=7  class=0 channels=16 vnom=3000 inom=1000 ramp=instant\n"
    "module address=2  class=1 vnom=3000 inom=1000 ramp=instant\n"
    "module address=4  class=6 vnom=3000 inom=1000 chvnom=2000,2000,1000 chinom=1000,1000,1000,250 ramp=instant\n"
    "module address=3  class=3 channels=8 vnom=3000 inom=4000 ramp=instant\n"
    "module address=5  class=7 channels=8 vnom=3000 inom=3000 ramp=instant\n"
    "module address=12 class=0 channels=16 vnom=3000 inom=1000 ramp=instant\n";

// The scripted boxes, with a hook that runs while an input box is open (what happens meanwhile).
class HookedPrompt : public platform::ScriptedPrompt {
public:
    std::optional<QString> input(const platform::InputRequest &request) override
    {
        if (onInput)
            onInput();
        return ScriptedPrompt::input(request);
    }
    std::function<void()> onInput;
};

// Answers the extended device-information request {0x12, 0x80} of the module at one address.
class ExtendedInfoPeer : public hvsim::Device {
public:
    explicit ExtendedInfoPeer(int address) : m_address(address) {}
    void onFrame(const hvsim::Frame &f, hvsim::BusPort &bus) override
    {
        if (!f.remote && f.len == 2 && f.data[0] == 0x12 && f.data[1] == 0x80 && ((f.id >> 3) & 0x3F) == m_address)
            bus.send(hvsim::Frame::make(uint16_t(f.id & 0x7FE), {0x12, 0x80, 0, 0, 6, 8}));
    }

private:
    int m_address;
};

class RulesFixture : public ClassicFixture {
protected:
    void SetUp() override
    {
        ClassicFixture::SetUp();
        platform::setPrompt(&hooked);
        platform::test::failOnUnaskedCommunicationError(hooked);
    }
    void TearDown() override
    {
        platform::setPrompt(&prompts);
        ClassicFixture::TearDown();
    }
    // The frames the program sent while f ran (requests and writes), oldest first.
    // The frames the simulator received while f ran; with a predicate, also those still on their way until
    // it holds (a frame written without an answer may reach the simulator after f returned).
    std::vector<hvsim::Frame> framesDuring(const std::function<void()> &f,
                                           const std::function<bool(const std::vector<hvsim::Frame> &)> &until = {})
    {
        bus->node().setTracing(true);
        bus->node().takeTrace();
        f();
        std::vector<hvsim::Frame> r;
        auto take = [&] {
            for (const hvsim::BusNode::TraceEntry &e : bus->node().takeTrace())
                if (!e.sent)
                    r.push_back(e.frame);
        };
        take();
        if (until)
            waitFor([&] { take(); return until(r); }, 5000);
        bus->node().setTracing(false);
        return r;
    }
    static QString codes(const std::vector<hvsim::Frame> &frames)
    {
        QStringList l;
        for (const hvsim::Frame &f : frames)
            l << QString::number(f.data[0], 16);
        return l.join(' ');
    }
    // Position of the first read of a page (1 or 2) whose first byte, channel bits masked off, is code
    // (-1: none).
    static int firstOf(const std::vector<hvsim::Frame> &frames, int page, uint8_t code, uint8_t mask = 0xF0)
    {
        const uint16_t idBits = page == 1 ? 1 : 3;
        for (size_t i = 0; i < frames.size(); ++i)
            if ((frames[i].id & 3) == idBits && (frames[i].data[0] & mask) == code)
                return int(i);
        return -1;
    }
    // The window of each family of kFamiliesBus on its module, with the module's simulator device.
    struct Window {
        ClassicModuleWindow *window;
        int address;
        size_t device;
    };
    static std::vector<Window> familyWindows()
    {
        return {{HV638xxx, 7, 0}, {HV639xxx, 2, 1}, {HV650xxx, 4, 2}, {HV639xx3, 3, 3}, {HV658xxx, 5, 4}};
    }
    HookedPrompt hooked;
};

}  // namespace

TEST_F(RulesFixture, RowEntryWritesTheChannelOfItsOwnRowInEveryFamily)
{
    startProgram(kFamiliesBus);
    // Typed in row 5's current field, row 7 pressed meanwhile (the focus stays in the field), then Enter.
    auto enterInRow5 = [&](ClassicModuleWindow *w, const QString &text) {
        if (w->hotkeyMode())
            w->run(ClassicCmd::Hotkeys);
        w->show();
        w->ITrip[4]->setFocus();
        w->ITrip[4]->setText(QString());
        QTest::keyClicks(w->ITrip[4], text);
        QTest::mouseClick(w->Panel[6], Qt::LeftButton);
        EXPECT_EQ(w->selectedChannel(), 6);
        QTest::keyClick(w->ITrip[4], Qt::Key_Return);
        w->hide();
    };
    struct Case {
        ClassicModuleWindow *window;
        int address;
        size_t device;
        double amperes;
        bool setCurrent;  // the row's second current is the set current (else the trip threshold)
    };
    // Half the nominal current or so, typed in the unit the row shows.
    const Case cases[] = {
        {HV639xxx, 2, 1, 0.5e-3, false},
        {HV650xxx, 4, 2, 500e-6, true},
        {HV639xx3, 3, 3, 1e-3, false},
        {HV658xxx, 5, 4, 1.5e-3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window->objectName().toStdString());
        openWindow(c.window, c.address);
        auto current = [&](int ch) {
            uint32_t v = 0;
            sim(c.device, [&](hvsim::ClassicModule &m) { v = c.setCurrent ? m.setCurrent(ch) : m.currentTrip(ch); });
            return v;
        };
        const uint32_t row5 = current(4), row7 = current(6);
        const double shown = displayExponent(Quantity::Current, c.window->adapter()->deviceClass());
        enterInRow5(c.window, QString::number(inUnit(c.amperes, 0, shown), 'g', 12));
        EXPECT_TRUE(waitFor([&] { return current(4) != row5; }, 2000));
        QTest::qWait(50);
        EXPECT_EQ(current(6), row7);
    }
}

TEST_F(RulesFixture, ABoxWhoseModuleLeftTheListWritesNothingAndCancelInAnyBoxIsSilent)
{
    startProgram(kFamiliesBus);
    const std::vector<Window> windows = familyWindows();
    const ClassicCmd commands[] = {ClassicCmd::Ramp,     ClassicCmd::SetVoltage, ClassicCmd::CurrentTrip,
                                   ClassicCmd::VoltageAll, ClassicCmd::CurrentTripAll, ClassicCmd::Filter};
    struct Values {
        uint32_t vset, iset, trip, ramp;
        int rampWrites;
        uint16_t filter;
        bool operator==(const Values &) const = default;
    };
    auto values = [&](size_t device) {
        Values v{};
        sim(device, [&](hvsim::ClassicModule &m) {
            v = {m.setVoltage(0), m.setCurrent(0), m.currentTrip(0), m.ramp24(), m.rampWriteLength(), m.filter()};
        });
        return v;
    };
    for (const Window &win : windows) {
        SCOPED_TRACE(win.window->objectName().toStdString());
        for (ClassicCmd cmd : commands) {
            SCOPED_TRACE(int(cmd));
            openWindow(win.window, win.address);
            win.window->SelectChannel(0);
            const Values before = values(win.device);
            hooked.clear();
            hooked.onInput = [&] { win.window->clearModule(); };
            hooked.answerInput(QStringLiteral("1"));
            win.window->run(cmd);
            hooked.onInput = nullptr;
            // The module is gone once a box was open: nothing is written and nothing is said.
            EXPECT_TRUE(hooked.messages().empty()) << hooked.messageTexts().join('|').toStdString();
            if (!hooked.asked().empty())
                EXPECT_EQ(win.window->shownCommandObject(), nullptr);
            QTest::qWait(30);
            EXPECT_TRUE(values(win.device) == before);
        }
    }

    // Cancel (or Escape) in any value box of any family, the all-channel boxes included, is no wrong
    // value: it writes nothing and says nothing.
    for (const Window &win : windows) {
        SCOPED_TRACE(win.window->objectName().toStdString());
        openWindow(win.window, win.address);
        win.window->SelectChannel(0);
        for (ClassicCmd cmd : commands) {
            SCOPED_TRACE(int(cmd));
            hooked.clear();
            hooked.answerInput(std::nullopt);
            const Values before = values(win.device);
            win.window->run(cmd);
            EXPECT_TRUE(hooked.messages().empty()) << hooked.messageTexts().join('|').toStdString();
            QTest::qWait(30);
            EXPECT_TRUE(values(win.device) == before);
        }
    }
}

// A module may latch a status word a tick or more after its row reports the event: the word's label follows
// within a tick or two of the latch, whichever tick it comes in, in every family and for each of the three
// latched words.
TEST_F(RulesFixture, AStatusWordLatchedTicksAfterItsRowShowsTheEventFollowsWithinATick)
{
    startProgram(kFamiliesBus);
    const std::vector<Window> windows = familyWindows();
    struct Latch {
        uint16_t rowBit;
        int word;
    };
    const Latch latches[] = {{0x0001, 3}, {0x4000, 2}, {0x8000, 1}};
    const QString none = QStringLiteral("0x0000");
    for (const Window &win : windows) {
        ClassicModuleWindow *w = win.window;
        SCOPED_TRACE(w->objectName().toStdString());
        openWindow(w, win.address);
        for (const Latch &l : latches) {
            SCOPED_TRACE(l.word);
            QLabel *label = w->ErrValue[size_t(l.word - 1)];
            if (!label || label->isHidden())
                continue;  // the family shows no such word
            // Twice: the second event, after the first is gone and its latch reset, is awaited as well.
            for (int round = 0; round < 2; ++round) {
                ticks(w, 16);
                ASSERT_EQ(label->text(), none);
                // Channel 1's row reports the event for a whole pass and more; its word is not latched yet.
                sim(win.device, [&](hvsim::ClassicModule &m) { m.setStatusBits(0, l.rowBit); });
                ticks(w, 20);
                EXPECT_EQ(label->text(), none);
                // The latch comes now, many ticks after the row first showed the event.
                sim(win.device, [&](hvsim::ClassicModule &m) { m.setGroupStatus(l.word, 0x0001); });
                ticks(w, 2);
                EXPECT_EQ(label->text(), QStringLiteral("0x0001")) << "round " << round;
                sim(win.device, [&](hvsim::ClassicModule &m) {
                    m.setStatusBits(0, 0);
                    m.setGroupStatus(l.word, 0);
                });
                w->ShowGroupStatus(l.word);
            }
        }
    }
}

TEST_F(RulesFixture, ARampWhoseFormCannotBeReadIsNotWritten)
{
    startProgram(kFamiliesBus);
    // The module of the window with per-channel nominal values answers nothing sensible from the start:
    // its release was never read, so the form of the ramp (16 or 24 bits) is unknown.
    sim(3, [](hvsim::ClassicModule &m) { m.faults.corrupt = true; });
    platform::test::answerCommunicationErrors(hooked, platform::Abort);
    THV639xx3 *w = openWindow(HV639xx3, 3);
    hooked.clear();
    hooked.answerInput(QStringLiteral("2.5"));
    w->run(ClassicCmd::Ramp);
    sim(3, [](hvsim::ClassicModule &m) { m.faults.corrupt = false; });
    QTest::qWait(100);
    sim(3, [](hvsim::ClassicModule &m) { EXPECT_EQ(m.rampWriteLength(), 0); });
    // Answered: 2.5 % per second of a module above release 3.1 is the 24-bit value 250000.
    hooked.answerInput(QStringLiteral("2.5"));
    w->run(ClassicCmd::Ramp);
    EXPECT_TRUE(simShows(3, [](hvsim::ClassicModule &m) { return m.rampWriteLength() == 4 && m.ramp24() == 250000; }));
}

TEST_F(RulesFixture, AChannelWhoseNominalValuesFailedKeepsItsColumn)
{
    startProgram(kFamiliesBus);
    THV650xxx *w = openWindow(HV650xxx, 4);
    ticks(w, 8);  // a whole pass: channel 7 (3000 V) was read last
    const QString shown = w->Vnom[2]->text();
    const QString set = w->Vset[2]->text();
    ASSERT_FALSE(shown.isEmpty());
    sim(2, [](hvsim::ClassicModule &m) { m.faults.corrupt = true; });
    platform::test::answerCommunicationErrors(hooked, platform::Abort);
    ticks(w, 3);  // rows 1 to 3 with every read failing
    sim(2, [](hvsim::ClassicModule &m) { m.faults.corrupt = false; });
    EXPECT_EQ(w->Vnom[2]->text(), shown);
    EXPECT_EQ(w->Vset[2]->text(), set);
}

TEST_F(RulesFixture, DeviceInformationAsksTheExtendedRequestOnlyWhereTheFamilyDoes)
{
    startProgram(kFamiliesBus);
    struct Case {
        ClassicModuleWindow *window;
        int address;
        bool extended;
        const char *text;
    };
    // A peer answers the extended request for the module at address 4 only ("ZXT"); the classic modules
    // themselves leave it unanswered ("ZXR").
    bus->node().addDevice(std::make_unique<ExtendedInfoPeer>(4));
    const Case cases[] = {
        {HV638xxx, 7, true, "Device: %1    Firmware release: %2    Channel number: 16    ZXR: 7"},
        {HV639xxx, 2, false, "Device: %1    Firmware release: %2    Channel number: 8    ZXR: 2"},
        {HV650xxx, 4, true, "Device: %1    Firmware release: %2    Channel number: 8    ZXT: 4"},
        {HV639xx3, 3, false, "Device: %1    Firmware release: %2    Channel number: 8    ZXR: 3"},
        {HV658xxx, 5, true, "Device: %1    Firmware release: %2    Channel number: 8    ZXR: 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window->objectName().toStdString());
        openWindow(c.window, c.address);
        const access::HVDeviceInfo info = c.window->adapter()->deviceInfo();
        hooked.clear();
        const std::vector<hvsim::Frame> sent = framesDuring([&] { c.window->run(ClassicCmd::DeviceInfo); });
        const bool asked = std::any_of(sent.begin(), sent.end(), [](const hvsim::Frame &f) {
            return f.len == 2 && f.data[0] == 0x12 && f.data[1] == 0x80;
        });
        EXPECT_EQ(asked, c.extended) << codes(sent).toStdString();
        ASSERT_EQ(hooked.messages().size(), 1u);
        EXPECT_EQ(hooked.messages()[0].caption, QStringLiteral("Device information of HV module"));
        EXPECT_EQ(hooked.messages()[0].text.toStdString(),
                  QString::fromLatin1(c.text).arg(QString::fromLatin1(info.serial), QString::fromLatin1(info.release)).toStdString());
    }
}

TEST_F(RulesFixture, ActivationShowsTheShownModuleInTheSelectorAndEndsTyping)
{
    startProgram(kFamiliesBus);
    THV638xxx *w = open(7);
    w->run(ClassicCmd::Hotkeys);  // typing needs the selector enabled
    QLineEdit *edit = w->MBox->lineEdit();
    ASSERT_NE(edit, nullptr);
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("ZXR 1"));
    ASSERT_TRUE(w->selectorEditing());
    w->activateNow();
    EXPECT_FALSE(w->selectorEditing());
    EXPECT_EQ(w->MBox->currentText(), QStringLiteral("ZXR 07"));
    EXPECT_EQ(w->GetModule(), static_cast<void *>(HVMainForm->FindModule(QStringLiteral("ZXR 07"))));
}

TEST_F(RulesFixture, ATickReadsTheRowInTheOrderOfItsFamily)
{
    startProgram(kFamiliesBus);
    // Per-channel nominal values, trip threshold: the measured current, then the threshold.
    THV639xx3 *m3 = openWindow(HV639xx3, 3);
    // Measured current: 0x90 on page 1; trip threshold: 0x80 on page 2.
    std::vector<hvsim::Frame> tick = framesDuring([&] { ticks(m3, 1); });
    EXPECT_LT(firstOf(tick, 1, 0x90), firstOf(tick, 2, 0x80)) << codes(tick).toStdString();
    EXPECT_GE(firstOf(tick, 1, 0x90), 0) << codes(tick).toStdString();
    // 24-bit set current: the set current (0xA0, page 2) before the measured current; the device
    // information (0xE0) read twice; the filter (0xF0) before the general status (0xC0).
    THV658xxx *m7 = openWindow(HV658xxx, 5);
    tick = framesDuring([&] { ticks(m7, 1); });
    const QString seen = codes(tick);
    EXPECT_LT(firstOf(tick, 2, 0xA0), firstOf(tick, 1, 0x90)) << seen.toStdString();
    EXPECT_GE(firstOf(tick, 2, 0xA0), 0) << seen.toStdString();
    EXPECT_EQ(std::count_if(tick.begin(), tick.end(), [](const hvsim::Frame &f) { return (f.id & 3) == 1 && f.data[0] == 0xE0; }), 2)
        << seen.toStdString();
    EXPECT_LT(firstOf(tick, 1, 0xF0, 0xFF), firstOf(tick, 1, 0xC0, 0xFF)) << seen.toStdString();
    EXPECT_GE(firstOf(tick, 1, 0xF0, 0xFF), 0) << seen.toStdString();
    EXPECT_EQ(tick.size(), 13u) << seen.toStdString();
}

TEST_F(RulesFixture, EachWindowTicksAtItsPeriodBesideTheRunningMainWindow)
{
    startProgram(kFamiliesBus);
    ASSERT_TRUE(HVMainForm->LogOnTimer->isActive());
    struct Case {
        ModuleWindow *window;
        int address;
        int periodMs;
    };
    const Case cases[] = {{HV638xxx, 7, 60}, {HV639xxx, 2, 100}, {HV650xxx, 4, 120}, {HV639xx3, 3, 100}, {HV658xxx, 5, 120}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window->objectName().toStdString());
        openWindow(c.window, c.address);
        // The log-on scan at its fastest, as after an announcement.
        HVMainForm->LogOnTimer->setInterval(20);
        std::vector<qint64> at;
        QElapsedTimer clock;
        clock.start();
        // One general-status read falls into the measured ticks, after the tenth tick at a moment when the
        // window's next tick is due within half a period; what it leaves behind is noted around the program's
        // own handler, the window's timer included.
        bool statusRead = false;
        int dueBefore = -1, dueAfter = -1;
        size_t ticksBeforeRead = 0, ticksAfterRead = 0;
        int logOnAfterRead = 0, statusPeriodAfterRead = 0;
        // The read comes from a timer event, as the general-status timer's own does, at a moment the test picks.
        QTimer statusTimer;
        statusTimer.setInterval(1);
        QObject::connect(&statusTimer, &QTimer::timeout, [&] {
            const int due = c.window->TimerHVChRefresh->remainingTime();
            if (statusRead || due <= 0 || due > c.periodMs / 2)
                return;  // the next turn of the event loop
            statusRead = true;
            dueBefore = due;
            ticksBeforeRead = at.size();
            HVMainForm->GesStatTimerTimer();
            dueAfter = c.window->TimerHVChRefresh->remainingTime();
            ticksAfterRead = at.size();
            logOnAfterRead = HVMainForm->LogOnTimer->interval();
            statusPeriodAfterRead = HVMainForm->GesStatTimer->interval();
            HVMainForm->GesStatTimer->stop();
            statusTimer.stop();
        });
        const QMetaObject::Connection tickSeen = QObject::connect(c.window->TimerHVChRefresh, &QTimer::timeout, [&] {
            at.push_back(clock.elapsed());
            if (at.size() == 10)
                statusTimer.start();
        });
        c.window->TimerHVChRefresh->start(c.periodMs);
        waitFor([&] { return at.size() >= 21 && statusRead && at.size() > ticksAfterRead; }, 20000);
        c.window->TimerHVChRefresh->stop();
        HVMainForm->GesStatTimer->stop();
        statusTimer.stop();
        QObject::disconnect(tickSeen);
        ASSERT_GE(at.size(), 21u);
        // The read ran between the ticks and did its work: its next tick 15 s on, the log-on scan slowed.
        ASSERT_TRUE(statusRead) << "no general-status read between the ticks";
        ASSERT_GT(at.size(), ticksAfterRead) << "no tick after the general-status read";
        EXPECT_EQ(statusPeriodAfterRead, 15000);
        EXPECT_EQ(logOnAfterRead, 1000);
        // It leaves the window's timer as it was: the tick due before the read is due no later after it (a
        // timer started again by the read would be due a whole period on). The read of modules that answer
        // turns no event loop, so no tick comes inside it, and the time left can only have shrunk, whatever
        // the machine's delays.
        ASSERT_EQ(ticksAfterRead, ticksBeforeRead) << "the window ticked inside the read";
        EXPECT_LE(dueAfter, dueBefore) << "the window's tick was due in " << dueBefore << " ms before the read and in "
                                       << dueAfter << " ms after it";
        // The median of the periods: a loaded machine may delay a tick now and then, not every one.
        std::vector<qint64> periods;
        for (size_t i = 1; i < at.size(); ++i)
            periods.push_back(at[i] - at[i - 1]);
        std::sort(periods.begin(), periods.end());
        const qint64 median = periods[periods.size() / 2];
        EXPECT_LE(median, c.periodMs * 11 / 10) << "median " << median;
        EXPECT_GE(median, c.periodMs * 9 / 10) << "median " << median;
    }
}

TEST_F(RulesFixture, ResetSaveAndHelpFrames)
{
    startProgram(kFamiliesBus);
    THV638xxx *w = open(7);
    // The safety-loop reset of the 16-channel modules: three control writes (safety loop, kill enable,
    // hardware voltage limit).
    int before = 0;
    sim(0, [&](hvsim::ClassicModule &m) { before = m.controlWrites(); });
    w->run(ClassicCmd::ResetSafety);
    EXPECT_TRUE(simShows(0, [&](hvsim::ClassicModule &m) { return m.controlWrites() == before + 3; }));

    // Saving: the general frame {0xC8} on identifier 4 before the progress dialog, {0xC4} when it closes.
    auto hasGeneral = [](const std::vector<hvsim::Frame> &frames, uint8_t code) {
        return std::any_of(frames.begin(), frames.end(),
                           [&](const hvsim::Frame &f) { return f.id == 4 && f.len == 1 && f.data[0] == code; });
    };
    const std::vector<hvsim::Frame> sent = framesDuring(
        [&] {
            QTimer::singleShot(50, [] {
                if (QWidget *d = QApplication::activeModalWidget())
                    d->close();
            });
            w->run(ClassicCmd::SaveAll);
        },
        [&](const std::vector<hvsim::Frame> &frames) { return hasGeneral(frames, 0xC4); });
    auto general = [&](uint8_t code) {
        return std::find_if(sent.begin(), sent.end(),
                            [&](const hvsim::Frame &f) { return f.id == 4 && f.len == 1 && f.data[0] == code; });
    };
    EXPECT_NE(general(0xC8), sent.end()) << codes(sent).toStdString();
    EXPECT_NE(general(0xC4), sent.end()) << codes(sent).toStdString();
    EXPECT_LT(general(0xC8), general(0xC4));

    // F1 opens the help in every classic window (without a help file: the notice).
    for (ModuleWindow *win : std::initializer_list<ModuleWindow *>{HV638xxx, HV639xxx, HV650xxx, HV639xx3, HV658xxx}) {
        SCOPED_TRACE(win->objectName().toStdString());
        hooked.clear();
        win->show();
        QTest::keyClick(win, Qt::Key_F1);
        win->hide();
        ASSERT_EQ(hooked.messages().size(), 1u);
        EXPECT_TRUE(hooked.messages()[0].text.startsWith(QStringLiteral("No help file is installed")));
    }
}

TEST_F(RulesFixture, NumbersUnderACommaLocale)
{
    startProgram(kFamiliesBus);
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not generated";
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The record line's temperature: 23.4 degrees are "23,40" under the comma locale, not "23,00".
    THV638xxx *w = open(7);
    QDir().mkpath(QStringLiteral("Data"));
    w->run(ClassicCmd::Statistic);
    hooked.answerFile(QDir::current().filePath(QStringLiteral("Data/comma.txt")));
    w->run(ClassicCmd::SaveMeasurement);
    ticks(32);
    std::setlocale(LC_NUMERIC, previous.c_str());
    const QStringList lines =
        QString::fromLocal8Bit(frametest::readFile(QStringLiteral("Data/comma.txt"))).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    const QStringList fields = lines[0].split(';');
    ASSERT_GE(fields.size(), 3);
    const QString temperature = fields[fields.size() - 3];
    EXPECT_EQ(temperature, QStringLiteral("23,50"));  // the simulated module's 23.5 degrees
}
