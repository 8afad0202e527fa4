// hvsim: simulated HV modules on a CAN bus.
//   hvsim --bus <plugin>:<interface> --config <file> [--bitrate <kbit/s>]
// --bitrate paces the answers as a bus of that bit rate would (default: at once).
#include "hvsim/node.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// Turns the command line into a running bus node: options first, then the description file, then
// the bus. The node works on its own thread while main polls g_stop every 100 ms, so a signal ends
// the program within about that time plus the node's shutdown. Bad usage exits with 2, an
// unreadable file, a bad description or a failed bus with 1, and a normal stop with 0.
static volatile std::sig_atomic_t g_stop = 0;

static void onSignal(int)
{
    g_stop = 1;
}

int main(int argc, char **argv)
{
    std::string bus = "virtualcan:can0";
    std::string config;
    int kbit = 0;
    const char *usage = "usage: hvsim --bus <plugin>:<interface> --config <file> [--bitrate <kbit/s>]\n";
    for (int i = 1; i < argc; ++i) {
        // An option that comes last without its value fails the i + 1 test and ends in the usage
        // text, as does a bit rate that atoi reads as 0 or less.
        if (!std::strcmp(argv[i], "--bus") && i + 1 < argc)
            bus = argv[++i];
        else if (!std::strcmp(argv[i], "--config") && i + 1 < argc)
            config = argv[++i];
        else if (!std::strcmp(argv[i], "--bitrate") && i + 1 < argc && std::atoi(argv[i + 1]) > 0)
            kbit = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }
    if (config.empty()) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    std::ifstream in(config);
    if (!in) {
        std::fprintf(stderr, "hvsim: cannot read %s\n", config.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();

    hvsim::BusNode node;
    std::string error;
    if (!node.addDevices(text.str(), &error)) {
        std::fprintf(stderr, "hvsim: %s: %s\n", config.c_str(), error.c_str());
        return 1;
    }
    node.setBitRate(kbit);
    // Installed before start, so a signal during start-up sets the flag and the loop below ends at
    // once.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (!node.start(bus, &error)) {
        std::fprintf(stderr, "hvsim: %s\n", error.c_str());
        return 1;
    }
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    node.stop();
    return 0;
}
