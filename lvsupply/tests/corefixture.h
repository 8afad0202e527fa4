// Test fixture: simulated controllers in a private socket folder, scripted boxes, the core reset to its
// start-up state, and the log captured.
#pragma once

#include "appstate.h"
#include "channels.h"
#include "communicate.h"
#include "module.h"
#include "siusb.h"
#include "syslog.h"

#include "lvsim/fixture.h"
#include "prompt/prompt.h"
#include "testsupport/testwait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Polls cond while processing events until it holds or the deadline passes.
inline constexpr auto waitFor = [](auto cond, int timeoutMs = 3000) { return platform::test::waitPumping(cond, timeoutMs); };

// Puts the process (C library and Qt) into a locale with a decimal comma for the guard's lifetime. When
// the system has none installed, one is compiled into the test's folder. active() is false when neither
// worked (the caller skips).
class CommaLocale {
public:
    CommaLocale() {
        m_saved = std::setlocale(LC_ALL, nullptr);
        if (!tryLocale()) {
            const QString dir = QDir(qEnvironmentVariable("OVRA_TEST_TMP", QDir::tempPath())).filePath("locales");
            QDir().mkpath(dir);
            QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"});
            ::setenv("LOCPATH", dir.toLocal8Bit().constData(), 1);
            tryLocale();
        }
        if (m_active)
            QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, m_saved.c_str());
        QLocale::setDefault(QLocale::c());
    }
    bool active() const { return m_active; }

private:
    bool tryLocale() {
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8"})
            if (std::setlocale(LC_ALL, name) && *std::localeconv()->decimal_point == ',')
                return m_active = true;
        return false;
    }
    std::string m_saved;
    bool m_active = false;
};

// An exchange on a worker thread, as the flash programmer runs them: one read of channel 0's system
// configuration. Joined at the latest when the object goes.
class WorkerExchange {
public:
    WorkerExchange() {
        m_thread = std::thread([this] {
            std::uint8_t buf[8];
            result = COM_COMMUNICATE::readx(ID_CHANNEL + 0, CMDID_RDCMD, AREA_SYSTEM_CONFIG, buf, 8);
            done = true;
        });
    }
    ~WorkerExchange() { join(); }
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    std::atomic<int> result{0};
    std::atomic<bool> done{false};

private:
    std::thread m_thread;
};

// Records where and how often the core asks for the box.
class RecordingRetryPrompt : public lvsupply::RetryPrompt {
public:
    void show() override {
        threads.push_back(QThread::currentThread());
        ++shows;
    }
    void close() override {
        threads.push_back(QThread::currentThread());
        ++closes;
    }
    std::vector<QThread *> threads;  // touched on the GUI thread only, if the core keeps its word
    int shows = 0, closes = 0;
};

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

    // Adds a controller, opens the link and then lets the controller fall silent for good.
    sim::lvsim::Controller &connectSilent() {
        auto &c = connect();
        sim::lvsim::Faults f;
        f.noAnswer = -1;
        c.setFaults(f);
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
