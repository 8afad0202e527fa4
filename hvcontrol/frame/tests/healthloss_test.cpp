// A loss and its box: the default set as two crates on one bus (A: the classic modules 1 to 5; B: the NIM modules,
// the object-set bank and the crate unit; the I/O card keeps the bus). The box's answer belongs to the loss and holds
// for each of its modules until that one answers again; a crate lost later is a loss of its own and asks one box more.
#include "lostbusfixture.h"

namespace lostbustest {

namespace {

const std::vector<size_t> kCrateA = {0, 1, 2, 3, 4};
const std::vector<size_t> kCrateB = {6, 7, 8, 9, 10, 11, 12};  // the last one the crate unit
const std::vector<int> kCrateAAddresses = {1, 2, 3, 4, 5};
const std::vector<int> kCrateBAddresses = {10, 11, 12, 16, 17, 18};

}  // namespace

class HealthLossTest : public HealthTest {
protected:
    void SetUp() override
    {
        HealthTest::SetUp();
        startWithCrateUnit(kPeriodMs);
        prompts.setMessageHandler([this](const platform::MessageRequest &r) -> unsigned {
            if (r.text != QLatin1String("Communication error!"))
                return platform::NoButton;
            ++boxes;
            // The module the box names: the one whose box is open.
            int named = 0;
            for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
                if (const access::CommandObject *o = HVMainForm->moduleList()->entry(i).object;
                    o && o->health() == access::Health::BoxOpen)
                    named = int(access::moduleAddress(o->GetIdentifier()));
            if (CrateContr->GetCrate()->health() == access::Health::BoxOpen)
                named = -1;
            boxNamed.push_back(named);
            if (retriesLeft > 0) {
                --retriesLeft;
                return unsigned(platform::Retry);
            }
            return answer;
        });
        ASSERT_TRUE(waitTicks(2, 10000));
        ASSERT_TRUE(waitFor([&] { return allDrawn(true); }, 10000));
    }
    void lose(const std::vector<size_t> &devices)
    {
        for (size_t d : devices)
            bus->withDevice<hvsim::Device>(d, [](hvsim::Device &m) { m.faults.silent = true; });
    }
    // The timers run for `periods` watch periods, the pointer crossing the map now and then.
    void runFor(int periods, bool pointer)
    {
        const int until = watchTicks + periods;
        while (watchTicks < until && !HasFailure()) {
            if (pointer)
                pointerMoves(1);
            QTest::qWait(kPeriodMs / 2);
        }
    }
    bool drawnNotGood(const std::vector<int> &addresses)
    {
        return std::all_of(addresses.begin(), addresses.end(), [&](int a) { return !drawnGood(a); });
    }
    static constexpr int kPeriodMs = 300;
    std::vector<int> boxNamed;
    int retriesLeft = 0;  // boxes answered Retry before `answer`
};

// Crate B lost: one box, whatever the answer, for as long as the loss lasts, whoever meets its modules (the tick, the
// watch, pointer moves); crate A lost a moment or some status periods after the answer is a loss of its own: exactly
// one more box, naming one of its modules; then none again.
TEST_F(HealthLossTest, EachLossAsksOneBoxForAsLongAsItLasts)
{
    struct Case {
        const char *name;
        unsigned given;
        int secondAfterPeriods;  // crate A lost this many watch periods after crate B's box
    };
    const Case cases[] = {{"Abort, second crate at once", platform::Abort, 0},
                          {"Abort, second crate later", platform::Abort, 8},
                          {"Ignore, second crate at once", platform::Ignore, 0},
                          {"Ignore, second crate later", platform::Ignore, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.given;
        boxes = 0;
        boxNamed.clear();
        lose(kCrateB);
        ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 10000));
        ASSERT_EQ(boxNamed.size(), 1u);
        EXPECT_TRUE(std::count(kCrateBAddresses.begin(), kCrateBAddresses.end(), boxNamed[0]) || boxNamed[0] == -1)
            << boxNamed[0];
        // Within one status period every module of the loss is drawn not good, the object-set bank among them.
        EXPECT_TRUE(waitFor([&] { return drawnNotGood(kCrateBAddresses); }, 3 * kPeriodMs));
        runFor(c.secondAfterPeriods, c.secondAfterPeriods > 0);
        EXPECT_EQ(boxes, 1) << "a second box for crate B";
        lose(kCrateA);
        runFor(10, true);
        ASSERT_EQ(boxes, 2) << "crate A's loss asks one box";
        EXPECT_TRUE(std::count(kCrateAAddresses.begin(), kCrateAAddresses.end(), boxNamed[1])) << boxNamed[1];
        EXPECT_TRUE(drawnNotGood(kCrateAAddresses));
        EXPECT_TRUE(drawnNotGood(kCrateBAddresses));
        EXPECT_TRUE(drawnGood(8));  // the I/O card answers all along
        // Both crates back: every module good again within a watch period or two, and nothing asked.
        for (size_t d = 0; d <= kCrateB.back(); ++d)
            bus->withDevice<hvsim::Device>(d, [](hvsim::Device &m) { m.faults.silent = false; });
        EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20 * kPeriodMs));
        EXPECT_EQ(boxes, 2);
        runFor(2, false);
    }
}

