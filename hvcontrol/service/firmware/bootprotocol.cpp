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

void BootChannel::drain()
{
    uint16_t id;
    CanMsg msg;
    // Bounded, so that a module that floods the bus cannot hold the run here.
    for (int n = 0; n < 4096 && readPending(id, msg); ++n) {
        if (msg.len >= 1 && msg.data[0] == 0xD8)
            write(uint16_t(id & ~1u), canMessage({0xD8, 0x01}));
        QThread::yieldCurrentThread();
    }
}

void BootChannel::sendCharacter(uint8_t byte)
{
    m_ctx.checkCancel();
    write(characterId(), canMessage({boot::kCommand, byte}));
}

bool BootChannel::isAnswer(uint16_t idWord, const CanMsg &msg) const
{
    if (m_p.anyFrameIsAnswer) {
        // A frame too short to carry a status, a module's log-on announcement {0xD8, 0x05, class} and a
        // listed module's frame are never the target's answer: taken as one, they would end a record
        // with another sender's byte and shift every later verdict.
        if (msg.len < 2 || (msg.len == 3 && msg.data[0] == 0xD8))
            return false;
        const uint16_t sender = uint16_t(idWord & ~1u);
        return std::find(m_passOver.begin(), m_passOver.end(), sender) == m_passOver.end();
    }
    return idWord == characterId() && msg.len == 2 && msg.data[0] == boot::kCommand;
}

void BootChannel::SendBootByte(uint8_t byte)
{
    if (m_p.answerLogOns)
        drain();
    sendCharacter(byte);
    m_ctx.wait(m_p.honourLongDelay && m_state.longDelay ? 1000 : 2, WaitKind::CanDelay);
    if (!m_state.awaitAnswer)
        return;
    for (int misses = 0;;) {
        uint16_t id;
        CanMsg msg;
        if (readPending(id, msg) && isAnswer(id, msg)) {
            m_state.answer = msg.data[1];
            return;
        }
        QThread::yieldCurrentThread();
        ++misses;
        if (misses >= m_p.missLimit) {
            m_state.answer = 0;
            if (onTimeOut)
                onTimeOut();
            return;
        }
        m_ctx.wait(1, WaitKind::CanDelay);
        if (m_p.resendEvery20Misses && misses % 20 == 0) {
            sendCharacter(byte);
            m_ctx.wait(1, WaitKind::CanDelay);
        }
    }
}

std::string GetDeviceText(const RunContext &ctx, uint16_t moduleId)
{
    char time[OVRACAN_TIME_TEXT_SIZE];
    presetTime(time);
    CanMsg msg = canMessage({boot::kCommand});
    if (!ctx.can().WriteReadfCan(uint16_t(moduleId | 1), &msg, time) || msg.len != 8 || msg.data[0] != boot::kCommand)
        return {};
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
