// The exports both libraries share, over the core and the library's back end (library.h).
#include "library.h"

using namespace canaccess;

namespace {

// Common body of the five WriteRead exports: the back end's shape() turns the request kind into
// matching and waiting rules, and core.request does the exchange, leaving the answer in msg.
// Without an initialised library the && stops first and the caller gets 0.
CanBool run(Request which, uint16_t idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime)
{
    auto s = library();
    return s && s->core.request(s->shape(which), idWord, msg, timeText, fileTime);
}

// Tests idWord and msg before the core uses them, so a null in either gives 0. fileTime may be
// null, as ReadfCan passes it.
CanBool readDirect(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime)
{
    auto s = library();
    return s && idWord && msg && s->core.readDirect(idWord, msg, timeText, fileTime);
}

CanBool readQueue(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime)
{
    auto s = library();
    return s && s->core.takeOut(idWord, msg, timeText, fileTime);
}

}  // namespace

extern "C" {

OVRACAN_EXPORT CanBool CanLogOnOff(uint16_t *idWord, uint8_t *generalStatus, uint8_t *deviceClass, char *timeText)
{
    auto s = library();
    return s && idWord && s->core.logOn(idWord, generalStatus, deviceClass, timeText);
}

OVRACAN_EXPORT CanBool Write2Can(uint16_t idWord, CanMsg *msg, char *timeText)
{
    auto s = library();
    if (!s || !msg)
        return 0;
    RawTime at;
    // The id word splits into line and identifier: 0x3123 gives selector 3 and identifier 0x123,
    // and the mask drops bit 11. send() fills at, which sendTimeOut needs below.
    const uint8_t result = s->send(idWord >> 12, idWord & 0x7FF, false, msg->data, msg->len, delayFromText(timeText), &at);
    // Noted on success too, so an earlier refusal does not linger for FrameRefused. It must follow
    // send() on the same thread, since the PCAN back end judges by a per-thread flag of its last
    // write.
    noteFrameRefused(s->refused(result));
    s->sendTimeOut(at, timeText);
    return result;
}

OVRACAN_EXPORT void LogOnOff(uint16_t idWord, uint8_t on, char *timeText)
{
    auto s = library();
    if (!s)
        return;
    CanMsg m{};
    m.len = 2;
    m.data[0] = 0xD8;
    // Any nonzero on becomes 1, so the frame is D8 01 or D8 00.
    m.data[1] = on ? 1 : 0;
    RawTime at;
    const uint8_t result = s->send(idWord >> 12, idWord & 0x7FF, false, m.data, m.len, delayFromText(timeText), &at);
    noteFrameRefused(s->refused(result));
    s->sendTimeOut(at, timeText);
    // The result is not returned to the caller; this hook lets the back end act on it, and the
    // PCAN one pauses 200 microseconds after a frame was taken.
    s->afterLogOnOff(result);
}

OVRACAN_EXPORT CanBool ReadfCan(uint16_t *idWord, CanMsg *msg, char *timeText)
{
    return readDirect(idWord, msg, timeText, nullptr);
}

OVRACAN_EXPORT CanBool ReadfCanFTime(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime)
{
    return readDirect(idWord, msg, timeText, fileTime);
}

OVRACAN_EXPORT CanBool ReadfBuff(uint16_t *idWord, CanMsg *msg, char *timeText)
{
    return readQueue(idWord, msg, timeText, nullptr);
}

OVRACAN_EXPORT CanBool ReadfBuffFTime(uint16_t *idWord, CanMsg *msg, char *timeText, OvraFileTime *fileTime)
{
    return readQueue(idWord, msg, timeText, fileTime);
}

OVRACAN_EXPORT CanBool WriteReadfCan(uint16_t idWord, CanMsg *msg, char *timeText)
{
    return run(Request::WriteRead, idWord, msg, timeText, nullptr);
}

OVRACAN_EXPORT CanBool WriteReadfCanFTime(uint16_t idWord, CanMsg *msg, OvraFileTime *fileTime)
{
    return run(Request::WriteReadFileTime, idWord, msg, nullptr, fileTime);
}

OVRACAN_EXPORT CanBool WriteReadfCanOpen(uint16_t idWord, CanMsg *msg, char *timeText)
{
    return run(Request::Open, idWord, msg, timeText, nullptr);
}

OVRACAN_EXPORT CanBool WriteReadfCanDBTFTime(uint16_t idWord, CanMsg *msg, OvraFileTime *fileTime)
{
    return run(Request::DbtFileTime, idWord, msg, nullptr, fileTime);
}

OVRACAN_EXPORT CanBool WriteReadRTRfCan(uint16_t idWord, CanMsg *msg, char *timeText)
{
    return run(Request::Remote, idWord, msg, timeText, nullptr);
}

OVRACAN_EXPORT CanBool FrameRefused(void)
{
    return lastFrameRefused();
}

// Not exported by the older PCAN build (its version script leaves it local).
OVRACAN_EXPORT CanBool CanRcvEvnt(uint8_t milliseconds)
{
    auto s = library();
    return s && s->waitReceived(milliseconds);
}

OVRACAN_EXPORT void SetCanTimeOut(uint16_t milliseconds)
{
    // The value lives in the core's state, so one set before initialisation is dropped.
    if (auto s = library())
        s->core.timeoutMs = milliseconds;
}

// With no adapter clock to wait on, each library supplies its own fallback; the PCAN one returns
// at once. CanDelayUS has no fallback and just returns.
OVRACAN_EXPORT void CanDelay(uint32_t milliseconds)
{
    if (auto s = library())
        s->delayMs(milliseconds);
    else
        delayWithoutAdapter(milliseconds);
}

OVRACAN_EXPORT void CanDelayUS(uint16_t microseconds)
{
    if (auto s = library())
        s->delayUs(microseconds);
}

}  // extern "C"
