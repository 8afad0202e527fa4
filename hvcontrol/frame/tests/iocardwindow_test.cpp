// The I/O-card window against the simulator: sizing by the reported channel count, the refresh with its
// status table and record lines, the commands and their conversions, the service codes, the channel
// nominal writes inside their bracket, the sequence download and the trigger time.
#include "classicfixture.h"

#include "families/iocard.h"
#include "ui/resolution.h"
#include "windows/hvviset16ch.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <cmath>

using namespace hvcontrol;
using namespace classictest;
using frametest::waitFor;

namespace {

// Devices in order: 0 class 4 @8 (reports 8 channels by default), 1 class 5 @7 with 4 channels,
// 2 class 8 @42 with 16 channels, 3 class 5 @9 with none, 4 class 254 @10 with 16, 5 class 5 @11 with 4
// channels whose third has nominal voltage 0, 6 class 5 @12 with 4 channels and firmware release 1.50.
// 3000 V and 1000 uA each.
const char *kCards =
    "module address=8  class=4 vnom=3000 inom=1000\n"
    "module address=7  class=5 channels=4 vnom=3000 inom=1000\n"
    "module address=42 class=8 channels=16 vnom=3000 inom=1000\n"
    "module address=9  class=5 channels=0 vnom=3000 inom=1000\n"
    "module address=10 class=254 channels=16 vnom=3000 inom=1000\n"
    "module address=11 class=5 channels=4 vnom=3000 inom=1000 chvnom=3000,3000,0,3000\n"
    "module address=12 class=5 channels=4 vnom=3000 inom=1000 release=1.50\n";

using Bytes = std::vector<uint8_t>;
struct SentFrame {
    uint16_t id;
    Bytes data;
    bool operator==(const SentFrame &) const = default;
};

class IoCardFixture : public ClassicFixture {
protected:
    void SetUp() override
    {
        ClassicFixture::SetUp();
        startProgram(kCards);
    }
    THV613xxx *openCard(int address, size_t index)
    {
        m_index = index;
        return openWindow(HV613xxx, address);
    }
    void tick(int n)
    {
        for (int i = 0; i < n; ++i)
            HV613xxx->RefreshStep();
    }
    void card(const std::function<void(hvsim::IoCard &)> &f) { bus->withDevice<hvsim::IoCard>(m_index, f); }
    template <class T>
    T cardValue(const std::function<T(hvsim::IoCard &)> &f)
    {
        T v{};
        card([&](hvsim::IoCard &c) { v = f(c); });
        return v;
    }
    // Waits until the card shows a value (writes expect no answer).
    bool cardReaches(const std::function<bool(hvsim::IoCard &)> &f)
    {
        return waitFor([&] { return cardValue<bool>(f); }, 2000);
    }
    // The frames the program sent since the last call, up to a read that was answered (frames arrive in
    // order, so everything sent before that read is in).
    std::vector<SentFrame> sent()
    {
        HV613xxx->GetModule()->GetDeviceInfo();
        std::vector<SentFrame> out;
        for (const auto &t : bus->node().takeTrace())
            if (!t.sent && !t.frame.remote)
                out.push_back({t.frame.id, Bytes(t.frame.data.begin(), t.frame.data.begin() + t.frame.len)});
        return out;
    }
    // Frames of a given first data byte mask among those sent.
    static std::vector<SentFrame> writesOf(const std::vector<SentFrame> &frames, uint8_t code, uint8_t mask = 0xF0)
    {
        std::vector<SentFrame> out;
        for (const SentFrame &f : frames)
            if (!f.data.empty() && (f.data[0] & mask) == code && f.data.size() > 1)
                out.push_back(f);
        return out;
    }
    double ev() const { return displayResolution().GetVoltageExponent(HV613xxx->GetModule()->GetDeviceClass()); }
    double ec() const { return displayResolution().GetCurrentExponent(HV613xxx->GetModule()->GetDeviceClass()); }
    // A value in the display unit as the dialogs take it.
    QString inVoltUnit(double volts) const { return QString::number(volts / std::pow(10.0, ev())); }
    QString inCurrentUnit(double amperes) const { return QString::number(amperes / std::pow(10.0, ec())); }
    QStringList messages() const { return prompts.messageTexts(); }
    // The refusal of a typed text: the range 0 up to a nominal value (V or A) in the unit shown.
    QString refusal(const QString &typed, double nominal, bool voltage) const
    {
        const double e = voltage ? ev() : ec();
        return refusalText(typed, 0, nominal / std::pow(10.0, e), voltage ? voltageUnitName(e) : *currentUnitName(e));
    }

    size_t m_index = 0;
};

QColor background(QLineEdit *e) { return e->palette().color(QPalette::Base); }

}  // namespace