// A module that answered since the last box and then falls silent is a new loss: one new box names it. After Ignore
// nothing reminds the user of the loss it answered.
TEST_F(HealthLossTest, AModuleLostAgainAfterItAnsweredAsksOneNewBox)
{
    // Ignore, Abort, or Retry (its module asked again at once) and then Abort.
    for (const auto &[given, retries] : {std::pair{platform::Ignore, 0}, std::pair{platform::Abort, 0},
                                         std::pair{platform::Abort, 1}}) {
        SCOPED_TRACE(testing::Message() << given << " after " << retries << " Retry");
        answer = given;
        retriesLeft = retries;
        boxes = 0;
        boxNamed.clear();
        setSilent(0, true);
        runFor(4, true);
        const int asked = boxes;
        EXPECT_EQ(asked, 1 + retries);
        EXPECT_GE(asked, 1);
        runFor(8, true);
        EXPECT_EQ(boxes, asked) << "a reminder of the loss";
        setSilent(0, false);
        ASSERT_TRUE(waitFor([&] { return drawnGood(1); }, 20 * kPeriodMs));
        setSilent(0, true);
        runFor(6, true);
        EXPECT_EQ(boxes, asked + 1);
        EXPECT_EQ(boxNamed.back(), 1);
        setSilent(0, false);
        ASSERT_TRUE(waitFor([&] { return drawnGood(1); }, 20 * kPeriodMs));
    }
}

// One reader's visit gives one verdict: a paint reads a module's status and, for a 16-channel module, its release; a
// latency spike across both is one first miss, for every module on the map: none is given up or drawn not answering.
TEST_F(HealthLossTest, APaintsTwoMissesOfAModuleAreOneFirstMiss)
{
    HVMainForm->WatchTimer->stop();
    HVMainForm->GesStatTimer->start(600000);  // on, so that the paint reads every module
    auto spike = [&](bool on) {
        for (size_t d = 0; d < kCrate; ++d)
            bus->withDevice<hvsim::Device>(d, [on](hvsim::Device &m) { m.faults.silent = on; });
    };
    spike(true);
    HVMainForm->PaintModuleMap(true);
    spike(false);
    for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
        const ModuleEntryInfo e = HVMainForm->moduleList()->entry(i);
        EXPECT_EQ(e.object->health(), access::Health::MissedOnce) << e.name.toStdString();
    }
    HVMainForm->PaintModuleMap(true);
    EXPECT_TRUE(allDrawn(true));
    for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
        EXPECT_EQ(HVMainForm->moduleList()->entry(i).object->health(), access::Health::Answering) << i;
    EXPECT_EQ(boxes, 0);
}

