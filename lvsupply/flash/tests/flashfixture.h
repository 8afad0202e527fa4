// Flash-programmer tests: a simulated controller behind the bridge, the programmer reset, its messages
// and every wait recorded (the recorder does not sleep), and a stand-in kernel file.
#pragma once

#include "coffwriter.h"
#include "corefixture.h"
#include "flashlink.h"
#include "prg.h"
#include "updateoptions.h"

#include <QString>

#include <filesystem>
#include <mutex>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

namespace flashtest {

inline std::mutex g_mutex;
inline std::vector<std::string> g_messages;
inline std::vector<int> g_kinds;

inline void recordMessage(PRG_HANDLE, int kind, const char *text) {
    std::lock_guard lock(g_mutex);
    g_messages.emplace_back(text);
    g_kinds.push_back(kind);
}

inline std::string tempFile(const std::string &name) {
    const char *t = std::getenv("OVRA_TEST_TMP");
    std::string dir = t && *t ? t : "/tmp";
    std::filesystem::create_directories(dir);
    return dir + "/" + std::to_string(::getpid()) + "-" + name;
}

}  // namespace flashtest

class FlashTest : public CoreTest {
protected:
    PRG_HANDLE handle = nullptr;
    std::vector<int> sleeps;
    std::mutex sleepMutex;
    std::string kernelPath;
    sim::lvsim::Controller *controller = nullptr;

    void SetUp() override {
        CoreTest::SetUp();
        {
            std::lock_guard lock(flashtest::g_mutex);
            flashtest::g_messages.clear();
            flashtest::g_kinds.clear();
        }
        lvsupply::flash::setFlashSleep([this](int ms) {
            std::lock_guard lock(sleepMutex);
            sleeps.push_back(ms);
        });
        kernelPath = flashtest::tempFile("kernel.out");
        ASSERT_TRUE(sim::lvsim::standInKernel().write(kernelPath));
        controller = &connect();
        // A loaded test machine can hold the simulator's echo past the program's 100 ms read time-out;
        // nothing here measures that time-out, so give each read more room.
        SI_SetTimeouts(300, 300);
        ASSERT_EQ(PRG_Init(&handle), 0);
        PRG_SetMessageCallBack(handle, flashtest::recordMessage);
    }

    void TearDown() override {
        lvsupply::flash::setFlashSleep({});
        PRG_Init(&handle);
        CoreTest::TearDown();
    }

    sim::lvsim::Dsp &dsp() { return controller->dsp(); }

    // RTS pulse with DTR active: the DSP runs its ROM boot loader.
    void resetIntoBootLoader() {
        SetRtsDtr(true, true);
        SetRtsDtr(false, true);
        ASSERT_TRUE(waitFor([&] { return dsp().mode() == sim::lvsim::DspMode::RomLoader; }));
    }

    // Boot loader, kernel stream and the dialog's option texts: the kernel runs and the link is connected.
    void openWithBootLoad() {
        resetIntoBootLoader();
        setDialogOptions();
        ASSERT_EQ(PRG_Open(handle), 0) << allMessages();
    }

    void setDialogOptions() {
        const std::string boot = "PrgBootLoadFileName=" + kernelPath;
        PRG_SetOptions(handle, boot.c_str());
        PRG_SetOptions(handle, "PrgSkipBootLoad=NO");
        for (const char *text : {lvsupply::flash::kUpdateEraseOptions, lvsupply::flash::kUpdateProgrammingOptions,
                                 lvsupply::flash::kUpdateVerifyOptions})
            PRG_SetOptions(handle, text);
    }

    std::string allMessages() {
        std::lock_guard lock(flashtest::g_mutex);
        return std::accumulate(flashtest::g_messages.begin(), flashtest::g_messages.end(), std::string());
    }
    int messageCount(const std::string &text) {
        std::lock_guard lock(flashtest::g_mutex);
        return static_cast<int>(std::count(flashtest::g_messages.begin(), flashtest::g_messages.end(), text));
    }
    std::vector<int> recordedSleeps() {
        std::lock_guard lock(sleepMutex);
        return sleeps;
    }
    void clearRecords() {
        {
            std::lock_guard lock(sleepMutex);
            sleeps.clear();
        }
        std::lock_guard lock(flashtest::g_mutex);
        flashtest::g_messages.clear();
    }
};
