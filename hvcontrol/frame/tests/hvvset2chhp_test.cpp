// The two-channel high-precision window against hvsim through the PCAN library, as the program opens it
// from the module map: refresh of A and B, formats, status and LAM texts, the channel commands with their
// checks and frames, service access, channel names, recording and the module setup dialog.
#include "classicfixture.h"

#include "families/nim2.h"
#include "service/cfgwxk.h"
#include "windows/hvvset2chhp.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QPushButton>

using namespace hvcontrol;
using frametest::refusalText;
using frametest::waitFor;

namespace {

// Devices in order: 0 class 11 @9, two channels (A 3000 V / 1000 uA, B 500 V / 990 uA), voltages in
// tenths of a volt; 1 class 12 @10, one channel, exponent 0, no extended ramp; 2 class 11 @11, two
// channels, millivolts, 500 uA.
const char *kBus =
    "module address=9  class=11 channels=2 vnom=3000 inom=1000 chvnom=2:500 chinom=2:990 vexp=-1 iexp=-9\n"
    "module address=10 class=12 channels=1 vnom=4000 inom=2000 vexp=0 iexp=-8 extramp=0\n"
    "module address=11 class=11 channels=2 vnom=6000 inom=500 vexp=-3 iexp=-10\n";

// Whether a tool button is shown on its bar.
bool shown(QToolButton *b) { return b->property("visibleAction").value<QObject *>()->property("visible").toBool(); }

// The reads the program sent, in order, each with whether the simulator answered it before the program sent
// its next frame.
struct SentRead {
    uint8_t code;
    uint32_t id;
    bool answered;
};
std::vector<SentRead> sentReads(const std::vector<hvsim::BusNode::TraceEntry> &trace)
{
    std::vector<SentRead> out;
    for (const auto &e : trace) {
        if (e.frame.len == 0)
            continue;
        if (!e.sent)
            out.push_back({e.frame.data[0], e.frame.id, false});
        else if (!out.empty() && e.frame.data[0] == out.back().code && (e.frame.id | 1) == (out.back().id | 1))
            out.back().answered = true;
    }
    return out;
}

// The reads the program sent against the expected order. A read whose answer is missing from the bus trace
// before the program's next frame is sent again at once (the library's silent retry after its time-out): such
// a repeat is no difference. A repeat of a read the simulator had answered is one, as is anything else out of
// order, missing or extra.
testing::AssertionResult sameReads(const std::vector<uint8_t> &expected, const std::vector<hvsim::BusNode::TraceEntry> &trace)
{
    const std::vector<SentRead> sent = sentReads(trace);
    std::vector<uint8_t> codes;
    for (const SentRead &r : sent)
        codes.push_back(r.code);
    size_t i = 0;
    int retries = 0;
    for (size_t j = 0; j < sent.size(); ++j) {
        if (i < expected.size() && sent[j].code == expected[i]) {
            ++i;
            continue;
        }
        if (j > 0 && sent[j].code == sent[j - 1].code && !sent[j - 1].answered) {
            ++retries;
            continue;
        }
        return testing::AssertionFailure() << "read " << j << " is 0x" << QByteArray::number(sent[j].code, 16).toStdString()
                                           << (j > 0 && sent[j].code == sent[j - 1].code ? " again, although answered" : "")
                                           << "; expected " << testing::PrintToString(expected) << ", sent "
                                           << testing::PrintToString(codes);
    }
    if (i != expected.size())
        return testing::AssertionFailure() << "reads missing: expected " << testing::PrintToString(expected)
                                           << ", sent " << testing::PrintToString(codes);
    return testing::AssertionSuccess() << retries << " retries";
}

QColor background(QLineEdit *e) { return e->palette().color(QPalette::Base); }
QColor textColour(QWidget *w) { return w->palette().color(QPalette::WindowText); }

class HpWindowTest : public classictest::ClassicFixture {
protected:
    void SetUp() override
    {
        ClassicFixture::SetUp();
        // Thirteen Top/Left pairs: the window takes the eighth, the configuration dialog the thirteenth.
        QByteArray scr;
        for (int pair = 1; pair <= 13; ++pair)
            scr += QByteArray::number(10 * pair) + ' ' + QByteArray::number(10 * pair + 5) + '\n';
        frametest::writeFile(QStringLiteral("CFG/Scr.cfg"), scr);
        startProgram(kBus);
    }
    // Opens the window on the module at an address by a click on the map; ticks are run by the test.
    THV736xxx *open(int address)
    {
        HVMainForm->FormMouseDown(mapColumnX(address) + 1, mapBankY(address) + 5, Qt::LeftButton);
        HV736xxx->TimerHVChRefresh->stop();
        HV736xxx->activateNow();
        HV736xxx->TimerHVChRefresh->stop();
        bus->node().setTracing(true);
        bus->node().takeTrace();
        return HV736xxx;
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            HV736xxx->RefreshStep();
    }
    template <class F>
    void hp(size_t index, F f)
    {
        bus->withDevice<hvsim::Nim2HpModule>(index, f);
    }
    // The bus trace since the last call (the program's frames and the simulator's answers).
    std::vector<hvsim::BusNode::TraceEntry> trace()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return bus->node().takeTrace();
    }
    // First data bytes of the frames the program sent since the last call.
    std::vector<uint8_t> codes()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::vector<uint8_t> out;
        for (const auto &e : bus->node().takeTrace())
            if (!e.sent && e.frame.len > 0)
                out.push_back(e.frame.data[0]);
        return out;
    }
    // Frames the program sent with a first byte of code and the given length.
    std::vector<std::vector<uint8_t>> writes(uint8_t code, int len)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::vector<std::vector<uint8_t>> out;
        for (const auto &e : bus->node().takeTrace())
            if (!e.sent && e.frame.len == len && e.frame.data[0] == code)
                out.emplace_back(e.frame.data.begin(), e.frame.data.begin() + len);
        return out;
    }
    // Answers the next input box with text (nothing: Cancel) and runs a handler.
    template <class F>
    void typed(std::optional<QString> text, F handler)
    {
        box().answerInput(std::move(text));
        handler();
    }
    platform::InputRequest lastInput() const
    {
        const auto asked = prompts.asked();
        for (auto it = asked.rbegin(); it != asked.rend(); ++it)
            if (it->kind == platform::ScriptedPrompt::Asked::Input)
                return it->input;
        return {};
    }
};

