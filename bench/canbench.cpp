// canbench: request/answer round trip through libovrapcan.so against the bare QtSerialBus round
// trip between the same endpoints, the rate at which the library queues a 100 000-frame burst,
// and the CPU time a request costs while its answer comes as slowly as on a 125 kbit/s bus, through
// the library and through the bare transport.
//
//   canbench [--rounds N] [--paced N]
//
// --rounds: round trips per side (default 2000); --paced: paced requests per side (default 6000).
// Exits non-zero, naming the reason on standard error, when a figure could not be measured (the
// simulator or the bare device did not start, a side's requests were not answered).
// The first cases run in this process on its own virtual bus: a simulated module (hvsim), the
// library loaded from this program's folder, a bare QCanBusDevice, and a raw bus client for the
// burst. For the paced case the simulator runs as its own process (hvsim --bitrate 125), so the
// CPU time of this process is the library's alone, or the bare device's alone: the two take turns
// on that bus. Prints only its figures, the ratios last.
// A paced request's CPU time is mostly the cost of waking a thread, which the machine's state moves
// (on a virtual machine by a third and more between runs a minute apart, on both sides alike, and now
// and then a stall of the whole process that it counts as CPU time): compare the ratio of the two sides
// taken in the same run, not one side's figure between runs.
#include "barecan.h"
#include "benchsupport.h"
#include "hvsim/simbus.h"
#include "ovracan/ovracan.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct Lib {
    void *handle = nullptr;
    PFN_InitCan InitCan = nullptr;
    PFN_WriteReadfCan WriteReadfCan = nullptr;
    PFN_ReadfBuff ReadfBuff = nullptr;
    PFN_GetCanStatus GetCanStatus = nullptr;
    PFN_ReInitCanClient ReInitCanClient = nullptr;
    PFN_ReInitCanSystem ReInitCanSystem = nullptr;
    PFN_CanRcvEvnt CanRcvEvnt = nullptr;
};


bool load(Lib &lib, std::string *error)
{
    const std::string path = bench::programFolder() + "/libovrapcan.so";
    lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) {
        *error = dlerror();
        return false;
    }
    lib.InitCan = reinterpret_cast<PFN_InitCan>(dlsym(lib.handle, "InitCan"));
    lib.WriteReadfCan = reinterpret_cast<PFN_WriteReadfCan>(dlsym(lib.handle, "WriteReadfCan"));
    lib.ReadfBuff = reinterpret_cast<PFN_ReadfBuff>(dlsym(lib.handle, "ReadfBuff"));
    lib.GetCanStatus = reinterpret_cast<PFN_GetCanStatus>(dlsym(lib.handle, "GetCanStatus"));
    lib.ReInitCanClient = reinterpret_cast<PFN_ReInitCanClient>(dlsym(lib.handle, "ReInitCanClient"));
    lib.CanRcvEvnt = reinterpret_cast<PFN_CanRcvEvnt>(dlsym(lib.handle, "CanRcvEvnt"));
    lib.ReInitCanSystem = reinterpret_cast<PFN_ReInitCanSystem>(dlsym(lib.handle, "ReInitCanSystem"));
    if (!lib.InitCan || !lib.WriteReadfCan || !lib.ReadfBuff || !lib.GetCanStatus || !lib.ReInitCanClient ||
        !lib.CanRcvEvnt || !lib.ReInitCanSystem) {
        *error = "an export is missing";
        return false;
    }
    return true;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// (a) WriteReadfCan through the library. Returns microseconds per round trip.
