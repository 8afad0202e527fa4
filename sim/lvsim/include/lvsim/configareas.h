// Configuration areas of a simulated channel: which acknowledged field writes the system configuration
// (0x1000) and user configuration (0x2000) accept, and refusals that tests inject per field.
#pragma once

#include <cstdint>

namespace sim::lvsim {

// Return statuses of a refused acknowledged write.
constexpr std::uint16_t kStatusBadField = 0x0001;  // offset/width is no field of the area
constexpr std::uint16_t kStatusReadOnly = 0x0002;  // the field cannot be written (module id, firmware)

// From now on every acknowledged write of the field at (area, offset) of the channel with this module id
// returns status (0 removes the refusal). Applies to all simulated controllers of the process.
void refuseFieldWrite(int moduleId, std::uint32_t area, std::uint32_t offset, std::uint16_t status);
void clearFieldRefusals();
// Number of acknowledged writes the configuration areas have accepted (all controllers of the process).
unsigned acceptedFieldWrites();

}  // namespace sim::lvsim