TEST_F(HpWindowTest, OpensFromTheMapAndRefreshesBThenAWithScaledValues)
{
    hp(0, [](hvsim::Nim2HpModule &m) {
        m.setMeasured(1, 12345, 1500000);  // 1234.5 V, 1.5 mA (nA)
        m.setMeasured(2, 4000, 2500);      // 400.0 V, 0.0025 mA
    });
    EXPECT_EQ(HV736xxx->pos(), QPoint(85, 80));
    EXPECT_EQ(CfgNIM->pos(), QPoint(135, 130));
    THV736xxx *w = open(9);
    ASSERT_EQ(w->GetModule(), static_cast<void *>(HVMainForm->FindModule(QStringLiteral("NIM 09"))));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Control of ovra WXK high precision supplies"));
    EXPECT_EQ(w->MBox->currentText(), QStringLiteral("NIM 09"));
    EXPECT_EQ(w->selectedChannel(), 1);
    EXPECT_EQ(textColour(w->columns[1].ChLabel), QColor(Qt::black));
    EXPECT_EQ(textColour(w->columns[2].ChLabel), QColor(0x80, 0x80, 0x80));

    // The first tick after activation shows B, in the Part's request order.
    ticks(1);
    EXPECT_EQ(w->refreshChannel(), 2);
    EXPECT_TRUE(sameReads({0xE0, 0xE0, 0x9A, 0x82, 0x92, 0x9A, 0xAA, 0xB6, 0xC4, 0x82, 0xA2}, trace()));
    EXPECT_FALSE(w->columns[2].Panel->isHidden());
    EXPECT_EQ(w->columns[2].Vmeas->text(), QStringLiteral("400.0"));
    EXPECT_EQ(w->columns[2].Imeas->text(), QStringLiteral("0.002500"));
    EXPECT_EQ(w->columns[2].Umax->text(), QStringLiteral("500"));
    EXPECT_EQ(w->columns[2].Imax->text(), QStringLiteral("0.990000"));
    EXPECT_EQ(w->columns[2].Grad->text(), QStringLiteral("10.0"));  // extended ramp 100
    EXPECT_TRUE(w->action("Extendedramp2")->isVisible());
    EXPECT_FALSE(w->action("RampSp1")->isVisible());
    EXPECT_EQ(w->columns[2].Status->text(), QStringLiteral("Remote, Negative, Off, Kildis, Stable, "));
    EXPECT_FALSE(w->LTime->text().isEmpty());

    ticks(1);
    EXPECT_EQ(w->refreshChannel(), 1);
    EXPECT_TRUE(sameReads({0xE0, 0x99, 0x81, 0x91, 0x99, 0xA9, 0xB5, 0xC4, 0x81, 0xA1}, trace()));
    EXPECT_EQ(w->columns[1].Vmeas->text(), QStringLiteral("1234.5"));
    EXPECT_EQ(w->columns[1].Imeas->text(), QStringLiteral("1.500000"));
    EXPECT_EQ(w->columns[1].Umax->text(), QStringLiteral("3000"));
    ticks(1);
    EXPECT_EQ(w->refreshChannel(), 2);
}

