// The real-port path of the bridge stand-in on a pseudo-terminal: a device opened on one thread is
// used from another (as the firmware update's worker does) without Qt's cross-thread faults.
#include "siusbxp.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Qt calls the message handler on whichever thread logs, here the main thread or the worker, so
// the list needs a lock.
std::mutex g_warningsMutex;
std::vector<std::string> g_warnings;

// Keeps warnings and everything more severe; debug and info output would fail the test for no
// reason.
void collect(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::lock_guard lock(g_warningsMutex);
    g_warnings.push_back(text.toStdString());
}

// Returns what arrived within two seconds, possibly fewer than n bytes, so a lost write shows up
// as a text mismatch and not as a hang.
std::string readMaster(int fd, std::size_t n) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of 50 ms so that the deadline is looked at again while nothing arrives.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[64];
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0)
            out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

}  // namespace

TEST(RealPort, OpenedOnOneThreadUsedFromAnother) {
    int argc = 1;
    char name[] = "realport_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(collect);

    int master = -1, slave = -1;
    char path[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
    // A terminal in its default mode echoes input and holds it back until a newline; "world" has
    // none and would not be passed on.
    termios raw{};
    ::tcgetattr(master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);
    const char *tmp = std::getenv("OVRA_TEST_TMP");
    // An empty simulator folder keeps simulated controllers out of the list, so the
    // pseudo-terminal is the one device expected below. The environment must be set before
    // SI_GetNumDevices takes its snapshot.
    const std::string simDir = std::string(tmp && *tmp ? tmp : "/tmp") + "/realport-empty";
    std::filesystem::create_directories(simDir);
    ::setenv("OVRA_SIM_DIR", simDir.c_str(), 1);
    ::setenv("OVRA_USB_NO_SERIAL", "1", 1);
    ::setenv("OVRA_USB_EXTRA_PORTS", (std::string(path) + ",AFAF,0010").c_str(), 1);

    std::uint32_t n = 0;
    ASSERT_EQ(SI_GetNumDevices(&n), SI_SUCCESS);
    ASSERT_EQ(n, 1u);
    char pid[SI_MAX_STRING];
    ASSERT_EQ(SI_GetProductString(0, pid, SI_RETURN_PID), SI_SUCCESS);
    EXPECT_STREQ(pid, "0010");
    SI_HANDLE h = nullptr;
    ASSERT_EQ(SI_Open(0, &h), SI_SUCCESS);  // on this thread
    SI_SetTimeouts(100, 100);

    // The main thread only waits while this runs, which keeps the handle to one thread at a time.
    // A failing ASSERT leaves just the lambda, so the handle is still closed.
    std::thread worker([&] {
        EXPECT_EQ(SI_SetLineControl(h, 0x0800), SI_SUCCESS);
        EXPECT_EQ(SI_SetBaudRate(h, 115200), SI_SUCCESS);
        std::uint32_t written = 0;
        EXPECT_EQ(SI_Write(h, "hello", 5, &written), SI_SUCCESS);
        EXPECT_EQ(written, 5u);
        EXPECT_EQ(readMaster(master, 5), "hello");
        ASSERT_EQ(::write(master, "world", 5), 5);
        char in[8] = {};
        std::uint32_t got = 0;
        EXPECT_EQ(SI_Read(h, in, 5, &got), SI_SUCCESS);
        EXPECT_EQ(std::string(in, got), "world");
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(SI_Read(h, in, 1, &got), SI_READ_TIMED_OUT);
        // The lower bound sits a little under the 100 ms time-out to tolerate timer rounding.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
        ASSERT_EQ(::write(master, "xyz", 3), 3);
        // Gives the bytes time to reach the port; any arriving after the flush would satisfy the
        // next read.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(SI_FlushBuffers(h, 1, 1), SI_SUCCESS);
        EXPECT_EQ(SI_Read(h, in, 1, &got), SI_READ_TIMED_OUT);  // dropped by the flush
    });
    // The worker uses the handle and the master descriptor by reference, so it must end before
    // either is closed.
    worker.join();
    EXPECT_EQ(SI_Close(h), SI_SUCCESS);
    ::close(master);
    ::close(slave);
    qInstallMessageHandler(nullptr);
    std::lock_guard lock(g_warningsMutex);
    // The streamed operand is evaluated only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(g_warnings.empty()) << g_warnings.front();
}
