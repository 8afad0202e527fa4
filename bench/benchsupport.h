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

#include <chrono>
#include <cstdint>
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
inline double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline uint16_t freePort() { return platform::freeLocalPort(); }

// The simulator as a process of its own on bus, paced at kbit kbit/s.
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the simulator joins the bus
    ::unlink(config);
    return pid;
}

}  // namespace bench
