// Registers every device family of the simulator (safe to call more than once).
#pragma once

namespace hvsim {

void registerBuiltinFamilies();

}  // namespace hvsim
