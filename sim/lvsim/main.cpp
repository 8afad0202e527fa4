// lvsim: one simulated supply controller behind the simulated USB bridge, until interrupted.
// Usage: lvsim [--dir <socket folder>] [--config <description file>] [--name <socket name>]
//              [--no-answer] [--corrupt] [--short] [--delay <ms>] [--delay-to <addressee,...>]
//              [--answer-idx <n>] [--repeat <copies>] [--repeat-spacing <ms>]
//              [--firmware-version <text>] [--dsp-fault <name>]...
// DSP faults: silent-autobaud, wrong-echo, nak, lost-ack, repeat-sequence, bad-checksum, refuse-erase,
// refuse-write, refuse-verify, silent-kernel (each for every time it applies).
//              [--trace instant|slow|never] [--trace-status <n>] [--trace-kind <k>]
// --delay-to holds back only the answers to those addressees' requests without idX (request byte 0, e.g.
// 0x80 for module 0).
// --answer-idx fills the idX bytes of every extended answer with n instead of echoing the request's.
// --repeat sends every answer that many more times, one copy every --repeat-spacing ms (30 unless given).
// SIGUSR1 unplugs the bridge, and plugs it in again on the next SIGUSR1.
// SIGUSR2 makes the bridge stop reading its end of the link (the host's writes fill it and time out), and
// read again on the next SIGUSR2.
#include "lvsim/bridge.h"
#include "lvsim/controller.h"
#include "lvsim/trace.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_togglePlug = 0;
volatile std::sig_atomic_t g_toggleReading = 0;
void onSignal(int) { g_stop = 1; }
void onUsr1(int) { g_togglePlug = 1; }
void onUsr2(int) { g_toggleReading = 1; }

bool setDspFault(const std::string &name, sim::lvsim::DspFaults *f) {
    if (name == "silent-autobaud") f->silentAutobaud = -1;
    else if (name == "wrong-echo") f->wrongEchoAt = 40;
    else if (name == "nak") f->nakPackets = -1;
    else if (name == "lost-ack") f->lostAck = -1;
    else if (name == "repeat-sequence") f->repeatSequence = -1;
    else if (name == "bad-checksum") f->badChecksum = -1;
    else if (name == "refuse-erase") f->refuseErase = -1;
    else if (name == "refuse-write") f->refuseWrite = -1;
    else if (name == "refuse-verify") f->refuseVerify = -1;
    else if (name == "silent-kernel") f->silentKernel = true;
    else return false;
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: lvsim [--dir <socket folder>] [--config <file>] [--name <name>]\n"
                 "             [--no-answer] [--corrupt] [--short] [--delay <ms>] [--delay-to <addressee,...>]\n"
                 "             [--answer-idx <n>] [--repeat <copies>] [--repeat-spacing <ms>]\n"
                 "             [--firmware-version <text>] [--dsp-fault <name>]...\n"
                 "             [--trace instant|slow|never] [--trace-status <n>] [--trace-kind <k>]\n");
    return 2;
}
}  // namespace

