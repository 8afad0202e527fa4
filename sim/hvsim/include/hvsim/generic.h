// Generic module personality: stores writes per item and answers reads with them (tests, demos).
#pragma once

#include "hvsim/device.h"

#include <map>
#include <vector>

namespace hvsim {

// Description: "module address=<a> class=<c> [status=<s>]" for a class without a family of its own,
// or "generic address=<a> class=<c>". A read of an item never written answers {cmd, 0, 0} (classic)
// or {object, sub, 0, 0} (object items, first byte below 0x80).
class GenericModule : public ModuleBase {
public:
    GenericModule(int address, int deviceClass);

    // Sends the unsolicited status frame {0xC0, s, t} at the next tick (from any thread through
    // SimBus::withDevice), on the module identifier with bit 9 cleared; also sets the general status.
    void reportStatus(uint8_t s, uint8_t t);

    void onTick(BusPort &bus) override;

    unsigned reads = 0;
    unsigned writes = 0;
    std::vector<Frame> generalFrames;  // frames on identifier 4
    std::vector<Frame> otherFrames;

protected:
    bool readItem(int page, const Frame &request, Frame &answer) override;
    void writeItem(int page, const Frame &frame) override;
    void generalCommand(const Frame &frame, BusPort &bus) override;
    void otherFrame(const Frame &frame, BusPort &bus) override;

private:
    std::map<uint32_t, Frame> m_items;
    std::vector<Frame> m_reports;
};

std::unique_ptr<Device> createGenericModule(const DeviceLine &line, std::string *error);

}  // namespace hvsim
