// Description of the simulated devices: one device per line, "<kind> key=value key=value ...".
//
//   # two modules on the bus
//   module address=3 class=6 channels=8 vnom=3000 inom=0.003
//   module address=5 class=0 delay=5 dropevery=3
//
// '#' starts a comment; blank lines are ignored; CR LF and LF line ends are accepted.
#pragma once

#include "hvsim/device.h"

#include <string>
#include <vector>

namespace hvsim {

// False with "line N: ..." in *error on a malformed line.
bool parseDescription(const std::string &text, std::vector<DeviceLine> *lines, std::string *error);

}  // namespace hvsim
