// Generic module: answers reads with what was last written to the same item, else with zeros.
#include "hvsim/device.h"
#include "hvsim/generic.h"

namespace hvsim {

// Writes and reads meet in m_items: both form a key with itemKey from the page and the leading
// bytes, and a read returns the whole frame last stored there. Status reports take a second path,
// queued by reportStatus and sent by the next onTick. General commands and other frames are
// recorded without an answer.
GenericModule::GenericModule(int address, int deviceClass) : ModuleBase(address, deviceClass) {}

// Object items (first byte below 0x80) are keyed by object and sub-index, classic items by the command byte.
static uint32_t itemKey(int page, const Frame &f)
{
    const uint8_t b0 = f.len > 0 ? f.data[0] : 0;
    // A classic write carries its value from the second byte on, so that byte stays out of the
    // key: write {0xA0, 0x12, 0x34} and read {0xA0} on page 2 both give 0x2A000.
    const uint8_t b1 = (b0 < 0x80 && f.len > 1) ? f.data[1] : 0;
    return uint32_t(page) << 16 | uint32_t(b0) << 8 | b1;
}

bool GenericModule::readItem(int page, const Frame &request, Frame &answer)
{
    ++reads;
    if (request.len == 0)
        return false;
    auto it = m_items.find(itemKey(page, request));
    if (it != m_items.end()) {
        answer = it->second;
        return true;
    }
    answer = request;
    answer.len = uint8_t(request.data[0] < 0x80 ? 4 : 3);
    for (int i = request.data[0] < 0x80 ? 2 : 1; i < 8; ++i)
        answer.data[i] = 0;
    return true;
}

void GenericModule::writeItem(int page, const Frame &frame)
{
    ++writes;
    // An empty frame counts as a write but is not stored, as itemKey would file it under first
    // byte 0.
    if (frame.len == 0)
        return;
    m_items[itemKey(page, frame)] = frame;
}

void GenericModule::reportStatus(uint8_t s, uint8_t t)
{
    setGeneralStatus(s);
    m_reports.push_back(Frame::make(uint16_t(m_address << 3), {0xC0, s, t}));
}

void GenericModule::onTick(BusPort &bus)
{
    ModuleBase::onTick(bus);
    if (!m_powered || faults.silent) {
        // Dropped rather than kept, so old reports do not come out once the module is back.
        m_reports.clear();
        return;
    }
    for (const Frame &f : m_reports)
        bus.send(f);
    m_reports.clear();
}

void GenericModule::generalCommand(const Frame &frame, BusPort &bus)
{
    generalFrames.push_back(frame);
}

void GenericModule::otherFrame(const Frame &frame, BusPort &bus)
{
    otherFrames.push_back(frame);
}

std::unique_ptr<Device> createGenericModule(const DeviceLine &line, std::string *error)
{
    // The default of -1 makes a missing address fail the range check.
    const long address = line.getInt("address", -1);
    if (address < 0 || address > 63) {
        if (error) *error = "line " + std::to_string(line.line) + ": needs address=0..63";
        return nullptr;
    }
    auto m = std::make_unique<GenericModule>(int(line.getInt("address", 0)), int(line.getInt("class", 0)));
    m->setGeneralStatus(uint8_t(line.getInt("status", 0)));
    return m;
}

}  // namespace hvsim