int main(int argc, char **argv) {
    std::string dir, config, name = "lvsim";
    sim::lvsim::Faults faults;
    sim::lvsim::DspFaults dspFaults;
    std::string firmwareVersion;
    sim::lvsim::TraceBehaviour trace;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](std::string *out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string value;
        if (a == "--dir") {
            if (!next(&dir)) return usage();
        } else if (a == "--config") {
            if (!next(&config)) return usage();
        } else if (a == "--name") {
            if (!next(&name) || name.find('/') != std::string::npos) return usage();
        } else if (a == "--no-answer") {
            faults.noAnswer = -1;
        } else if (a == "--corrupt") {
            faults.corruptChecksum = -1;
        } else if (a == "--short") {
            faults.shortAnswer = -1;
        } else if (a == "--firmware-version") {
            if (!next(&firmwareVersion)) return usage();
        } else if (a == "--dsp-fault") {
            if (!next(&value) || !setDspFault(value, &dspFaults)) return usage();
        } else if (a == "--answer-idx") {
            if (!next(&value)) return usage();
            faults.answerIdX = static_cast<std::int32_t>(std::strtoul(value.c_str(), nullptr, 0) & 0x3FFFF);
        } else if (a == "--repeat") {
            if (!next(&value)) return usage();
            faults.repeatAnswers = -1;
            faults.repeatCopies = std::atoi(value.c_str());
        } else if (a == "--repeat-spacing") {
            if (!next(&value)) return usage();
            faults.repeatSpacingMs = std::atoi(value.c_str());
        } else if (a == "--delay") {
            if (!next(&value)) return usage();
            faults.answerDelayMs = std::atoi(value.c_str());
        } else if (a == "--delay-to") {
            if (!next(&value)) return usage();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
                faults.delayedAddressees.push_back(static_cast<std::uint8_t>(std::strtoul(item.c_str(), nullptr, 0)));
        } else if (a == "--trace") {
            if (!next(&value)) return usage();
            if (value == "instant") trace.pace = sim::lvsim::TracePace::Instant;
            else if (value == "slow") trace.samplesPerSecond = 14;
            else if (value == "never") trace.pace = sim::lvsim::TracePace::Never;
            else return usage();
        } else if (a == "--trace-status") {
            if (!next(&value)) return usage();
            trace.specialStatus = static_cast<std::uint8_t>(std::strtoul(value.c_str(), nullptr, 0));
        } else if (a == "--trace-kind") {
            if (!next(&value)) return usage();
            trace.headerKind = std::atoi(value.c_str());
        } else {
            return usage();
        }
    }
    if (dir.empty()) {
        if (const char *d = std::getenv("OVRA_SIM_DIR"); d && *d)
            dir = d;
        else if (const char *x = std::getenv("XDG_RUNTIME_DIR"); x && *x)
            dir = std::string(x) + "/xakvo-sim";
        else
            dir = "/tmp/xakvo-sim-" + std::to_string(::getuid());
    }
    std::string text = "product 0010\n";
    if (!config.empty()) {
        std::ifstream in(config);
        if (!in) {
            std::fprintf(stderr, "lvsim: cannot read %s\n", config.c_str());
            return 1;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    sim::lvsim::Description d;
    std::string error;
    if (!sim::lvsim::Description::parse(text, &d, &error)) {
        std::fprintf(stderr, "lvsim: %s\n", error.c_str());
        return 1;
    }
    sim::lvsim::Controller controller(d);
    controller.setFaults(faults);
    controller.dsp().setFaults(dspFaults);
    if (!firmwareVersion.empty())
        controller.dsp().setVersionText(firmwareVersion);
    sim::lvsim::setTraceBehaviour(trace);
    sim::lvsim::Bridge bridge(controller, dir, name);
    if (!bridge.start(&error)) {
        std::fprintf(stderr, "lvsim: %s\n", error.c_str());
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGUSR1, onUsr1);
    std::signal(SIGUSR2, onUsr2);
    std::fprintf(stderr, "lvsim: product %s, %zu channel(s), listening at %s\n", d.pidText.c_str(),
                 d.channels.size(), bridge.socketPath().c_str());
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (g_togglePlug) {
            g_togglePlug = 0;
            if (bridge.plugged()) {
                bridge.unplug();
                std::fprintf(stderr, "lvsim: unplugged\n");
            } else if (bridge.plug()) {
                std::fprintf(stderr, "lvsim: plugged in\n");
            }
        }
        if (g_toggleReading) {
            g_toggleReading = 0;
            bridge.setReading(!bridge.reading());
            std::fprintf(stderr, bridge.reading() ? "lvsim: reading again\n" : "lvsim: stopped reading\n");
        }
    }
    bridge.stop();
    return 0;
}
