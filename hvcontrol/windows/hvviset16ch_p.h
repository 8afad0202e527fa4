// Private part of the 16-channel I/O-card window: the names, the row count and the channel helper its
// source files share.
#pragma once

#include "hvviset16ch.h"

namespace hvcontrol::iocard16 {

using hvcontrol::ClassicCmd;
using C = ClassicCmd;
namespace access = hvcontrol::access;

constexpr int kRows = 8;

}  // namespace hvcontrol::iocard16

template <class F>
bool THV613xxx::onChannel(int ch, F f)
{
    THVModulIOStd *m = GetModule();
    const uint8_t remembered = m->GetChannel();
    if (ch < 0 || !m->SetChannel(uint8_t(ch)))
        return false;  // a refused channel: nothing may go to the channel left selected
    f();
    m->SetChannel(remembered);
    return true;
}
