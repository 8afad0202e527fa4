// The receive side of the CAN access core: arbitrary frames (identifier, length 0-15, data, frame
// kind, line) reach the intake, the answer matcher and the queue through every reader (the caller
// that waits, a direct read, a queue take, the read after a time-out) while requests of every
// kind are armed. Never a crash; an answer only for the request armed on its line and only when
// the request's rule accepts it; a frame the adapter delivered after the request was armed and that
// answers it goes to the request, never to a direct reader (one taken in before the arm is older and
// may be handed out), and the direct read that takes such a frame from the adapter completes the request
// with it; every length handed out at most 8.
#include "core.h"
#include "reach.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

using namespace canaccess;

namespace {

ovrafuzz::Reach g_answer("Core::waitAnswer: an answer for the armed request");
ovrafuzz::Reach g_direct("Core::readDirect: a frame handed out beside an armed request");
ovrafuzz::Reach g_directAnswer("Core::readDirect: an answer it read from the adapter completed the armed request");
ovrafuzz::Reach g_request("Core::request: an answer handed to the caller");
ovrafuzz::Reach g_late("Core::directMatch: an answer found after the time-out");

class Input {
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_pos < m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t word() { return uint16_t(byte() << 8 | byte()); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// An adapter whose frames come from the input; each frame remembers its line and its serial number
// in its time stamp, and the backend which arm each serial number was read from the adapter after.
class FuzzBackend : public Backend {
public:
    std::deque<RxFrame> lines[16];
    Core *core = nullptr;
    std::deque<std::pair<int, RxFrame>> replies;  // sent as soon as a request leaves
    int arms = 0;                                 // requests armed by the input so far
    std::map<uint64_t, int> readAfterArm;         // serial number -> arms when the adapter gave it out
    RxFrame delivered;                            // the last frame handed out to a caller
    uint64_t frames = 0;                          // serial number of the last frame made
    std::vector<RxFrame> readNow;                 // frames given out since the caller cleared it

    int read(int selector, RxFrame *out, int max) override
    {
        auto &q = lines[selector & 0xF];
        int n = 0;
        while (n < max && !q.empty()) {
            readAfterArm[q.front().time.ms] = arms;
            readNow.push_back(q.front());
            out[n++] = q.front();
            q.pop_front();
        }
        return n;
    }
    int receiveBatch() const override { return 4; }
    // As the PCAN back end: the length as received.
    bool deliver(const RxFrame &f, CanMsg *msg) override
    {
        delivered = f;
        msg->len = f.len;
        std::memcpy(msg->data, f.bytes, 8);
        return true;
    }
    uint8_t send(int, uint32_t, bool, const uint8_t *, uint8_t len, uint32_t, RawTime *) override
    {
        if (len > 8)
            std::abort();
        for (auto &r : replies)
            lines[r.first].push_back(r.second);
        if (!replies.empty())
            core->receiveEvent(replies.front().first)->set();
        replies.clear();
        return 1;
    }
    RequestShape shape(Request) const override { return {}; }
    void pauseUs(uint64_t) override {}
};

RxFrame frameFrom(Input &in, int *selector, FuzzBackend &backend)
{
    const uint8_t head = in.byte();
    *selector = head & 0xF;
    RxFrame f;
    f.data = (head & 0x30) != 0x30;  // a quarter are remote, extended or status frames
    f.id = in.word() & 0x7FF;
    f.len = in.byte() & 0xF;
    for (int i = 0; i < 8; ++i)
        f.bytes[i] = in.byte();
    f.time.us = uint16_t(*selector);
    f.time.ms = ++backend.frames;
    return f;
}

const RequestKind kKinds[] = {KindLogOn, KindWriteRead, KindRemote, KindOpen, KindDbt};

void checkLength(const CanMsg &m)
{
    if (m.len > 8)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    FuzzBackend backend;
    Core core(backend, (size & 1) != 0);
    backend.core = &core;
    core.timeoutMs = 0;
    RequestKind kind = KindNone;
    PendingRequest armed;
    // An answer is checked against the request that was armed when it came.
    auto checkAnswer = [&](const RxFrame &a) {
        if (kind == KindNone || !a.data || a.time.us != armed.selector || a.len > 8 || !answers(kind, armed, a))
            std::abort();
    };
    for (int steps = 0; in.more() && steps < 256; ++steps) {
        const uint8_t op = in.byte();
        switch (op % 8) {
        case 0: {  // arm a request of any kind
            kind = kKinds[(op >> 3) % 5];
            CanMsg m{};
            const uint16_t idWord = in.word();
            m.len = in.byte();
            for (auto &b : m.data)
                b = in.byte();
            armed = pendingOf(idWord, &m, kind == KindRemote);
            ++backend.arms;
            core.arm(kind, armed);
            break;
        }
        case 1: {  // a frame arrives
            int selector = 0;
            const RxFrame f = frameFrom(in, &selector, backend);
            backend.lines[selector].push_back(f);
            if (op & 0x80)
                core.receiveEvent(selector)->set();
            break;
        }
        case 2: {  // the waiting caller
            RxFrame a;
            if (core.waitAnswer(0, &a)) {
                checkAnswer(a);
                g_answer.hit();
            }
            kind = KindNone;
            break;
        }
        case 3: {  // a direct read beside the armed request
            uint16_t id = uint16_t((op >> 4) << 12);
            CanMsg m{};
            backend.readNow.clear();
            const bool handedOut = core.readDirect(&id, &m, nullptr, nullptr);
            // The first frame this read took from the adapter that answers the armed request (all of them
            // came after the arm) completes it: the request has its answer, that frame unless an earlier
            // one answered it already.
            if (kind != KindNone) {
                for (RxFrame f : backend.readNow) {
                    f.len = std::min<uint8_t>(f.len, 8);
                    if (!f.data || int(f.time.us) != armed.selector || !answers(kind, armed, f))
                        continue;
                    RxFrame a;
                    if (!core.waitAnswer(0, &a))
                        std::abort();
                    checkAnswer(a);
                    if (a.time.ms == f.time.ms)
                        g_directAnswer.hit();
                    kind = KindNone;
                    break;
                }
            }
            if (handedOut) {
                checkLength(m);
                if (kind != KindNone)
                    g_direct.hit();
                RxFrame f;
                f.id = id & 0x7FF;
                f.len = m.len;
                std::memcpy(f.bytes, m.data, 8);
                const bool sinceArm = backend.readAfterArm[backend.delivered.time.ms] == backend.arms;
                if (kind != KindNone && sinceArm && (id >> 12) == armed.selector && answers(kind, armed, f)) {
                    // Read from the adapter after the arm: handed out only when the request had its
                    // answer already (it is disarmed).
                    RxFrame a;
                    if (!core.waitAnswer(0, &a))
                        std::abort();
                    checkAnswer(a);
                    kind = KindNone;
                }
            }
            break;
        }
        case 4: {  // a queue take (reads the adapters first when the queue is empty)
            uint16_t id = 0;
            CanMsg m{};
            if (core.takeOut(&id, &m, nullptr, nullptr))
                checkLength(m);
            break;
        }
        case 5: {  // the read after a time-out
            if (kind == KindNone)
                break;
            bool matched = false;
            RxFrame a;
            core.directMatch(kind, armed, 1 + (op >> 5), &matched, &a, false);
            if (matched && (a.len > 8 || !a.data || !answers(kind, armed, a)))
                std::abort();
            if (matched)
                g_late.hit();
            break;
        }
        case 6: {  // a whole request whose answers the input scripts
            const int replies = op >> 6;
            for (int i = 0; i < replies; ++i) {
                int selector = 0;
                const RxFrame f = frameFrom(in, &selector, backend);
                backend.replies.emplace_back(selector, f);
            }
            RequestShape shape;
            shape.kind = kKinds[(op >> 3) % 5];
            shape.remote = shape.kind == KindRemote;
            shape.directMax = (op >> 3) & 1 ? 8 : 0;
            CanMsg m{};
            const uint16_t idWord = in.word();
            m.len = in.byte();
            for (auto &b : m.data)
                b = in.byte();
            const PendingRequest r = pendingOf(idWord, &m, shape.remote);
            if (core.request(shape, idWord, &m, nullptr, nullptr)) {
                checkLength(m);
                g_request.hit();
                RxFrame a;
                a.id = 0;  // the answer's identifier is not handed out; its bytes must meet the rule
                a.len = m.len;
                std::memcpy(a.bytes, m.data, 8);
                if (shape.kind == KindLogOn && !isAnnouncement(a.len, a.bytes))
                    std::abort();
                if ((shape.kind == KindWriteRead || shape.kind == KindOpen) && a.bytes[0] != r.data[0])
                    std::abort();
                if (shape.kind == KindDbt && a.bytes[0] != r.data[1])
                    std::abort();
            }
            kind = KindNone;
            backend.replies.clear();
            break;
        }
        default: {  // the log-on scan
            uint16_t id = uint16_t((op >> 4) << 12);
            uint8_t status = 0, cls = 0;
            core.logOn(&id, &status, &cls, nullptr);
            kind = KindNone;
            break;
        }
        }
    }
    return 0;
}
