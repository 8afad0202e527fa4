// The program against the simulator through one of the two CAN libraries: connection start-up, the map
// filling in log-on order, opening windows by click and Enter, bus status, and the exit question.
#include "busfixture.h"
#include "formfixture.h"

#include "ui/cmdline.h"
#include "frame/modulemap.h"
#include "service/flashzxr.h"
#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"
#include "windows/vmecanhviset12ch.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "access/mod24f.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"

#include "families/classic.h"
#include "families/iocard.h"
#include "families/nim2.h"
#include "families/objectset.h"
#include "hvsim/simbus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <functional>
#include <map>
#include <vector>

using namespace hvcontrol;
using frametest::defaultDescription;
using frametest::colourOf;
using frametest::FrameFixture;
using frametest::setOnMask;
using frametest::waitFor;
using frametest::writeFile;

namespace {

constexpr bool kPcan = std::string_view(OVRA_TEST_LIBRARY) == "pcan";

QStringList mapNames()
{
    QStringList names;
    for (const MapCell &c : HVMainForm->ModuleMap->cells())
        names << c.name;
    return names;
}

QStringList listNames()
{
    QStringList names;
    for (int i = 0; HVMainForm->moduleList() && i < HVMainForm->moduleList()->count(); ++i)
        names << HVMainForm->moduleList()->entry(i).name;
    return names;
}

void clickAddress(int address)
{
    HVMainForm->FormMouseDown(mapColumnX(address) + 1, mapBankY(address) + 5, Qt::LeftButton);
}

QList<QByteArray> generalFrames(hvsim::SimBus &bus)
{
    QList<QByteArray> frames;
    bus.withDevice<hvsim::IoCard>(5, [&](hvsim::IoCard &io) {
        for (const auto &f : io.general().log())
            frames << QByteArray(reinterpret_cast<const char *>(f.data.data()), f.len);
    });
    return frames;
}

// Whether the simulator took the reset broadcast {0xCC} on identifier 4 since the trace was last taken.
bool resetBroadcastTaken(hvsim::SimBus &bus)
{
    bool found = false;
    for (const auto &t : bus.node().takeTrace())
        found = found || (!t.sent && t.frame.id == 4 && t.frame.len == 1 && t.frame.data[0] == 0xCC);
    return found;
}

// The start-up connects through this run's library (USB adapter, line 0, 125 kbit/s) with short pauses.
void prepareStartup()
{
    setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
    setStartupPauseScale(0.05);
    writeFile(QStringLiteral("CFG/Can.cfg"), kPcan ? "3\n0\n0\n125\n1\n0\n0\n" : "5\n0\n0\n125\n1\n0\n0\n");
}

}  // namespace

