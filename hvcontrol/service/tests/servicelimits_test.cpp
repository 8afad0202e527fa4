// Service dialogs against simulated modules: supplies, hardware limits and polarity switch.
#include "servicefixture.h"

using namespace servicetest;

namespace {

// ---------------------------------------------------------------------------------------------------
// Supplies

TEST_F(ServiceTest, SuppliesRowsPerClass)
{
    hvcontrol::access::THVModul16Std classic;
    bind(classic, 1, 0, ModuleWindowId::HV638xxx);
    hvcontrol::access::THVModulIOStd io;
    bind(io, 8, 4, ModuleWindowId::HV613xxx);
    hvcontrol::access::THVMod24f f21, f20;
    bind(f21, 9, 21, ModuleWindowId::HV638xxxf);
    bind(f20, 6, 20, ModuleWindowId::HV690xxx);

    TSupplies d;
    auto rows = [&] {
        QStringList out;
        for (int r = 0; r < 5; ++r)
            out << (d.VccEdit[r]->isHidden() ? QStringLiteral("-") : d.VccEdit[r]->text());
        out << d.Temp->text();
        return out;
    };
    d.SetModule(3000, 0);
    d.show();
    ASSERT_TRUE(platform::test::waitPumping([&] { return d.SupplyTimer->interval() == 3000; }, 3000));
    EXPECT_EQ(rows(), (QStringList{"24", "15", "5", "15", "5", "25.3"}));

    d.SetModule(3000, 4);
    d.SupplyTimerTimer();
    EXPECT_EQ(d.VccLabel[0]->text(), QStringLiteral("Vcc +12V"));
    EXPECT_EQ(rows(), (QStringList{"24", "-", "5", "-", "5", "23.5"}));
    d.SetModule(3000, 0);
    d.SupplyTimerTimer();
    EXPECT_EQ(d.VccLabel[0]->text(), QStringLiteral("Vcc +24V"));
    EXPECT_EQ(rows(), (QStringList{"24", "15", "5", "15", "5", "25.3"}));

    d.SetModule(3000, 21);
    d.SupplyTimerTimer();
    EXPECT_EQ(rows(), (QStringList{"24.10", "-", "5.020", "-", "-", "31.50"}));

    d.SetModule(3000, 20);
    d.SupplyTimerTimer();
    EXPECT_EQ(rows(), (QStringList{"-", "12.00", "5.000", "-12.00", "-5.000", "31.50"}));
    EXPECT_EQ(d.VccLabel[1]->text(), QStringLiteral("Vcc+12V"));
    EXPECT_EQ(d.VccLabel[3]->text(), QStringLiteral("Vcc-12V"));

    // Class 22: nothing read.
    d.SetModule(3000, 22);
    settledFrames();  // drop what earlier steps sent
    d.SupplyTimerTimer();
    EXPECT_TRUE(settledFrames().empty());
    EXPECT_EQ(d.SupplyTimer->interval(), 3000);

    d.close();
    EXPECT_FALSE(d.SupplyTimer->isActive());
    EXPECT_EQ(d.SupplyTimer->interval(), 100);  // the next opening answers after 100 ms again
}

// ---------------------------------------------------------------------------------------------------
// Hardware limits

TEST_F(ServiceTest, HardwareLimits)
{
    hvcontrol::access::THVModul16Std classic;
    bind(classic, 1, 0, ModuleWindowId::HV638xxx);
    // Volts with four digits, milliamperes with four digits for class 0.
    ResolutionTable().ReadResCfg("[voltage]\nclass 0 digits 4 V\n[end]\n[current]\nclass 0 digits 4 mA\n[end]\n");
    THWLim d;
    d.SetModuleKind(0);
    d.Timer1Timer();
    EXPECT_EQ(d.VLimit->text(), QStringLiteral("1500"));
    EXPECT_EQ(d.UnitLabelV->text(), QStringLiteral("V"));
    EXPECT_EQ(d.CLimit->text(), QStringLiteral("3.000"));
    EXPECT_EQ(d.UnitLabelI->text(), QStringLiteral("mA"));

    hvcontrol::access::THVModul24SHP old;
    bind(old, 3, 1, ModuleWindowId::HV639xxx);
    d.SetModuleKind(1);
    d.Timer1Timer();
    EXPECT_EQ(d.VLimit->text(), QStringLiteral("unsupported"));
    EXPECT_EQ(d.CLimit->text(), QStringLiteral("unsupported"));

    hvcontrol::access::THVMod24f f21;
    bind(f21, 9, 21, ModuleWindowId::HV638xxxf);
    f21.SetChannel(5);
    d.SetModuleKind(21);
    d.SetChannel(2);
    d.Timer1Timer();
    EXPECT_EQ(d.VLimit->text(), QStringLiteral("100"));
    EXPECT_EQ(d.CLimit->text(), QStringLiteral("50"));
    EXPECT_EQ(d.UnitLabelV->text(), QStringLiteral("%"));
    EXPECT_EQ(d.UnitLabelI->text(), QStringLiteral("%"));
    EXPECT_EQ(f21.GetChannel(), 5);  // the window's channel is addressed again

    THWLim fresh;
    fresh.SetModuleKind(4);
    settledFrames();  // drop what earlier steps sent
    fresh.Timer1Timer();
    EXPECT_TRUE(settledFrames().empty());
    EXPECT_EQ(fresh.VLimit->text(), QStringLiteral("Voltage limit"));
    EXPECT_EQ(fresh.CLimit->text(), QStringLiteral("Current limit"));

    // Raw mode: the 24-bit readings of a class-7 module as unsigned decimals.
    hvcontrol::access::THVModul244SHP c7;
    bind(c7, 4, 7, ModuleWindowId::HV658xxx);
    setFirstParameter("rufex");
    d.SetModuleKind(7);
    d.Timer1Timer();
    EXPECT_EQ(d.VLimit->text(), QStringLiteral("1234567"));
    EXPECT_EQ(d.CLimit->text(), QStringLiteral("7654321"));
    // Raw mode below release 3.0: "unsupported".
    d.SetModuleKind(1);
    d.Timer1Timer();
    EXPECT_EQ(d.VLimit->text(), QStringLiteral("unsupported"));
    setFirstParameter("none");
}

// ---------------------------------------------------------------------------------------------------
// Polarity switch

class PolSwitchTest : public ServiceTest {
protected:
    static constexpr int kChannel = 2;
    void SetUp() override
    {
        ServiceTest::SetUp();
        bind(io, 8, 4, ModuleWindowId::HV613xxx);
        io.SetChannel(kChannel);
        HVValue set;
        set.value = 1000;
        io.SetVoltage(set);
        io.SetRampSpeed(100);
        io.SetPolarityMask(0);
        io.SetChannel(7);  // the window's channel, kept across the switch
        settledFrames();
        d.SetModule(&io);
        d.SetChannel(kChannel);
    }
    void TearDown() override
    {
        dev<hvsim::IoCard>(IoCard, [](hvsim::IoCard &c) { c.scriptMeasured(kChannel, {}); });
        ServiceTest::TearDown();
    }
    void script(std::vector<std::optional<uint16_t>> readings)
    {
        dev<hvsim::IoCard>(IoCard, [&](hvsim::IoCard &c) { c.scriptMeasured(kChannel, readings); });
    }
    uint8_t polarity()
    {
        uint8_t p = 0;
        dev<hvsim::IoCard>(IoCard, [&](hvsim::IoCard &c) { p = c.polarity(); });
        return p;
    }
    // Set-voltage values and ramp speeds written, in order.
    std::vector<std::pair<uint8_t, uint16_t>> writes(const std::vector<Frame> &frames)
    {
        std::vector<std::pair<uint8_t, uint16_t>> out;
        for (const Frame &f : framesOn(frames, idOf(8)))
            if (f.data[0] == 0xA0 + kChannel || f.data[0] == 0xD0)
                out.emplace_back(f.data[0], uint16_t(f.data[1] << 8 | f.data[2]));
        return out;
    }
    static constexpr uint8_t kSet = 0xA0 + kChannel;

