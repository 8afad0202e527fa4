// flashbench: the flash programmer against the simulated DSP, each figure as the ratio of the measured
// time to its protocol-bound time: the waits the protocol prescribes plus every byte on the line at
// 115200 baud, 10 bits a byte, in both directions.
//
//   flashbench            a 4 KiB kernel boot load; a 16 KiB flash write plus verify (the dialog's options)
//
// Everything runs in this process: the simulated controller behind its bridge socket and the real
// bridge stand-in, link and programmer.
#include "coffwriter.h"
#include "flashlink.h"
#include "prg.h"
#include "siusb.h"
#include "updateoptions.h"

#include "lvsim/fixture.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr double kSecondsPerByte = 10.0 / 115200.0;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void report(const char *name, double measured, double bound) {
    std::printf("%-34s %8.3f s  bound %8.3f s  ratio %.3f%s\n", name, measured, bound, measured / bound,
                measured / bound < 1.05 ? "" : "  (above 1.05)");
}

}  // namespace

int main(int argc, char **argv) {
    const std::string tmp = (std::filesystem::temp_directory_path() / ("flashbench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(tmp);
    ::setenv("OVRA_CONFIG_DIR", tmp.c_str(), 1);
    ::setenv("OVRA_TEST_TMP", tmp.c_str(), 1);
    QCoreApplication app(argc, argv);
    sim::lvsim::SimFixture sim;
    auto &controller = sim.add("product 0010\nchannel 0");
    if (!siusb.init()) {
        std::fprintf(stderr, "flashbench: cannot open the simulated bridge\n");
        return 1;
    }
    const auto kernel = sim::lvsim::standInKernel(4096);
    const std::string kernelPath = tmp + "/F2810SerialFlash.out";
    kernel.write(kernelPath);

    PRG_HANDLE h = nullptr;
    PRG_Init(&h);
    const std::string boot = "PrgBootLoadFileName=" + kernelPath;
    PRG_SetOptions(h, boot.c_str());
    PRG_SetOptions(h, "PrgSkipBootLoad=NO");
    PRG_SetOptions(h, lvsupply::flash::kUpdateProgrammingOptions);
    PRG_SetOptions(h, lvsupply::flash::kUpdateVerifyOptions);
    SetRtsDtr(true, true);
    SetRtsDtr(false, true);

    // Boot load: autobaud, the echoed stream (header, block headers, data, end word), the second
    // autobaud and the 8 zero bytes; waits 1,000 ms and 300 ms.
    std::size_t streamBytes = 22 + 2;
    for (const auto &s : kernel.sections)
        streamBytes += 6 + s.data.size();
    const double bootBound = 1.3 + kSecondsPerByte * (2.0 * (1 + streamBytes + 1) + 8);
    auto t0 = Clock::now();
    const int open = PRG_Open(h);
    auto t1 = Clock::now();
    if (open != 0) {
        std::fprintf(stderr, "flashbench: boot load failed\n");
        return 1;
    }
    report("4 KiB kernel boot load", seconds(t0, t1), bootBound);

    // 16 KiB write in 228-byte chunks (200 ms after each), then one verify packet (200 ms).
    const std::uint32_t bytes = 16384;
    std::vector<std::uint16_t> words(bytes / 2);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>(i * 7);
    double writeBound = 0;
    for (std::uint32_t done = 0; done < bytes; done += 228) {
        const std::uint32_t chunk = std::min<std::uint32_t>(228, bytes - done);
        // packet, kernel ACK, answer packet with the status, the PC's ACK
        writeBound += 0.2 + kSecondsPerByte * ((8 + 20 + chunk) + 8 + (8 + 2) + 8);
    }
    const double verifyBound = 0.2 + kSecondsPerByte * ((8 + 20) + 8 + (8 + 2) + 8);
    t0 = Clock::now();
    const int write = PRG_FlashWrite(h, 0x3E8000, 0, bytes, words.data());
    const int verify = PRG_FlashVerify(h, 0x3E8000, 0, bytes, words.data());
    t1 = Clock::now();
    if (write != 0 || verify != 0) {
        std::fprintf(stderr, "flashbench: write %d, verify %d\n", write, verify);
        return 1;
    }
    report("16 KiB flash write plus verify", seconds(t0, t1), writeBound + verifyBound);
    (void)controller;
    siusb.close();
    std::filesystem::remove_all(tmp);
    return 0;
}
