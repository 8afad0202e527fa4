// A CAN controller stand-in, offered to the transport as the bus plugin "standincan": it takes every
// frame, and the test sets what its controller says (error frames, interface state). A reset reaches
// it and changes nothing: a controller that stays bus-off.
#pragma once

#include <cstdint>

namespace standin {

// Whether the device reports an interface state, and which one (bus-off or error-active).
void setInterfaceState(bool reported, bool busOff);
// An error frame of the controller with these error class bits, delivered soon on the transport thread.
// False while no stand-in device is open.
bool sendErrorFrame(uint32_t errorClass);
// Controller resets that reached the device.
int resets();
void forget();  // no device, no interface state, no resets counted

}  // namespace standin
