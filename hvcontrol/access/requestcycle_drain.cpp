// The request cycle, third part: the drain. Before a request, the receive queue is emptied: unsolicited status
// reports become warnings, announcements are kept for the log-on scan, routed frames reach their handler, and the
// answer to a read that went unanswered (a module answering after the time-out) proves its module alive.
#include "requestcycle_p.h"

#include "ccommunication.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

namespace hvcontrol::access {

using namespace cycle;

namespace {
// A queued frame that answers the owed read: on the read's identifier with bit 0 clear, and, for an object
// command (first byte below 0x80), naming the same object, as the library matches an answer it waits for.
bool answersOwed(const CommandObject::OwedAnswer &owed, uint16_t idWord, const CanMsg &frame)
{
    if ((idWord & 0x7FF) != (owed.idWord & 0x7FE))
        return false;
    if (itemOf(frame) != itemOf(owed.request))
        return false;
    return answersRead(owed.request, frame, owed.minLength, owed.accept);
}

// The reads that went unanswered, by module: an answer to one of them that a drain finds before the module's
// next request proves the module alive (a module that answers after the time-out). Any thread.
struct OwedRead {
    uint16_t key;     // the module's health key
    uint16_t idWord;  // the request's identifier word
    Item item;
};
std::mutex g_owedMutex;
std::vector<OwedRead> g_owed;
}  // namespace

void cycle::forgetOwed(uint16_t key)
{
    std::lock_guard lock(g_owedMutex);
    std::erase_if(g_owed, [key](const OwedRead &o) { return o.key == key; });
}

namespace {
// The module whose unanswered read this frame answers; the read is then no longer owed.
std::optional<uint16_t> takeOwed(uint16_t idWord, const CanMsg &frame)
{
    std::lock_guard lock(g_owedMutex);
    for (auto it = g_owed.begin(); it != g_owed.end(); ++it) {
        if ((idWord & 0x7FF) != (it->idWord & 0x7FE) || frame.len < (it->item.first & 0x80 ? 1 : 2) ||
            itemOf(frame) != it->item)
            continue;
        const uint16_t key = it->key;
        g_owed.erase(it);
        return key;
    }
    return std::nullopt;
}
}  // namespace


void CommandObject::noteOwed(uint16_t idWord, const CanMsg &request)
{
    const uint16_t key = requestIdentifier();
    std::lock_guard lock(g_owedMutex);
    std::erase_if(g_owed, [key](const OwedRead &o) { return o.key == key; });
    g_owed.push_back({key, idWord, itemOf(request)});
}

void CommandObject::drainBeforeRequest(DrainFor drain, OwedAnswer *owed)
{
    if (drain == DrainFor::None)
        return;
    CommandObject *owner = this;
    if (drain == DrainFor::Window && m_links.drainWindow) {
        // The window may show no module yet; the drain then runs on this object's behalf.
        if (ModuleWindowService *window = Services::moduleWindow(m_links.drainWindow(*this)))
            if (CommandObject *shown = window->GetModule())
                owner = shown;
    }
    uint16_t idWord = 0;
    CanMsg scratch{};
    owner->drainFrames(owner, idWord, scratch, owed);
}

bool CommandObject::takeOwedAnswer(uint16_t idWord, const CanMsg &request, uint8_t minLength,
                                   const std::function<bool(const CanMsg &, const CanMsg &)> &accept, DrainFor drain,
                                   CanMsg &msg, TimeText &time)
{
    OwedAnswer owed{idWord, request, minLength, accept};
    drainBeforeRequest(drain == DrainFor::None ? DrainFor::Self : drain, &owed);
    if (!owed.taken)
        return false;
    forgetOwed(requestIdentifier());
    msg = owed.answer;
    copyTime(time, sizeof(TimeText), owed.time);
    return true;
}

bool readQueuedFrame(uint16_t &idWord, CanMsg &msg, TimeText &time)
{
    if (!Communication || !Communication->ReadfBuff || !Communication->ReadfCan)
        return false;
    const uint16_t lineWord = uint16_t(Services::canLine() << 12);
    idWord = lineWord;
    msg = CanMsg{};
    presetTime(time);
    if (Communication->ReadfBuff(&idWord, &msg, time))
        return true;
    idWord = lineWord;
    return Communication->ReadfCan(&idWord, &msg, time) != 0;
}

namespace {
std::mutex g_keptMutex;
std::deque<std::pair<uint16_t, CanMsg>> g_kept;
// More modules than a CAN line can address.
constexpr size_t kMostKept = 64;
}  // namespace

bool isQueuedAnnouncement(uint16_t idWord, const CanMsg &msg)
{
    // On a module identifier (bit 9 set; bit 0 as the module announces) without the page bit: the 16-bit
    // families' error-threshold answer has the same bytes and comes on the page-2 read identifier.
    return msg.len == 3 && msg.data[0] == 0xD8 && (idWord & 0x206) == 0x200;
}

bool keepIfAnnouncement(uint16_t idWord, const CanMsg &msg)
{
    if (!isQueuedAnnouncement(idWord, msg))
        return false;
    {
        std::lock_guard lock(g_keptMutex);
        const auto same = std::find_if(g_kept.begin(), g_kept.end(), [&](const auto &k) { return k.first == idWord; });
        if (same != g_kept.end())
            same->second = msg;
        else if (g_kept.size() < kMostKept)
            g_kept.emplace_back(idWord, msg);
    }
    // The module answers now, not only when the scan takes it in.
    CommandObject::announced(idWord);
    return true;
}

void forgetKeptAnnouncement(uint16_t idWord)
{
    std::lock_guard lock(g_keptMutex);
    // The same line and address, whatever bit 0 says.
    std::erase_if(g_kept, [idWord](const auto &k) { return (k.first & 0xF7F8) == (idWord & 0xF7F8); });
}

bool takeKeptAnnouncement(uint16_t &idWord, CanMsg &msg)
{
    std::lock_guard lock(g_keptMutex);
    if (g_kept.empty())
        return false;
    idWord = g_kept.front().first;
    msg = g_kept.front().second;
    g_kept.pop_front();
    return true;
}

bool announcementKept()
{
    std::lock_guard lock(g_keptMutex);
    return !g_kept.empty();
}

void forgetKeptAnnouncements()
{
    std::lock_guard lock(g_keptMutex);
    g_kept.clear();
}

namespace {
// One routed identifier: written on the GUI thread, read by refresh workers' drains.
std::atomic<uint32_t> g_route{0};  // identifier << 16 | 1, 0 for none
std::atomic<CommandObject::FrameHandler> g_routeHandler{nullptr};
}  // namespace

void CommandObject::routeFrames(uint16_t idWord, FrameHandler handler)
{
    g_route = 0;
    g_routeHandler = handler;
    if (handler)
        g_route = uint32_t(idWord) << 16 | 1;
}

void CommandObject::DrainStatusFrames(CommandObject *onBehalf, uint16_t &idWord, CanMsg &msg)
{
    drainFrames(onBehalf, idWord, msg, nullptr);
}

void CommandObject::drainFrames(CommandObject *onBehalf, uint16_t &idWord, CanMsg &msg, OwedAnswer *owed)
{
    const CommandObject &drained = onBehalf ? *onBehalf : *this;
    if (!Communication || !Communication->ReadfBuff || !Communication->ReadfCan)
        return;
    for (int n = 0; n < kMaxDrainFrames; ++n) {
        uint16_t id = 0;
        CanMsg frame{};
        TimeText time;
        if (!readQueuedFrame(id, frame, time))
            return;
        time[sizeof(TimeText) - 1] = '\0';
        sanitizeAnswer(frame);
        idWord = id;
        msg = frame;
        if (owed && answersOwed(*owed, id, frame)) {
            owed->answer = frame;
            copyTime(owed->time, sizeof(TimeText), time);
            owed->taken = true;
            return;  // what follows stays queued for the next drain
        }
        // The late answer of another read: its module answers, a little after the time-out.
        if (id & 0x200)
            if (const std::optional<uint16_t> late = takeOwed(id, frame)) {
                reportFor(*late, HealthEvent::AnswerLate);
                continue;
            }
        const uint32_t route = g_route;
        const FrameHandler routed = route && (id & 0x7FF) == (route >> 16 & 0x7FF) ? g_routeHandler.load() : nullptr;
        // Bit 9 clear marks a frame a module sent on its own; 0xC0 first makes it a status report.
        if (!(id & 0x200) && frame.len >= 2 && frame.data[0] == 0xC0)
            showWarnings(drained, id, frame);
        else if (routed)
            routed(id, frame, time);
        else if (keepIfAnnouncement(id, frame))
            continue;
        else if (m_links.otherFrame)
            m_links.otherFrame(id, frame, time);
    }
}

void CommandObject::showWarnings(const CommandObject &drained, uint16_t idWord, const CanMsg &msg)
{
    const QString address = QString::number(moduleAddress(idWord));
    const uint8_t s = msg.data[1];
    const uint8_t t = msg.data[2];  // 0 when the report carried no second byte
    bool previousApplied = false;
    for (const StatusWarning &w : m_links.warnings) {
        const uint8_t value = w.byte == StatusWarning::Byte::S ? s : t;
        bool applies = (((value & w.bit) != 0) == w.whenSet);
        if (w.onlyIfPreviousSkipped && previousApplied)
            applies = false;
        if (applies && w.onlyIf && !w.onlyIf(drained))
            applies = false;
        previousApplied = applies;
        if (!applies || !m_links.labelWindows)
            continue;
        for (ModuleWindowId id : m_links.labelWindows(w.label, drained))
            if (ModuleWindowService *window = Services::moduleWindow(id))
                window->setStatusLabel1(w.text + address, warningColour());
    }
}

}  // namespace hvcontrol::access
