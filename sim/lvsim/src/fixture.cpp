// In-process simulated controllers in a private socket folder.
#include "lvsim/fixture.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::lvsim {

SimFixture::SimFixture() {
    std::string base;
    if (const char *t = std::getenv("OVRA_TEST_TMP"); t && *t)
        base = t;
    else
        base = "/tmp";
    ::mkdir(base.c_str(), 0700);
    // Socket paths are limited to ~107 bytes: keep the folder name short. A new folder every time: a
    // folder named after the process id is met again once ids wrap, with an earlier run's files in it
    // (a program's log that a test then reads as its own).
    std::string pattern = base + "/lvsim-XXXXXX";
    if (pattern.size() > 90)
        pattern = "/tmp/lvsim-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data()))
        throw std::runtime_error("lvsim: cannot make a folder from " + pattern);
    m_folder = name.data();
    ::setenv("OVRA_SIM_DIR", m_folder.c_str(), 1);
    ::setenv("OVRA_USB_NO_SERIAL", "1", 1);
}

SimFixture::~SimFixture() {
    for (auto &e : m_entries)
        e.bridge->stop();
    m_entries.clear();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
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