TEST_F(HpWindowTest, OneChannelModuleGeneralFormatPlainRampAndRecordLines)
{
    hp(1, [](hvsim::Nim2HpModule &m) { m.setMeasured(1, 1234, 150); });
    THV736xxx *w = open(10);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Control of ovra YXD high precision supplies"));
    w->Statistic1Click();
    EXPECT_TRUE(shown(w->ToolButton12));
    ticks(3);
    EXPECT_EQ(w->refreshChannel(), 1);
    EXPECT_TRUE(w->columns[2].Panel->isHidden());
    EXPECT_EQ(w->columns[1].Vmeas->text(), QStringLiteral("1234"));   // exponent 0: general format
    EXPECT_EQ(w->columns[1].Imeas->text(), QStringLiteral("0.00150"));  // exponent -8
    EXPECT_EQ(w->columns[1].Grad->text(), QStringLiteral("10"));       // no extended ramp: the plain byte
    EXPECT_TRUE(w->action("RampSp1")->isVisible());
    EXPECT_FALSE(w->action("Extendedramp2")->isVisible());
    ASSERT_EQ(w->record().lines().size(), 3);
    EXPECT_TRUE(w->record().lines()[0].startsWith(QStringLiteral("1234;")));

    // Off and on again: an empty list.
    w->Statistic1Click();
    EXPECT_FALSE(shown(w->ToolButton12));
    w->Statistic1Click();
    EXPECT_TRUE(w->record().lines().isEmpty());
    ticks(2);

    // Saving twice without stopping writes the earlier lines again, with CR LF line ends.
    const QString path = QDir::current().filePath(QStringLiteral("rec.txt"));
    box().answerFile(path, 0);
    w->ToolButton12Click();
    ticks(1);
    box().answerFile(path, 0);
    w->ToolButton12Click();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_EQ(text.count("\r\n"), 3);
    EXPECT_EQ(text.count('\n'), 3);
}

TEST_F(HpWindowTest, StatusLamAndTripFactor)
{
    THV736xxx *w = open(9);
    // Trip raw 5000: A (1000 uA) shows 0.5 mA, B (990 uA) 0.05 mA.
    auto *m = w->GetModule();
    for (uint8_t ch : {uint8_t(1), uint8_t(2)}) {
        m->SetChannel(ch);
        access::HVValueExp v;
        v.value = 5000;
        m->SetCurrentTrip(v);
    }
    m->SetChannel(1);
    m->SetExtendedRampSpeed(250);
    hp(0, [](hvsim::Nim2HpModule &s) { s.setStatusWord(0xC046); });
    ticks(2);
    EXPECT_EQ(w->columns[1].Grad->text(), QStringLiteral("25.0"));
    EXPECT_EQ(w->columns[1].ITrip->text(), QStringLiteral("0.500000"));
    EXPECT_EQ(w->columns[2].ITrip->text(), QStringLiteral("0.050000"));
    EXPECT_EQ(w->columns[2].Status->text(), QStringLiteral("Error"));
    EXPECT_EQ(background(w->columns[2].Status), QColor(0xFF, 0, 0));
    EXPECT_EQ(textColour(w->columns[2].Vset).name(), QColor(Qt::black).name());  // B's own bits: 0xC0
    EXPECT_EQ(w->columns[1].Status->text(), QStringLiteral("Manual, Positive, On, Kildis, H2L, Ramp, "));
    EXPECT_EQ(background(w->columns[1].Status), QColor(0xFF, 0xFF, 0xFF));

    hp(0, [](hvsim::Nim2HpModule &s) { s.setLamWord(0x0204); });
    w->L1Click();
    EXPECT_EQ(w->columns.LAMStat1->text(), QStringLiteral("EOP, "));
    EXPECT_EQ(w->columns.LAMStat2->text(), QStringLiteral("ILIM, "));
    EXPECT_EQ(w->columns.LAMStatGr->text(), QStringLiteral("0x0204"));
    hp(0, [](hvsim::Nim2HpModule &s) { s.setLamWord(0x00A0); });
    w->L1Click();
    EXPECT_EQ(w->columns.LAMStatGr->text(), QStringLiteral("0x00a0"));
}

