// windowbench: the CPU time of the 16-channel windows (classic and object-set) each refreshing a
// 16-channel module, against the same process idle and against the bare transport making as many
// requests per second. The simulator runs as a process of its own, pacing its answers as a 125 kbit/s
// bus; the program is the real one (main window, module list, window), offscreen.
//
//   windowbench [--seconds N]   (default 30 per window; the idle reference runs a third of it)
//
// The window's time is cut into blocks; after each block a bare QCanBusDevice in a process of its own
// (this program, --bare-reference) makes the requests per second that the window made in it, on a second
// simulator of the same modules and pacing, while the window pauses: neither transport sees the other's
// frames, and machine noise falls on both alike.
//
// Prints the CPU share of one core while refreshing and while idle, and their difference, which should
// stay within 5 % of one core; then the bare transport's share at the window's request rate, and last
// the refresh cost as a ratio to it (goal: at most 3).
#include "barecan.h"
#include "benchsupport.h"
#include "ovradeskwork.h"

#include "frame/winmain.h"
#include "frame/modulemap.h"
#include "frame/ovrahvm.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "access/ccommunication.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace {

// Runs the event loop for ms and returns the CPU seconds per wall second spent meanwhile.
double cpuShare(int ms)
{
    const double cpu0 = bench::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return (bench::cpuSeconds() - cpu0) / (double(wall.elapsed()) / 1000.0);
}

// The program's requests (the request/answer exports of the bound library), counted on their way through
// the table that every caller goes through: one atomic increment each.
namespace counted {
std::atomic<long> requests{0};
PFN_WriteReadfCan writeRead = nullptr;
PFN_WriteReadRTRfCan writeReadRemote = nullptr;
PFN_WriteReadfCanOpen writeReadOpen = nullptr;
CanBool WriteReadfCan(uint16_t id, CanMsg *msg, char *time)
{
    requests.fetch_add(1, std::memory_order_relaxed);
    return writeRead(id, msg, time);
}
CanBool WriteReadRTRfCan(uint16_t id, CanMsg *msg, char *time)
{
    requests.fetch_add(1, std::memory_order_relaxed);
    return writeReadRemote(id, msg, time);
}
CanBool WriteReadfCanOpen(uint16_t id, CanMsg *msg, char *time)
{
    requests.fetch_add(1, std::memory_order_relaxed);
    return writeReadOpen(id, msg, time);
}
void install(hvcontrol::access::CCommunication &c)
{
    writeRead = c.WriteReadfCan.library();
    writeReadRemote = c.WriteReadRTRfCan.library();
    writeReadOpen = c.WriteReadfCanOpen.library();
    c.WriteReadfCan = &WriteReadfCan;
    c.WriteReadRTRfCan = &WriteReadRTRfCan;
    c.WriteReadfCanOpen = &WriteReadfCanOpen;
}
}  // namespace counted

// The module at address 1 asked for its status byte, as the windows' requests are answered.
const QCanBusFrame kBareRequest(0x209, QByteArray(1, char(0xC0)));
constexpr uint32_t kBareAnswer = 0x208;

// --bare-reference <interface> <requests per s> <ticks per s> <ms> <result file>: makes the requests
// through a bare device, in ticks as a window does (each tick's requests one after the other, every
// one waiting for its answer), and writes "<CPU share of one core> <requests> <failed>" to the file.
int bareReference(int argc, char **argv)
{
    if (argc < 7)
        return 2;
    const QString iface = QString::fromLocal8Bit(argv[2]);
    const double perSecond = std::atof(argv[3]);
    const double ticksPerSecond = std::max(0.1, std::atof(argv[4]));
    const int ms = std::atoi(argv[5]);
    QCoreApplication app(argc, argv);
    auto dev = bench::openBare(iface);
    if (!dev)
        return 1;
    bench::BareRequester bare(dev.get());
    for (int i = 0; i < 10; ++i)
        bare.request(kBareRequest, kBareAnswer);
    const double perTick = perSecond / ticksPerSecond;
    const auto period = std::chrono::duration<double>(1.0 / ticksPerSecond);
    long done = 0, failed = 0;
    double owed = 0;
    const double cpu0 = bench::cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(ms);
    for (long tick = 0;; ++tick) {
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * tick);
        if (due >= end)
            break;
        std::this_thread::sleep_until(due);
        owed += perTick;
        for (; owed >= 1; owed -= 1, ++done)
            failed += !bare.request(kBareRequest, kBareAnswer);
    }
    std::this_thread::sleep_until(end);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double share = (bench::cpuSeconds() - cpu0) / wall;
    std::ofstream(argv[6]) << share << ' ' << done << ' ' << failed << '\n';
    return 0;
}

struct Bare {
    double share = 0;
    long requests = 0, failed = 0;
    bool ok = false;
};