// Reads of lost modules never freeze the screen: with crate B lost and its box answered Ignore, pointer sweeps over
// the map glance at its modules in turn, one request that goes unanswered a second for all of them together.
TEST_F(HealthLossTest, PointerSweepsWaitOnOneLostModuleASecond)
{
    answer = platform::Ignore;
    lose(kCrateB);
    ASSERT_TRUE(waitFor([&] { return boxes > 0 && drawnNotGood(kCrateBAddresses); }, 10000));
    HVMainForm->WatchTimer->stop();
    HVMainForm->GesStatTimer->start(600000);  // on, so that the paints read every module
    QTest::qWait(access::kLateAnswerHorizonMs);
    hostFrames();
    QElapsedTimer sweeping;
    sweeping.start();
    while (sweeping.elapsed() < 3000)
        pointerMoves(1);
    const double seconds = sweeping.elapsed() / 1000.0;
    int toLost = 0;
    for (const QByteArray &f : hostFrames()) {
        const int address = (f.split(':')[0].toInt(nullptr, 16) >> 3) & 0x3F;
        toLost += std::count(kCrateBAddresses.begin(), kCrateBAddresses.end(), address) != 0;
    }
    EXPECT_LE(toLost, int(seconds) + 1) << "in " << seconds << " s";
    EXPECT_GE(toLost, 1);
    EXPECT_EQ(boxes, 1);
}

// The bus-status label follows the modules' health, not only the general-status tick (here a minute apart): its text
// is the adapter's as soon as the map changes, and its colour follows its text (black for "OK", red otherwise).
class HealthLabelTest : public HealthTest {
protected:
    bool labelShows(const char *text)
    {
        const QColor colour = QLatin1String(text) == QLatin1String("OK") ? QColor(0, 0, 0) : QColor(255, 0, 0);
        return HVMainForm->StatLabel3->text() == QLatin1String(text) &&
               HVMainForm->StatLabel3->palette().color(QPalette::WindowText) == colour;
    }
    bool labelColourFollowsText()
    {
        return labelShows(HVMainForm->StatLabel3->text().toLatin1().constData());
    }
};

TEST_F(HealthLabelTest, TheBusStatusFollowsTheHealthAndItsColourItsText)
{
    start(60000);
    answer = platform::Ignore;
    HVMainForm->WatchTimer->start(60000);
    HVMainForm->GesStatTimerTimer();
    ASSERT_TRUE(waitFor([&] { return allDrawn(true) && labelShows("OK"); }, 10000));
    // A 16-channel module lost on a bus that takes frames: its box shows the bus status, "OK", in black.
    bool followedAtBox = false;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        ++boxes;
        followedAtBox = labelColourFollowsText();
        return answer;
    });
    setSilent(0, true);
    HVMainForm->GesStatTimerTimer();
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(followedAtBox);
    EXPECT_TRUE(waitFor([&] { return labelShows("OK"); }, 1000));
    setSilent(0, false);
    HVMainForm->WatchTimerTimer();
    ASSERT_TRUE(waitFor([&] { return drawnGood(1); }, 2000));
    // The bus lost: the label says so as soon as the map does, and "OK" again as soon as the map is green.
    answer = platform::Abort;
    bus->node().stop();
    pointerMoves(1);
    ASSERT_TRUE(waitFor([&] { return allDrawn(false); }, 10000));
    EXPECT_TRUE(waitFor([&] { return !labelShows("OK") && labelColourFollowsText(); }, 500))
        << HVMainForm->StatLabel3->text().toStdString();
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    HVMainForm->WatchTimer->start(300);
    ASSERT_TRUE(waitFor([&] { return allDrawn(true); }, 10000));
    EXPECT_TRUE(waitFor([&] { return labelShows("OK"); }, 500)) << HVMainForm->StatLabel3->text().toStdString();
}

}  // namespace lostbustest
