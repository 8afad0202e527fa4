// Device-information probe of the object-set family.
#include "probe.h"

#include "ccommunication.h"
#include "health.h"
#include "requestcycle.h"

namespace hvcontrol::access {

CDeviceInfo::Result CDeviceInfo::Read()
{
    // Asked as the health table asks the module: nothing goes to one that does not answer (its read just before
    // went unanswered, its box is open, it waits in its boot loader). A module of another family says nothing
    // to the probe, so a probe unanswered tells nothing of its health; an answer is the module's own.
    if (!drawnAnswering(healthOf(m_idWord))) {
        m_result.state = 0;
        return m_result;
    }
    CanMsg msg{2, {0x12, 0x80}};
    TimeText time;
    presetTime(time);
    bool ok = Communication && Communication->WriteReadfCan &&
              Communication->WriteReadfCan(uint16_t(m_idWord | ReadPage1), &msg, time) != 0;
    if (ok) {
        // The answer's length is not looked at; missing bytes read as 0.
        sanitizeAnswer(msg);
        time[sizeof(TimeText) - 1] = '\0';
        m_result.value = uint32_t(msg.data[2]) << 24 | uint32_t(msg.data[3]) << 16 | uint32_t(msg.data[4]) << 8 | msg.data[5];
        copyTime(m_result.time, time);
        m_result.state = kStateValid;
        CommandObject::reportFor(m_idWord, HealthEvent::AnswerOnTime);
    } else {
        m_result.state = 0;
    }
    return m_result;
}

}  // namespace hvcontrol::access
