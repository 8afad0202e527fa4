// In-process simulated controllers for tests: a private socket folder (under $OVRA_TEST_TMP when set)
// exported as OVRA_SIM_DIR, so the bridge stand-in of the process under test finds exactly these devices.
#pragma once

#include "lvsim/bridge.h"
#include "lvsim/controller.h"

#include <memory>
#include <string>
#include <vector>

namespace sim::lvsim {

class SimFixture {
public:
    // Creates the folder and sets OVRA_SIM_DIR and OVRA_USB_NO_SERIAL for this process.
    SimFixture();
    ~SimFixture();
    SimFixture(const SimFixture &) = delete;
    SimFixture &operator=(const SimFixture &) = delete;

    // Adds a controller from a description text (see Description) and starts its bridge.
    Controller &add(const std::string &description = "product 0010", const std::string &name = "");
    Controller &controller(int index = 0) { return *m_entries.at(index).controller; }
    Bridge &bridge(int index = 0) { return *m_entries.at(index).bridge; }
    int size() const { return static_cast<int>(m_entries.size()); }
    const std::string &folder() const { return m_folder; }

private:
    struct Entry {
        std::unique_ptr<Controller> controller;
        std::unique_ptr<Bridge> bridge;
    };
    std::string m_folder;
    std::vector<Entry> m_entries;
};

}  // namespace sim::lvsim