TEST_F(IoCardFixture, RowsFollowTheReportedChannelCountAndNeverPassRowEight)
{
    struct Case {
        int address;
        size_t index;
        int width;
        int rows;
    };
    for (const Case c : {Case{42, 2, 1024, 8}, Case{7, 1, 624, 4}, Case{9, 3, 224, 0}, Case{8, 0, 1024, 8}}) {
        SCOPED_TRACE(c.address);
        THV613xxx *w = openCard(c.address, c.index);
        EXPECT_EQ(w->width(), c.width);
        for (int pass = 0; pass < 3; ++pass) {
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(w->Panel[size_t(i)]->isVisibleTo(w), i < c.rows) << i;
                EXPECT_LE(w->refreshCursor(), std::max(1, c.rows));
            }
            tick(std::max(1, c.rows));
            EXPECT_EQ(w->refreshCursor(), 1);
        }
        if (c.rows > 0) {
            EXPECT_EQ(w->Vnom[0]->text(), w->Vnom[size_t(c.rows - 1)]->text());
            EXPECT_FALSE(w->Vnom[size_t(c.rows - 1)]->text().isEmpty());
        }
        // A card reporting more than eight channels: set current and row ramp are not refreshed.
        if (c.address == 42) {
            EXPECT_TRUE(w->Iset[0]->text().isEmpty());
            EXPECT_TRUE(w->Grad[0]->text().isEmpty());
        }
        w->close();
    }
}

TEST_F(IoCardFixture, RefreshShowsNominalsStatusTableRampFilterAndName)
{
    THV613xxx *w = openCard(7, 1);
    card([](hvsim::IoCard &c) {
        c.setChannelNominal(1, 2000, 500);
        c.setRampSpeed(500);
        c.setFilterWord(384);
        c.setMeasured(2, 25000, 10000);
    });
    struct Case {
        uint16_t word;
        const char *text;
        QColor colour;
    };
    const QColor white(0xFF, 0xFF, 0xFF), lime(0, 0xFF, 0), red(0xFF, 0, 0);
    const Case cases[] = {{0x0C00, "Ramp", lime},        {0x0800, "Ramp", white}, {0x8400, "Voltage err", red},
                          {0x0401, "Current trip", red}, {0x0000, "Off", white},  {0x0200, "Off", white}};
    for (const Case &c : cases) {
        card([&](hvsim::IoCard &card) { card.setChannelStatus(0, c.word); });
        tick(4);
        EXPECT_EQ(w->Status[0]->text(), QLatin1String(c.text)) << std::hex << c.word;
        EXPECT_EQ(background(w->Status[0]), c.colour) << std::hex << c.word;
    }
    const unsigned dc = 5;
    auto showV = [&](double n, double v) { return displayResolution().FormatValue('V', float(n), float(v), dc); };
    auto showC = [&](double n, double v) { return displayResolution().FormatValue('C', float(n), float(v), dc); };
    // Each row with its channel's own nominal values.
    EXPECT_EQ(w->Vnom[0]->text(), showV(3000, 3000));
    EXPECT_EQ(w->Vnom[1]->text(), showV(2000, 2000));
    EXPECT_EQ(w->Inom[1]->text(), showC(500e-6, 500e-6));
    EXPECT_EQ(w->Vmeas[2]->text(), showV(3000, 1500));
    EXPECT_EQ(w->Imeas[2]->text(), showC(1e-3, 10000 * 1e-3 / 50000));
    EXPECT_EQ(w->Grad[0]->text(), showV(3000, 30));
    EXPECT_EQ(w->Ramp->text(), QStringLiteral("1.00"));
    EXPECT_EQ(w->Filter->text(), QStringLiteral("50"));
    EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("BXJ 07"));
    // The calibration word shows the raw measurements.
    overrideFirstCommandLineParameter(QStringLiteral("rufex"));
    tick(4);
    EXPECT_EQ(w->Vmeas[2]->text(), QStringLiteral("25000"));
    EXPECT_EQ(w->Imeas[2]->text(), QStringLiteral("10000"));
    overrideFirstCommandLineParameter(QString());
    w->close();
    openCard(42, 2);
    tick(1);
    EXPECT_EQ(HV613xxx->StatusLabel3->text(), QStringLiteral("BXJ 42"));
}

TEST_F(IoCardFixture, ClassFourOffersDownloadAndTriggerAndShowsNoSetCurrent)
{
    THV613xxx *w = openCard(8, 0);
    tick(16);
    for (QLineEdit *e : w->Iset)
        EXPECT_EQ(e->text(), QStringLiteral("no"));
    for (const char *name : {"Downloadtobuffer1", "Downloadtobuffer2", "Settriggertime1", "Settriggertime2"}) {
        EXPECT_TRUE(w->action(name)->isVisible()) << name;
        EXPECT_TRUE(w->action(name)->isEnabled()) << name;
    }
    EXPECT_FALSE(w->toolButton("ToolButton1")->isEnabled());
    EXPECT_FALSE(w->toolButton("ToolButton4")->isEnabled());
    // Nor does its "Set current" dialog take one (it would write channel s + 8): key I and the command ask
    // nothing and write nothing.
    w->SelectChannel(1);
    std::array<uint16_t, 16> before{};
    card([&](hvsim::IoCard &c) {
        for (int ch = 0; ch < 16; ++ch)
            before[size_t(ch)] = c.setVoltage(ch);
    });
    prompts.clear();
    prompts.answerInput(QStringLiteral("1.5"));
    w->show();
    w->setFocus();
    QTest::keyClick(w, Qt::Key_I);
    w->run(ClassicCmd::SetCurrent);
    QTest::qWait(200);
    EXPECT_TRUE(prompts.asked().empty());
    card([&](hvsim::IoCard &c) {
        for (int ch = 0; ch < 16; ++ch)
            EXPECT_EQ(c.setVoltage(ch), before[size_t(ch)]) << ch;
    });
    w->close();
    w = openCard(7, 1);
    tick(4);
    EXPECT_FALSE(w->Iset[0]->text().isEmpty());
    EXPECT_NE(w->Iset[0]->text(), QStringLiteral("no"));
}

