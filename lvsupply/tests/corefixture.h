// Test fixture: simulated controllers in a private socket folder, scripted boxes, the core reset to its
// start-up state, and the log captured.
#pragma once

#include "appstate.h"
#include "channels.h"
#include "communicate.h"
#include "siusb.h"
#include "syslog.h"

#include "lvsim/fixture.h"
#include "prompt/prompt.h"
#include "support/testwait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

// Polls cond while processing events until it holds or the deadline passes.
inline constexpr auto waitFor = [](auto cond, int timeoutMs = 3000) { return platform::test::waitPumping(cond, timeoutMs); };

class CoreTest : public ::testing::Test {
protected:
    sim::lvsim::SimFixture sim;
    platform::ScriptedPrompt prompt;
    platform::PromptGuard promptGuard{&prompt};
    std::vector<int> exits;
    int beeps = 0;
    std::mutex logMutex;
    std::vector<std::string> debugLines, stderrLines;

    void SetUp() override {
        siusb.close();
        productId = 0;
        remoteChannelMax = 12;
        fCmdLine = FCMD_DEFAULT;
        selectedChannel = -1;
        Connections::reset();
        lvsupply::resetRetryState();
        lvsupply::installExchanges();
        lvsupply::setTitleRefresh({});
        lvsupply::setProcessExit([this](int code) { exits.push_back(code); });
        lvsupply::setBeep([this] { ++beeps; });
        lvsupply::logging::setDebugSink([this](const char *l) {
            std::lock_guard lock(logMutex);
            debugLines.emplace_back(l);
        });
        lvsupply::logging::setStderrSink([this](const char *l) {
            std::lock_guard lock(logMutex);
            stderrLines.emplace_back(l);
        });
    }

    void TearDown() override {
        siusb.close();
        lvsupply::resetRetryState();
        lvsupply::setTitleRefresh({});
        lvsupply::setProcessExit({});
        lvsupply::setBeep({});
        lvsupply::logging::setDebugSink({});
        lvsupply::logging::setStderrSink({});
    }

    // Adds a controller and opens the link to it.
    sim::lvsim::Controller &connect(const std::string &description = "product 0010") {
        auto &c = sim.add(description);
        EXPECT_TRUE(siusb.init());
        c.clearRequests();
        return c;
    }

    int logCount(const std::string &text) {
        std::lock_guard lock(logMutex);
        int n = 0;
        for (const auto &l : debugLines)
            if (l.find(text) != std::string::npos)
                ++n;
        return n;
    }
};