TEST_F(HpWindowTest, FailedReadsKeepTheirTexts)
{
    hp(0, [](hvsim::Nim2HpModule &m) { m.setMeasured(2, 4000, 1500000); });
    THV736xxx *w = open(9);
    ticks(2);  // B, A: the next tick is B again
    ASSERT_EQ(w->columns[2].Vmeas->text(), QStringLiteral("400.0"));
    const QString status = w->columns[2].Status->text();
    const QString vset = w->columns[2].Vset->text();
    const QString current = w->columns[2].Imeas->text();
    int boxes = 0;
    prompts.setMessageHandler([&](const platform::MessageRequest &) {
        ++boxes;
        return unsigned(platform::Ignore);
    });
    hp(0, [](hvsim::Nim2HpModule &m) { m.faults.silent = true; });
    ticks(1);
    hp(0, [](hvsim::Nim2HpModule &m) { m.faults.silent = false; });
    prompts.setMessageHandler({});
    EXPECT_GT(boxes, 0);
    EXPECT_EQ(w->refreshChannel(), 2);
    EXPECT_EQ(w->columns[2].Vmeas->text(), QStringLiteral("400.0"));
    EXPECT_EQ(w->columns[2].Imeas->text(), current);
    EXPECT_EQ(w->columns[2].Status->text(), status);
    EXPECT_EQ(w->columns[2].Vset->text(), vset);
}

TEST_F(HpWindowTest, SetVoltageAddressesTheSelectedChannelWithItsOwnNominal)
{
    THV736xxx *w = open(9);
    ticks(2);  // the last tick leaves A addressed
    // Channel B (500 V nominal) selected: 1234.5 V is above B's nominal and refused, never checked
    // against A's 3000 V.
    w->Panel2MouseDown();
    EXPECT_EQ(textColour(w->columns[2].ChLabel), QColor(Qt::black));
    codes();
    typed(QStringLiteral("1234.5"), [&] { w->V1Click(); });
    EXPECT_EQ(lastInput().caption, QStringLiteral("Input a setvoltage"));
    EXPECT_EQ(lastInput().label, QStringLiteral("for channel B"));
    EXPECT_EQ(lastInput().text, w->columns[2].Vset->text());
    EXPECT_EQ(box().messageTexts(), QStringList{refusalText(QStringLiteral("1234.5"), 0, 500, QStringLiteral("V"))});
    EXPECT_EQ(box().messages().back().caption, QStringLiteral("Input value don't match!"));
    EXPECT_TRUE(writes(0xA2, 4).empty());

    // 400 V on B: raw 4000 at exponent -1, frame 0xA2; the module object addresses A again.
    typed(QStringLiteral("400"), [&] { w->V1Click(); });
    EXPECT_EQ(writes(0xA2, 4), (std::vector<std::vector<uint8_t>>{{0xA2, 0x00, 0x0F, 0xA0}}));
    EXPECT_EQ(w->GetModule()->GetChannel(), 1);

    // A: 1234.5 V is raw 12345 = 0x00 0x30 0x39.
    w->Panel1MouseDown();
    typed(QStringLiteral("1234.5"), [&] { w->V1Click(); });
    EXPECT_EQ(writes(0xA1, 4), (std::vector<std::vector<uint8_t>>{{0xA1, 0x00, 0x30, 0x39}}));
    ticks(2);
    EXPECT_EQ(w->columns[1].Vset->text(), QStringLiteral("1234.5"));

    // Above nominal is refused even while the field shows a higher value; negatives and values beyond
    // 24 bits are refused; Cancel and texts that are no number send nothing.
    box().clear();
    w->columns[1].Vset->setText(QStringLiteral("3500.0"));
    typed(QStringLiteral("3100"), [&] { w->V1Click(); });
    EXPECT_TRUE(writes(0xA1, 4).empty());
    typed(QStringLiteral("3600"), [&] { w->V1Click(); });
    for (const char *text : {"-1", "2000000"}) {  // 2000000 V is raw 20000000, beyond 24 bits
        w->columns[1].Vset->setText(QStringLiteral("2000001"));
        typed(QString::fromLatin1(text), [&] { w->V1Click(); });
    }
    // 2000000 V would be beyond 24 bits too; the nominal refuses it first.
    const QString volts = QStringLiteral("V");
    EXPECT_EQ(box().messageTexts(), (QStringList{refusalText(QStringLiteral("3100"), 0, 3000, volts),
                                                 refusalText(QStringLiteral("3600"), 0, 3000, volts),
                                                 refusalText(QStringLiteral("-1"), 0, 3000, volts),
                                                 refusalText(QStringLiteral("2000000"), 0, 3000, volts)}));
    typed(std::nullopt, [&] { w->V1Click(); });
    typed(QStringLiteral("1.2.5"), [&] { w->V1Click(); });
    EXPECT_TRUE(writes(0xA1, 4).empty());
    EXPECT_EQ(box().messages().size(), 5u);  // the conversion error
}

