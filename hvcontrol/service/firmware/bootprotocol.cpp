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
    m_entered = true;
}

void BootChannel::discardPending()
{
    uint16_t id;
    CanMsg msg;
    // Bounded, so that a module that floods the bus cannot hold the run here.
    for (int n = 0; n < 4096 && readPending(id, msg); ++n) {
        if (msg.len >= 1 && msg.data[0] == 0xD8) {
            if (m_p.answerLogOns)
                write(uint16_t(id & ~1u), canMessage({0xD8, 0x01}));
        }
        // An answer that no byte of this run still owes (frames left from before the run are only
        // drained): some verdict may have been the answer to another byte.
        else if (m_sentAny && m_p.resendEvery20Misses && isAnswer(id, msg))
            m_unknown = true;
        QThread::yieldCurrentThread();
    }
}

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
    if (!m_p.resendEvery20Misses || (m_owed == 0 && m_writtenOff == 0))
        return;
    // After a write-off the whole wait is watched: an answer beyond those owed means that one written
    // off came late and an answer taken since may not have been its byte's.
    const bool watchWhole = m_writtenOff > 0;
    int arrived = 0;
    for (int misses = 0; misses < m_p.missLimit && (watchWhole || arrived < m_owed);) {
        uint16_t id;
        CanMsg msg;
        if (readPending(id, msg)) {
            if (isAnswer(id, msg))
                ++arrived;
            else if (answerLogOns && m_p.answerLogOns && msg.len >= 1 && msg.data[0] == 0xD8)
                write(uint16_t(id & ~1u), canMessage({0xD8, 0x01}));
            continue;
        }
        QThread::yieldCurrentThread();
        ++misses;
        m_ctx.wait(1, WaitKind::CanDelay);
    }
    if (arrived > m_owed)
        m_unknown = true;
    m_writtenOff = std::max(0, m_owed - arrived);
    m_owed = 0;
}

void BootChannel::SendBootByte(uint8_t byte)
{
    settleOwedAnswers();
    if (m_p.answerLogOns)
        discardPending();
    sendCharacter(byte);
    m_ctx.wait(m_p.honourLongDelay && m_state.longDelay ? 1000 : 2, WaitKind::CanDelay);
    if (!m_state.awaitAnswer)
        return;
    int sends = 1;
    for (int misses = 0;;) {
        uint16_t id;
        CanMsg msg;
        if (readPending(id, msg) && isAnswer(id, msg)) {
            m_state.answer = msg.data[1];
            m_owed += sends - 1;
            return;
        }
        QThread::yieldCurrentThread();
        ++misses;
        if (misses >= m_p.missLimit) {
            m_state.answer = 0;
            m_owed += sends;
            if (onTimeOut)
                onTimeOut();
            return;
        }
        m_ctx.wait(1, WaitKind::CanDelay);
        if (m_p.resendEvery20Misses && misses % 20 == 0) {
            sendCharacter(byte);
            ++sends;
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
