// CDeviceInfo: one query of the device-information extension (object 0x12, sub-index 0x80). Only modules
// of the object-set family answer it, so a classic window uses it to tell the two families apart.
// One request, no drain, no retry, no box; the library's time-out bounds the wait. Sent only to a module the
// health table has answering; an answer is reported to the table.
#pragma once

#include "hvframes.h"

namespace hvcontrol::access {

class CDeviceInfo {
public:
    struct Result {
        uint32_t value = 0;
        uint16_t unset = 0;   // never set by the probe
        uint16_t state = 0;   // 0xC0 after an answer, 0 after none
        char time[20] = {};
    };

    // The module's identifier word as its command object returns it.
    void SetIdentifier(uint16_t idWord) { m_idWord = idWord; }
    // Sends {2, 0x12, 0x80} on the identifier word | 1; without an answer value and time stay as they were.
    Result Read();

private:
    uint16_t m_idWord = 0;
    Result m_result;
};

}  // namespace hvcontrol::access