TEST_F(IoCardFixture, ChannelDialogsConvertAgainstTheChannelsNominalValues)
{
    THV613xxx *w = openCard(7, 1);
    card([](hvsim::IoCard &c) { c.setChannelNominal(3, 1000, 1000); });
    tick(4);
    w->SelectChannel(2);
    prompts.answerInput(inVoltUnit(1500));
    w->run(ClassicCmd::SetVoltage);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.setVoltage(2) == 25000; }));
    // The set current of row 3 is the set value of channel 10.
    prompts.answerInput(inCurrentUnit(500e-6));
    w->run(ClassicCmd::SetCurrent);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.setVoltage(10) == 25000; }));
    prompts.clear();
    const QString over = inCurrentUnit(1000.1e-6);
    prompts.answerInput(over);
    w->run(ClassicCmd::SetCurrent);
    ASSERT_EQ(prompts.messages().size(), 1u);
    EXPECT_EQ(prompts.messages()[0].text, refusal(over, 1e-3, false));
    EXPECT_EQ(prompts.messages()[0].caption, QStringLiteral("Input value don't match!"));
    // Channel 3's own nominal voltage (1000 V): 500 V is half of it.
    w->SelectChannel(3);
    prompts.answerInput(inVoltUnit(500));
    w->run(ClassicCmd::SetVoltage);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.setVoltage(3) == 25000; }));
    prompts.answerInput(inCurrentUnit(250e-6));
    w->run(ClassicCmd::CurrentTrip);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.currentTrip(3) == 12500; }));

    // Cancel writes nothing (not even the shown, display-rounded text); nominal 0 refuses.
    sent();
    prompts.clear();
    prompts.answerInput(std::nullopt);
    w->run(ClassicCmd::SetVoltage);
    card([](hvsim::IoCard &c) { c.setChannelNominal(3, 0, 1000); });
    prompts.answerInput(inVoltUnit(100));
    w->run(ClassicCmd::SetVoltage);
    EXPECT_TRUE(writesOf(sent(), 0xA0).empty());
    EXPECT_EQ(prompts.messageTexts(), QStringList{refusal(inVoltUnit(100), 0, true)});
}

TEST_F(IoCardFixture, AllChannelCommandsRampAndFilter)
{
    THV613xxx *w = openCard(7, 1);
    tick(4);
    struct Case {
        ClassicCmd cmd;
        QString answer;
        std::function<bool(hvsim::IoCard &)> done;
        QString message;  // the refusal shown, or empty
    };
    const std::vector<Case> cases = {
        // Read in the unit shown; beyond the nominal value or below 0: refused, nothing sent.
        {ClassicCmd::VoltageAll, inVoltUnit(1500), [](auto &c) { return c.setVoltage(0) == 25000 && c.setVoltage(3) == 25000; }, {}},
        {ClassicCmd::VoltageAll, inVoltUnit(4000), nullptr, refusal(inVoltUnit(4000), 3000, true)},
        {ClassicCmd::VoltageAll, inVoltUnit(-5), nullptr, refusal(inVoltUnit(-5), 3000, true)},
        // The card reports four channels: the all-channel frames reach those.
        {ClassicCmd::CurrentTripAll, inCurrentUnit(250e-6),
         [](auto &c) { return c.currentTrip(3) == 12500 && c.currentTrip(5) != 12500; }, {}},
        {ClassicCmd::CurrentTripAll, inCurrentUnit(1.5e-3), nullptr, refusal(inCurrentUnit(1.5e-3), 1e-3, false)},
        {ClassicCmd::CurrentTripAll, inCurrentUnit(-1e-6), nullptr, refusal(inCurrentUnit(-1e-6), 1e-3, false)},
        {ClassicCmd::Ramp, QStringLiteral("1.0"), [](auto &c) { return c.rampSpeed() == 502; }, {}},
        {ClassicCmd::Ramp, QStringLiteral("10"), [](auto &c) { return c.rampSpeed() == 5002; }, {}},
        // A refused speed is named as typed, in percent like its range.
        {ClassicCmd::Ramp, QStringLiteral("20"), nullptr,
         refusalText(QStringLiteral("20"), 0.04, 10, QStringLiteral("% of Vnominal / sec"))},
        {ClassicCmd::Ramp, QStringLiteral("0.03"), nullptr,
         refusalText(QStringLiteral("0.03"), 0.04, 10, QStringLiteral("% of Vnominal / sec"))},
        {ClassicCmd::Filter, QStringLiteral("60"), [](auto &c) { return c.filterWord() == 320; }, {}},
        {ClassicCmd::Filter, QStringLiteral("25"), nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        sent();
        prompts.clear();
        prompts.answerInput(c.answer);
        w->run(c.cmd);
        if (c.done) {
            EXPECT_TRUE(cardReaches(c.done));
        } else {
            const std::vector<SentFrame> frames = sent();
            EXPECT_TRUE(writesOf(frames, 0xD0, 0xFF).empty());
            EXPECT_TRUE(writesOf(frames, 0xF0, 0xFF).empty());
            EXPECT_TRUE(writesOf(frames, 0xE4, 0xFF).empty());
            EXPECT_TRUE(writesOf(frames, 0xA0).empty());
        }
        EXPECT_EQ(prompts.messageTexts(), c.message.isEmpty() ? QStringList{} : QStringList{c.message});
    }
    // A filter answer with a separator asks again.
    prompts.clear();
    prompts.answerInput(QStringLiteral("50.0"));
    prompts.answerInput(QStringLiteral("40"));
    w->run(ClassicCmd::Filter);
    EXPECT_TRUE(cardReaches([](auto &c) { return c.filterWord() == 480; }));
    EXPECT_EQ(prompts.asked().size(), 2u);
    // Cancel in the all-channel dialogs is no wrong value: nothing is said and nothing is written.
    for (ClassicCmd cmd : {ClassicCmd::VoltageAll, ClassicCmd::CurrentTripAll}) {
        sent();
        prompts.clear();
        prompts.answerInput(std::nullopt);
        w->run(cmd);
        EXPECT_TRUE(prompts.messages().empty()) << prompts.messageTexts().join('|').toStdString();
        const std::vector<SentFrame> frames = sent();
        EXPECT_TRUE(writesOf(frames, 0xD0, 0xFF).empty());
        EXPECT_TRUE(writesOf(frames, 0xF0, 0xFF).empty());
        EXPECT_TRUE(writesOf(frames, 0xA0).empty());
    }
}

TEST_F(IoCardFixture, RowEntryOfTheSetCurrentAndChannelSelection)
{
    THV613xxx *w = openCard(7, 1);
    tick(4);
    w->run(ClassicCmd::Hotkeys);  // hotkeys off: the row fields take typing
    ASSERT_TRUE(w->Iset[2]->isEnabled());
    w->Iset[2]->setFocus();
    w->SelectChannel(2);
    w->Iset[2]->setText(inCurrentUnit(500e-6));
    QTest::keyClick(w->Iset[2], Qt::Key_Return);
    // Row 3's set current is channel 10's set value, the one the row shows.
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.setVoltage(10) == 25000; }));
    w->run(ClassicCmd::Hotkeys);

    // Card of class 5 with 4 channels: 3 is taken, 4 and 256 are not.
    prompts.clear();
    for (const char *answer : {"3", "4", "256"}) {
        prompts.answerInput(QString::fromLatin1(answer));
        w->run(ClassicCmd::SelectChannel);
        EXPECT_EQ(w->selectedChannel(), 3) << answer;
    }
    EXPECT_EQ(prompts.messageTexts(), (QStringList{QStringLiteral("Wrong channel has been selected!"),
                                                    QStringLiteral("Wrong channel has been selected!")}));
    EXPECT_EQ(w->GetSequenceChannel(), 2);
}

TEST_F(IoCardFixture, ToolBarStatusWordsKillEmergencyOffAndKeys)
{
    THV613xxx *w = openCard(7, 1);
    card([](hvsim::IoCard &c) { c.setGroupWord(3, 0x00A0); });
    w->run(ClassicCmd::StatusWord3);
    EXPECT_EQ(w->ErrValue[2]->text(), QStringLiteral("0x00a0"));
    EXPECT_EQ(w->ErrValue[2]->toolTip(), QStringLiteral(" 0000 0000 1010 0000"));
    EXPECT_EQ(cardValue<uint16_t>([](auto &c) { return c.groupWord(3); }), 0x00A0);  // shown, never reset

    // Device information: no extended request, the tag is always the same.
    prompts.clear();
    w->run(ClassicCmd::DeviceInfo);
    EXPECT_EQ(prompts.messageTexts(), QStringList{QStringLiteral("Device: 1007    Firmware release: 3.21    Channel number: 4    ZXR: 7")});

    // A report the card sends unasked reaches the warning line through the next read; a status-word
    // button clears it.
    card([](hvsim::IoCard &c) { c.changeStatus(0x24, 0); });
    const QString warning = QStringLiteral("Sum error bit - current trip - is occured at CAN device 7");
    EXPECT_TRUE(waitFor([&] {
        tick(1);
        return w->StatusLabel1->text() == warning;
    }, 2000)) << w->StatusLabel1->text().toStdString();
    w->run(ClassicCmd::StatusWord1);
    EXPECT_TRUE(w->StatusLabel1->text().isEmpty());

    card([](hvsim::IoCard &c) { c.changeStatus(0x41, 0); });
    w->run(ClassicCmd::Kill);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return (c.generalStatus() & 0x40) == 0; }));
    w->run(ClassicCmd::Kill);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return (c.generalStatus() & 0x40) != 0; }));

    // The ramp mode switches bit 0x10 of the control byte; its hint tells the mode read on entering.
    const bool rampOn = cardValue<bool>([](auto &c) { return (c.generalStatus() & 0x10) != 0; });
    w->run(ClassicCmd::VsetRampMode);
    EXPECT_TRUE(cardReaches([&](hvsim::IoCard &c) { return ((c.generalStatus() & 0x10) != 0) != rampOn; }));
    QToolButton *ramp = w->toolButton("ToolButton3");
    ramp->setEnabled(true);
    QEvent enterRamp(QEvent::Enter);
    QApplication::sendEvent(ramp, &enterRamp);
    EXPECT_EQ(ramp->toolTip(), rampOn ? QStringLiteral("Change of Vset with ramp!") : QStringLiteral("Change of Vset without ramp!"));

    QToolButton *emcy = w->toolButton("ToolButton4");
    w->run(ClassicCmd::GeneralEmcyOff);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.generalEmcyOff() == 1; }));
    EXPECT_EQ(emcy->property("image").toInt(), 18);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(emcy, &enter);
    EXPECT_EQ(emcy->property("image").toInt(), 18);
    EXPECT_EQ(emcy->toolTip(), QStringLiteral("General EMCY off is set!"));

    // Control+M with hotkeys on: emergency reset of all channels; letter I asks for the set current.
    w->run(ClassicCmd::AllEmcySet);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.emergencyMask() == 0xFFFF; }));
    QTest::keyClick(w, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.emergencyMask() == 0; }));
    prompts.clear();
    QTest::keyClick(w, Qt::Key_I);
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.asked()[0].input.caption, QStringLiteral("Input a set current"));
}

TEST_F(IoCardFixture, AccessCodesUnlockTheirOwnControlsOnly)
{
    THV613xxx *w = openCard(7, 1);
    auto nominalItems = [&] {
        int on = 0;
        for (const char *n : {"Vnominal1", "Vnominal2", "Inominal1", "Inominal2"})
            on += w->action(n)->isEnabled();
        return on;
    };
    prompts.answerInput(QStringLiteral("Wattages"));
    w->run(ClassicCmd::Password);
    EXPECT_EQ(nominalItems(), 4);
    EXPECT_FALSE(w->action("SaveAll")->isEnabled());
    EXPECT_FALSE(w->toolButton("ToolButton19")->isEnabled());
    prompts.answerInput(QStringLiteral("Setups"));
    w->run(ClassicCmd::Password);
    EXPECT_EQ(nominalItems(), 0);
    EXPECT_TRUE(w->action("SaveAll")->isEnabled());
    EXPECT_TRUE(w->toolButton("ToolButton19")->isEnabled());
    EXPECT_TRUE(w->toolButton("ToolButton3")->isEnabled());
    EXPECT_FALSE(w->toolButton("ToolButton17")->isEnabled());
    // The setup code permits renaming a label: its name cell keeps the text.
    w->SelectChannel(2);
    prompts.clear();
    prompts.answerInput(QStringLiteral("Probe A"));
    QTest::mouseClick(w->ChLabel[2], Qt::LeftButton);
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.asked()[0].input.caption, QStringLiteral("Input a new text for channel"));
    EXPECT_EQ(prompts.asked()[0].input.label, QStringLiteral("2"));
    EXPECT_TRUE(prompts.asked()[0].input.freeText) << "the box would replace the proposed name at the first key";
    EXPECT_EQ(w->ChLabel[2]->text(), QStringLiteral("Probe A"));
    EXPECT_STREQ(w->GetModule()->ChannelNames[2], "Probe A");
    prompts.answerInput(QStringLiteral("bin7write"));
    w->run(ClassicCmd::Password);
    EXPECT_TRUE(w->toolButton("ToolButton17")->isEnabled());
    EXPECT_TRUE(w->action("Flash")->isEnabled());
    EXPECT_FALSE(w->toolButton("ToolButton3")->isEnabled());
}

TEST_F(IoCardFixture, NominalWritesGoInsideTheBracketOnlyWhenCarriedExactly)
{
    THV613xxx *w = openCard(7, 1);
    tick(4);
    w->SelectChannel(1);
    const double ve = std::pow(10.0, ev());
    bus->node().setTracing(true);
    sent();
    prompts.answerInput(inVoltUnit(6000));
    w->run(ClassicCmd::Vnominal);
    EXPECT_EQ(prompts.asked()[0].input.text, QString::number(qint64(3000 / ve)));
    const std::vector<SentFrame> frames = sent();
    const std::vector<SentFrame> nominalWrites = writesOf(frames, 0x90);
    ASSERT_EQ(nominalWrites.size(), 1u);
    const uint16_t moduleId = nominalWrites[0].id;
    // The new voltage in the program's form, the current left as the card reported it (1000 uA).
    std::array<uint8_t, 4> encoded{};
    ASSERT_TRUE(access::THVChannelIOStd::encodeNominalVoltage(6000, encoded.data()));
    ASSERT_TRUE(access::THVChannelIOStd::encodeReportedCurrent(1000000, encoded.data() + 2));
    const std::vector<SentFrame> expected = {{4, {0xC8}},
                                             {moduleId, {0x91, encoded[0], encoded[1], encoded[2], encoded[3]}},
                                             {4, {0xC4}}};
    std::vector<SentFrame> writes;
    for (const SentFrame &f : frames)
        if (f.id == 4 || (f.data.size() == 5 && f.data[0] == 0x91))
            writes.push_back(f);
    EXPECT_EQ(writes, expected);
    EXPECT_TRUE(cardReaches([&](auto &c) { return c.channelNominal(1) == encoded; }));

    // Refused before any frame: out of range, not carried exactly, an empty answer.
    prompts.clear();
    for (const QString &answer : {inVoltUnit(99), inVoltUnit(31000), inVoltUnit(3050), QString()}) {
        prompts.answerInput(answer);
        w->run(ClassicCmd::Vnominal);
    }
    prompts.answerInput(inCurrentUnit(1.5e-12));  // a fraction of a nanoampere
    w->run(ClassicCmd::Inominal);
    prompts.answerInput(inCurrentUnit(257e-9));  // 257 nA: mantissa above 255
    w->run(ClassicCmd::Inominal);
    for (const SentFrame &f : sent())
        EXPECT_FALSE(f.id == 4 || (f.data.size() == 5 && (f.data[0] & 0xF0) == 0x90)) << std::hex << f.data[0];
    EXPECT_EQ(prompts.messages().size(), 5u);

    // The refresh rests during the command and runs again after it, an empty answer included.
    w->TimerHVChRefresh->start();
    prompts.answerInput(QString());
    w->run(ClassicCmd::Inominal);
    EXPECT_TRUE(w->TimerHVChRefresh->isActive());
    w->TimerHVChRefresh->stop();

    prompts.answerInput(inCurrentUnit(500e-6));
    w->run(ClassicCmd::Inominal);
    std::array<uint8_t, 4> current{};
    ASSERT_TRUE(access::THVChannelIOStd::encodeNominal(6000, 500000, current.data()));
    EXPECT_TRUE(cardReaches([&](auto &c) { return c.channelNominal(1) == current; }));
}

