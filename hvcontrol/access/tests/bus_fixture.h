// Shared fixture of the bus tests: real CAN library, simulated modules on the test's own virtual bus.
#pragma once

#include "testfakes.h"
#include "access/ccommunication.h"
#include "access/health.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"

#include "families/classic.h"
#include "hvsim/simbus.h"
#include "prompt/prompt.h"
#include "testsupport/unaskedbox.h"

#include <QFile>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

using namespace hvcontrol::access;
using hvsim::ClassicModule;

namespace bustest {

// Module addresses on the test bus.
constexpr int kAddr16 = 1, kAddr24 = 2, kAddr24c3 = 3, kAddr8 = 4, kAddr244 = 5, kAddrSilent = 6, kAddrScripted = 9;
constexpr uint16_t idOf(int address) { return uint16_t(0x200 | address << 3); }

// A bus peer whose answers a test scripts: used for answers no well-behaved module gives.
class ScriptedPeer : public hvsim::Device {
public:
    void onFrame(const hvsim::Frame &f, hvsim::BusPort &bus) override
    {
        std::lock_guard lock(mutex);
        auto it = replies.find(f.id);
        if (it != replies.end() && !f.remote)
            for (hvsim::Frame r : it->second)
                bus.send(r);
    }
    std::mutex mutex;
    std::map<uint16_t, std::vector<hvsim::Frame>> replies;  // request identifier -> frames sent back
};

using hvtest::FakeTimer;

struct FakeWindow : ModuleWindowService {
    CommandObject *module = nullptr;
    FakeTimer timer;
    QStringList labels;
    QColor colour;
    CommandObject *GetModule() const override { return module; }
    TimerControl &TimerHVChRefresh() override { return timer; }
    void setStatusLabel1(const QString &text, const QColor &c) override
    {
        labels << text;
        colour = c;
    }
    int stoppedAfterAbort = 0;
    void refreshStoppedAfterAbort() override { ++stoppedAfterAbort; }
};

struct FakeMain : MainWindowService {
    FakeTimer gesStat;
    QString statLabel3;
    std::optional<QColor> statColour;
    int statWrites = 0;
    TimerControl &GesStatTimer() override { return gesStat; }
    void setStatLabel3(const QString &text, std::optional<QColor> colour) override
    {
        statLabel3 = text;
        statColour = colour;
        ++statWrites;
    }
};

// One bus, one library for the whole executable: the library keeps process-wide state.
struct Bench {
    std::unique_ptr<hvsim::SimBus> bus;
    ScriptedPeer *peer = nullptr;
    std::unique_ptr<CCommunication> comm;
    std::string error;