    hvcontrol::access::THVModulIOStd io;
    TExgPolSwitch d;
};

TEST_F(PolSwitchTest, LowVoltageSwitchesAtOnce)
{
    script({333});  // 19.98 V
    d.show();
    d.Timer1Timer();
    EXPECT_EQ(d.ChnLbl->text(), QStringLiteral("2"));
    EXPECT_EQ(d.PolLbl->text(), QStringLiteral("negative"));
    settledFrames();  // drop what earlier steps sent
    d.Button1Click();
    const auto frames = settledFrames();
    EXPECT_EQ(polarity(), 0x04);
    EXPECT_EQ(writes(frames), (std::vector<std::pair<uint8_t, uint16_t>>{{kSet, 1000}, {0xD0, 100}}));
    EXPECT_EQ(io.GetChannel(), 7);
    d.Timer1Timer();
    EXPECT_EQ(d.PolLbl->text(), QStringLiteral("positive"));
    d.Button2Click();
    EXPECT_EQ(polarity(), 0x00);
    EXPECT_TRUE(b->prompt.messages().empty());
    EXPECT_TRUE(d.Button1->isEnabled());
}

TEST_F(PolSwitchTest, RampDownBeforeTheSwitch)
{
    const uint16_t high = 16667;  // 1000 V of 3000 V
    const uint16_t low = 833;     // 49.98 V
    struct Case {
        const char *what;
        std::vector<std::optional<uint16_t>> readings;
        bool switched;
    };
    std::vector<std::optional<uint16_t>> sixteenth(16, high);
    sixteenth.push_back(low);
    const std::vector<Case> cases = {
        {"low after two seconds", {high, high, low}, true},
        {"low on the 16th reading", sixteenth, true},
        {"stuck", {high}, false},
    };
    for (const Case &c : cases) {
        io.SetPolarityMask(0);
        settledFrames();
        b->prompt.clear();
        script(c.readings);
        settledFrames();  // drop what earlier steps sent
        d.Button1Click();
        const auto frames = settledFrames();
        EXPECT_EQ(polarity(), c.switched ? 0x04 : 0x00) << c.what;
        // Ramp speed 10 and raw 2250000 / 3000 = 750 first; the kept values last.
        EXPECT_EQ(writes(frames), (std::vector<std::pair<uint8_t, uint16_t>>{{0xD0, 10}, {kSet, 750}, {kSet, 1000}, {0xD0, 100}}))
            << c.what;
        EXPECT_EQ(b->prompt.messageTexts().size(), c.switched ? 0 : 1) << c.what;
        if (!c.switched)
            EXPECT_EQ(b->prompt.messageTexts()[0],
                      QStringLiteral("The measured voltage of the channel could not reduced to a voltage of low than 50V!"));
        EXPECT_EQ(io.GetChannel(), 7) << c.what;
    }
    int reads = 0;
    dev<hvsim::IoCard>(IoCard, [&](hvsim::IoCard &c) { reads = c.measuredReads(kChannel); });
    EXPECT_GE(reads, 3 + 17 + 17);
}

TEST_F(PolSwitchTest, RefusedWithoutAValidReadingAndForChannelsBeyondTheMask)
{
    script({std::nullopt});
    platform::test::answerCommunicationErrors(b->prompt, platform::Abort);  // the unanswered reading asks
    settledFrames();  // drop what earlier steps sent
    d.Button1Click();
    auto frames = settledFrames();
    EXPECT_EQ(polarity(), 0x00);
    EXPECT_TRUE(writes(frames).empty());
    EXPECT_TRUE(b->prompt.messageTexts().contains(QStringLiteral("The measured voltage of the channel could not been evaluated!")));

    d.SetChannel(9);
    d.show();
    d.Timer1Timer();
    EXPECT_EQ(d.PolLbl->text(), QStringLiteral("negative"));
    settledFrames();  // drop what earlier steps sent
    d.Button1Click();
    d.Button2Click();
    frames = settledFrames();
    EXPECT_TRUE(framesOn(frames, idOf(8)).empty());
    EXPECT_TRUE(framesOn(frames, idOf(8) | 2).empty());
}

// Silences a device of the bus once a frame that matches has passed: the device heard that frame first and
// answered it, and answers nothing after it. It runs on the simulator's thread, so the moment is exact.
class SilenceAfter : public hvsim::Device {
public:
    SilenceAfter(hvsim::Device &target, std::function<bool(const Frame &)> match) : m_target(target), m_match(std::move(match)) {}
    void onFrame(const Frame &frame, hvsim::BusPort &) override
    {
        if (m_match(frame))
            m_target.faults.silent = true;
    }

private:
    hvsim::Device &m_target;
    std::function<bool(const Frame &)> m_match;
};

// The card falls silent right after it answered the channel's measured voltage, and the reads of the set voltage
// and the ramp speed are ignored in their boxes: the values kept then are not this channel's (the set-voltage
// cell holds another channel's). Nothing is switched or written back, and the dialog says so.
TEST_F(PolSwitchTest, NoSwitchWithoutTheChannelsOwnSetVoltageAndRamp)
{
    io.SetChannel(5);
    HVValue other;
    other.value = 4321;
    io.SetVoltage(other);
    ASSERT_EQ(io.GetVoltageSet().value, 4321);  // kept for the item, whichever channel
    io.SetChannel(7);
    script({333});  // 19.98 V: no ramp-down needed
    hvsim::IoCard *card = nullptr;
    dev<hvsim::IoCard>(IoCard, [&](hvsim::IoCard &c) { card = &c; });
    ASSERT_TRUE(card);
    const uint16_t measuredRead = uint16_t(idOf(8) | 1);
    SilenceAfter silence(*card, [&](const Frame &f) {
        return !f.remote && f.id == measuredRead && f.len >= 1 && f.data[0] == 0x80 + kChannel;
    });
    b->bus->withDevices([&](std::vector<hvsim::Device *> &all) { all.push_back(&silence); });
    platform::test::answerCommunicationErrors(b->prompt, platform::Ignore);
    settledFrames();  // drop what earlier steps sent
    d.Button1Click();
    const auto frames = settledFrames();
    b->bus->withDevices([&](std::vector<hvsim::Device *> &all) { std::erase(all, &silence); });
    dev<hvsim::IoCard>(IoCard, [](hvsim::IoCard &c) { c.faults.silent = false; });

    EXPECT_TRUE(writes(frames).empty());
    for (const Frame &f : framesOn(frames, idOf(8) | 2))
        ADD_FAILURE() << "write " << int(f.data[0]);
    EXPECT_EQ(polarity(), 0x00);
    EXPECT_TRUE(b->prompt.messageTexts().contains(QStringLiteral(
        "The set voltage and the ramp speed of the channel could not been read! The polarity has not been switched.")))
        << b->prompt.messageTexts().join('|').toStdString();
    EXPECT_EQ(io.GetChannel(), 7);
}

}  // namespace