std::vector<double> libraryRoundTrips(Lib &lib, int rounds, int *failed)
{
    std::vector<double> us;
    char t[OVRACAN_TIME_TEXT_SIZE];
    for (int i = 0; i < rounds; ++i) {
        CanMsg m{};
        m.len = 1;
        m.data[0] = 0xC0;
        std::strcpy(t, "00:00:00.000");
        const auto start = Clock::now();
        const bool ok = lib.WriteReadfCan(0x209, &m, t);
        const auto end = Clock::now();
        if (!ok) {
            ++*failed;
            continue;
        }
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    return us;
}

// (b) The same request and answer with a bare QCanBusDevice driven by this thread's event loop; it
// polls the event loop while it waits, the quickest answer the bare transport can see.
std::vector<double> bareRoundTrips(QCanBusDevice *dev, int rounds, int *failed)
{
    std::vector<double> us;
    if (!dev) {
        *failed += rounds;
        return us;
    }
    const QCanBusFrame request(0x209, QByteArray(1, char(0xC0)));
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        dev->writeFrame(request);
        bool answered = false;
        while (!answered && Clock::now() - start < std::chrono::milliseconds(30)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            while (dev->framesAvailable()) {
                const QCanBusFrame f = dev->readFrame();
                if (f.frameId() == 0x208 && !f.payload().isEmpty() && uint8_t(f.payload()[0]) == 0xC0)
                    answered = true;
            }
        }
        const auto end = Clock::now();
        if (!answered) {
            ++*failed;
            continue;
        }
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    return us;
}

// A side whose requests mostly failed measured nothing worth a figure: noted in missing.
void noteFailures(const char *side, size_t answered, int failed, std::vector<std::string> *missing)
{
    if (answered == 0)
        missing->push_back(std::string(side) + ": no request was answered");
    else if (size_t(failed) * 20 > answered + size_t(failed))
        missing->push_back(std::string(side) + ": " + std::to_string(failed) + " of " +
                           std::to_string(answered + size_t(failed)) + " requests failed (more than 5 %)");
}

// Sends count frames as fast as the bus takes them, from a plain client of the bus server.
bool sendBurst(uint16_t port, int count)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        return false;
    std::string lines;
    lines.reserve(size_t(count) * 24);
    char line[64];
    for (int i = 0; i < count; ++i) {
        // identifier 0x123 (decimal 291), four data bytes carrying the sequence number
        std::snprintf(line, sizeof line, "can0:291##%08x\n", unsigned(i));
        lines += line;
    }
    size_t off = 0;
    while (off < lines.size()) {
        const ssize_t n = ::write(fd, lines.data() + off, lines.size() - off);
        if (n <= 0)
            break;
        off += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
    return off == lines.size();
}




}  // namespace

