// Helpers of the benchmarks: the program's folder, the process's CPU time, a free local port, and the
// simulator started as a process of its own.
#pragma once

#include <arpa/inet.h>
#include "../platform/support/localport.h"
#include "../platform/support/spawnprogram.h"
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>


namespace bench {

inline std::string programFolder()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = 0;
    std::string p(buf);
    return p.substr(0, p.rfind('/'));
}

// User and system CPU seconds of this process.
// The value of "--seconds N" among the arguments (at least `least`), else `fallback`.
inline int secondsArgument(int argc, char **argv, int fallback, int least)
{
    int seconds = fallback;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--seconds" && i + 1 < argc)
            seconds = std::max(least, std::atoi(argv[++i]));
    return seconds;
}

inline double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Voluntary context switches of this process (every thread): how often it went to sleep and was woken.
inline long wakeUps()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

inline uint16_t freePort() { return platform::freeLocalPort(); }

// Whether something on this machine accepts connections on the loopback port.
inline bool accepts(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// The simulator as a process of its own on bus ("virtualcan:tcp://127.0.0.1:<port>/canN"), paced at
// kbit kbit/s.
inline pid_t startSimulator(const std::string &bus, int kbit, const std::string &description)
{
    char config[] = "/tmp/hvsim-bench-XXXXXX";
    const int fd = mkstemp(config);
    if (fd < 0)
        return -1;
    (void)!::write(fd, description.data(), description.size());
    ::close(fd);
    const pid_t pid = platform::spawnProgram(programFolder() + "/hvsim",
                                             {"--bus", bus, "--config", config, "--bitrate", std::to_string(kbit)}, true);
    // The simulator serves the bus on its port: wait until it does (a loaded machine takes its time to
    // start it, and whoever joins first would serve the bus itself), then let its modules join.
    const size_t colon = bus.rfind(':');
    const auto port = uint16_t(colon == std::string::npos ? 0 : std::atoi(bus.c_str() + colon + 1));
    for (int i = 0; port && pid > 0 && i < 500 && !accepts(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(port ? 100 : 300));
    ::unlink(config);
    return pid;
}

}  // namespace bench
