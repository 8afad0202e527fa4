// The pause of every bus-reading poller, as the firmware loaders open it for their run (constructing it
// pauses, destroying it resumes). The mechanism is the access layer's, which every poller reaches.
#pragma once

#include "access/pollers.h"

namespace hvcontrol::firmware {

using access::PollerPause;

}  // namespace hvcontrol::firmware
