// Starts a program of this build as a process of its own (the simulators, for tests and benchmarks that
// need one beside them). Header only, like the free-port helper.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

extern char **environ;

namespace platform {

// program with args (without the program itself), in this process's environment; a program named
// without a folder is looked up in PATH. Standard error goes to /dev/null when quiet. Spawned without
// fork(), which a process with threads must not do under ThreadSanitizer. The process id, or -1 when it
// could not be started.
inline pid_t spawnProgram(const std::string &program, const std::vector<std::string> &args, bool quiet = false)
{
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace platform