TEST_F(IoCardFixture, SequenceFileGoesOutAsFramesOrNotAtAll)
{
    THV613xxx *w = openCard(8, 0);
    QDir().mkpath(QStringLiteral("Data"));
    frametest::writeFile(QStringLiteral("Data/seq.txt"), "1 1000 5\r\n2 2000 6\r\n");
    frametest::writeFile(QStringLiteral("Data/short.txt"), "1 1000\n");
    frametest::writeFile(QStringLiteral("Data/bad.txt"), "1 1000 5\n2 x 6\n");
    w->SelectChannel(3);
    bus->node().setTracing(true);
    sent();
    prompts.answerFile(QDir::current().filePath(QStringLiteral("Data/seq.txt")));
    w->run(ClassicCmd::DownloadSequence);
    std::vector<Bytes> data;
    for (const SentFrame &f : sent())
        if (!f.data.empty() && ((f.data[0] & 0xF0) == 0xA0 || (f.data[0] & 0xF0) == 0xB0))
            data.push_back(f.data);
    EXPECT_EQ(data, (std::vector<Bytes>{{0xA2, 1, 0x03, 0xE8, 5}, {0xA2, 2, 0x07, 0xD0, 6}, {0xB2}}));
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.sequence().size() == 2 && c.finishedDownloads() == 1; }));

    // Cancel, a short file and a malformed one: only the end frame, and a message naming the fault.
    prompts.clear();
    prompts.answerFile(std::nullopt);
    w->run(ClassicCmd::DownloadSequence);
    prompts.answerFile(QDir::current().filePath(QStringLiteral("Data/short.txt")));
    w->run(ClassicCmd::DownloadSequence);
    prompts.answerFile(QDir::current().filePath(QStringLiteral("Data/bad.txt")));
    w->run(ClassicCmd::DownloadSequence);
    prompts.answerFile(QDir::current().filePath(QStringLiteral("Data/missing.txt")));
    w->run(ClassicCmd::DownloadSequence);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.finishedDownloads() == 5; }));
    EXPECT_EQ(cardValue<size_t>([](auto &c) { return c.sequence().size(); }), 2u);
    const QStringList texts = prompts.messageTexts();
    ASSERT_EQ(texts.size(), 3);
    EXPECT_TRUE(texts[0].contains(QStringLiteral("Line 1, token 2"))) << texts[0].toStdString();
    EXPECT_TRUE(texts[1].contains(QStringLiteral("Line 2, token 5"))) << texts[1].toStdString();
    EXPECT_TRUE(texts[2].contains(QStringLiteral("missing.txt"))) << texts[2].toStdString();
}

TEST_F(IoCardFixture, TriggerTimeInStepsOfFourMicroseconds)
{
    THV613xxx *w = openCard(8, 0);
    // Written 100 us first, so the card holds 25.
    prompts.answerInput(QStringLiteral("100"));
    w->run(ClassicCmd::TriggerTime);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.triggerTime() == 25; }));
    struct Case {
        const char *answer;
        uint16_t held;
        const char *message;
    };
    const char *const kTooShort = "3\nallowed: 4 .. 65535 \u00B5s", *const kTooLong = "65536\nallowed: 4 .. 65535 \u00B5s";
    for (const Case c : {Case{"1000", 250, ""}, Case{"1001", 250, ""}, Case{"3", 250, kTooShort}, Case{"65536", 250, kTooLong}}) {
        prompts.clear();
        prompts.answerInput(QString::fromLatin1(c.answer));
        w->run(ClassicCmd::TriggerTime);
        EXPECT_TRUE(cardReaches([&](hvsim::IoCard &card) { return card.triggerTime() == c.held; })) << c.answer;
        EXPECT_EQ(prompts.messageTexts(), *c.message ? QStringList{QString::fromUtf8(c.message)} : QStringList{}) << c.answer;
    }
    prompts.clear();
    prompts.answerInput(std::nullopt);
    w->run(ClassicCmd::TriggerTime);
    EXPECT_EQ(prompts.asked()[0].input.text, QStringLiteral("1000"));
}

TEST_F(IoCardFixture, RecordLinesHoldOneGroupPerReportedChannel)
{
    // 1000 ms at 125 ms: 8 ticks, two passes over four rows, per line. On card 11 channel 2 has nominal
    // voltage 0: its row is not updated, and its group stays empty so that channel 3 keeps its column.
    struct Case {
        int address;
        size_t index;
        const char *file;
        int ticks;
        qsizetype lines;
        int groups;
    };
    for (const Case c : {Case{7, 1, "Data/rec.txt", 16, 2, 4}, Case{11, 5, "Data/zero.txt", 32, 4, 4}}) {
        SCOPED_TRACE(c.address);
        THV613xxx *w = openCard(c.address, c.index);
        QDir().mkpath(QStringLiteral("Data"));
        w->run(ClassicCmd::Statistic);
        prompts.answerFile(QDir::current().filePath(QLatin1String(c.file)));
        w->run(ClassicCmd::SaveMeasurement);
        tick(c.ticks);
        const QStringList lines =
            QString::fromLocal8Bit(frametest::readFile(QLatin1String(c.file))).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), c.lines);
        for (const QString &line : lines) {
            EXPECT_EQ(line.count(QLatin1Char(';')), c.groups * 4 + 2) << line.toStdString();
            EXPECT_TRUE(line.startsWith(w->Vmeas[0]->text() + QLatin1Char(';')));
            if (c.address == 11)
                EXPECT_EQ(line.section(QLatin1Char(';'), 8, 11), QStringLiteral(";;;")) << line.toStdString();
        }
        w->run(ClassicCmd::Statistic);  // recording off closes the file
        w->close();
    }
}

TEST_F(IoCardFixture, ChannelsBeyondTheRowsAreNeverAddressed)
{
    // Class 254 does not report a usable count: the selection still stays within the eight rows, so no
    // command can reach channel s + 8 as if it were a row or run into the command bits.
    THV613xxx *w = openCard(10, 4);
    for (const char *answer : {"7", "8", "15", "16"}) {
        prompts.answerInput(QString::fromLatin1(answer));
        w->run(ClassicCmd::SelectChannel);
        EXPECT_EQ(w->selectedChannel(), 7) << answer;
    }
    EXPECT_EQ(w->GetSequenceChannel(), 6);
    prompts.answerInput(inCurrentUnit(500e-6));
    w->run(ClassicCmd::SetCurrent);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.setVoltage(15) == 25000; }));
}

TEST_F(IoCardFixture, ACommandWhoseReadFailedWritesNothing)
{
    THV613xxx *w = openCard(7, 1);
    tick(4);
    bus->node().setTracing(true);
    sent();
    card([](hvsim::IoCard &c) { c.faults.silent = true; });
    prompts.setMessageHandler([](const platform::MessageRequest &) { return unsigned(platform::Abort); });
    for (ClassicCmd cmd : {ClassicCmd::SetVoltage, ClassicCmd::SetCurrent, ClassicCmd::VoltageAll, ClassicCmd::On,
                           ClassicCmd::Kill, ClassicCmd::Ramp, ClassicCmd::Vnominal, ClassicCmd::TriggerTime})
        w->run(cmd);
    for (const auto &a : prompts.asked())
        EXPECT_EQ(a.kind, platform::ScriptedPrompt::Asked::Message) << a.input.caption.toStdString();
    card([](hvsim::IoCard &c) { c.faults.silent = false; });
    for (const SentFrame &f : sent())
        EXPECT_TRUE(f.data.size() == 1 && f.id != 4) << std::hex << f.id << " " << int(f.data[0]);
}

TEST_F(IoCardFixture, RowEntryOfASetVoltageOnACardBelowReleaseTwo)
{
    // An I/O card has nominal values whatever its release: 1500 V of 3000 V is half scale.
    THV613xxx *w = openCard(12, 6);
    tick(4);
    w->run(ClassicCmd::Hotkeys);
    w->SelectChannel(1);
    w->Vset[1]->setFocus();
    w->Vset[1]->setText(QStringLiteral("1500"));
    QTest::keyClick(w->Vset[1], Qt::Key_Return);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.setVoltage(1) == 25000; }));
    EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
}

