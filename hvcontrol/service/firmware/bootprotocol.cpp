// The byte protocol of the classic boot loaders.
#include "bootprotocol.h"

#include "access/ccommunication.h"
#include "access/hvframes.h"

#include "support/settings.h"

#include <QThread>
#include <algorithm>
#include <cstring>

namespace hvcontrol::firmware {

using access::presetTime;

CanMsg canMessage(std::initializer_list<uint8_t> bytes)
{
    CanMsg m{};
    for (uint8_t b : bytes)
        if (m.len < 8)
            m.data[m.len++] = b;
    return m;
}

void writeFrame(const RunContext &ctx, uint16_t idWord, const CanMsg &msg)
{
    char time[OVRACAN_TIME_TEXT_SIZE];
    presetTime(time);
    CanMsg m = msg;
    ctx.can().Write2Can(idWord, &m, time);
}

bool receiveFrame(const RunContext &ctx, uint16_t lineWord, uint16_t &idWord, CanMsg &msg)
{
    char time[OVRACAN_TIME_TEXT_SIZE];
    auto &can = ctx.can();
    idWord = uint16_t(lineWord & 0xF000);
    presetTime(time);
    msg = CanMsg{};
    if (can.ReadfBuff(&idWord, &msg, time))
        return true;
    idWord = uint16_t(lineWord & 0xF000);
    presetTime(time);
    msg = CanMsg{};
    return can.ReadfCan(&idWord, &msg, time) != 0;
}

uint16_t BootGuardWord()
{
    // Default of the program and of the simulated boot loaders.
    return uint16_t(platform::Settings(QStringLiteral("ovradesk")).integer(QStringLiteral("BootGuardWord"), 0xA55A));
}

void BootChannel::write(uint16_t idWord, const CanMsg &msg) { writeFrame(m_ctx, idWord, msg); }

bool BootChannel::readPending(uint16_t &idWord, CanMsg &msg) { return receiveFrame(m_ctx, m_target, idWord, msg); }

void BootChannel::EnterBootLoader()
{
    m_ctx.checkCancel();
    const uint16_t guard = BootGuardWord();
    write(m_target, canMessage({boot::kCommand, uint8_t(guard >> 8), uint8_t(guard)}));
}

void BootChannel::answerOutsideWait()
{
    // Frames left from before the run are only drained.
    if (!m_sentAny)
        return;
    ++m_answers;
    if (m_owed > 0) {
        --m_owed;
        return;
    }
    // One counted as lost came after all; harmless unless a verdict was taken since it could have come.
    if (m_writtenOff > 0 && !m_verdictAtRisk) {
        --m_writtenOff;
        return;
    }
    m_unknown = true;
}

void BootChannel::takeIn(Clock::time_point until, bool owedOnly, bool answerLogOns)
{
    // Bounded, so that a module that floods the bus cannot hold the run here.
    for (int frames = 0; frames < 4096;) {
        uint16_t id;
        CanMsg msg;
        if (readPending(id, msg)) {
            ++frames;
            if (msg.len >= 1 && msg.data[0] == 0xD8) {
                if (answerLogOns && m_p.answerLogOns)
                    write(uint16_t(id & ~1u), canMessage({0xD8, 0x01}));
            } else if (isAnswer(id, msg)) {
                answerOutsideWait();
            }
            QThread::yieldCurrentThread();
            continue;
        }
        if (Clock::now() >= until || (owedOnly && m_owed == 0))
            break;
        QThread::yieldCurrentThread();
        m_ctx.wait(1, WaitKind::CanDelay);
    }
    // Owed answers that a device answering every copy would have sent by now are lost.
    if (m_owed > 0 && Clock::now() >= m_owedBy) {
        m_writtenOff += m_owed;
        m_owed = 0;
    }
}

void BootChannel::discardPending() { takeIn(Clock::now(), false, true); }

void BootChannel::sendCharacter(uint8_t byte)
{
    m_ctx.checkCancel();
    write(characterId(), canMessage({boot::kCommand, byte}));
    m_sentAny = true;
}

bool BootChannel::passedOver(uint16_t idWord, const CanMsg &msg) const
{
    // A frame too short to carry a status, a module's log-on announcement {0xD8, 0x05, class} and a
    // listed module's frame are never the target's: taken as its answer, they would end a record with
    // another sender's byte and shift every later verdict.
    if (msg.len < 2 || (msg.len == 3 && msg.data[0] == 0xD8))
        return true;
    const uint16_t sender = uint16_t(idWord & ~1u);
    return std::find(m_passOver.begin(), m_passOver.end(), sender) != m_passOver.end();
}

bool BootChannel::isAnswer(uint16_t idWord, const CanMsg &msg) const
{
    if (m_p.anyFrameIsAnswer)
        return !passedOver(idWord, msg);
    return idWord == characterId() && msg.len == 2 && msg.data[0] == boot::kCommand;
}

bool BootChannel::readPendingOfTarget(uint16_t &idWord, CanMsg &msg)
{
    for (int n = 0; n < 4096; ++n) {
        if (!readPending(idWord, msg))
            return false;
        if (!passedOver(idWord, msg))
            return true;
    }
    return false;
}

void BootChannel::settleOwedAnswers(bool answerLogOns)
{
    // After a loss the whole answer wait is watched: an answer beyond those owed means that one counted
    // as lost came late and a verdict taken since may not have been its byte's.
    if (!m_p.resendEvery20Misses)
        return;
    if (m_owed > 0)
        takeIn(m_owedBy, true, answerLogOns);
    takeIn(m_writtenOff > 0 ? Clock::now() + std::chrono::milliseconds(m_p.missLimit) : Clock::now(), false,
           answerLogOns);
}

void BootChannel::SendBootByte(uint8_t byte)
{
    if (m_p.resendEvery20Misses) {
        // Before a byte whose answer is awaited, the answers owed for earlier bytes are all in (or lost).
        if (m_state.awaitAnswer && m_owed > 0)
            takeIn(m_owedBy, true, true);
        else
            takeIn(Clock::now(), false, true);
    }
    // The erase cannot be undone: it goes out only once the last verdict's byte can have no answer in
    // flight (a device that answers twice has shown it by then).
    if (byte == boot::kErase && m_sentAny)
        takeIn(std::max(m_quietFrom, m_owedBy), false, true);
    // Once the state is unknown nothing more goes out: the next byte could erase or program a module
    // whose verdicts were mixed up.
    if (m_unknown) {
        m_state.answer = 0;
        return;
    }
    sendCharacter(byte);
    const Clock::time_point first = Clock::now();
    Clock::time_point last = first;
    m_ctx.wait(m_p.honourLongDelay && m_state.longDelay ? 1000 : 2, WaitKind::CanDelay);
    if (!m_state.awaitAnswer)
        return;
    int sends = 1;
    // Answers of the copies come by the copies' send times plus the delay this byte's verdict showed,
    // which bounds the device's delay (half that again and 20 ms for its spread).
    auto expectCopies = [&] {
        const auto shown = Clock::now() - first;
        const auto margin = shown / 2 + std::chrono::milliseconds(20);
        m_quietFrom = Clock::now() + margin;
        if (sends > 1) {
            m_owed += sends - 1;
            m_owedBy = std::max(m_owedBy, last + shown + margin);
        }
    };
    auto answered = [&](const CanMsg &msg) {
        m_state.answer = msg.data[1];
        ++m_answers;
        if (m_writtenOff > 0)
            m_verdictAtRisk = true;
        expectCopies();
    };
    // A miss is a millisecond of the clock without the answer, not a turn of this loop: on a loaded machine
    // a turn takes far longer than its 1 ms step, and a wait counted in turns would poll a silent module for
    // minutes. Whatever reached the machine meanwhile is read before the wait gives up.
    const Clock::time_point waitFrom = Clock::now();
    auto missesSoFar = [&] {
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waitFrom).count());
    };
    for (int resendAt = 20;;) {
        uint16_t id;
        CanMsg msg;
        if (readPending(id, msg) && isAnswer(id, msg)) {
            answered(msg);
            return;
        }
        QThread::yieldCurrentThread();
        const int misses = missesSoFar();
        if (misses >= m_p.missLimit) {
            for (int frames = 0; frames < 4096 && readPending(id, msg); ++frames)
                if (isAnswer(id, msg)) {
                    answered(msg);
                    return;
                }
            m_state.answer = 0;
            if (m_p.resendEvery20Misses)
                ++sends;  // the first send is owed as well
            expectCopies();
            if (onTimeOut)
                onTimeOut();
            return;
        }
        m_ctx.wait(1, WaitKind::CanDelay);
        if (m_p.resendEvery20Misses && missesSoFar() >= resendAt) {
            sendCharacter(byte);
            last = Clock::now();
            ++sends;
            resendAt = missesSoFar() + 20;
            m_ctx.wait(1, WaitKind::CanDelay);
        }
    }
}

std::string GetDeviceText(const RunContext &ctx, uint16_t moduleId)
{
    return readDeviceText(ctx, moduleId).value_or(std::string());
}

std::optional<std::string> readDeviceText(const RunContext &ctx, uint16_t moduleId)
{
    char time[OVRACAN_TIME_TEXT_SIZE];
    presetTime(time);
    CanMsg msg = canMessage({boot::kCommand});
    if (!ctx.can().WriteReadfCan(uint16_t(moduleId | 1), &msg, time) || msg.len != 8 || msg.data[0] != boot::kCommand)
        return std::nullopt;
    std::string text(reinterpret_cast<const char *>(&msg.data[1]), 7);
    // The text ends at its first zero byte, as the module's buffer does.
    const size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

void SendUnitNmt(const RunContext &ctx, uint16_t target, uint8_t command)
{
    char time[OVRACAN_TIME_TEXT_SIZE];
    presetTime(time);
    CanMsg msg = canMessage({command});
    ctx.can().Write2Can(uint16_t(target & 0xF000), &msg, time);
    ctx.wait(200, WaitKind::CanDelay);
}

}  // namespace hvcontrol::firmware