    Bench()
    {
        hvsim::registerClassicFamilies();
        bus = std::make_unique<hvsim::SimBus>(
            "module address=1 class=0 vnom=2000 inom=2000 serial=0xabcd release=3.21\n"
            "module address=2 class=1 vnom=3000 inom=500 release=3.05\n"
            "module address=3 class=3 vnom=3000 inom=500 chvnom=1000 release=3.21\n"
            "module address=4 class=6 vnom=6000 inom=3000\n"
            "module address=5 class=7 vnom=50 inom=1000 release=3.21\n"
            "module address=6 class=0 channels=4\n");
        if (!bus->ok()) {
            error = bus->error();
            return;
        }
        auto p = std::make_unique<ScriptedPeer>();
        peer = p.get();
        bus->node().addDevice(std::move(p));
        const QString dir = QString::fromUtf8(OVRA_LIB_DIR);
        if (!QFile::exists(dir + QStringLiteral("/libovrapcan.so"))) {
            error = "libovrapcan.so not built";
            return;
        }
        CCommunication::Options options;
        options.folder = dir;
        options.exit = [this](int) { error = "library binding failed"; };
        comm = std::make_unique<CCommunication>(QStringLiteral("libovrapcan.so"), options);
        if (!comm->bound()) {
            if (error.empty())
                error = "libovrapcan.so could not be bound";
            return;
        }
        char name[64] = "hvaccess_test";
        if (!comm->ConnectCANHw2Driver(3) || !comm->InitCan(0, 125, 0, name)) {
            error = std::string("InitCan failed (bus status \"") + comm->GetCanStatus(0) + "\")";
            return;
        }
        Communication = comm.get();
    }
    ~Bench()
    {
        if (Communication) {
            char name[64] = "hvaccess_test";
            Communication->ReInitCanClient(0, name);
            Communication = nullptr;
        }
        // The table goes; the library itself stays loaded (it is never unloaded).
    }
};

inline Bench &bench()
{
    static Bench b;
    return b;
}

template <class Fn>
void withModule(int address, Fn fn)
{
    bench().bus->withDevice<ClassicModule>(size_t(address - 1), fn);
}

// Frames the program put on the bus to one module (its requests and writes), oldest first.
inline std::vector<hvsim::Frame> sentTo(int address)
{
    std::vector<hvsim::Frame> out;
    for (const auto &e : bench().bus->node().takeTrace())
        if (!e.sent && (e.frame.id & ~3u) == idOf(address) && !(e.frame.len == 2 && e.frame.data[0] == 0xD8))
            out.push_back(e.frame);
    return out;
}

// Waits (deadline polling) until the node has seen `count` frames to the module.
inline std::vector<hvsim::Frame> waitSent(int address, size_t count, int timeoutMs = 1000)
{
    std::vector<hvsim::Frame> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        for (auto &f : sentTo(address))
            got.push_back(f);
        if (got.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
}

inline std::string hex(const hvsim::Frame &f)
{
    char buf[64];
    int n = snprintf(buf, sizeof buf, "%03X:", f.id);
    for (int i = 0; i < f.len; ++i)
        n += snprintf(buf + n, sizeof buf - size_t(n), " %02X", f.data[i]);
    return buf;
}

inline std::string hex(uint16_t id, std::initializer_list<uint8_t> bytes)
{
    return hex(hvsim::Frame::make(id, bytes));
}

class ClassicBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A bench that did not come up is a fault of this machine's set-up or of the code under test,
        // never a reason to leave the tests unrun.
        if (!bench().error.empty() || !Communication)
            FAIL() << "the test bench did not come up: " << bench().error;
        platform::test::failOnUnaskedCommunicationError(prompt);
        forgetHealth();
        Services::clear();
        Services::setMainWindow(&main);
        for (auto id : {ModuleWindowId::HV638xxx, ModuleWindowId::HV639xxx, ModuleWindowId::HV639xx3,
                        ModuleWindowId::HV650xxx, ModuleWindowId::HV658xxx})
            Services::setModuleWindow(id, &windows[id]);
        Services::setDialogTimer(DialogTimerId::ConfigTimer1, &config);
        Services::setDialogTimer(DialogTimerId::HWLimTimer1, &hwlim);
        Services::setDialogTimer(DialogTimerId::SupplyTimer, &supply);
        bench().bus->node().setTracing(true);
        bench().bus->node().takeTrace();
    }
    void TearDown() override
    {
        Services::clear();
        bench().bus->node().setTracing(false);
    }
    template <class T>
    void attach(T &m, int address, uint8_t deviceClass)
    {
        m.SetIdentifier(idOf(address));
        m.SetDeviceClass(deviceClass);
        m.LogOnOff(1);  // stops the module's announcements
        waitSent(address, 0, 20);
    }
    // Performs the action and compares the frames it sent with the expected ones.
    void expectFrames(int address, const std::function<void()> &action, std::vector<std::string> expected)
    {
        sentTo(address);
        action();
        std::vector<std::string> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (got.size() < expected.size() && std::chrono::steady_clock::now() < end) {
            for (const auto &f : sentTo(address)) {
                // A silent retry repeats a read request unchanged; the tables look at contents only.
                if ((f.id & 1) && !got.empty() && got.back() == hex(f))
                    continue;
                got.push_back(hex(f));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(got, expected);
    }

    platform::ScriptedPrompt prompt;
    platform::PromptGuard promptGuard{&prompt};
    FakeMain main;
    std::map<ModuleWindowId, FakeWindow> windows;
    FakeTimer config, hwlim, supply;
};

}  // namespace bustest

// Readable QString output in test failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE
