// What a back end adds to the core for the exports that both libraries share (exports.cpp):
// the export wrappers are written once, and each library says only where it differs.
#pragma once

#include "core.h"

#include <memory>

namespace canaccess {

class Library : public Backend {
public:
    explicit Library(bool clock24) : core(*this, clock24) {}
    Core core;

    // Write2Can's and LogOnOff's time output for a frame sent at `at` (left alone by default).
    virtual void sendTimeOut(const RawTime &at, char *timeText) {}
    // After a log-on control frame was sent; result: what send() returned.
    virtual void afterLogOnOff(uint8_t result) {}
    // CanRcvEvnt: waits for the receive-list event.
    virtual bool waitReceived(uint8_t ms) = 0;
    // CanDelay and CanDelayUS on the adapter clock; each waits at least the time asked.
    virtual void delayMs(uint32_t ms) = 0;
    virtual void delayUs(uint16_t us) = 0;
};

// Defined by each library: its state while an initialisation holds, else null.
std::shared_ptr<Library> library();
// Defined by each library: CanDelay while no adapter is open.
void delayWithoutAdapter(uint32_t ms);

}  // namespace canaccess
