// The program's display resolution table (res.cfg), read once on first use.
#pragma once

#include "access/cinit.h"

namespace hvcontrol {

const access::CInit &displayResolution();

}  // namespace hvcontrol
