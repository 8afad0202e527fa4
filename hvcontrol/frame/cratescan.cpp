/*
 * Asks the crates on the CAN line for their identifiers and turns the answers into a sorted list
 * without duplicates. scanCrates repeats the remote request until a first answer arrives, then
 * reads the queue until it is empty. Answers from both steps go through take, which decodes and
 * inserts them. The text functions turn identifiers into list texts and back.
 */
#include "cratescan.h"

#include "access/ccommunication.h"
#include "access/hvframes.h"
#include "access/requestcycle.h"
#include "access/services.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace hvcontrol {

using namespace access;

namespace {
constexpr uint16_t kScanId = 0x7E8;
constexpr uint16_t kAnswerId = 0x7E7;
constexpr int kTries = 10;
constexpr int kReadGapMs = 10;

// Keeps the upper 12 of the 16 bits: 0x60 and 0x10 give 0x6010 >> 4 = 0x601.
uint16_t identifierOf(uint8_t high, uint8_t low) { return uint16_t(((high << 8) | low) >> 4); }

// The caller has checked for 8 data bytes. The first answer of a crate wins: after SUB 0x600, a
// SUB of 0x601 has the same key and is dropped.
void take(std::vector<CrateAnswer> &out, const CanMsg &msg)
{
    CrateAnswer a;
    a.address = msg.data[0];
    a.adc = identifierOf(msg.data[1], msg.data[2]);
    a.emcy = identifierOf(msg.data[3], msg.data[4]);
    a.sub = identifierOf(msg.data[5], msg.data[6]);
    const uint16_t key = a.sub & 0xFFE;
    auto pos = std::lower_bound(out.begin(), out.end(), key,
                                [](const CrateAnswer &c, uint16_t k) { return (c.sub & 0xFFE) < k; });
    if (pos != out.end() && (pos->sub & 0xFFE) == key)
        return;
    out.insert(pos, a);
}
}  // namespace

std::vector<CrateAnswer> scanCrates()
{
    std::vector<CrateAnswer> out;
    if (!Communication || !Communication->WriteReadRTRfCan)
        return out;
    const uint16_t line = uint16_t((Services::canLine() & 0x0F) << 12);
    CanMsg msg{};
    bool answered = false;
    for (int i = 0; i < kTries && !answered; ++i) {
        msg = CanMsg{};
        TimeText time;
        presetTime(time);
        answered = Communication->WriteReadRTRfCan(uint16_t(line | kScanId), &msg, time) != 0;
    }
    if (!answered)
        return out;
    // The library accepts only an answer on 0x7E7 for the remote request; the length is checked here.
    if (msg.len == 8)
        take(out, msg);
    for (;;) {
        // The gap gives further crates time to answer, as the first empty read ends the scan.
        std::this_thread::sleep_for(std::chrono::milliseconds(kReadGapMs));
        uint16_t id = 0;
        CanMsg frame{};
        TimeText time;
        if (!readQueuedFrame(id, frame, time))
            break;
        if ((id & 0xF7FF) == (line | kAnswerId) && frame.len == 8)
            take(out, frame);
        else
            keepIfAnnouncement(id, frame);  // a module announcing meanwhile is taken in by the next log-on scan
    }
    return out;
}

QString crateIdText(uint16_t id) { return QString::asprintf(" %2x", unsigned(id)); }
QString crateAddressText(uint8_t address) { return QString::asprintf(" %1x", unsigned(address)); }

int crateIdFromText(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 16);
    return ok ? v : -1;
}

}  // namespace hvcontrol
