// The frames the CAN transport's tests send: a data frame of one byte.
#pragma once

#include "canbus/canbus.h"

namespace platform::test {

inline canbus::Frame frame(uint32_t id, uint8_t b0)
{
    canbus::Frame f;
    f.id = id;
    f.len = 1;
    f.data[0] = b0;
    return f;
}

}  // namespace platform::test
