// Device-information probe of the object-set family.
#include "probe.h"

#include "ccommunication.h"

namespace hvcontrol::access {

CDeviceInfo::Result CDeviceInfo::Read()
{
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
    } else {
        m_result.state = 0;
    }
    return m_result;
}

}  // namespace hvcontrol::access
