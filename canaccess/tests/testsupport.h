// Helpers shared by the CAN access tests: deadline polling, a scripted bus peer, frames.
#pragma once

#include "hvsim/device.h"
#include "hvsim/simbus.h"
#include "ovracan/ovracan.h"
#include "support/testwait.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace cantest {

using platform::test::waitUntil;

inline CanMsg msg(std::initializer_list<uint8_t> bytes)
{
    CanMsg m{};
    for (uint8_t b : bytes)
        m.data[m.len++] = b;
    return m;
}

inline hvsim::Frame frame(uint16_t id, std::initializer_list<uint8_t> bytes)
{
    return hvsim::Frame::make(id, bytes);
}

// A bus peer that answers frames on given identifiers with scripted frames (any content).
class Responder : public hvsim::Device {
public:
    std::map<uint16_t, std::vector<hvsim::Frame>> replies;
    int delayMs = 0;
    void onFrame(const hvsim::Frame &f, hvsim::BusPort &bus) override
    {
        auto it = replies.find(f.id);
        if (it == replies.end())
            return;
        for (const auto &r : it->second)
            bus.sendAfter(r, delayMs);
    }
};

// A per-test working folder under OVRA_TEST_TMP (or the system's temporary folder).
inline std::filesystem::path workFolder(const std::string &name)
{
    const char *base = std::getenv("OVRA_TEST_TMP");
    std::filesystem::path p = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    p /= name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

// Empties the library's receive queue after the bus settled.
inline int drainQueue()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    uint16_t id;
    CanMsg m;
    char t[OVRACAN_TIME_TEXT_SIZE];
    int n = 0;
    while (ReadfBuff(&id, &m, t))
        ++n;
    return n;
}

}  // namespace cantest
