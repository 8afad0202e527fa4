// In-process simulated controllers in a private socket folder.
#include "lvsim/fixture.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::lvsim {

SimFixture::SimFixture() {
    static std::atomic<int> serial{0};
    std::string base;
    if (const char *t = std::getenv("OVRA_TEST_TMP"); t && *t)
        base = t;
    else
        base = "/tmp";
    ::mkdir(base.c_str(), 0700);
    // Socket paths are limited to ~107 bytes: keep the folder name short.
    m_folder = base + "/lvsim-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    if (m_folder.size() > 90)
        m_folder = "/tmp/lvsim-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    ::mkdir(m_folder.c_str(), 0700);
    ::setenv("OVRA_SIM_DIR", m_folder.c_str(), 1);
    ::setenv("OVRA_USB_NO_SERIAL", "1", 1);
}

SimFixture::~SimFixture() {
    for (auto &e : m_entries)
        e.bridge->stop();
    m_entries.clear();
    ::rmdir(m_folder.c_str());
}

Controller &SimFixture::add(const std::string &description, const std::string &name) {
    Description d;
    std::string error;
    if (!Description::parse(description, &d, &error))
        throw std::runtime_error("lvsim description: " + error);
    Entry e;
    e.controller = std::make_unique<Controller>(d);
    const std::string sockName = name.empty() ? "ctl" + std::to_string(m_entries.size()) : name;
    e.bridge = std::make_unique<Bridge>(*e.controller, m_folder, sockName);
    if (!e.bridge->start(&error))
        throw std::runtime_error("lvsim bridge: " + error);
    m_entries.push_back(std::move(e));
    return *m_entries.back().controller;
}

}  // namespace sim::lvsim
