// Test bench for the object-set classes and the module list: the simulator on its own virtual bus, the
// real CAN access library joined to it, scripted boxes and recording doubles for windows and timers.
#pragma once

#include "testfakes.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "access/services.h"
#include "prompt/prompt.h"
#include "testsupport/unaskedbox.h"

#include "hvsim/simbus.h"
#include "testsupport/testwait.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace objbus {

using namespace hvcontrol::access;

struct FakeTimer : TimerControl {
    bool enabled = true;
    int starts = 0;
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override
    {
        if (on && !enabled)
            ++starts;
        enabled = on;
    }
};

struct FakeWindow : ModuleWindowService {
    CommandObject *module = nullptr;
    FakeTimer timer;
    QString label;
    CommandObject *GetModule() const override { return module; }
    TimerControl &TimerHVChRefresh() override { return timer; }
    void setStatusLabel1(const QString &text, const QColor &) override { label = text; }
};

struct FakeMain : MainWindowService, LogOnService {
    FakeTimer gesStat, logOn, readStat;
    int logOnInterval = 20;
    QString statLabel3;
    int paints = 0;
    bool closed = false;
    TimerControl &GesStatTimer() override { return gesStat; }
    void setStatLabel3(const QString &text, std::optional<QColor>) override { statLabel3 = text; }
    TimerControl &LogOnTimer() override { return logOn; }
    void setLogOnInterval(int ms) override { logOnInterval = ms; }
    TimerControl &ReadStatTimer() override { return readStat; }
    QString statLabel3Text() const override { return statLabel3; }
    void closeMainWindow() override { closed = true; }
    void paintModuleMap(bool) override { ++paints; }
    void paintModuleMapCached() override {}
};

// Polls cond until it holds or ms pass.
inline constexpr auto waitFor = [](const std::function<bool()> &cond, int ms = 3000) { return platform::test::waitUntil(cond, ms); };

// One simulator and one initialised library for the whole test program (the library is initialised
// once per process, as the program does).
class Bench : public ::testing::Environment {
public:
    static Bench *instance;
    explicit Bench(std::string description) : m_description(std::move(description)) { instance = this; }

    void SetUp() override
    {
        bus = std::make_unique<hvsim::SimBus>(m_description);
        ASSERT_TRUE(bus->ok()) << bus->error();
        const char *bin = std::getenv("OVRA_BIN_DIR");
        ASSERT_TRUE(bin) << "OVRA_BIN_DIR not set";
        CCommunication::Options options;
        options.folder = QString::fromLocal8Bit(bin);
        options.exit = [](int) {};
        comm = std::make_unique<CCommunication>(QStringLiteral("libovrapcan.so"), options);
        ASSERT_TRUE(comm->bound()) << "library not bound";
        Communication = comm.get();
        char name[64] = "objbus";
        ASSERT_TRUE(comm->InitCan(0, 125, 0, name)) << name;
        platform::setPrompt(&prompt);
        platform::test::failOnUnaskedCommunicationError(prompt);
        Services::setMainWindow(&main);
        setLogOnService(&main);
        for (auto id : {ModuleWindowId::HV690xxx, ModuleWindowId::HV638xxxf})
            Services::setModuleWindow(id, &windows[id == ModuleWindowId::HV690xxx ? 0 : 1]);
        for (int i = 0; i < int(DialogTimerId::Count); ++i)
            Services::setDialogTimer(DialogTimerId(i), &dialogTimers[i]);
    }

    void TearDown() override
    {
        hvtest::releaseTestBus("objbus", comm, bus);
    }

    std::unique_ptr<hvsim::SimBus> bus;
    std::unique_ptr<CCommunication> comm;
    platform::ScriptedPrompt prompt;
    FakeMain main;
    FakeWindow windows[2];  // HV690xxx, HV638xxxf
    FakeTimer dialogTimers[int(DialogTimerId::Count)];

private:
    std::string m_description;
};

// Frames the program put on the bus since the last call (the node's received frames).
inline std::vector<hvsim::Frame> programFrames()
{
    std::vector<hvsim::Frame> out;
    for (const auto &e : Bench::instance->bus->node().takeTrace())
        if (!e.sent)
            out.push_back(e.frame);
    return out;
}

// Every frame the program put on the bus before this call (and any after it that arrived meanwhile). They reach
// the simulator in the order the library sent them: a marker frame sent now and seen in the trace says every
// earlier frame is there, with no guess at how long that takes. The marker itself is left out.
inline std::vector<hvsim::Frame> programFramesUpToMarker()
{
    constexpr uint16_t kMarker = 0x7FF;  // no module answers on it
    CanMsg msg{};
    TimeText time;
    presetTime(time);
    std::vector<hvsim::Frame> out;
    if (!Communication || !Communication->Write2Can(uint16_t((Services::canLine() & 0x0F) << 12 | kMarker), &msg, time)) {
        ADD_FAILURE() << "the marker frame could not be sent";
        return programFrames();
    }
    bool seen = false;
    waitFor([&] {
        for (const hvsim::Frame &f : programFrames()) {
            if (f.id == kMarker)
                seen = true;
            else
                out.push_back(f);
        }
        return seen;
    }, 10000);
    EXPECT_TRUE(seen) << "the marker frame never reached the simulator";
    return out;
}

inline std::vector<uint8_t> bytes(const hvsim::Frame &f) { return {f.data.begin(), f.data.begin() + f.len}; }

}  // namespace objbus