TEST_F(HpWindowTest, CommaLocaleAndCurrentTripScale)
{
    QLocale::setDefault(QLocale(QLocale::German));
    THV736xxx *w = open(9);
    ticks(2);
    typed(QStringLiteral("12.5"), [&] { w->V1Click(); });
    EXPECT_EQ(writes(0xA1, 4), (std::vector<std::vector<uint8_t>>{{0xA1, 0x00, 0x00, 0x7D}}));
    typed(QStringLiteral("1.2.5"), [&] { w->V1Click(); });  // only the first point changes: no number
    EXPECT_TRUE(writes(0xA1, 4).empty());
    EXPECT_EQ(box().messageTexts(), QStringList{QStringLiteral("'1,2.5' is not a valid floating point value.")});
    box().clear();
    QLocale::setDefault(QLocale::c());

    // 0.5 mA: x 10000 against 1000 uA nominal (A); on module 11 (500 uA) x 100000.
    typed(QStringLiteral("0.5"), [&] { w->I1Click(); });
    EXPECT_EQ(lastInput().caption, QStringLiteral("Input a threshold for software current trip "));
    EXPECT_EQ(writes(0xA9, 4), (std::vector<std::vector<uint8_t>>{{0xA9, 0x00, 0x13, 0x88}}));
    // 1.5 mA is above 1000 uA: refused (milliamperes compared with milliamperes).
    w->columns[1].ITrip->setText(QStringLiteral("0.5"));
    typed(QStringLiteral("1.5"), [&] { w->I1Click(); });
    EXPECT_TRUE(writes(0xA9, 4).empty());
    EXPECT_EQ(box().messageTexts(), QStringList{refusalText(QStringLiteral("1.5"), 0, 1, QStringLiteral("mA"))});

    w = open(11);
    ticks(2);
    typed(QStringLiteral("0.5"), [&] { w->I1Click(); });
    EXPECT_EQ(writes(0xA9, 4), (std::vector<std::vector<uint8_t>>{{0xA9, 0x00, 0xC3, 0x50}}));
}

TEST_F(HpWindowTest, RampsAndKeys)
{
    THV736xxx *w = open(9);
    ticks(2);
    // Extended ramp (the module answers it): key R asks for it.
    struct Case {
        const char *text;
        std::vector<std::vector<uint8_t>> frames;
    };
    for (const Case &c : std::vector<Case>{{"0.1", {{0xB5, 0x00, 0x01}}}, {"2500", {{0xB5, 0x61, 0xA8}}}, {"2500.1", {}}}) {
        box().answerInput(QString::fromLatin1(c.text));
        QKeyEvent r(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"));
        QApplication::sendEvent(w, &r);
        EXPECT_EQ(lastInput().caption, QStringLiteral("Input the extended ramp speed "));
        EXPECT_EQ(lastInput().label, QStringLiteral("of modul 9"));
        EXPECT_EQ(writes(0xB5, 3), c.frames) << c.text;
    }

    // Plain ramp on the one-channel module.
    w = open(10);
    ticks(1);
    box().clear();
    for (const Case &c : std::vector<Case>{{"1", {}}, {"256", {}}, {"2", {{0xB1, 0x02}}}, {"255", {{0xB1, 0xFF}}}, {"2.5", {}}}) {
        box().answerInput(QString::fromLatin1(c.text));
        QKeyEvent r(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, QStringLiteral("R"));
        QApplication::sendEvent(w, &r);
        EXPECT_EQ(lastInput().caption, QStringLiteral("Input the ramp speed "));
        EXPECT_EQ(writes(0xB1, 2), c.frames) << c.text;
    }
    // 1 and 256 refused with the box; 2.5 passes the range and fails the whole-number conversion.
    ASSERT_EQ(box().messages().size(), 3u);
    EXPECT_EQ(box().messages()[0].caption, QStringLiteral("Input value don't match!"));
    EXPECT_EQ(box().messages()[1].caption, QStringLiteral("Input value don't match!"));
    EXPECT_NE(box().messages()[2].caption, QStringLiteral("Input value don't match!"));

    // S starts the selected channel; C selects B.
    QKeyEvent s(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
    QApplication::sendEvent(w, &s);
    EXPECT_EQ(writes(0x89, 1).size(), 1u);
    box().answerInput(QStringLiteral("b"));
    QKeyEvent c(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
    QApplication::sendEvent(w, &c);
    EXPECT_EQ(w->selectedChannel(), 2);
}

TEST_F(HpWindowTest, ServiceCodesNamesDeviceInformationAndModuleSetup)
{
    THV736xxx *w = open(9);
    ticks(2);
    typed(QStringLiteral("oruk"), [&] { w->ToolButton9Click(); });
    EXPECT_TRUE(lastInput().password);
    EXPECT_TRUE(shown(w->ToolButton5));
    EXPECT_FALSE(shown(w->ToolButton2));
    typed(std::nullopt, [&] { w->ToolButton9Click(); });  // Cancel changes nothing
    EXPECT_TRUE(shown(w->ToolButton5));

    // Adjustment: the hint tells the state; a click toggles it.
    w->ToolButton5MouseMove();
    EXPECT_EQ(w->ToolButton5->toolTip(), QStringLiteral("Adjustment is false!"));
    w->ToolButton5Click();
    EXPECT_TRUE(waitFor([&] {
        bool on = false;
        hp(0, [&](hvsim::Nim2HpModule &m) { on = m.adjustment(); });
        return on;
    }, 2000));
    w->ToolButton5MouseMove();
    EXPECT_EQ(w->ToolButton5->toolTip(), QStringLiteral("Adjustment is true!"));
    w->ToolButton5Click();

    // Names only with the setup code; a name longer than 11 characters is cut in the slot only.
    w->ChLabel01Click();
    EXPECT_EQ(w->columns[1].ChLabel->text(), QStringLiteral("Channel A"));
    typed(QStringLiteral("Setups"), [&] { w->ToolButton9Click(); });
    EXPECT_FALSE(shown(w->ToolButton5));
    EXPECT_TRUE(shown(w->ToolButton2));
    typed(QStringLiteral("Cathode supply 1"), [&] { w->ChLabel01Click(); });
    EXPECT_EQ(lastInput().caption, QStringLiteral("Input a new text for channel"));
    EXPECT_TRUE(lastInput().freeText) << "the box would replace the proposed name at the first key";
    EXPECT_EQ(w->columns[1].ChLabel->text(), QStringLiteral("Cathode supply 1"));
    EXPECT_STREQ(w->GetModule()->ChannelNames[0], "Cathode sup");

    // A new module adopts the captions on screen; the known one shows its own name again.
    open(11);
    EXPECT_STREQ(w->GetModule()->ChannelNames[0], "Cathode sup");
    EXPECT_EQ(w->columns[1].ChLabel->text(), QStringLiteral("Cathode sup"));
    open(9);
    EXPECT_EQ(w->columns[1].ChLabel->text(), QStringLiteral("Cathode sup"));

    // Device information.
    w->ToolButton10Click();
    ASSERT_FALSE(box().messages().empty());
    EXPECT_EQ(box().messages().back().caption, QStringLiteral("Device information of HV module"));
    EXPECT_TRUE(box().messages().back().text.endsWith(QStringLiteral("    Channel number: 2    WXK: 9")));

    // Module setup: the dialog shows the module's bit rate and writes an auto-start change.
    w->TimerHVChRefresh->start();
    w->ToolButton2Click();
    ASSERT_TRUE(CfgNIM->isVisible());
    EXPECT_EQ(CfgNIM->windowTitle(), QStringLiteral("Configurations of WXK"));
    CfgNIM->Timer1Timer();
    EXPECT_EQ(CfgNIM->Edit1->text(), QStringLiteral("125"));
    EXPECT_FALSE(w->TimerHVChRefresh->isActive());
    CfgNIM->ComboBox1->setCurrentIndex(1);
    CfgNIM->CheckListBox2->item(3)->setCheckState(Qt::Checked);
    CfgNIM->Button2Click();
    hp(0, [](hvsim::Nim2HpModule &m) { EXPECT_EQ(m.autoStart(2), 0x08); });
    EXPECT_FALSE(CfgNIM->isVisible());
    EXPECT_TRUE(w->TimerHVChRefresh->isActive());
    w->TimerHVChRefresh->stop();
}

TEST_F(HpWindowTest, RecordLinesPairAWithTheFollowingB)
{
    hp(0, [](hvsim::Nim2HpModule &m) {
        m.setMeasured(1, 10, 0);
        m.setMeasured(2, 20, 0);
    });
    THV736xxx *w = open(9);
    w->Statistic1Click();
    ticks(1);  // B alone after activation: no line
    EXPECT_TRUE(w->record().lines().isEmpty());
    ticks(2);  // A, then B
    ASSERT_EQ(w->record().lines().size(), 1);
    const QStringList pieces = w->record().lines()[0].split(QLatin1Char(';'));
    ASSERT_EQ(pieces.size(), 9);
    EXPECT_EQ(pieces[0], QStringLiteral("1.0"));
    EXPECT_EQ(pieces[4], QStringLiteral("2.0"));
    // A, then a module switch: the partial line is dropped.
    ticks(1);
    open(11);
    ticks(3);
    EXPECT_EQ(w->record().lines().size(), 2);
}

}  // namespace

namespace {

TEST_F(HpWindowTest, UnaskedStatusReportWarnsAndAMutedExtendedRampFallsBackToThePlainRamp)
{
    THV736xxx *w = open(9);
    ticks(2);
    EXPECT_EQ(w->columns[1].Grad->text(), QStringLiteral("10.0"));
    hp(0, [](hvsim::Nim2HpModule &m) { m.reportStatus(0x21, 0x00); });
    ASSERT_TRUE(waitFor([&] {
        bool pending = true;
        hp(0, [&](hvsim::Nim2HpModule &m) { pending = m.reportPending(); });
        return !pending;
    }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ticks(1);
    EXPECT_FALSE(w->StatusLabel1->text().isEmpty());

    // Without an extended-ramp answer the plain ramp byte shows, with the plain ramp items, and key R
    // asks for the plain ramp.
    prompts.setMessageHandler([&](const platform::MessageRequest &) { return unsigned(platform::Ignore); });
    hp(0, [](hvsim::Nim2HpModule &m) { m.muteCode(0xB4); });  // both channels
    ticks(2);
    hp(0, [](hvsim::Nim2HpModule &m) { m.muteCode(0); });
    prompts.setMessageHandler({});
    EXPECT_EQ(w->columns[1].Grad->text(), QStringLiteral("10"));
    EXPECT_TRUE(w->action("Ramp2")->isVisible());
    EXPECT_FALSE(w->action("Extendedramp1")->isVisible());
    box().answerInput(QStringLiteral("20"));
    QKeyEvent r(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"));
    QApplication::sendEvent(w, &r);
    EXPECT_EQ(lastInput().caption, QStringLiteral("Input the ramp speed "));
}

}  // namespace
