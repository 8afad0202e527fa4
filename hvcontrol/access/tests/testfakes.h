// Small pieces the bus tests of the access layer, the service dialogs and the loaders share.
#pragma once

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "access/services.h"
#include "prompt/prompt.h"

namespace hvtest {

// A timer the access layer can stop and restart, as a window's or dialog's would be.
struct FakeTimer : hvcontrol::access::TimerControl {
    bool enabled = false;
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override { enabled = on; }
};

// Ends a bus test: releases the library's client on line 0, forgets every registered service and the
// scripted prompt, then drops the library binding and the simulated bus, in that order.
template <class Comm, class Bus>
void releaseTestBus(const char *clientName, Comm &comm, Bus &bus)
{
    char name[64] = {};
    for (int i = 0; i < 63 && clientName[i]; ++i)
        name[i] = clientName[i];
    if (comm && comm->bound())
        comm->ReInitCanClient(0, name);
    hvcontrol::access::Communication = nullptr;
    hvcontrol::access::Services::clear();
    hvcontrol::access::setLogOnService(nullptr);
    platform::setPrompt(nullptr);
    comm.reset();
    bus.reset();
}

}  // namespace hvtest