TEST_F(FrameFixture, ConnectsShowsTheMapOpensWindowsAndExits)
{
    ASSERT_TRUE(threadOptionGiven());
    hvsim::SimBus bus(defaultDescription());
    ASSERT_TRUE(bus.ok()) << bus.error();
    prepareStartup();
    THVMainForm *m = createFormsAndStart();
    ASSERT_NE(access::Communication, nullptr);
    EXPECT_TRUE(access::Communication->libraryPath().endsWith(kPcan ? "libovrapcan.so" : "libovrascan.so"));
    EXPECT_TRUE(m->StatLabel1->text().endsWith(kPcan ? " has been connected to ovranet on the PEAK hardware!"
                                                     : " has been connected to SYS TEC USB-CAN!"))
        << m->StatLabel1->text().toStdString();
    ASSERT_NE(m->GetCANComunicator(), nullptr);
    EXPECT_TRUE(m->LogOnTimer->isActive());
    EXPECT_EQ(m->ReadStatusOnPaint, 1);

    // Modules still announcing after the start-up scans are taken in by the log-on timer.
    // (The object-set module of class 20 joins after the log-on mode switch its first announcement causes.)
    const QStringList expected{QStringLiteral("ZXR 01"), QStringLiteral("ZXR 02"), QStringLiteral("ZXR 03"),
                               QStringLiteral("ZXR 04"), QStringLiteral("ZXR 05"), QStringLiteral("BXJ 08"),
                               QStringLiteral("NIM 10"), QStringLiteral("ZXR 11"), QStringLiteral("NIM 12"),
                               QStringLiteral("KQF 16"), QStringLiteral("FQW 17"), QStringLiteral("ZXT 18")};
    ASSERT_TRUE(waitFor([&] { return listNames().size() == expected.size(); }, 20000))
        << listNames().join(',').toStdString();
    m->PaintModuleMap(false);
    // The map draws the entries in log-on order, each at its address.
    EXPECT_EQ(mapNames(), listNames());
    QStringList sortedList = listNames(), sortedExpected = expected;
    sortedList.sort();
    sortedExpected.sort();
    EXPECT_EQ(sortedList, sortedExpected);

    // Before the bus-status timer fired the selected (first) module is green; then blue.
    const QString first = listNames().front();
    EXPECT_EQ(colourOf(first), kMapGreen);
    EXPECT_EQ(colourOf(QStringLiteral("NIM 10")), kMapGreen);
    m->ReadStatTimerTimer();
    EXPECT_EQ(m->StatusReadsEnabled, 1);
    EXPECT_TRUE(m->GesStatTimer->isActive());
    EXPECT_EQ(m->StatLabel2->text(), QStringLiteral("Bus status: "));
    EXPECT_EQ(m->StatLabel3->text(), QStringLiteral("OK"));
    EXPECT_EQ(m->StatLabel3->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    m->PaintModuleMap(true);
    EXPECT_EQ(colourOf(first), kMapBlue);

    // A click opens the family's window with the module, its module box and the four group statuses.
    clickAddress(4);
    EXPECT_TRUE(m->LogOnTimer->isActive());
    ASSERT_TRUE(HV650xxx->isVisible());
    EXPECT_EQ(static_cast<void *>(HV650xxx->GetModule()), m->FindModule(QStringLiteral("ZXR 04")));
    EXPECT_EQ(HV650xxx->MBox->currentText(), QStringLiteral("ZXR 04"));
    EXPECT_EQ(HV650xxx->StatusLabel3->text(), QStringLiteral("Module 4"));
    EXPECT_EQ(HV650xxx->groupStatusRequests(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(colourOf(QStringLiteral("ZXR 04")), kMapBlue);
    EXPECT_EQ(colourOf(first), kMapGreen);

    // Every family's window, with the group statuses the click asks for.
    struct Opened { int address; QWidget *window; std::vector<int> groups; };
    const Opened opened[] = {
        {1, HV638xxx, {1, 2, 3, 4}},  {2, HV639xxx, {1, 2, 3, 4}},  {3, HV639xx3, {1, 2, 3, 4}},
        {5, HV658xxx, {1, 2, 3, 4}},  {8, HV613xxx, {}},            {11, HV720xxx, {}},
        {12, HV736xxx, {}},           {16, HV690xxx, {1, 2, 3}},    {17, HV638xxxf, {1, 2, 3, 4}},
        {18, HV690xxx, {1, 2, 3, 4}},
    };
    for (const Opened &o : opened) {
        SCOPED_TRACE(o.address);
        clickAddress(o.address);
        auto *w = qobject_cast<ModuleWindow *>(o.window);
        ASSERT_TRUE(w && w->isVisible());
        EXPECT_EQ(w->StatusLabel3->text(), QStringLiteral("Module %1").arg(o.address));
        EXPECT_EQ(w->groupStatusRequests(), o.groups);
        EXPECT_TRUE(m->LogOnTimer->isActive());
    }
    EXPECT_EQ(HV639xxx->MBox->count(), 2);  // device classes 1 and 3 share the command class
    // Picking another name in a window's selector looks the module up through the main window.
    emit HV639xxx->MBox->textActivated(QStringLiteral("ZXR 03"));
    EXPECT_EQ(static_cast<void *>(HV639xxx->GetModule()), m->FindModule(QStringLiteral("ZXR 03")));
    EXPECT_EQ(HV690xxx->MBox->count(), 3);  // every object-set module
    EXPECT_EQ(HV690xxx->moduleList(), m->GetCANComunicator());
    EXPECT_TRUE(HV638xxx->refreshThreadRunning());
    EXPECT_TRUE(HV658xxx->refreshThreadRunning());

    // Enter opens the selected module without the group statuses; arrows move the selection.
    clickAddress(8);
    ASSERT_TRUE(HV613xxx->isVisible());
    m->FormKeyDown(Qt::Key_Right);  // 8 -> 10
    m->FormKeyDown(Qt::Key_Return);
    ASSERT_TRUE(HV720xxx->isVisible());
    EXPECT_EQ(static_cast<void *>(HV720xxx->GetModule()), m->FindModule(QStringLiteral("NIM 10")));
    EXPECT_TRUE(HV720xxx->groupStatusRequests().empty());
    m->FormKeyDown(Qt::Key_Up);     // 10 -> 2
    EXPECT_EQ(colourOf(QStringLiteral("ZXR 02")), kMapBlue);
    clickAddress(18);
    m->FormKeyDown(Qt::Key_Right);  // the highest address keeps the selection
    EXPECT_EQ(colourOf(QStringLiteral("ZXT 18")), kMapBlue);

    // The general-status tick writes the safety loop of the classic families and slows the scan.
    m->GesStatTimerTimer();
    EXPECT_EQ(m->GesStatTimer->interval(), 15000);
    EXPECT_EQ(m->LogOnTimer->interval(), 1000);
    EXPECT_EQ(HV650xxx->SafetyL->text(), QStringLiteral("Safety loop is closed"));
    EXPECT_EQ(HV639xx3->SafetyL->text(), QStringLiteral("Safety loop is closed"));
    EXPECT_EQ(HV638xxxf->SafetyL->text(), QStringLiteral("Safety loop is open"));

    // A module taken out of the list (its crate switched off) leaves the window that showed it, and only it.
    ASSERT_NE(HV613xxx->GetModule(), nullptr);
    TCANComunicator *modules = m->GetCANComunicator();
    modules->RemoveModule(modules->find(QStringLiteral("BXJ 08")));
    EXPECT_EQ(HV613xxx->GetModule(), nullptr);
    EXPECT_EQ(HV613xxx->StatusLabel3->text(), QStringLiteral("Module -"));
    EXPECT_NE(HV650xxx->GetModule(), nullptr);

    // Later edits of the dialog's CAN line do not move the program off the line it connected on.
    CAN_HW_Dialog->CANline->setText(QStringLiteral("7"));
    EXPECT_EQ(m->connectedLine(), 0);
    m->ShowBusStatus();
    EXPECT_EQ(m->StatLabel3->text(), QStringLiteral("OK"));

    if (kPcan) {
        // Injected adapter statuses: every text but "OK" in red, and no reset frame then.
        struct Row { const char *word; const char *text; };
        for (const Row &r : {Row{"0x10", "BUSOFF"}, Row{"8", "BUSHEAVY"}, Row{"0x200", "NOVXD"}}) {
            qputenv("OVRA_PCAN_STATUS", r.word);
            m->ShowBusStatus();
            EXPECT_EQ(m->StatLabel3->text(), QLatin1String(r.text));
            EXPECT_EQ(m->StatLabel3->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        }
        const int before = int(generalFrames(bus).size());
        m->ToolButton8Click();
        EXPECT_EQ(generalFrames(bus).size(), before);
        // A controller the adapter cannot reset (a raw CAN socket's): what the library says of the reset, and the
        // command that restarts the controller, reach the user who clicked "Reset CAN" while the bus stays off.
        qputenv("OVRA_PCAN_STATUS", "0x10");
        const PFN_ResetCan libraryReset = access::Communication->ResetCan;
        access::Communication->ResetCan = [] {
            return "socketcan:can0: not reset (a raw CAN socket has no say over its controller); the kernel reports it "
                   "bus-off: it is restarted by \"ip link set can0 type can restart\"";
        };
        const int messages = int(prompts.messages().size());
        m->ToolButton8Click();
        access::Communication->ResetCan = libraryReset;
        ASSERT_EQ(int(prompts.messages().size()), messages + 1);
        const platform::MessageRequest told = prompts.messages().back();
        EXPECT_EQ(told.caption, QStringLiteral("Reset CAN"));
        EXPECT_TRUE(told.text.contains(QLatin1String("BUSOFF")) &&
                    told.text.contains(QLatin1String("ip link set can0 type can restart")))
            << told.text.toStdString();
        EXPECT_EQ(m->StatLabel3->text(), QStringLiteral("BUSOFF"));
        qunsetenv("OVRA_PCAN_STATUS");
    }
    m->ToolButton8Click();
    EXPECT_EQ(m->StatLabel3->text(), QStringLiteral("OK"));
    ASSERT_TRUE(waitFor([&] { return generalFrames(bus).contains(QByteArray("\xCC", 1)); }, 3000));

    // Switch channels on so that the exit's ramp-down can be seen.
    static_cast<THVModul8Std *>(m->FindModule(QStringLiteral("ZXR 04")))->SetChannelOnMask(0x00FF);
    ASSERT_TRUE(waitFor([&] {
        uint16_t mask = 0;
        bus.withDevice<hvsim::ClassicModule>(3, [&](hvsim::ClassicModule &c) { mask = c.onMask(); });
        return mask == 0x00FF;
    }, 3000));

    // The close box asks; Cancel keeps the program and its timers, and ends the configuration mode. Boxes are
    // answered by what they say: a box the timers raise meanwhile fails the test, it takes no answer meant
    // for the exit question.
    m->show();
    answerBoxesByText({{frametest::kExitQuestion, platform::Cancel}});
    EXPECT_FALSE(m->close());
    EXPECT_TRUE(m->GesStatTimer->isActive());
    EXPECT_TRUE(m->LogOnTimer->isActive());
    EXPECT_NE(m->GetCANComunicator(), nullptr);
    ASSERT_TRUE(waitFor([&] { return generalFrames(bus).contains(QByteArray("\xC4", 1)); }, 3000));

    // Yes ramps every module down (pcan run); No leaves them as they are (scan run).
    int nimStarts = 0;
    bus.withDevice<hvsim::Nim2Module>(6, [&](hvsim::Nim2Module &n) { nimStarts = n.starts(1) + n.starts(2); });
    answerBoxesByText({{frametest::kExitQuestion, kPcan ? platform::Yes : platform::No}});
    m->ToolButton4Click();
    EXPECT_EQ(*m->ExitConfirmed, 1);
    EXPECT_FALSE(m->isVisible());
    EXPECT_EQ(m->GetCANComunicator(), nullptr);
    // Both refresh workers are stopped and joined before the module list goes.
    EXPECT_FALSE(HV638xxx->refreshThreadRunning());
    EXPECT_FALSE(HV658xxx->refreshThreadRunning());
    EXPECT_EQ(prompts.messages().size(), kPcan ? 3u : 2u);  // with the PCAN library, "Reset CAN" told its outcome

    uint16_t mask = 0xFFFF;
    int starts = 0;
    auto look = [&] {
        bus.withDevice<hvsim::ClassicModule>(3, [&](hvsim::ClassicModule &c) { mask = c.onMask(); });
        bus.withDevice<hvsim::Nim2Module>(6, [&](hvsim::Nim2Module &n) { starts = n.starts(1) + n.starts(2); });
        return mask == 0 && starts == nimStarts + 2;
    };
    if (kPcan) {
        EXPECT_TRUE(waitFor(look, 3000)) << mask << " " << starts;
    } else {
        waitFor(look, 300);
        EXPECT_EQ(mask, 0x00FF);
        EXPECT_EQ(starts, nimStarts);
    }
    hvcontrol::destroyForms(forms);
    delete access::Communication;
    access::Communication = nullptr;
}

namespace {

// What the simulated devices show of their outputs: modules with channels on (by device index), and the
// voltage starts and set voltages of the two-channel modules.
struct Outputs {
    std::vector<size_t> on;
    std::map<size_t, int> starts;
    std::map<size_t, uint32_t> setVoltage;
    size_t devices = 0;  // modules looked at
};

Outputs outputs(hvsim::SimBus &bus)
{
    Outputs out;
    bus.withDevices([&](std::vector<hvsim::Device *> &devices) {
        for (size_t i = 0; i < devices.size(); ++i) {
            bool on = false;
            if (auto *c = dynamic_cast<hvsim::ClassicModule *>(devices[i]))
                on = c->onMask() != 0;
            else if (auto *io = dynamic_cast<hvsim::IoCard *>(devices[i]))
                on = io->onMask() != 0;
            else if (auto *o = dynamic_cast<hvsim::ObjectSetModule *>(devices[i])) {
                for (int ch = 0; ch < o->channelCount(); ++ch)
                    on = on || (o->channel(ch).control & 0x0008);
            } else if (auto *n = dynamic_cast<hvsim::Nim2Module *>(devices[i])) {
                out.starts[i] = n->starts(1) + n->starts(2);
                out.setVoltage[i] = n->setVoltage(1) + n->setVoltage(2);
            } else {
                continue;  // the crate unit
            }
            ++out.devices;
            if (on)
                out.on.push_back(i);
        }
    });
    return out;
}

}  // namespace

// Yes to the exit question ramps every module of the bus down: each module with a channel-on mask gets mask 0
// (all of them were switched on first), each two-channel module a zero voltage started on both channels.
TEST_F(FrameFixture, ExitWithYesSwitchesEveryModuleOff)
{
    hvsim::SimBus bus(defaultDescription());
    ASSERT_TRUE(bus.ok()) << bus.error();
    prepareStartup();
    THVMainForm *m = createFormsAndStart();
    ASSERT_NE(m->GetCANComunicator(), nullptr);
    ASSERT_TRUE(waitFor([&] { return listNames().size() == 12; }, 20000)) << listNames().join(',').toStdString();

    size_t masked = 0;
    for (TCANComunicator::ModList *e : m->GetCANComunicator()->modules())
        masked += setOnMask<THVModul16Std, THVModul24SHP, THVModul8Std, THVModul244SHP, THVModulIOStd, THVMod24f>(
            e->object(), 0x00FF);
    const Outputs before = outputs(bus);
    ASSERT_EQ(before.devices, 12u);
    ASSERT_EQ(masked, 12u - before.starts.size());
    ASSERT_TRUE(waitFor([&] { return outputs(bus).on.size() == masked; }, 5000));

    m->show();
    prompts.answerMessage(platform::Yes);
    m->ToolButton4Click();
    EXPECT_EQ(*m->ExitConfirmed, 1);
    EXPECT_EQ(m->GetCANComunicator(), nullptr);
    // Every module read back off: the question is the one box.
    EXPECT_EQ(prompts.messageTexts(), QStringList{QStringLiteral(" ")});
    Outputs after;
    EXPECT_TRUE(waitFor([&] {
        after = outputs(bus);
        bool ramped = after.on.empty();
        for (const auto &[device, starts] : before.starts)
            ramped = ramped && after.starts[device] == starts + 2 && after.setVoltage[device] == 0;
        return ramped;
    }, 5000)) << "still on: " << ::testing::PrintToString(after.on);
    hvcontrol::destroyForms(forms);
    delete access::Communication;
    access::Communication = nullptr;
}

// The simulator, the only other node, goes and comes back. Frames of ours that nobody takes leave the
// adapter error-passive ("BUSHEAVY"); "Reset CAN" shows what the bus makes of a frame sent after the reset,
// red while the bus is dead; with the simulator back, the first frame of ours that it takes (the one the adapter
// still repeats) makes the adapter "OK" again without any reset, and "Reset CAN" then shows "OK" and sends its reset
// broadcast.
TEST_F(FrameFixture, BusHeavyEndsWithResetCanOrWithTheFirstFrameTheBusTakes)
{
    hvsim::SimBus bus("module address=4 class=6 channels=8 vnom=3000 inom=3000 load=10\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    prepareStartup();
    THVMainForm *m = createFormsAndStart();
    ASSERT_NE(m->moduleList(), nullptr);
    ASSERT_TRUE(waitFor([&] { return m->moduleList()->count() == 1; }, 20000));
    m->LogOnTimer->stop();
    m->ReadStatTimer->stop();
    m->GesStatTimer->stop();
    // The PCAN libraries reset their adapter; the USB-CANmodul library has no such export.
    EXPECT_EQ(access::Communication->ResetCan != nullptr, kPcan);
    prompts.setMessageHandler([](const platform::MessageRequest &r) -> unsigned {
        return r.text == QLatin1String("Communication error!") ? platform::Ignore : platform::NoButton;
    });
    const QColor black(0, 0, 0), red(255, 0, 0);
    auto shows = [&](const char *text) {
        return [m, text] {
            m->ShowBusStatus();  // reads the status, sends nothing
            return m->StatLabel3->text() == QLatin1String(text);
        };
    };

    // The simulator goes: the general-status read finds nobody.
    auto goes = [&] {
        bus.node().stop();
        m->GesStatTimerTimer();
        return waitFor(shows("BUSHEAVY"), 5000);
    };
    ASSERT_TRUE(goes()) << m->StatLabel3->text().toStdString();
    EXPECT_EQ(m->StatLabel3->palette().color(QPalette::WindowText), red);

    // "Reset CAN" on the dead bus stays red.
    m->ToolButton8Click();
    EXPECT_EQ(m->StatLabel3->text(), QStringLiteral("BUSHEAVY"));
    EXPECT_EQ(m->StatLabel3->palette().color(QPalette::WindowText), red);

    // The frames the simulator took since the last look, as "id: bytes".
    QList<QByteArray> taken;
    auto collect = [&] {
        for (const auto &t : bus.node().takeTrace())
            if (!t.sent)
                taken << QByteArray::number(t.frame.id, 16) + ": " + frametest::frameText(t.frame);
    };
    // The simulator comes back; a frame it sends reaching the program shows that it has joined the bus. The
    // first frame it takes is the general-status read the adapter still repeats, which reached it before anything
    // it sent could; its thread may take that frame in only after the program has seen the simulator's, so the
    // repeat is waited for here, and is the only frame the simulator took on joining.
    auto comesBack = [&] {
        std::string error;
        bus.node().setTracing(true);
        bus.node().takeTrace();
        taken.clear();
        if (!bus.node().start(bus.canbusName(), &error))
            return false;
        bus.node().inject(hvsim::Frame::make(0x7F0, {0x11}));
        const bool joined = waitFor([] {
            uint16_t id = 0;
            CanMsg msg{};
            char time[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
            while (access::Communication->ReadfBuff(&id, &msg, time))
                if ((id & 0x7FF) == 0x7F0)
                    return true;
            return false;
        }, 5000);
        const bool repeatTaken = waitFor([&] { collect(); return !taken.isEmpty(); }, 3000);
        EXPECT_EQ(taken, QList<QByteArray>{"221: c0"}) << taken.join(" | ").toStdString();
        taken.clear();
        return joined && repeatTaken;
    };
    ASSERT_TRUE(comesBack());

    // The box gave the module up: the watch's next look at it is its one request, and the simulator taking it
    // is enough.
    m->WatchTimerTimer();
    ASSERT_TRUE(waitFor([&] { collect(); return !taken.isEmpty(); }, 3000));
    EXPECT_TRUE(waitFor(shows("OK"), 5000)) << m->StatLabel3->text().toStdString();
    EXPECT_EQ(m->StatLabel3->palette().color(QPalette::WindowText), black);
    collect();
    EXPECT_EQ(taken.size(), 1) << taken.join(" | ").toStdString();
    EXPECT_EQ(prompts.messageTexts().count(QStringLiteral("Communication error!")), 1)
        << prompts.messageTexts().join(" | ").toStdString();

    // Gone and back once more, with nothing sent since: the adapter still repeats the last frame nobody took, the
    // simulator back takes it, and the status reads "OK" at once. "Reset CAN" gives the running bus a frame to
    // judge, shows "OK" and sends its reset broadcast.
    ASSERT_TRUE(goes()) << m->StatLabel3->text().toStdString();
    ASSERT_TRUE(comesBack());
    EXPECT_TRUE(waitFor(shows("OK"), 2000)) << m->StatLabel3->text().toStdString();
    prompts.setMessageHandler({});
    m->ToolButton8Click();
    EXPECT_EQ(m->StatLabel3->text(), QStringLiteral("OK"));
    EXPECT_EQ(m->StatLabel3->palette().color(QPalette::WindowText), black);
    EXPECT_TRUE(waitFor([&] { return resetBroadcastTaken(bus); }, 3000));

    exitLeavingModulesOn();
}

// Without a reset of the library's own (the USB-CANmodul library; the PEAK library when it lacks one),
// "Reset CAN" releases the adapter and opens it again as the start-up opened it: the PEAK library here
// through ISA hardware, registered with its port, interrupt and bit rate. When the adapter cannot be
// opened again, the user is told, the status stays red, nothing is sent, and a second "Reset CAN" does not
// open it behind the user's back.
TEST_F(FrameFixture, ResetCanWithoutTheLibrarysResetOpensTheAdapterAsTheStartUpDid)
{
    hvsim::SimBus bus("module address=4 class=6 channels=8 vnom=3000 inom=3000 load=10\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    prepareStartup();
    if (kPcan)
        writeFile(QStringLiteral("CFG/Can.cfg"), "0\n768\n7\n250\n1\n0\n0\n");
    THVMainForm *m = createFormsAndStart();
    ASSERT_NE(m->moduleList(), nullptr);
    ASSERT_TRUE(waitFor([&] { return m->moduleList()->count() == 1; }, 20000)) << m->StatLabel1->text().toStdString();
    m->LogOnTimer->stop();
    m->ReadStatTimer->stop();
    m->GesStatTimer->stop();
    access::Communication->ResetCan = nullptr;
    bus.node().setTracing(true);
    bus.node().takeTrace();

    m->ToolButton8Click();
    EXPECT_EQ(m->StatLabel3->text(), QStringLiteral("OK"));
    EXPECT_TRUE(waitFor([&] { return resetBroadcastTaken(bus); }, 3000));
    EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(" | ").toStdString();

    const QByteArray canbus = qgetenv("OVRA_CANBUS");
    qputenv("OVRA_CANBUS", "virtualcan:nosuchbus");
    prompts.answerMessage(platform::Ok);
    m->ToolButton8Click();
    qputenv("OVRA_CANBUS", canbus);
    ASSERT_EQ(prompts.messageTexts().size(), 1);
    EXPECT_TRUE(prompts.messageTexts()[0].startsWith(QStringLiteral("The CAN adapter could not be opened again")))
        << prompts.messageTexts()[0].toStdString();
    EXPECT_NE(m->StatLabel3->text(), QStringLiteral("OK"));
    EXPECT_EQ(m->StatLabel3->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    m->ToolButton8Click();
    EXPECT_EQ(prompts.messageTexts().size(), 1);
    EXPECT_FALSE(resetBroadcastTaken(bus));

    exitLeavingModulesOn();
}