int main(int argc, char **argv)
{
    int rounds = 2000;
    // Paced requests per side: enough that the ratio of the two sides' CPU per request moves less than
    // a few per cent between runs.
    int pacedRounds = 6000;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(10, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--paced") && i + 1 < argc)
            pacedRounds = std::max(100, std::atoi(argv[++i]));
    }
    QCoreApplication app(argc, argv);
    // The bare reference device is the plugin's own client: its connection notes are no figures.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.virtualcan.info=false"));
    // Every figure that could not be measured, with the reason: the run then fails.
    std::vector<std::string> missing;

    std::optional<hvsim::SimBus> bus;
    bus.emplace("generic address=1 class=6 logon=off\n");
    if (!bus->ok()) {
        std::fprintf(stderr, "canbench: %s\n", bus->error().c_str());
        return 1;
    }
    Lib lib;
    std::string err;
    if (!load(lib, &err)) {
        std::fprintf(stderr, "canbench: %s\n", err.c_str());
        return 1;
    }
    char name[64] = "canbench";
    if (!lib.InitCan(0, 125, 0, name)) {
        std::fprintf(stderr, "canbench: InitCan: %s\n", name);
        return 1;
    }
    const QString iface = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(bus->port());

    // Interleave the two measurements in blocks so that machine noise hits both alike.
    int libFailed = 0, bareFailed = 0;
    auto bare = bench::openBare(iface);
    if (!bare)
        missing.push_back("round trip: the bare device did not open");
    libraryRoundTrips(lib, 200, &libFailed);
    bareRoundTrips(bare.get(), 200, &bareFailed);
    libFailed = bareFailed = 0;
    std::vector<double> libUs, bareUs;
    const int block = std::max(10, rounds / 10);
    for (int done = 0; done < rounds && bare; done += block) {
        auto a = libraryRoundTrips(lib, block, &libFailed);
        auto b = bareRoundTrips(bare.get(), block, &bareFailed);
        libUs.insert(libUs.end(), a.begin(), a.end());
        bareUs.insert(bareUs.end(), b.begin(), b.end());
    }
    const double libMedian = median(libUs), bareMedian = median(bareUs);
    std::printf("round trip, library WriteReadfCan: median %.1f us (%zu rounds, %d failed)\n", libMedian, libUs.size(),
                libFailed);
    std::printf("round trip, bare QtSerialBus:      median %.1f us (%zu rounds, %d failed)\n", bareMedian,
                bareUs.size(), bareFailed);
    noteFailures("round trip, library", libUs.size(), libFailed, &missing);
    if (bare)
        noteFailures("round trip, bare device", bareUs.size(), bareFailed, &missing);

    if (bare)
        bare->disconnectDevice();
    bare.reset();

    // Burst into the receive queue.
    const int kBurst = 100000;
    char t[OVRACAN_TIME_TEXT_SIZE];
    uint16_t id;
    CanMsg m;
    while (lib.ReadfBuff(&id, &m, t)) {}
    lib.GetCanStatus(0);
    const auto start = Clock::now();
    std::thread sender([&] { sendBurst(bus->port(), kBurst); });
    int received = 0, outOfOrder = 0;
    uint32_t expect = 0;
    auto last = Clock::now();
    auto lastFrame = start;
    while (received < kBurst && Clock::now() - last < std::chrono::seconds(3)) {
        if (!lib.ReadfBuff(&id, &m, t)) {
            lib.CanRcvEvnt(10);
            continue;
        }
        if (id != 0x123)
            continue;
        const uint32_t seq = uint32_t(m.data[0]) << 24 | uint32_t(m.data[1]) << 16 | uint32_t(m.data[2]) << 8 | m.data[3];
        if (seq != expect)
            ++outOfOrder;
        expect = seq + 1;
        ++received;
        last = lastFrame = Clock::now();
    }
    sender.join();
    const double secs = std::chrono::duration<double>(lastFrame - start).count();
    const std::string status = lib.GetCanStatus(0);
    std::printf("burst of %d frames: %.0f frames/s into the queue, %d lost, %d out of order, status %s\n", kBurst,
                secs > 0 ? received / secs : 0.0, kBurst - received, outOfOrder, status.c_str());
    if (received == 0)
        missing.push_back("burst: no frame of the burst reached the queue");

    lib.ReInitCanSystem(0);  // the paced case registers the line afresh
    // The module of the first cases ticks on a thread of this process: it goes, so that the paced
    // CPU time is the library's alone.
    bus.reset();

    // Paced: a module on a 125 kbit/s bus answers about a millisecond later; waiting for it must
    // cost no CPU time. The library and the bare device take turns, each alone on the bus (neither's
    // transport then handles the other's frames), in short turns whose order alternates, so that the
    // machine's state, which moves the cost of every wake-up, falls on both alike.
    const uint16_t pacedPort = bench::freePort();
    const std::string pacedBus = "virtualcan:tcp://127.0.0.1:" + std::to_string(pacedPort) + "/can0";
    const QString pacedIface = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(pacedPort);
    const pid_t sim = bench::startSimulator(pacedBus, 125, "generic address=1 class=6 logon=off\n");
    ::setenv("OVRA_CANBUS", pacedBus.c_str(), 1);
    std::optional<double> cpuRatio;
    if (sim < 0 || !bench::accepts(pacedPort) || ::waitpid(sim, nullptr, WNOHANG) != 0) {
        missing.push_back("paced: hvsim did not start on port " + std::to_string(pacedPort));
    } else {
        // Turns of about 75 requests (a tenth of a second): the machine's state seldom changes within one.
        const int turns = std::max(2, (pacedRounds + 74) / 75);
        const int perTurn = std::max(1, pacedRounds / turns);
        struct Side {
            std::vector<double> us;     // round trip of each answered request
            std::vector<double> cpuUs;  // CPU time of this process from a request's start to the next one's
            int rounds = 0, failed = 0;
            long wakeUps = 0;
        } library, bareSide;
        // perTurn requests, each sampled on its own: a request during which the machine stalled this
        // process (it then counts the stall as CPU time) is one sample, not a whole turn's figure.
        const auto turn = [&](Side &side, const std::function<bool()> &request) {
            const long wake0 = bench::wakeUps();
            double cpu = bench::cpuSeconds();
            for (int i = 0; i < perTurn; ++i) {
                const auto start = Clock::now();
                if (request())
                    side.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                else
                    ++side.failed;
                const double now = bench::cpuSeconds();
                side.cpuUs.push_back((now - cpu) * 1e6);
                cpu = now;
            }
            side.wakeUps += bench::wakeUps() - wake0;
            side.rounds += perTurn;
        };
        const auto libraryTurn = [&] {
            std::strcpy(name, "canbench");
            if (!lib.InitCan(0, 125, 0, name)) {
                missing.push_back(std::string("paced: the library did not start: ") + name);
                return false;
            }
            int warm = 0;
            libraryRoundTrips(lib, 10, &warm);
            char t[OVRACAN_TIME_TEXT_SIZE];
            turn(library, [&] {
                CanMsg m{};
                m.len = 1;
                m.data[0] = 0xC0;
                std::strcpy(t, "00:00:00.000");
                return lib.WriteReadfCan(0x209, &m, t);
            });
            lib.ReInitCanSystem(0);  // off the bus while the bare device is on it
            return true;
        };
        const QCanBusFrame request(0x209, QByteArray(1, char(0xC0)));
        const auto bareTurn = [&] {
            auto dev = bench::openBare(pacedIface);
            if (!dev) {
                missing.push_back("paced: the bare device did not open");
                return false;
            }
            bench::BareRequester bare(dev.get());
            for (int i = 0; i < 10; ++i)
                bare.request(request, 0x208);
            turn(bareSide, [&] { return bare.request(request, 0x208); });
            dev->disconnectDevice();
            dev.reset();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return true;
        };
        for (int i = 0; i < turns; ++i) {
            const bool libraryFirst = i % 2 == 0;
            if (!(libraryFirst ? libraryTurn() : bareTurn()) || !(libraryFirst ? bareTurn() : libraryTurn()))
                break;
        }
        // A request's CPU time: the mean of the middle half of the samples (the interquartile mean). The
        // few requests during which the machine stalled this process (several times the others' CPU time)
        // and the cheapest ones fall outside it; a cost that most requests pay stays in it.
        const auto cpuPerRequestUs = [](std::vector<double> v) {
            if (v.size() < 4)
                return 0.0;
            std::sort(v.begin(), v.end());
            const size_t quarter = v.size() / 4;
            double sum = 0;
            for (size_t i = quarter; i < v.size() - quarter; ++i)
                sum += v[i];
            return sum / double(v.size() - 2 * quarter);
        };
        // Wake-ups: the times a thread of this process went to sleep and was woken again (voluntary
        // context switches), which cost the most of a paced request's CPU time.
        const auto print = [&](const char *what, const Side &s) {
            std::printf("paced 125 kbit/s, %s median %.1f us round trip, %.1f us CPU per request, %.2f wake-ups per "
                        "request (%d rounds in %zu turns, %d failed)\n",
                        what, median(s.us), cpuPerRequestUs(s.cpuUs), s.rounds ? double(s.wakeUps) / s.rounds : 0.0,
                        s.rounds, s.rounds / size_t(perTurn), s.failed);
        };
        print("library WriteReadfCan:", library);
        print("bare QtSerialBus:     ", bareSide);
        const size_t before = missing.size();
        noteFailures("paced, library", library.us.size(), library.failed, &missing);
        noteFailures("paced, bare device", bareSide.us.size(), bareSide.failed, &missing);
        const double libraryCpu = cpuPerRequestUs(library.cpuUs), bareCpu = cpuPerRequestUs(bareSide.cpuUs);
        if (missing.size() == before && libraryCpu > 0 && bareCpu > 0)
            cpuRatio = libraryCpu / bareCpu;
    }
    if (sim > 0) {
        ::kill(sim, SIGTERM);
        ::waitpid(sim, nullptr, 0);
    }
    dlclose(lib.handle);
    if (libMedian > 0 && bareMedian > 0)
        std::printf("ratio library / bare: %.2f\n", libMedian / bareMedian);
    if (cpuRatio)
        std::printf("paced CPU per request, ratio library / bare (goal <= 0.9): %.2f\n", *cpuRatio);
    if (missing.empty())
        return 0;
    for (const auto &why : missing)
        std::fprintf(stderr, "canbench: no figure: %s\n", why.c_str());
    return 1;
}