TEST_F(IoCardFixture, NominalWritesChangeOneValueAndSendTheOtherAsTheCardReportedIt)
{
    THV613xxx *w = openCard(7, 1);
    // Channel 0 without a nominal current, channel 1 without a nominal voltage, channel 2 with a voltage
    // of three significant digits.
    card([](hvsim::IoCard &c) {
        c.setChannelNominal(0, 3000, 0);
        c.setChannelNominal(1, 0, 1000);
        c.setChannelNominal(2, 125, 1000);
    });
    tick(4);
    struct Case {
        int channel;
        ClassicCmd cmd;
        QString answer;
        uint16_t volts;  // what the card holds afterwards
        uint64_t nanoamps;
    };
    const Case cases[] = {
        {0, ClassicCmd::Vnominal, inVoltUnit(6000), 6000, 0},
        {1, ClassicCmd::Inominal, inCurrentUnit(500e-6), 0, 500000},
        {2, ClassicCmd::Inominal, inCurrentUnit(250e-6), 125, 250000},
        {2, ClassicCmd::Vnominal, inVoltUnit(2000), 2000, 250000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " " << c.answer.toStdString());
        prompts.clear();
        w->SelectChannel(c.channel);
        prompts.answerInput(c.answer);
        w->run(c.cmd);
        EXPECT_TRUE(cardReaches([&](hvsim::IoCard &card) {
            const std::array<uint8_t, 4> b = card.channelNominal(c.channel);
            return access::nominalVoltage(b[0], b[1]) == c.volts && access::nominalCurrentNa(b[2], b[3]) == c.nanoamps;
        }));
        EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(IoCardFixture, AModuleSwitchByKeyReadsNoStatusWord)
{
    THV613xxx *w = openCard(7, 1);
    bus->withDevice<hvsim::IoCard>(5, [](hvsim::IoCard &c) {
        c.setGroupWord(1, 0x0005);
        c.setGroupWord(3, 0x0003);
    });
    w->run(ClassicCmd::Hotkeys);  // typing needs the selector enabled
    QLineEdit *edit = w->MBox->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("BXJ 11"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(int((w->GetModule()->GetIdentifier() >> 3) & 0x3F), 11);
    EXPECT_EQ(w->ErrValue[0]->text(), QStringLiteral("0x0000"));
    EXPECT_EQ(w->ErrValue[2]->text(), QStringLiteral("0x0000"));
}

// A measurement that does not come (the box answered Ignore) keeps every later channel in its column: the
// row's group holds the text shown before.
TEST_F(IoCardFixture, AFailedMeasurementKeepsEachChannelInItsColumn)
{
    THV613xxx *w = openCard(7, 1);
    tick(4);
    QDir().mkpath(QStringLiteral("Data"));
    w->run(ClassicCmd::Statistic);
    prompts.answerFile(QDir::current().filePath(QStringLiteral("Data/failed.txt")));
    w->run(ClassicCmd::SaveMeasurement);
    card([](hvsim::IoCard &c) { c.scriptMeasured(1, {std::nullopt}); });
    int boxes = 0;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        ++boxes;
        card([](hvsim::IoCard &c) { c.scriptMeasured(1, {}); });  // the next read answers again
        return platform::Ignore;
    });
    tick(16);
    prompts.setMessageHandler({});
    EXPECT_EQ(boxes, 1);
    w->run(ClassicCmd::Statistic);
    const QStringList lines =
        QString::fromLocal8Bit(frametest::readFile(QStringLiteral("Data/failed.txt"))).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    for (const QString &line : lines) {
        EXPECT_EQ(line.count(QLatin1Char(';')), 4 * 4 + 2) << line.toStdString();
        // Channel 3's measured voltage stays in the fourth group.
        EXPECT_EQ(line.section(QLatin1Char(';'), 12, 12), w->Vmeas[3]->text()) << line.toStdString();
    }
}

// A row converts with the nominal values of its own channel (as it shows them), not the card's, and writes
// its own channel whichever row is selected.
TEST_F(IoCardFixture, RowEntryWritesItsOwnChannelWithThatChannelsNominalValues)
{
    THV613xxx *w = openCard(7, 1);
    // The card says 3000 V and 1000 uA; channel 1 has 6000 V, channel 2 2000 uA.
    card([](hvsim::IoCard &c) {
        c.setChannelNominal(1, 6000, 1000);
        c.setChannelNominal(2, 3000, 2000);
    });
    tick(4);
    w->run(ClassicCmd::Hotkeys);  // hotkeys off: the row fields take typing
    w->SelectChannel(0);
    QTest::keyClicks(w->Vset[1], inVoltUnit(3000));
    QTest::keyClick(w->Vset[1], Qt::Key_Return);
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.setVoltage(1) == 25000; }));
    w->SelectChannel(0);
    QTest::keyClicks(w->Iset[2], inCurrentUnit(1000e-6));
    QTest::keyClick(w->Iset[2], Qt::Key_Return);
    // Row 3's set current is channel 10's set value, the one the row shows.
    EXPECT_TRUE(cardReaches([](hvsim::IoCard &c) { return c.setVoltage(10) == 25000; }));
    EXPECT_EQ(cardValue<uint16_t>([](hvsim::IoCard &c) { return c.setCurrent(0); }), 0);
    EXPECT_EQ(cardValue<uint16_t>([](hvsim::IoCard &c) { return c.setVoltage(0); }), 0);
    EXPECT_TRUE(messages().isEmpty()) << messages().join(QLatin1Char('|')).toStdString();
    w->run(ClassicCmd::Hotkeys);
}

// A nominal write carries the value left alone as the card reported it; when no frame can carry that value,
// nothing goes out, not even the bracket, and the refusal box says why.
TEST_F(IoCardFixture, ANominalWriteWhoseOtherHalfCannotBeCarriedSendsNothing)
{
    THV613xxx *w = openCard(7, 1);
    // Channel 3 reports {255, 3}: 255000 V, kept as its low 16 bits (58392 V), which no mantissa carries.
    card([](hvsim::IoCard &c) { c.setChannelNominalBytes(3, {255, 3, 100, uint8_t(-6)}); });
    tick(4);
    w->SelectChannel(3);
    bus->node().setTracing(true);
    sent();
    prompts.answerInput(inCurrentUnit(500e-6));
    w->run(ClassicCmd::Inominal);
    for (const SentFrame &f : sent())
        EXPECT_FALSE(f.id == 4 || (f.data.size() == 5 && (f.data[0] & 0xF0) == 0x90)) << std::hex << f.id;
    ASSERT_EQ(prompts.messages().size(), 1u);
    EXPECT_EQ(prompts.messages()[0].caption, QStringLiteral("Input value don't match!"));
    EXPECT_TRUE(prompts.messages()[0].text.contains(QStringLiteral("58392 V"))) << prompts.messages()[0].text.toStdString();
    EXPECT_EQ(cardValue<uint8_t>([](hvsim::IoCard &c) { return c.channelNominal(3)[2]; }), 100);
}
