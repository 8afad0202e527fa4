// Test rig for the family command classes: hvsim on its own virtual bus, the real CAN access library
// bound through CCommunication, scripted boxes and stand-ins for the window services.
#pragma once

#include "access/ccommunication.h"
#include "access/health.h"
#include "access/services.h"
#include "prompt/prompt.h"
#include "testsupport/unaskedbox.h"

#include "hvsim/simbus.h"
#include "testsupport/testwait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace familytest {

using namespace hvcontrol::access;

struct FakeTimer : TimerControl {
    bool enabled = true;
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override { enabled = on; }
};

struct FakeWindow : ModuleWindowService {
    CommandObject *shown = nullptr;
    FakeTimer refresh;
    QString label;
    QColor colour;
    CommandObject *GetModule() const override { return shown; }
    TimerControl &TimerHVChRefresh() override { return refresh; }
    void setStatusLabel1(const QString &text, const QColor &c) override
    {
        label = text;
        colour = c;
    }
};

struct FakeMain : MainWindowService {
    FakeTimer gesStat;
    QString statLabel3;
    TimerControl &GesStatTimer() override { return gesStat; }
    void setStatLabel3(const QString &text, std::optional<QColor>) override { statLabel3 = text; }
};

// Waits until pred holds or the deadline passes.
inline constexpr auto waitFor = [](const std::function<bool()> &pred, int ms = 2000) { return platform::test::waitUntil(pred, ms); };

// Formats a frame as "id:len:b0 b1 ..." (hex) for readable expectations.
inline std::string show(const hvsim::Frame &f)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%03x:%d:", f.id, f.len);
    for (int i = 0; i < f.len && n < int(sizeof buf) - 4; ++i)
        n += std::snprintf(buf + n, sizeof buf - size_t(n), i ? " %02x" : "%02x", f.data[i]);
    return buf;
}

// Every device the family tests talk to, on one bus for the whole executable (the CAN library keeps
// process-wide state). Modules stop announcing once acknowledged.
//   0: I/O card, address 5 (bank 0, inside crate A)     3: crate A, address 0x10, SUB 0x7F0, bank 0
//   1: two-channel standard, address 9                  4: crate B, address 3, SUB 0x7E0, major 10
//   2: two-channel high precision, address 10 (no extended ramp)
constexpr const char *kDescription =
    "module class=4 address=5 channels=16 vnom=3000 inom=3000 serial=0x00abcd release=3.21\n"
    "module class=10 address=9 vnom=3000 inom=1800 serial=0x4711 release=2.05\n"
    "module class=12 address=10 vnom=6000 inom=1000 extramp=0\n"
    "crate address=0x10 sub=0x7F0 emcy=0x90 bank=0 devnum=0x12ab major=3 minor=0x0a\n"
    "crate address=3 sub=0x7E0 emcy=0x92 bank=6 major=10 minor=0x05\n";
enum Device : size_t { IoCardDev, NimStdDev, NimHpDev, CrateADev, CrateBDev };

struct Bench {
    std::unique_ptr<hvsim::SimBus> bus;
    std::unique_ptr<CCommunication> comm;
    std::string error;

    Bench()
    {
        bus = std::make_unique<hvsim::SimBus>(kDescription);
        if (!bus->ok()) {
            error = bus->error();
            return;
        }
        CCommunication::Options options;
        options.folder = QStringLiteral(OVRA_LIB_DIR);
        options.exit = [this](int) { error = "library binding failed"; };
        comm = std::make_unique<CCommunication>(QStringLiteral("libovrapcan.so"), options);
        if (!comm->bound())
            return;
        char name[64] = "familytest";
        if (!comm->ConnectCANHw2Driver(3) || !comm->InitCan(0, 125, 0, name)) {
            error = "InitCan failed";
            return;
        }
        Communication = comm.get();
    }
    ~Bench()
    {
        if (Communication) {
            char name[64] = "familytest";
            Communication->ReInitCanClient(0, name);
            Communication = nullptr;
        }
        // The library stays loaded: its transport thread belongs to the process from here on.
        (void)comm.release();
    }
};

inline Bench &bench()
{
    static Bench b;
    return b;
}

class FamilyLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bench().error.empty()) << bench().error;
        ASSERT_NE(Communication, nullptr);
        forgetHealth();
        Services::clear();
        Services::setMainWindow(&main);
        guard = std::make_unique<platform::PromptGuard>(&prompt);
        platform::test::failOnUnaskedCommunicationError(prompt);
        // Every device healthy, powered and quiet.
        bus().withDevices([](std::vector<hvsim::Device *> &all) {
            for (hvsim::Device *d : all)
                d->faults = hvsim::Faults{};
        });
        for (uint16_t id : {0x228, 0x248, 0x250})
            acknowledge(id);
        bus().node().setTracing(true);
        clearTrace();
    }

    void TearDown() override
    {
        Services::clear();
        guard.reset();
    }

    hvsim::SimBus &bus() { return *bench().bus; }

    // Acknowledges a module's announcements so that they stop reaching the queue.
    static void acknowledge(uint16_t moduleId)
    {
        CanMsg ack{};
        ack.len = 2;
        ack.data[0] = 0xD8;
        ack.data[1] = 0x01;
        char time[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
        Communication->Write2Can(moduleId, &ack, time);
    }

    // Drops what the simulator saw so far, and anything left in the library's queue.
    void clearTrace()
    {
        settle();
        uint16_t id = 0;
        CanMsg msg{};
        char time[OVRACAN_TIME_TEXT_SIZE];
        for (int n = 0; n < 1000 && (Communication->ReadfBuff(&id, &msg, time) || Communication->ReadfCan(&id, &msg, time)); ++n)
            id = 0;
        bus().node().takeTrace();
    }

    // Frames the simulator received from the program since the last clearTrace; waits until at least
    // `expected` have arrived (or a deadline passed), then a little longer for stragglers.
    std::vector<hvsim::Frame> received(size_t expected = 0)
    {
        std::vector<hvsim::Frame> out;
        auto collect = [&] {
            for (const auto &e : bus().node().takeTrace())
                if (!e.sent)
                    out.push_back(e.frame);
            return out.size() >= expected;
        };
        waitFor(collect, 2000);
        settle();
        collect();
        return out;
    }

    // The frames the program sent to one identifier since the last clearTrace, as show() writes them;
    // waits until `expected` have arrived (or a deadline passed).
    std::vector<std::string> framesTo(uint16_t id, size_t expected)
    {
        std::vector<std::string> out;
        auto collect = [&] {
            for (const auto &e : bus().node().takeTrace())
                if (!e.sent && e.frame.id == id)
                    out.push_back(show(e.frame));
            return out.size() >= expected;
        };
        waitFor(collect, 2000);
        settle();
        collect();
        return out;
    }

    // Gives frames in flight time to arrive.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

    platform::ScriptedPrompt prompt;
    std::unique_ptr<platform::PromptGuard> guard;
    FakeMain main;
};

// The frames of a list that went to the given identifier, as shown by show().
inline std::vector<std::string> framesOn(const std::vector<hvsim::Frame> &frames, uint16_t id)
{
    std::vector<std::string> out;
    for (const auto &f : frames)
        if (f.id == id)
            out.push_back(show(f));
    return out;
}

}  // namespace familytest