// One block of the bare reference in its own process; this process waits for it without running its
// event loop, so that nothing of the window's runs meanwhile.
Bare runBare(const std::string &iface, double perSecond, double ticksPerSecond, int ms, const QString &resultFile)
{
    QFile::remove(resultFile);
    const pid_t pid = platform::spawnProgram(
        bench::programFolder() + "/windowbench",
        {"--bare-reference", iface, std::to_string(perSecond), std::to_string(ticksPerSecond), std::to_string(ms),
         resultFile.toStdString()},
        true);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    Bare b;
    std::ifstream in(resultFile.toStdString());
    b.ok = bool(in >> b.share >> b.requests >> b.failed);
    return b;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && !std::strcmp(argv[1], "--bare-reference"))
        return bareReference(argc, argv);
    const int seconds = bench::secondsArgument(argc, argv, 30, 3);
    QTemporaryDir work;
    bench::setOvradeskEnvironment(work.path());
    QApplication app(argc, argv);
    if (!bench::enterOvradeskWork(work.path()))
        return 1;

    const std::string modules = "module address=1 class=0 channels=16 vnom=3000 inom=1000 load=10\n"
                                "module address=17 class=21 channels=16 vnom=3000 inom=3000\n";
    const std::string busName = "virtualcan:tcp://127.0.0.1:" + std::to_string(bench::freePort()) + "/can0";
    const pid_t sim = bench::startSimulator(busName, 125, modules);
    // The bare reference's own simulator: the same modules and pacing on a bus of its own.
    const std::string bareIface = "tcp://127.0.0.1:" + std::to_string(bench::freePort()) + "/can0";
    const pid_t bareSim = bench::startSimulator("virtualcan:" + bareIface, 125, modules);
    if (sim < 0 || bareSim < 0) {
        std::fprintf(stderr, "windowbench: cannot start hvsim\n");
        return 1;
    }
    qputenv("OVRA_CANBUS", QByteArray::fromStdString(busName));
    hvcontrol::setCanLibraryFolder(QString::fromStdString(bench::programFolder()));
    hvcontrol::setStartupPauseScale(0.05);
    std::vector<QWidget *> forms = hvcontrol::createForms();
    HVMainForm->ActivateTimer1->stop();
    HVMainForm->ActivateTimer1Timer();
    int rc = 0;
    if (!HVMainForm->GetCANComunicator() || !HVMainForm->FindModule(QStringLiteral("ZXR 01"))) {
        std::fprintf(stderr, "windowbench: the module did not log on\n");
        rc = 1;
    } else {
        counted::install(*hvcontrol::access::Communication);
        // One window at a time refreshes its module, in blocks that take turns with the bare reference;
        // the idle reference follows with every timer stopped.
        struct Case {
            const char *name;
            hvcontrol::ModuleWindow *window;
            int address;
        };
        struct Result {
            const char *name = nullptr;
            int ticks = 0;
            long requests = 0;
            double refreshing = 0;  // CPU share of one core
            Bare bare;
        };
        const QString resultFile = work.filePath(QStringLiteral("bare-result"));
        const int blocks = 3;
        const int blockMs = seconds * 1000 / blocks;
        std::vector<Result> results;
        for (const Case &c : {Case{"16-channel window", HV638xxx, 1}, Case{"16-channel object-set window", HV638xxxf, 17}}) {
            HVMainForm->FormMouseDown(hvcontrol::mapColumnX(c.address) + 1, hvcontrol::mapBankY(c.address) + 5,
                                      Qt::LeftButton);
            c.window->activateNow();
            Result r;
            r.name = c.name;
            double bareCpu = 0;
            for (int b = 0; b < blocks; ++b) {
                const int ticks0 = c.window->refreshTicks();
                const long requests0 = counted::requests.load();
                const double share = cpuShare(blockMs);
                const int ticks = c.window->refreshTicks() - ticks0;
                const long requests = counted::requests.load() - requests0;
                r.ticks += ticks;
                r.requests += requests;
                r.refreshing += share / blocks;
                const bool ran = c.window->pauseRefresh();
                const Bare bare = runBare(bareIface, requests * 1000.0 / blockMs, ticks * 1000.0 / blockMs, blockMs,
                                          resultFile);
                c.window->resumeRefresh(ran);
                if (!bare.ok) {
                    std::fprintf(stderr, "windowbench: the bare reference did not run\n");
                    rc = 1;
                }
                bareCpu += bare.share / blocks;
                r.bare.requests += bare.requests;
                r.bare.failed += bare.failed;
            }
            r.bare.share = bareCpu;
            results.push_back(r);
            c.window->close();
        }
        HVMainForm->GesStatTimer->stop();
        HVMainForm->LogOnTimer->stop();
        const double idle = cpuShare(std::max(1000, seconds * 1000 / 3));
        const double wallSeconds = double(blockMs) * blocks / 1000.0;
        std::printf("idle reference: CPU %.2f %% of one core\n", idle * 100);
        for (const Result &r : results) {
            std::printf("%s, %.0f s: %d ticks (%.1f per s), CPU %.2f %% of one core\n", r.name, wallSeconds, r.ticks,
                        r.ticks / wallSeconds, r.refreshing * 100);
            std::printf("refresh cost (target <= 5 %%): %.2f %% of one core\n", (r.refreshing - idle) * 100);
        }
        for (const Result &r : results)
            std::printf("%s: %.1f requests per s; bare QtSerialBus at that rate: CPU %.2f %% of one core "
                        "(%ld requests, %ld failed)\n",
                        r.name, r.requests / wallSeconds, r.bare.share * 100, r.bare.requests, r.bare.failed);
        for (const Result &r : results)
            std::printf("%s: refresh cost / bare (goal <= 3): %.2f\n", r.name,
                        r.bare.share > 0 ? (r.refreshing - idle) / r.bare.share : 0.0);
    }
    hvcontrol::destroyForms(forms);
    delete hvcontrol::access::Communication;
    hvcontrol::access::Communication = nullptr;
    for (const pid_t pid : {sim, bareSim}) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    return rc;
}
